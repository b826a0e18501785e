// Removing and trimming records, and the setters of single attributes:
// list position, pin, favourite ids and star tag.

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <algorithm>

#include "zcloudpath.h"
#include "zmutexlocker.h"
#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"

namespace {

// Removes recent records and favourites, trims the favourites to a fixed size and changes single
// attributes of a record. On the recent side a method looks up a copy under the lower-case key,
// edits it and writes it back; favourites are changed in place inside a callback or taken out of
// their own store. Listeners are then told by signal. Where the data handler must follow, the
// change is passed to it through toDataHandler, after the local store has been updated.
constexpr int kCloudFavorites = CloudFavoriteFolder | CloudFavoriteFile;
// Trimming starts above these limits: 42 cloud favourites lose the two least recently used,
// exactly 40 stay as they are.
constexpr int kMaxCloudFavorites = 40;
constexpr int kMaxLocalFavorites = 60;

// The signals carry a list, so a single record has to be wrapped before it is announced.
RecordInfoList one(const RecordInfo &record)
{
    return RecordInfoList{record};
}

// Keeps the `limit` most recently used favourites of `mask`; the others
// are removed, the least recently used first. Each goes under the key it
// is stored under: a cloud favourite whose ids changed after it was stored
// keeps its first key.
void trimFavorites(ZPluginRecentFile *plugin, int mask, int limit, bool handOn)
{
    using Entry = QPair<QString, RecordInfo>;
    QList<Entry> entries;
    const QMap<QString, RecordInfo> stored = ZPluginRecentFilePrivate::get(plugin)->favorites.all();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (it->recordType & mask)
            entries.append(Entry(it.key(), it.value()));
    }
    if (entries.size() <= limit)
        return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return recordAccessTimeGreater(a.second, b.second); });
    while (entries.size() > limit)
        plugin->removeFavoriteRecord(entries.takeLast().first, handOn);
}

} // namespace

// The mask combines RecordType bits: 10 selects recent local files (2) and roaming files (8). The
// favourites store is not touched and the data handler is not told.
void ZPluginRecentFile::clearRecords(int mask)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    zrecentfile::logCheckThread(QStringLiteral("ZPluginRecentFile::clearRecords: current:0x%1, main: 0x%2"),
                                d->mainThreadId);
    // This map is a separate copy, so removing records from the store inside the loop does not
    // disturb the iterator.
    const QMap<QString, RecordInfo> visible = records(true);
    RecordInfoList removed;
    for (auto it = visible.constBegin(); it != visible.constEnd(); ++it) {
        if (!(it->recordType & mask))
            continue;
        removed.append(*it);
        // A record that other accounts still use keeps its index entry.
        if (removeRecord(it.key()))
            removePosition(it.key());
    }
    // One signal covers the whole batch and none is sent when nothing matched. It includes records
    // that stay stored for other accounts.
    if (!removed.isEmpty())
        emit sigRecentRecordsRemoved(removed);
}

void ZPluginRecentFile::removeRecentRecord(const QString &key, bool recentfiles, bool forceRemove)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    zrecentfile::logCheckThread(
        QStringLiteral("ZPluginRecentFile::removeRecentRecord: current:0x%1, main: 0x%2"), d->mainThreadId);
    if (key.isEmpty())
        return;
    const QString lowerKey = key.toLower();
    int reportType = RecentLocalFile;
    RecordInfo record;
    const bool wasFound = d->store.visibleRecord(lowerKey, record);
    if (wasFound) {
        unmergeRemovedLocalFile(record);
        if (removeRecord(lowerKey))
            removePosition(lowerKey);
        emit sigRecentRecordsRemoved(one(record));
        if (recentfiles)
            reportType = record.recordType;
    }
    if (d->dataHandler && ((wasFound && recentfiles) || forceRemove)) {
        zrecentfile::logInfo(QStringLiteral("zrecentfile"),
                             QStringLiteral("ZPluginRecentFile::removeRecentRecord key:%1, recentfiles:%2, "
                                            "forceRemove:%3")
                                 .arg(zrecentfile::pathForLog(lowerKey))
                                 .arg(recentfiles ? 1 : 0)
                                 .arg(forceRemove ? 1 : 0));
        d->toDataHandler([=](ZRecentFileDataHandler *handler) {
            handler->removeRecentRecord(lowerKey, RecordType(reportType));
        });
    }
}

