/*
 * Turns the stored local favourites into records keyed by path, leaving out those whose file
 * cannot be found at the moment. readFavorites() fills the map on behalf of runTask(), and
 * finishTask() emits it, even when it is empty.
 */
#include "zrecentlocalfavoritefilereader.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "winapi/zwinreg.h"
#include <QVector>
#include "zsyncfolders.h"
#include "zrecentpersistentutil.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zvolitehelpers.h"

ZRecentLocalFavoriteFileReader::ZRecentLocalFavoriteFileReader(bool encryptionOn, bool plainTextSave)
    : m_encryptionOn(encryptionOn)
    , m_plainTextSave(plainTextSave)
{
}

void ZRecentLocalFavoriteFileReader::runTask()
{
    readFavorites();
}

void ZRecentLocalFavoriteFileReader::finishTask()
{
    emit sigRecentLocalFavoriteFilesRead(m_records, LocalFavoriteFile);
}

void ZRecentLocalFavoriteFileReader::readFavorites()
{
    // Read under a read transaction, look at the files outside of any, and
    // write the corrections of the entries in one short write transaction.
    QVector<zrecentpersist::ListEntryValues> entries;
    {
        // The scope ends the transaction and closes the settings before the first file is looked
        // at.
        zwin::ZRegTransaction tx(zwin::ZRegTransaction::Read);
        zrt::ZCommonSettings settings;
        settings.beginGroup(QStringLiteral("FileDialog"));
        settings.beginGroup(QStringLiteral("LocalFavoriteFile"));
        entries = zrecentpersist::readListEntries(settings, m_encryptionOn, m_plainTextSave);
        settings.endGroup();
        settings.endGroup();
        tx.commit();
    }
    int accepted = 0;
    int visited = 0;
    for (const zrecentpersist::ListEntryValues &entry : entries) {
        // Rejected entries do not count towards the limit, so later ones can take their places.
        if (accepted >= kMaxLocalFavorites)
            break;
        ++visited;
        const QString path = entry.resolved.path;
        // These tests come first so that fileFacts() is not asked about a path that would be
        // refused anyway.
        if (path.isEmpty() || zrecentfile::isCloudFileOutsideSyncFolders(path) || QDir::isRelativePath(path))
            continue;
        const zvolite::ZFileFacts facts = zvolite::fileFacts(path);
        if (!facts.isFile || !facts.exists)
            continue;
        const QFileInfo info(path);
        RecordInfo record;
        record.recordType = LocalFavoriteFile;
        record.recordId = entry.value(QStringLiteral("id")).toString();
        record.fileName = info.fileName();
        record.folderPath = info.filePath();
        record.filePath = path;
        record.existStatus = true;
        record.isNetworkPath = zvolite::isNetWorkPath(path);
        zrecentpersist::readCommonValues(entry, record);
        m_records.insert(path, record);
        ++accepted;
    }
    // Drops the entries the loop did not reach. With 70 stored and the first 5 missing, the limit
    // of 60 is met after 65 visits, and the last 5 stay out of the correction.
    entries.resize(visited);
    zrecentpersist::correctListEntries(QStringLiteral("LocalFavoriteFile"), entries);
}
