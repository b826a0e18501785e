#pragma once

#include <QHash>

#include "shell/zshellwatchbackend.h"

class QSocketNotifier;

namespace zshell {

// The file-system watch on inotify: one watch per folder, read through a
// socket notifier on the thread that created it.
class ZInotifyWatchBackend : public ZShellWatchBackend
{
    Q_OBJECT
public:
    explicit ZInotifyWatchBackend(QObject *parent = nullptr);
    ~ZInotifyWatchBackend() override;

    void setFolders(const QStringList &folders) override;
    QStringList folders() const override;

private slots:
    void onReadable();

private:
    void addWatch(const QString &folder);
    void removeWatch(int wd);

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QString> m_folderByWatch;
    QHash<QString, int> m_watchByFolder;
    // Logged once per back end: the user's watch limit was reached.
    bool m_limitLogged = false;
};

} // namespace zshell