void ZPluginRecentFile::unmergeRemovedLocalFile(const RecordInfo &record)
{
    if (record.recordType != RecentLocalFile || record.recordId.isEmpty())
        return;
    RecordInfo roaming;
    {
        ZMutexLocker locker(&d->stateMutex);
        // The roaming record leaves the merged map either way.
        if (!d->mergedRoamingById.contains(record.recordId))
            return;
        roaming = d->mergedRoamingById.take(record.recordId);
    }
    const QString roamingKey = roaming.recordId.toLower();
    const bool gone = isRoamingAuto() && roaming.localFileExists && !roaming.localPath.isEmpty()
                      && !QFileInfo::exists(roaming.localPath);
    if (gone) {
        roaming.localFileExists = false;
        roaming.existStatus = false;
        updateCachedRecord(roamingKey, roaming);
    } else {
        // The roaming record that was folded into the local one comes back
        // as a record of its own.
        insertAccessTime(zrecentfile::timeToSeconds(roaming.accessTime), roamingKey);
        setRecord(roamingKey, roaming);
    }
}

RecordInfoList ZPluginRecentFile::trimRecentLocalFiles(int maxPerApp)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    RecordInfoList evicted;
    if (maxPerApp < 0)
        return evicted;
    // In list order, over every account: the order and the records the
    // lists are saved from.
    QHash<QString, int> kept;
    for (const RecordInfo &record : recentFileRecords(RecentLocalFile, -1, false, true, false)) {
        if (record.recordType != RecentLocalFile)
            continue;
        int &count = kept[record.appName.toLower()];
        if (count < maxPerApp)
            ++count;
        else
            evicted.append(record);
    }
    for (const RecordInfo &record : qAsConst(evicted)) {
        const QString key = storeKey(record);
        unmergeRemovedLocalFile(record);
        d->store.eraseRecord(key);
        removePosition(key);
    }
    if (!evicted.isEmpty())
        emit sigRecentRecordsRemoved(evicted);
    return evicted;
}

// Returns false, without a signal, when the key matches no favourite. With handOn false the
// removal stays local.
bool ZPluginRecentFile::removeFavoriteRecord(const QString &key, bool handOn)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    // The caller's spelling is resolved to the key the store uses, and the handler is later given
    // that same key.
    const QString storedKey = d->favorites.storedKey(key);
    RecordInfo record;
    if (storedKey.isEmpty() || !d->favorites.take(storedKey, record))
        return false;
    emit sigRecentRecordsRemoved(one(record));
    if (handOn && d->dataHandler)
        d->toDataHandler([=](ZRecentFileDataHandler *handler) {
            handler->removeRecentRecord(storedKey, RecordType(record.recordType));
        });
    return true;
}

void ZPluginRecentFile::trimCloudFavorites(bool handOn)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    trimFavorites(this, kCloudFavorites, kMaxCloudFavorites, handOn);
}

void ZPluginRecentFile::trimLocalFavorites(bool handOn)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    trimFavorites(this, LocalFavoriteFile, kMaxLocalFavorites, handOn);
}

// Announces matching records as removed but leaves them in the store. An invalid time announces
// nothing.
void ZPluginRecentFile::notifyRecordsOlderThan(int mask, const QDateTime &time, bool onlyExisting)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    if (!time.isValid())
        return;
    const QMap<QString, RecordInfo> visible = records(true);
    RecordInfoList older;
    for (const RecordInfo &record : visible) {
        // The comparison is strict: a record used exactly at the given time is left out, as is one
        // without a valid access time.
        if (!(record.recordType & mask) || !record.accessTime.isValid() || record.accessTime >= time)
            continue;
        if (onlyExisting && !record.existStatus)
            continue;
        older.append(record);
    }
    if (!older.isEmpty())
        emit sigRecentRecordsRemoved(older);
}

