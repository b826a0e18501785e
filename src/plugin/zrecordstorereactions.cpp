/*
 * Carries the results of loads, shell events and background checks into the plug-in's store and
 * reports them to the host. Most paths work alike: lower-case the key, read a copy with
 * visibleRecord(), change it, write it back with updateCachedRecord() and send one signal for the
 * whole batch after the loop. Records the current user may not see are passed over. Events on
 * single files become property maps for updateComponentFile(), while folder events walk a snapshot
 * of the store.
 */
#include "zrecordstorereactions.h"

#include <QFileInfo>

#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"
#include "zvolite/zvolitehelpers.h"

namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

} // namespace

ZRecordStoreReactions::ZRecordStoreReactions(ZPluginRecentFile &plugin)
    : m_plugin(plugin)
{
}

bool ZRecordStoreReactions::isUnderFolder(const QString &path, const QString &folder)
{
    // The length test leaves out the folder itself and also keeps the at() below in range.
    if (folder.isEmpty() || path.size() <= folder.size() || !path.startsWith(folder, Qt::CaseInsensitive))
        return false;
    // For "/a/Docs", of size 7, the character at index 7 decides: "/" in "/a/docs/x" passes, "2"
    // in "/a/Docs2/x" does not. A folder that ends in a separator, such as a drive root, needs no
    // such test.
    return isSeparator(folder.back()) || isSeparator(path.at(folder.size()));
}

bool ZRecordStoreReactions::hasRecentFileUnder(const ZPluginRecentFile &plugin, const QString &folder)
{
    // The filtered copy is used, so a file that only other accounts opened does not count.
    const QMap<QString, RecordInfo> records = plugin.records(true);
    for (const RecordInfo &record : records) {
        if (record.recordType == RecentLocalFile && isUnderFolder(record.filePath, folder))
            return true;
    }
    return false;
}

void ZRecordStoreReactions::recordsArrived(const QMap<QString, RecordInfo> &records, RecordType type)
{
    // Every kind but the recent folders is taken in once per process.
    if (m_plugin.isRecordLoaded(type) && type != RecentFolder)
        return;
    // The cast lets the labels below be combinations of types, which are no enumerators of their
    // own.
    switch (int(type)) {
    case RecentLocalFile: {
        RecordInfo stored;
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            const QString key = it.key().toLower();
            // A record the user already sees is kept as it is; the loaded one does not overwrite
            // it.
            if (m_plugin.visibleRecord(key, stored))
                continue;
            m_plugin.setRecord(key, it.value());
            m_plugin.insertAccessTime(zrecentfile::timeToSeconds(it.value().accessTime), key);
        }
        // The flag is set before the signal, so a slot run directly by it already finds the type
        // loaded.
        m_plugin.setRecordLoaded(type, true);
        emit m_plugin.sigRecentFileListChanged();
        return;
    }
    case CloudFavoriteFolder:
    case CloudFavoriteFile:
    case CloudFavoriteFolder | CloudFavoriteFile:
    case LocalFavoriteFile: {
        RecordInfoList added;
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            // Cloud ids are case-sensitive: only local favourites go under
            // their lower-cased path.
            const bool local = it.value().recordType == LocalFavoriteFile;
            const QString key = local ? it.key().toLower() : it.key();
            // A favourite that is already held is not replaced; the host is told its held state,
            // in a signal of its own, and it is left out of the added list.
            if (m_plugin.hasFavoriteRecord(key)) {
                emit m_plugin.sigRecentRecordsInfoChanged(RecordInfoList{m_plugin.favoriteRecord(key)});
                continue;
            }
            // Favourites live in a map of the plug-in's private part, not in the record store, and
            // get no access-time entry.
            ZPluginRecentFilePrivate::get(&m_plugin)->favorites.insert(key, it.value());
            added.append(it.value());
        }
        m_plugin.setRecordLoaded(type, true);
        emit m_plugin.sigRecentRecordsAdded(added);
        if (type != LocalFavoriteFile) {
            // Without a handler only the reload is left out; the trimming and the folder signal
            // still follow.
            if (ZRecentFileDataHandler *handler = m_plugin.dataHandler())
                handler->loadFavoriteRecords();
            m_plugin.trimCloudFavorites(false);
            emit m_plugin.sigRecentFoldersListChanged();
        }
        return;
    }
    case RecentFolder:
    case RecentCloudFolder:
    case RecentCloudFolder | CloudFavoriteFolder:
    case RecentFolder | RecentCloudFolder | CloudFavoriteFolder: {
        // Folders overwrite what is stored, with no test for an existing record, since recent
        // folders may arrive again and again.
        for (auto it = records.cbegin(); it != records.cend(); ++it)
            m_plugin.setRecord(it.key().toLower(), it.value());
        // 20 and 21 are the cloud folders' combined arrivals.
        if (type == (RecentCloudFolder | CloudFavoriteFolder)
            || type == (RecentFolder | RecentCloudFolder | CloudFavoriteFolder)) {
            // Only 21 (1 + 4 + 16) holds the bit of the recent folders; 20 (4 + 16) leaves their
            // flag as it was.
            if (type & RecentFolder)
                m_plugin.setRecordLoaded(RecentFolder, true);
            m_plugin.setRecordLoaded(RecentCloudFolder, true);
            m_plugin.setRecordLoaded(CloudFavoriteFolder, true);
        } else {
            m_plugin.setRecordLoaded(type, true);
        }
        emit m_plugin.sigRecentFoldersListChanged();
        return;
    }
    // Other types, roaming files among them, are dropped here without a flag or a signal.
    default:
        return;
    }
}

