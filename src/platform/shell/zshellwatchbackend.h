#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace zshell {

// What watches the file system for the shell's change notifications: one
// event per entry created, deleted or moved in a watched folder. Moves come
// as a "from" and a "to" half carrying the same cookie; pairing them is the
// notifier's job (zshellchangenotifier.h).
class ZShellWatchBackend : public QObject
{
    Q_OBJECT
public:
    enum Kind { Created, Deleted, MovedFrom, MovedTo };
    Q_ENUM(Kind)

    using Factory = std::function<ZShellWatchBackend *()>;

    explicit ZShellWatchBackend(QObject *parent = nullptr);
    ~ZShellWatchBackend() override;

    // The back end for a new notifier: the inotify one, unless a factory was
    // set (tests drive a fake one).
    static ZShellWatchBackend *create();
    static void setFactory(const Factory &factory);

    // Replaces the set of watched folders (not recursive). Folders that do
    // not exist are skipped; a back end that runs out of watches keeps what
    // it has.
    virtual void setFolders(const QStringList &folders) = 0;
    // The folders watched now.
    virtual QStringList folders() const = 0;

signals:
    void fileEvent(int kind, const QString &path, quint32 cookie, bool isDir);
    // Events were lost (the kernel's queue overflowed).
    void overflowed();
    // A watched folder is no longer watched (it was deleted, moved or
    // unmounted).
    void watchRemoved(const QString &folder);
};

} // namespace zshell