// Recent folders are tried first, then favourites. No signal is sent for a new position.
void ZPluginRecentFile::setRecentRecordPos(const QString &key, int pos)
{
    const QString lowerKey = key.toLower();
    RecordInfo record;
    // Only the RecentFolder bit counts here. A RecentCloudFolder record (4) does not match it and
    // falls through to the favourites lookup.
    if (d->store.visibleRecord(lowerKey, record) && (record.recordType & RecentFolder)) {
        record.recentPos = QString::number(pos);
        updateCachedRecord(lowerKey, record);
        if (d->dataHandler)
            d->toDataHandler([=](ZRecentFileDataHandler *handler) {
                handler->setRecentRecordPos(lowerKey, pos, RecordType(record.recordType));
            });
        return;
    }
    const QString favoriteKey = d->favorites.storedKey(key);
    if (favoriteKey.isEmpty())
        return;
    // No record type is 0, so a type still 0 after the callback means that nothing was changed and
    // the handler need not be called.
    int type = 0;
    d->favorites.modify(favoriteKey, [pos, &type](RecordInfo &stored) {
        if (!(stored.recordType & (kCloudFavorites | LocalFavoriteFile)))
            return;
        stored.recentPos = QString::number(pos);
        type = stored.recordType;
    });
    if (type && d->dataHandler)
        d->toDataHandler([=](ZRecentFileDataHandler *handler) {
            handler->setRecentRecordPos(favoriteKey, pos, RecordType(type));
        });
}

// Acts only on a record already among the favourites; otherwise neither listeners nor the handler
// are told.
void ZPluginRecentFile::setRecordFavoriteStatus(const QString &key, const QString &favoriteId,
                                                const QString &favoriteFileId, const QString &favoriteGroupId,
                                                bool favoriteFolder, bool initiative)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    if (key.isEmpty())
        return;
    RecordInfo record;
    if (!d->favorites.modify(
            key,
            [&](RecordInfo &stored) {
                stored.favoriteId = favoriteId;
                stored.favoriteFileId = favoriteFileId;
                stored.favoriteGroupId = favoriteGroupId;
                // The folder flag alone sets the new type, replacing whatever type was stored.
                stored.recordType = favoriteFolder ? CloudFavoriteFolder : CloudFavoriteFile;
            },
            &record))
        return;
    emit sigRecentRecordsInfoChanged(one(record));
    if (initiative && d->dataHandler)
        d->toDataHandler([=](ZRecentFileDataHandler *handler) {
            handler->favoriteRecentRecord(key, favoriteId, favoriteFileId, favoriteGroupId, favoriteFolder);
        });
}

void ZPluginRecentFile::setRecordFixed(const QString &key, bool fixed, bool initiative)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    if (key.isEmpty())
        return;
    const QString lowerKey = key.toLower();
    RecordInfo record;
    if (!d->store.visibleRecord(lowerKey, record))
        return;
    record.fixedStatus = fixed;
    // Unpinning leaves the earlier pin time in the record.
    if (fixed)
        record.fixedTime = QDateTime::currentDateTimeUtc();
    updateCachedRecord(lowerKey, record);
    emit sigRecentRecordsInfoChanged(one(record));

    // A recent local file is pinned under its stored path, whatever
    // spelling the caller used; a roaming record under its cloud path.
    QString handlerKey = key;
    QString pinPath = key;
    if (record.recordType == RecentLocalFile) {
        handlerKey = record.filePath;
        pinPath = record.filePath;
    } else if (record.recordType == RoamingFile) {
        // Only the pin path changes for a roaming record; the handler still gets the caller's key
        // beside it.
        pinPath = zcloud::joinCloudPath(record.cloudPath, record.fileName);
    }
    if (initiative && d->dataHandler)
        d->toDataHandler([=](ZRecentFileDataHandler *handler) {
            handler->fixedRecentRecord(handlerKey, pinPath, RecordType(record.recordType), record.appName, fixed);
        });
    // Other types, such as folders, carry the pin in their record and do not enter the pin map.
    if (record.recordType == RecentLocalFile || record.recordType == RoamingFile)
        updateFixedFileMap(pinPath, record.fixedStatus, record.appName, record.fixedTime);
}

// The star tag is changed in the store and announced, but not passed to the data handler.
void ZPluginRecentFile::setRecordStarTag(const QString &key, bool starTag)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    if (key.isEmpty())
        return;
    const QString lowerKey = key.toLower();
    RecordInfo record;
    if (!d->store.visibleRecord(lowerKey, record))
        return;
    record.starTagStatus = starTag;
    updateCachedRecord(lowerKey, record);
    emit sigRecentRecordsInfoChanged(one(record));
}