void ZRecordStoreReactions::recordsLoaded(bool folders)
{
    // Nothing is stored here: the host is only told which of its two lists to read again.
    if (folders)
        emit m_plugin.sigRecentFoldersListChanged();
    else
        emit m_plugin.sigRecentFileListChanged();
}

void ZRecordStoreReactions::invalidRecordsCleared(const QStringList &paths)
{
    zrecentfile::logCheckThread(QStringLiteral("ZPluginRecentFile::updateComponentFile: current:0x%1, main: 0x%2"),
                                m_plugin.mainThreadId());
    RecordInfoList removed;
    RecordInfo stored;
    for (const QString &path : paths) {
        const QString key = path.toLower();
        if (!m_plugin.visibleRecord(key, stored))
            continue;
        removeStored(key, stored, removed);
    }
    // The list came from the data handler: it is not told again.
    if (!removed.isEmpty())
        emit m_plugin.sigRecentRecordsRemoved(removed);
}

// The caller reads `stored` first, because the signal needs the record's fields after it has left
// the store. Sending is also the caller's part, so that a batch goes out as one signal.
void ZRecordStoreReactions::removeStored(const QString &key, const RecordInfo &stored, RecordInfoList &removed)
{
    removed.append(stored);
    m_plugin.removePosition(key);
    m_plugin.removeRecord(key);
}

void ZRecordStoreReactions::fileCreated(const QString &path)
{
    // While the path rule is on a creation is ignored; fileDeleted() has no such test and acts
    // either way.
    if (zrecentfile::isRecentFileRule202005Enabled() || path.isEmpty())
        return;
    m_plugin.updateComponentFile({{QStringLiteral("filePath"), path}, {QStringLiteral("existStatus"), true}});
}

void ZRecordStoreReactions::fileDeleted(const QString &path)
{
    if (path.isEmpty())
        return;
    // A deletion asks for the missing mark, not for removal, so a file that comes back can be
    // marked present again.
    m_plugin.updateComponentFile({{QStringLiteral("filePath"), path}, {QStringLiteral("existStatus"), false}});
}

