/*
 * Builds folder records from the stored list, or from the Desktop and Documents locations when
 * nothing is stored. readFolders() leaves its results in the members, and finishTask() then sends
 * them out as three signals. The map is keyed by path, so list order survives only in the records'
 * own values.
 */
#include "zrecentfolderreader.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "winapi/zwinreg.h"
#include <QVector>
#include "zsyncfolders.h"
#include "zrecentfilecommon.h"
#include "zrecentpersistentutil.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

ZRecentFolderReader::ZRecentFolderReader(bool encryptionOn, bool plainTextSave)
    : m_encryptionOn(encryptionOn)
    , m_plainTextSave(plainTextSave)
{
}

// The item counts as pinned from the start, and the position is kept as text: Desktop gets "0" and
// Documents "1".
RecordInfo ZRecentFolderReader::constructDefaultItem(const QString &path, const QDateTime &time, int position)
{
    RecordInfo record;
    record.recordType = RecentFolder;
    record.fileName = QDir(path).dirName();
    record.folderPath = path;
    record.filePath = path;
    record.isNetworkPath = zvolite::isNetWorkPath(path);
    record.accessTime = time;
    record.fixedStatus = true;
    record.recentPos = QString::number(position);
    if (zrt::zcmc::support(QStringLiteral("PdfRecentFileFolderReader")))
        zrecentfile::fillFolderDisplayName(record);
    return record;
}

void ZRecentFolderReader::runTask()
{
    readFolders();
}

void ZRecentFolderReader::finishTask()
{
    emit sigRecentFoldersRead(m_records, RecentFolder);
    emit sigMarkDelDefaultFolderRead(m_markDel);
    emit sigConstructDefaultItem(m_constructed);
}

void ZRecentFolderReader::readFolders()
{
    // Read under a read transaction, look at the folders outside of any,
    // and write the corrections of the entries in one short write
    // transaction, so that no file-system call holds the write lock.
    QVector<zrecentpersist::ListEntryValues> entries;
    {
        zwin::ZRegTransaction tx(zwin::ZRegTransaction::Read);
        zrt::ZCommonSettings settings;
        settings.beginGroup(QStringLiteral("FileDialog"));
        settings.beginGroup(QStringLiteral("RecentFolder"));
        // A missing value reads as "0", so the mark counts as unset until it has been stored.
        m_markDel = settings.value(QStringLiteral("MarkDelDefaultFolder"), QStringLiteral("0")).toInt() != 0;
        entries = zrecentpersist::readListEntries(settings, m_encryptionOn, m_plainTextSave);
        settings.endGroup();
        settings.endGroup();
        tx.commit();
    }

    // This looks at the stored entries, not the accepted ones: a list whose folders have all
    // disappeared is not empty here and gets no defaults.
    if (entries.isEmpty() && !m_markDel) {
        if (zrt::zcmc::support(QStringLiteral("addDefLoaclFavourite"))) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
            const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            m_records.insert(desktop, constructDefaultItem(desktop, now, 0));
            m_records.insert(documents, constructDefaultItem(documents, now, 1));
            m_constructed = true;
        }
        return;
    }

    ZCoreApplication *app = ZCoreApplication::zInstance();
    int accepted = 0;
    int visited = 0;
    for (const zrecentpersist::ListEntryValues &entry : entries) {
        // Only accepted entries use up the limit, so a missing folder does not cost a place. The
        // limit is asked again on each pass.
        if (accepted >= (app ? app->getRecentFilesMaxCount() : 20))
            break;
        ++visited;
        // Without the trailing separator, two spellings of one folder share a map key, and the
        // later entry replaces the earlier.
        const QString path = zrecentpersist::withoutTrailingSeparator(entry.resolved.path);
        if (path.isEmpty())
            continue;
        const int type = entry.value(QStringLiteral("folderType"), QStringLiteral("1")).toInt();
        // Entries of another type skip these checks and are taken without a look at the disk.
        if (type == RecentFolder) {
            if (zrecentfile::isCloudFileOutsideSyncFolders(path) || QDir::isRelativePath(path))
                continue;
            const zvolite::ZFileFacts facts = zvolite::fileFacts(path);
            if (!facts.isDir || !facts.exists)
                continue;
        }
        RecordInfo record;
        record.recordType = type;
        record.recordId = entry.value(QStringLiteral("id")).toString();
        record.fileName = QDir(path).dirName();
        record.folderPath = path;
        record.filePath = path;
        record.isNetworkPath = zvolite::isNetWorkPath(path);
        zrecentpersist::readCommonValues(entry, record);
        zrecentfile::fillFolderDisplayName(record);
        m_records.insert(path, record);
        ++accepted;
    }
    // Entries beyond the stopping point were not examined, so they are left out of the correction.
    // With a limit of 20 and 25 good entries, visited is 20 and the last 5 are cut off.
    entries.resize(visited);
    zrecentpersist::correctListEntries(QStringLiteral("RecentFolder"), entries);
}
