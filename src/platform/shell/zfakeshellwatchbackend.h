#pragma once

#include <QPointer>

#include "shell/zshellwatchbackend.h"

namespace zshell {

// A back end the tests drive: it watches nothing and reports what it is
// told to, exactly as the inotify back end would report it.
class ZFakeShellWatchBackend : public ZShellWatchBackend
{
    Q_OBJECT
public:
    explicit ZFakeShellWatchBackend(QObject *parent = nullptr);
    ~ZFakeShellWatchBackend() override;

    // Makes every notifier created from now on use a fake back end.
    static void install();
    // The fake back end created last, null once it is gone.
    static ZFakeShellWatchBackend *latest();

    void setFolders(const QStringList &folders) override;
    QStringList folders() const override;

    // Reports an event, if `path` lies in a watched folder.
    void inject(Kind kind, const QString &path, quint32 cookie = 0, bool isDir = false);
    void injectOverflow();
    void injectWatchRemoved(const QString &folder);

private:
    QStringList m_folders;
};

} // namespace zshell