void ZRecordStoreReactions::fileRenamed(const QString &newPath, const QString &oldPath)
{
    if (newPath.isEmpty() || oldPath.isEmpty())
        return;
    RecordInfo stored;
    // The old path is tried first. Renaming "/a/Old.docx" to "/a/New.docx" passes on the stored
    // path "/a/Old.docx" and the bare name "New.docx".
    if (m_plugin.visibleRecord(oldPath.toLower(), stored)) {
        m_plugin.updateComponentFile({{QStringLiteral("filePath"), oldPath},
                                      {QStringLiteral("fileName"), QFileInfo(newPath).fileName()}});
    } else if (m_plugin.visibleRecord(newPath.toLower(), stored)) {
        // Only the new path is known, as when a program saves to a temporary file and renames it
        // over the document: the known file now exists.
        m_plugin.updateComponentFile({{QStringLiteral("filePath"), newPath}, {QStringLiteral("existStatus"), true}});
    }
}

void ZRecordStoreReactions::markMissingUnder(const QString &folder, const QString &renamedTo)
{
    const bool rule = zrecentfile::isRecentFileRule202005Enabled();
    // The walk goes over a snapshot, so the updates inside the loop cannot disturb its iterators.
    const QMap<QString, RecordInfo> records = m_plugin.records(true);
    RecordInfoList changed;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        RecordInfo record = it.value();
        if (record.recordType != RecentLocalFile)
            continue;
        if (isUnderFolder(record.filePath, folder)) {
            record.existStatus = false;
            m_plugin.updateCachedRecord(it.key(), record);
            changed.append(record);
            // A local file with a record id may have a roaming record, stored under that id in
            // lower case. It is reported along with the file so the host refreshes both.
            if (rule && !record.recordId.isEmpty()) {
                const auto roaming = records.constFind(record.recordId.toLower());
                if (roaming != records.constEnd())
                    changed.append(*roaming);
            }
        } else if (!renamedTo.isEmpty() && !rule && isUnderFolder(record.filePath, renamedTo)) {
            // With the rule off, records already stored under the new folder name count as
            // present. After "/a/Old" becomes "/a/New", "/a/Old/x.docx" is marked missing and
            // "/a/New/x.docx" present.
            record.existStatus = true;
            m_plugin.updateCachedRecord(it.key(), record);
            changed.append(record);
        }
    }
    if (!changed.isEmpty())
        emit m_plugin.sigRecentRecordsInfoChanged(changed);
}

void ZRecordStoreReactions::dirDeleted(const QString &path)
{
    // The empty second folder switches off the branch that marks files present.
    if (!path.isEmpty())
        markMissingUnder(path, QString());
}

void ZRecordStoreReactions::dirRenamed(const QString &newPath, const QString &oldPath)
{
    // Stored paths are not rewritten: the records under the old name show
    // as missing.
    if (!newPath.isEmpty() && !oldPath.isEmpty())
        markMissingUnder(oldPath, newPath);
}

void ZRecordStoreReactions::cacheFilesFound(const QStringList &keys)
{
    zrecentfile::logCheckThread(QStringLiteral("ZPluginRecentFile::onSigCacheFiles: current:0x%1, main: 0x%2"),
                                m_plugin.mainThreadId());
    if (keys.isEmpty())
        return;
    const QMap<QString, RecordInfo> notUploaded = m_plugin.notUploadedRecords();
    RecordInfoList removed;
    RecordInfo stored;
    for (const QString &k : keys) {
        const QString key = k.toLower();
        // Files not yet uploaded stay even when the check lists them.
        if (notUploaded.contains(key) || !m_plugin.visibleRecord(key, stored))
            continue;
        const bool keptKind = stored.recordType == RecentFolder || stored.recordType == LocalFavoriteFile;
        const bool outsideSync =
            zvolite::checkIsCloudFile(stored.folderPath) && !ZPluginRecentFile::isInSyncFolders(stored.folderPath);
        // Recent folders and local favourites go only when their folder is in the cloud area but
        // outside the sync folders. Records of other types are removed wherever their folder is.
        if (keptKind && !outsideSync)
            continue;
        removeStored(key, stored, removed);
    }
    if (!removed.isEmpty())
        emit m_plugin.sigRecentRecordsRemoved(removed);
}

