/*
 * Reads and rewrites an application's list of pinned files as numbered groups in its settings. The
 * task picks pin or unpin from the flag given at construction; each of these opens a transaction,
 * reads the whole list, changes it in memory, writes it back from number 1 and commits. Reading
 * alone needs no instance and no transaction. An application id that is not known becomes empty at
 * construction, which makes both changes stop before touching the store.
 */
#include "zrecentfilefixedstatusupdater.h"

#include <QDateTime>
#include <algorithm>

#include "winapi/zwinreg.h"
#include "zrecentfilecommon.h"
#include "zrecentpersistentutil.h"

namespace {

const QString kFixedFiles = QStringLiteral("FixedFiles");

// Entry names by their number; names that are no number come last, by text.
bool entryNameLess(const QString &a, const QString &b)
{
    bool okA = false;
    bool okB = false;
    const qulonglong na = a.toULongLong(&okA);
    const qulonglong nb = b.toULongLong(&okB);
    // With 10, 2 and x this gives 2, 10, x, where plain text order would put 10 before 2 and so
    // scramble the pin order.
    if (okA != okB)
        return okA;
    if (okA && na != nb)
        return na < nb;
    return a < b;
}

} // namespace

ZRecentFileFixedStatusUpdater::ZRecentFileFixedStatusUpdater(const QString &path, const QString &appName,
                                                             bool fixed)
    : m_path(path)
    , m_appName(zrecentpersist::knownAppId(appName))
    , m_fixed(fixed)
{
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
    std::sort(names.begin(), names.end(), entryNameLess);
    for (const QString &name : names) {
        settings.beginGroup(name);
        // A missing or unreadable time converts to 0, which reads as the start of 1970 in UTC; the
        // entry is still kept.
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
    // Opened ahead of the read, since a list read outside the transaction could be stale by the
    // time it is written back.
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

bool ZRecentFileFixedStatusUpdater::rewrite(const ZRecentFixedFiles &files)
{
    ZRecentFilesSettings settings(m_appName);
    settings.beginGroup(kFixedFiles);
    // Old entries have to go first: when three pins shrink to two, the group 3 would otherwise
    // remain and be read back as a pin.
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

void ZRecentFileFixedStatusUpdater::runTask()
{
    const bool ok = m_fixed ? fixFile() : unfixFile();
    if (!ok)
        zrecentfile::logWarn(QStringLiteral("ZRecentFileFixedStatusUpdater::runTask"),
                             QStringLiteral("pinned files of %1 not updated").arg(m_appName));
}

void ZRecentFileFixedStatusUpdater::finishTask() {}
