/*
 * Keeps each application's numbered list of pinned files in its settings, either for one path held
 * by the object or for all changes waiting in a process-wide queue. queue() appends a change and
 * returns a task; whichever task runs first takes everything waiting, applies it to lists in
 * memory and stores them in one registry transaction. If that fails, the changes go back to the
 * front of the queue, and needRunAgain turns the outcome noted by runTask into a delayed retry. Of
 * the queue's two locks, `writing` is taken before `mutex`.
 */
#include "zrecentfilefixedstatusupdater.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>

#include "winapi/zwinreg.h"
#include "zrecentfilecommon.h"
#include "zrecentpersistentutil.h"

namespace {

const QString kFixedFiles = QStringLiteral("FixedFiles");
const QString kCategory = QStringLiteral("ZRecentFileFixedStatusUpdater::runTask");
// A queued change the store did not take is tried again after 1 s, then
// after twice as long each time, up to a minute, this many times.
constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 60000;
// Twelve attempts mean at most eleven waits: 1, 2, 4, 8, 16 and 32 s, then five of 60 s, a little
// over six minutes in all.
constexpr int kMaxAttempts = 12;

// Entry names by their number; names that are no number come last, by text.
bool entryNameLess(const QString &a, const QString &b)
{
    // Sorting as text would put "10" before "2", and the pins would change places on the next
    // rewrite. By number the order is "1", "2", "10", followed by names such as "x".
    bool okA = false;
    bool okB = false;
    const qulonglong na = a.toULongLong(&okA);
    const qulonglong nb = b.toULongLong(&okB);
    if (okA != okB)
        return okA;
    if (okA && na != nb)
        return na < nb;
    // Reached by two names that are no numbers, and by different spellings of one number such as
    // "01" and "1", so that these too have a fixed order.
    return a < b;
}

struct QueuedChange
{
    // For a Forget, and for an application id that is not known, the id is empty. writeQueued
    // skips pins and unpins without an id.
    QString path;
    QString appName;
    ZRecentFileFixedStatusUpdater::Change change;
};

// The changes queued and not yet written, in the order they were made.
struct ChangeQueue
{
    QMutex mutex;
    QList<QueuedChange> changes;
    // Held while changes are written, so that one writer's changes are
    // stored before those taken by the next.
    QMutex writing;
};

ChangeQueue &changeQueue()
{
    static ChangeQueue queue;
    return queue;
}

} // namespace

ZRecentFileFixedStatusUpdater::ZRecentFileFixedStatusUpdater() = default;

ZRecentFileFixedStatusUpdater::ZRecentFileFixedStatusUpdater(const QString &path, const QString &appName,
                                                             bool fixed)
    : m_path(path)
    , m_appName(zrecentpersist::knownAppId(appName))
    , m_fixed(fixed)
{
}

ZRecentFileFixedStatusUpdater *ZRecentFileFixedStatusUpdater::queue(const QString &path, const QString &appName,
                                                                    Change change)
{
    ChangeQueue &queue = changeQueue();
    {
        QMutexLocker lock(&queue.mutex);
        queue.changes.append({path, zrecentpersist::knownAppId(appName), change});
    }
    // The task carries no change of its own, only the mark that sends runTask to the queue. The
    // change is queued before the task exists, so a task run at once finds it. If a task is never
    // posted, its change waits for the next one that runs.
    auto *task = new ZRecentFileFixedStatusUpdater;
    task->m_queued = true;
    return task;
}

ZRecentFixedFiles ZRecentFileFixedStatusUpdater::readFixedFiles(const QString &appName)
{
    ZRecentFixedFiles files;
    const QString id = zrecentpersist::knownAppId(appName);
    if (id.isEmpty())
        return files;
    ZRecentFilesSettings settings(id);
    settings.beginGroup(kFixedFiles);
    QStringList names = settings.childGroups();
    // The order of the list is its meaning, and the child groups do not come back in number order.
    std::sort(names.begin(), names.end(), entryNameLess);
    for (const QString &name : names) {
        settings.beginGroup(name);
        // An entry without a stored time reads as 0, which is the start of 1970 in UTC.
        files.append(settings.value(QStringLiteral("file")).toString(),
                     QDateTime::fromMSecsSinceEpoch(settings.value(QStringLiteral("fixedTime")).toLongLong(), Qt::UTC));
        settings.endGroup();
    }
    settings.endGroup();
    return files;
}

ZRecentFixedFiles ZRecentFileFixedStatusUpdater::readFixedFiles() const
{
    return readFixedFiles(m_appName);
}

bool ZRecentFileFixedStatusUpdater::fixFile()
{
    if (m_appName.isEmpty() || m_path.isEmpty())
        return false;
    // Opened before the list is read, so that reading and rewriting belong to one transaction.
    zwin::ZRegTransaction tx;
    if (!tx.isActive())
        return false;
    ZRecentFixedFiles files = readFixedFiles();
    files.prepend(m_path, QDateTime::currentDateTimeUtc());
    return rewrite(files) && tx.commit();
}

bool ZRecentFileFixedStatusUpdater::unfixFile()
{
    if (m_appName.isEmpty() || m_path.isEmpty())
        return false;
    zwin::ZRegTransaction tx;
    if (!tx.isActive())
        return false;
    ZRecentFixedFiles files = readFixedFiles();
    files.remove(m_path);
    return rewrite(files) && tx.commit();
}

