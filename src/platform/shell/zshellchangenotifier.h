#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace zshell {

class ZShellWatchBackend;

// Shell change events (the SHCNE values).
constexpr quint32 SHCNE_RENAMEITEM = 0x1;
constexpr quint32 SHCNE_CREATE = 0x2;
constexpr quint32 SHCNE_DELETE = 0x4;
constexpr quint32 SHCNE_MKDIR = 0x8;
constexpr quint32 SHCNE_RMDIR = 0x10;
constexpr quint32 SHCNE_RENAMEFOLDER = 0x20000;

// The shell's change notification service for the folders it is asked to
// watch: every creation, deletion and rename there, as a shell event with
// one path (two for a rename: the old one, then the new one).
//
// A move is reported by the file system in two halves. Halves that meet
// make one rename event, even across two watched folders; a "from" whose
// "to" does not come within holdMs() (moved out of the watched folders) is
// reported as a deletion, a lone "to" (moved in) as a creation.
class ZShellChangeNotifier : public QObject
{
    Q_OBJECT
public:
    explicit ZShellChangeNotifier(QObject *parent = nullptr);
    ~ZShellChangeNotifier() override;

    static constexpr int holdMs() { return 10; }

    void setWatchedFolders(const QStringList &folders);
    QStringList watchedFolders() const;

signals:
    void changeNotified(quint32 event, const QString &path1, const QString &path2);
    // Events were lost: whatever the caller knows about the watched folders
    // may be out of date.
    void changesLost();

private slots:
    void onFileEvent(int kind, const QString &path, quint32 cookie, bool isDir);
    void onHoldTimeout();

private:
    struct PendingMove
    {
        QString path;
        bool isDir = false;
        qint64 deadline = 0;
    };
    void scheduleHold();

    ZShellWatchBackend *m_backend = nullptr;
    QHash<quint32, PendingMove> m_pendingMoves;
    QList<quint32> m_pendingOrder;
    QTimer m_holdTimer;
    QElapsedTimer m_clock;
};

} // namespace zshell
