/*
 * Turns the back end's file events into shell change events, pairing the two halves of a move by
 * cookie. Creations and deletions pass straight through; a MovedFrom waits in m_pendingMoves, with
 * its cookie in m_pendingOrder, until its MovedTo takes it out or the hold timer reports it as a
 * deletion. Both containers hold the same cookies, so a change to one has to be made to the other.
 */
#include "shell/zshellchangenotifier.h"

#include <QDir>
#include <QSet>

#include "shell/zshellwatchbackend.h"

namespace zshell {

ZShellChangeNotifier::ZShellChangeNotifier(QObject *parent)
    : QObject(parent)
    , m_backend(ZShellWatchBackend::create())
{
    m_backend->setParent(this);
    connect(m_backend, &ZShellWatchBackend::fileEvent, this, &ZShellChangeNotifier::onFileEvent);
    connect(m_backend, &ZShellWatchBackend::overflowed, this, &ZShellChangeNotifier::changesLost);
    m_holdTimer.setSingleShot(true);
    connect(&m_holdTimer, &QTimer::timeout, this, &ZShellChangeNotifier::onHoldTimeout);
    m_clock.start();
}

ZShellChangeNotifier::~ZShellChangeNotifier() = default;

void ZShellChangeNotifier::setWatchedFolders(const QStringList &folders)
{
    QStringList clean;
    QSet<QString> seen;
    clean.reserve(folders.size());
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        // Cleaned before comparing, so that "/a/b/" and "/a//b" count as one folder. cleanPath()
        // works on the text alone, so links are not resolved.
        const QString path = QDir::cleanPath(folder);
        if (!seen.contains(path)) {
            seen.insert(path);
            clean.append(path);
        }
    }
    m_backend->setFolders(clean);
}

QStringList ZShellChangeNotifier::watchedFolders() const
{
    return m_backend->folders();
}

void ZShellChangeNotifier::onFileEvent(int kind, const QString &path, quint32 cookie, bool isDir)
{
    switch (kind) {
    case ZShellWatchBackend::Created:
        emit changeNotified(isDir ? SHCNE_MKDIR : SHCNE_CREATE, path, QString());
        break;
    case ZShellWatchBackend::Deleted:
        emit changeNotified(isDir ? SHCNE_RMDIR : SHCNE_DELETE, path, QString());
        break;
    case ZShellWatchBackend::MovedFrom:
        m_pendingMoves.insert(cookie, PendingMove{path, isDir, m_clock.elapsed() + holdMs()});
        // Each half waits equally long, so appending keeps the deadlines ascending and the first
        // cookie is the next one due. A cookie seen again moves to the end with its new deadline.
        m_pendingOrder.removeAll(cookie);
        m_pendingOrder.append(cookie);
        scheduleHold();
        break;
    case ZShellWatchBackend::MovedTo: {
        const auto it = m_pendingMoves.find(cookie);
        if (it == m_pendingMoves.end()) {
            // Moved in from a folder nobody watches.
            emit changeNotified(isDir ? SHCNE_MKDIR : SHCNE_CREATE, path, QString());
            break;
        }
        const QString oldPath = it->path;
        // The entry leaves before the signal, so a slot that calls back in does not find a half
        // already used. The timer runs on; onHoldTimeout() copes with nothing being due.
        m_pendingMoves.erase(it);
        m_pendingOrder.removeAll(cookie);
        emit changeNotified(isDir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, oldPath, path);
        break;
    }
    default:
        break;
    }
}

void ZShellChangeNotifier::scheduleHold()
{
    if (m_pendingOrder.isEmpty()) {
        m_holdTimer.stop();
        return;
    }
    // A half that came at 100 ms is due at 110; asked at 104, the timer gets 6 ms. A deadline
    // already past gives 0, not a negative interval.
    const qint64 wait = m_pendingMoves.value(m_pendingOrder.first()).deadline - m_clock.elapsed();
    m_holdTimer.start(int(qMax<qint64>(0, wait)));
}

void ZShellChangeNotifier::onHoldTimeout()
{
    const qint64 now = m_clock.elapsed();
    while (!m_pendingOrder.isEmpty()) {
        const quint32 cookie = m_pendingOrder.first();
        const PendingMove move = m_pendingMoves.value(cookie);
        if (move.deadline > now)
            break;
        m_pendingOrder.removeFirst();
        m_pendingMoves.remove(cookie);
        // Moved out of the watched folders: gone, as far as they show.
        emit changeNotified(move.isDir ? SHCNE_RMDIR : SHCNE_DELETE, move.path, QString());
    }
    scheduleHold();
}

} // namespace zshell