bool ZRecentFileFixedStatusUpdater::forgetFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    zwin::ZRegTransaction tx;
    if (!tx.isActive())
        return false;
    for (const QString &id : zrecentpersist::fixedFileAppIds()) {
        ZRecentFixedFiles files = readFixedFiles(id);
        // Only lists that held the path are written again. The commit follows even if none did, so
        // finding no pin still counts as success.
        if (files.removeAnyCase(path))
            rewrite(id, files);
    }
    return tx.commit();
}

bool ZRecentFileFixedStatusUpdater::rewrite(const ZRecentFixedFiles &files)
{
    return rewrite(m_appName, files);
}

// Writes the whole list afresh, numbered from 1. Entries have no lasting number: removing the
// first of three makes the other two "1" and "2".
bool ZRecentFileFixedStatusUpdater::rewrite(const QString &appName, const ZRecentFixedFiles &files)
{
    ZRecentFilesSettings settings(appName);
    settings.beginGroup(kFixedFiles);
    // The old entries go first. Otherwise a list that shrank from three entries to two would keep
    // its old "3".
    settings.remove(QString());
    int i = 0;
    for (const ZRecentFixedFileItem &item : files.items()) {
        const QString entry = QString::number(++i);
        settings.setValue(entry + QStringLiteral("/file"), item.path);
        settings.setValue(entry + QStringLiteral("/fixedTime"),
                          QString::number(zrecentpersist::storedMSecs(item.fixedTime)));
    }
    settings.endGroup();
    return true;
}

bool ZRecentFileFixedStatusUpdater::writeQueued()
{
    ChangeQueue &queue = changeQueue();
    // Held until the function returns, whereas `mutex` is held only for the swap, so queue() does
    // not wait while the registry is written.
    QMutexLocker writing(&queue.writing);
    QList<QueuedChange> changes;
    {
        QMutexLocker lock(&queue.mutex);
        changes.swap(queue.changes);
    }
    // Another task has already taken this task's change. That counts as success and asks for no
    // retry.
    if (changes.isEmpty())
        return true;

    bool stored = false;
    {
        zwin::ZRegTransaction tx;
        if (tx.isActive()) {
            // Each list is read once and written once, with all its changes
            // applied in order.
            QMap<QString, ZRecentFixedFiles> lists;
            QSet<QString> changed;
            // Reads a list at its first use and hands back the same copy afterwards, so a later
            // change sees the result of earlier ones. Each caller uses the reference at once,
            // before another list is inserted.
            const auto listOf = [&lists](const QString &id) -> ZRecentFixedFiles & {
                auto it = lists.find(id);
                if (it == lists.end())
                    it = lists.insert(id, readFixedFiles(id));
                return it.value();
            };
            for (const QueuedChange &c : qAsConst(changes)) {
                if (c.path.isEmpty())
                    continue;
                switch (c.change) {
                case Fix:
                    if (!c.appName.isEmpty()) {
                        // The time is that of the writing and not of the queueing, so a pin that
                        // had to be retried carries the time of the attempt that succeeded.
                        listOf(c.appName).prepend(c.path, QDateTime::currentDateTimeUtc());
                        changed.insert(c.appName);
                    }
                    break;
                case Unfix:
                    if (!c.appName.isEmpty()) {
                        listOf(c.appName).remove(c.path);
                        changed.insert(c.appName);
                    }
                    break;
                case Forget:
                    // The changes already applied to the lists in memory are seen here, so a Fix
                    // followed by a Forget of the same path leaves no entry.
                    for (const QString &id : zrecentpersist::fixedFileAppIds()) {
                        if (listOf(id).removeAnyCase(c.path))
                            changed.insert(id);
                    }
                    break;
                }
            }
            for (const QString &id : qAsConst(changed))
                rewrite(id, lists.value(id));
            stored = tx.commit();
        }
    }
    if (!stored) {
        // In front of whatever was queued meanwhile: the order stays.
        QMutexLocker lock(&queue.mutex);
        // `writing` is still held, so no other task can take later changes between the failed
        // write and this step.
        queue.changes = changes + queue.changes;
    }
    return stored;
}

void ZRecentFileFixedStatusUpdater::runTask()
{
    if (m_queued) {
        ++m_attempts;
        // Set anew on each run, so a retry that succeeds also stops further retries.
        m_failed = !writeQueued();
        if (m_failed)
            zrecentfile::logWarn(kCategory, m_attempts < kMaxAttempts
                                                ? QStringLiteral("pinned files not updated (attempt %1); tried again")
                                                      .arg(m_attempts)
                                                : QStringLiteral("pinned files not updated (attempt %1); kept for "
                                                                 "the next change")
                                                      .arg(m_attempts));
        return;
    }
    // A task made with a path does not touch `m_failed`. Its failure is logged and needRunAgain
    // never repeats it.
    const bool ok = m_fixed ? fixFile() : unfixFile();
    if (!ok)
        zrecentfile::logWarn(kCategory, QStringLiteral("pinned files of %1 not updated").arg(m_appName));
}

bool ZRecentFileFixedStatusUpdater::needRunAgain(int &delayMs)
{
    // After the last attempt the changes stay in the queue, and the task of the next queued change
    // takes them along.
    if (!m_failed || m_attempts >= kMaxAttempts)
        return false;
    // Attempt 1 gives 1000 << 0, or 1 s; attempt 7 gives 64000, cut to 60000. Limiting the shift
    // to 10 keeps the value at 1024000 at most, well inside an int.
    delayMs = std::min(kLongestRetryMs, kFirstRetryMs << std::min(m_attempts - 1, 10));
    return true;
}

void ZRecentFileFixedStatusUpdater::finishTask() {}
