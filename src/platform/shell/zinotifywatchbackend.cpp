/*
 * Turns raw inotify records into the back end's signals. setFolders() brings the kernel's watches
 * in line with a wanted list; the socket notifier calls onReadable() when records are waiting,
 * which drains the descriptor and translates them. Two hashes, kept as mirror images by addWatch()
 * and removeWatch(), link watch numbers to folder names, and a record whose number is no longer in
 * them yields no file event. Without a descriptor the object can still be called but watches
 * nothing.
 */
#include "shell/zinotifywatchbackend.h"

#include <QFile>
#include <QSocketNotifier>
#include <QSet>

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

#include "zvolite/zxloggerlite.h"

namespace zshell {

namespace {

// IN_MOVE_SELF: a watched folder that is moved keeps its watch, but no
// longer its name, so the watch is dropped.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
const QString kCategory = QStringLiteral("ZInotifyWatchBackend");

} // namespace

ZInotifyWatchBackend::ZInotifyWatchBackend(QObject *parent)
    : ZShellWatchBackend(parent)
{
    // IN_NONBLOCK lets onReadable() read until the queue is empty; on a blocking descriptor its
    // last read() would hang the thread.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        zvolite::ZxLoggerLite::warn(kCategory, QStringLiteral("inotify_init1 failed, errno %1").arg(errno));
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ZInotifyWatchBackend::onReadable);
}

ZInotifyWatchBackend::~ZInotifyWatchBackend()
{
    // The notifier goes before its descriptor is closed, so it is not left listening on a number
    // that may be reused.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void ZInotifyWatchBackend::setFolders(const QStringList &folders)
{
    if (m_fd < 0)
        return;
    const QSet<QString> wanted(folders.begin(), folders.end());
    const QList<int> watches = m_folderByWatch.keys();
    // Unwanted watches go before new ones are added. This frees room under the watch limit, and
    // when a folder was known by a link name that is now dropped, its other name can get a watch
    // of its own.
    for (int wd : watches) {
        if (!wanted.contains(m_folderByWatch.value(wd))) {
            inotify_rm_watch(m_fd, wd);
            removeWatch(wd);
        }
    }
    for (const QString &folder : folders) {
        if (!m_watchByFolder.contains(folder))
            addWatch(folder);
    }
}

QStringList ZInotifyWatchBackend::folders() const
{
    return m_watchByFolder.keys();
}

void ZInotifyWatchBackend::addWatch(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    const int wd = inotify_add_watch(m_fd, native.constData(), kWatchMask);
    if (wd < 0) {
        if (errno == ENOSPC && !m_limitLogged) {
            // The user's inotify watch limit: the folders watched so far stay
            // watched, the rest are not.
            m_limitLogged = true;
            zvolite::ZxLoggerLite::warn(kCategory, QStringLiteral("watch limit reached, %1 folders watched")
                                                       .arg(m_folderByWatch.size()));
        }
        // A folder that cannot be watched enters neither hash, so the next setFolders() that lists
        // it tries again.
        return;
    }
    // Two names of one folder (a link) share a watch; the first name is kept.
    if (m_folderByWatch.contains(wd))
        return;
    m_folderByWatch.insert(wd, folder);
    m_watchByFolder.insert(folder, wd);
}

void ZInotifyWatchBackend::removeWatch(int wd)
{
    const QString folder = m_folderByWatch.take(wd);
    if (!folder.isEmpty())
        m_watchByFolder.remove(folder);
}

void ZInotifyWatchBackend::onReadable()
{
    // Aligned because the bytes are read in place as inotify_event. A record takes at most the
    // header plus NAME_MAX + 1 bytes, so at least 16 fit.
    alignas(struct inotify_event) char buffer[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            // Moved on before the record is handled, so that each continue below still reaches the
            // next record.
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                emit overflowed();
                continue;
            }
            if (event->mask & IN_MOVE_SELF) {
                // The name is taken before removeWatch() forgets it. inotify_rm_watch() makes the
                // kernel queue an IN_IGNORED for the same number; by then the number is unknown
                // here, so watchRemoved() is emitted once.
                const QString folder = m_folderByWatch.value(event->wd);
                inotify_rm_watch(m_fd, event->wd);
                removeWatch(event->wd);
                if (!folder.isEmpty())
                    emit watchRemoved(folder);
                continue;
            }
            if (event->mask & IN_IGNORED) {
                const QString folder = m_folderByWatch.value(event->wd);
                removeWatch(event->wd);
                if (!folder.isEmpty())
                    emit watchRemoved(folder);
                continue;
            }
            const QString folder = m_folderByWatch.value(event->wd);
            // Records without a name concern the watched folder itself, not an entry in it.
            if (folder.isEmpty() || event->len == 0)
                continue;
            const QString path = folder + QLatin1Char('/') + QFile::decodeName(event->name);
            const bool isDir = event->mask & IN_ISDIR;
            if (event->mask & IN_CREATE)
                emit fileEvent(Created, path, 0, isDir);
            else if (event->mask & IN_DELETE)
                emit fileEvent(Deleted, path, 0, isDir);
            else if (event->mask & IN_MOVED_FROM)
                emit fileEvent(MovedFrom, path, event->cookie, isDir);
            else if (event->mask & IN_MOVED_TO)
                emit fileEvent(MovedTo, path, event->cookie, isDir);
        }
    }
}

} // namespace zshell
