/*
 * Keeps a list of folders and turns injected calls into the base class's signals, while a guarded
 * pointer lets a test reach the instance the factory made.
 */
#include "shell/zfakeshellwatchbackend.h"

#include <QFileInfo>

namespace zshell {

namespace {
QPointer<ZFakeShellWatchBackend> &latestFake()
{
    static QPointer<ZFakeShellWatchBackend> p;
    return p;
}
} // namespace

ZFakeShellWatchBackend::ZFakeShellWatchBackend(QObject *parent)
    : ZShellWatchBackend(parent)
{
    // The newest instance wins; once it is destroyed the pointer is null and doesn't fall back to
    // an older one.
    latestFake() = this;
}

ZFakeShellWatchBackend::~ZFakeShellWatchBackend() = default;

void ZFakeShellWatchBackend::install()
{
    setFactory([] { return new ZFakeShellWatchBackend(); });
}

ZFakeShellWatchBackend *ZFakeShellWatchBackend::latest()
{
    return latestFake().data();
}

void ZFakeShellWatchBackend::setFolders(const QStringList &folders)
{
    m_folders.clear();
    for (const QString &folder : folders) {
        if (QFileInfo(folder).isDir() && !m_folders.contains(folder))
            m_folders.append(folder);
    }
}

QStringList ZFakeShellWatchBackend::folders() const
{
    return m_folders;
}

void ZFakeShellWatchBackend::inject(Kind kind, const QString &path, quint32 cookie, bool isDir)
{
    // Compares text with the direct parent: "/a/b/c" needs "/a/b" in the list, and "/a" isn't
    // enough.
    if (m_folders.contains(QFileInfo(path).absolutePath()))
        emit fileEvent(kind, path, cookie, isDir);
}

void ZFakeShellWatchBackend::injectOverflow()
{
    emit overflowed();
}

void ZFakeShellWatchBackend::injectWatchRemoved(const QString &folder)
{
    // Removed before the signal, so directly connected slots see folders() without it.
    if (m_folders.removeAll(folder) > 0)
        emit watchRemoved(folder);
}

} // namespace zshell