void ZRecordStoreReactions::existenceChanged(const RecordInfoList &records)
{
    if (records.isEmpty())
        return;
    const bool roamingAuto = ZPluginRecentFile::isRoamingAuto();
    RecordInfo stored;
    for (const RecordInfo &r : records) {
        const QString key = r.filePath.toLower();
        if (!m_plugin.visibleRecord(key, stored))
            continue;
        stored.existStatus = r.existStatus;
        // A missing file that has a roaming record gets conflict state 2, the state the conflict
        // check also reports for a missing local file.
        if (!stored.existStatus && !stored.recordId.isEmpty() && roamingAuto)
            stored.conflictStatus = 2;
        m_plugin.updateCachedRecord(key, stored);
    }
    emit m_plugin.sigRecentRecordsInfoChanged(records);
}

void ZRecordStoreReactions::roamingConflictsFound(const RecordInfoList &records)
{
    if (records.isEmpty())
        return;
    RecordInfoList changed;
    RecordInfo stored;
    for (const RecordInfo &r : records) {
        const QString key = r.filePath.toLower();
        if (!m_plugin.visibleRecord(key, stored))
            continue;
        stored.conflictStatus = r.conflictStatus;
        stored.lastUserId = r.lastUserId;
        stored.lastUserModifyTime = r.lastUserModifyTime;
        m_plugin.updateCachedRecord(key, stored);
        changed.append(stored);
        ZPluginRecentFilePrivate *d = ZPluginRecentFilePrivate::get(&m_plugin);
        // The lock is taken after the store update and released at the end of each turn, so it is
        // held neither during a store call nor while the signal runs.
        QMutexLocker locker(&d->stateMutex);
        // This map is searched with the path as it is spelled in the result, not with the
        // lower-cased store key.
        auto merged = d->mergedRoamingByPath.find(r.filePath);
        if (merged != d->mergedRoamingByPath.end()) {
            merged->conflictStatus = r.conflictStatus;
            merged->lastUserId = r.lastUserId;
            merged->lastUserModifyTime = r.lastUserModifyTime;
        }
    }
    if (!changed.isEmpty())
        emit m_plugin.sigRecentRecordsInfoChanged(changed);
}

void ZRecordStoreReactions::roamingPinsFound(const RecordInfoList &records, const RecentFixedFileMap &fixedFiles)
{
    {
        // The block ends the lock before the loop and the signal, so a slot may take the same
        // mutex.
        ZPluginRecentFilePrivate *d = ZPluginRecentFilePrivate::get(&m_plugin);
        QMutexLocker locker(&d->stateMutex);
        d->fixedFiles = fixedFiles;
        // The flag tells an empty set of pins that has arrived from one that is still awaited.
        d->fixedFilesReceived = true;
    }
    RecordInfoList changed;
    RecordInfo stored;
    for (const RecordInfo &r : records) {
        const QString key = r.recordId.toLower();
        // Roaming records are stored under their record id, so a result without an id cannot be
        // matched.
        if (key.isEmpty() || !m_plugin.visibleRecord(key, stored))
            continue;
        stored.fixedStatus = r.fixedStatus;
        stored.fixedTime = r.fixedTime;
        m_plugin.updateCachedRecord(key, stored);
        changed.append(stored);
    }
    if (!changed.isEmpty())
        emit m_plugin.sigRecentRecordsInfoChanged(changed);
}

void ZRecordStoreReactions::userInfoChanged()
{
    // The setting is asked anew on each change of user, and just one of the two passes runs.
    if (ZPluginRecentFile::isRoamingAuto())
        m_plugin.mergeRoamingRecords();
    else
        m_plugin.unmergeRoamingRecords();
}
