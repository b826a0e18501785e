// Updating stored records from property maps, renames included. An update
// never creates a record. The converters apply a map to a record; the
// facade finds it, writes it back, hands the map on and announces.

#include <QDir>
#include <QFileInfo>

#include "zcloudpath.h"
#include "zmutexlocker.h"
#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"
#include "zrecordconverter.h"
#include "zvolite/zvolitehelpers.h"

namespace {

// Applies property maps to records that are already stored. The record type in the map picks the
// handling, and local files are split further by application name into component entries and
// ordinary files. A change is written to its store before the changed signal goes out, so
// listeners can query the new state. An ordinary file ends in either a plain update or a rename; a
// rename replaces the record under a new key and brings the index, the pins and a related roaming
// record into line.
RecordInfoList one(const RecordInfo &record)
{
    return RecordInfoList{record};
}

// A map without this entry reads as false, so passing a change on must be asked for explicitly.
bool initiative(const QMap<QString, QVariant> &map)
{
    return map.value(QStringLiteral("initiative")).toBool();
}

} // namespace

bool ZPluginRecentFile::updateRecentRecord(const QMap<QString, QVariant> &map)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    if (map.isEmpty())
        return false;
    // A missing type reads as 0 and is refused by the default branch. So are combined values such
    // as 3 and the type CloudFileNotUploaded (128).
    switch (map.value(QStringLiteral("recordType")).toInt()) {
    case RecentFolder:
    case RecentCloudFolder:
        return updateFolderRecord(map);
    case RecentLocalFile:
        return updateLocalFileRecord(map);
    case RoamingFile:
        return updateRoamingRecord(map);
    case CloudFavoriteFolder:
    case CloudFavoriteFile:
        return updateFavoriteRecord(map);
    case LocalFavoriteFile:
        return updateLocalFavoriteRecord(map);
    default:
        return false;
    }
}

bool ZPluginRecentFile::updateLocalFileRecord(const QMap<QString, QVariant> &map)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    const QString appName = map.value(QStringLiteral("appName")).toString();
    if (appName.isEmpty())
        return false;
    // For a component the update only refreshes the access time, while other applications get the
    // full update including renames.
    if (isComponentAppName(appName))
        return updateComponentRecord(map);
    return updateComponentFile(map);
}

// False means that the map gave no key or that no visible record has it; in both cases nothing has
// been changed.
bool ZPluginRecentFile::updateFolderRecord(const QMap<QString, QVariant> &map)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    const QString key = ZRecordConverter::folderUpdateKey(map);
    if (key.isEmpty())
        return false;
    RecordInfo record;
    if (!d->store.visibleRecord(key, record))
        return false;

    ZRecordConverter::applyFolderUpdate(record, map);
    d->store.updateCachedRecord(key, record);
    emit sigRecentRecordsInfoChanged(one(record));
    if (d->dataHandler && initiative(map))
        d->toDataHandler([=](ZRecentFileDataHandler *handler) { handler->updateRecentRecord(map); });
    return true;
}

// Only an empty path gives false. True does not mean that a favourite was found or changed.
bool ZPluginRecentFile::updateLocalFavoriteRecord(const QMap<QString, QVariant> &map)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    const QString path = map.value(QStringLiteral("filePath")).toString();
    if (path.isEmpty())
        return false;
    RecordInfo record;
    // Set inside the callback, where the stored type is known. A favourite of another type under
    // this path is neither changed nor announced.
    bool isLocal = true;
    const bool found = d->favorites.modify(
        path.toLower(),
        [&map, &isLocal](RecordInfo &stored) {
            isLocal = stored.recordType == LocalFavoriteFile;
            if (isLocal)
                ZRecordConverter::applyLocalFavoriteUpdate(stored, map);
        },
        &record);
    if (found && isLocal)
        emit sigRecentRecordsInfoChanged(one(record));
    return true;
}

// The result is true even when no favourite matches; only the signal shows that a record was
// changed.
bool ZPluginRecentFile::updateFavoriteRecord(const QMap<QString, QVariant> &map)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    RecordInfo record;
    if (d->favorites.modify(
            ZRecordConverter::favoriteUpdateKey(map),
            [&map](RecordInfo &stored) { ZRecordConverter::applyFavoriteUpdate(stored, map); }, &record))
        emit sigRecentRecordsInfoChanged(one(record));
    return true;
}

// A rename is the only change made here. An unacceptable name gives false, while a missing or
// unchanged one counts as success.
bool ZPluginRecentFile::updateRoamingRecord(const QMap<QString, QVariant> &map)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    if (map.value(QStringLiteral("appName")).toString().isEmpty())
        return false;
    const QString key = map.value(QStringLiteral("cloudFileId")).toString().toLower();
    if (key.isEmpty())
        return false;
    RecordInfo record;
    if (!d->store.visibleRecord(key, record))
        return false;
    // No new name, an empty one or the record's own name: nothing changes.
    const QString newName = ZRecordConverter::newFileName(map);
    if (newName.isEmpty() || newName == record.fileName)
        return true;
    if (!ZRecordConverter::isAcceptableFileName(newName))
        return false;

    // The old name is needed later to build the path of the pin that has to go.
    const RecordInfo before = record;
    ZRecordConverter::applyRoamingRename(record, map, newName);
    d->store.updateCachedRecord(key, record);
    emit sigRecentRecordsInfoChanged(one(record));

    if (record.fixedStatus) {
        // The pin follows the new name; the old name's pin goes.
        const QString oldPin = zcloud::joinCloudPath(before.cloudPath, before.fileName);
        const QString newPin = zcloud::joinCloudPath(record.cloudPath, newName);
        if (d->dataHandler) {
            // The old pin is withdrawn before the new one is set. Both calls name the same
            // recordId and differ in path and flag: renaming a.docx to b.docx unpins the path
            // ending in a.docx, then pins the one ending in b.docx.
            d->toDataHandler([=](ZRecentFileDataHandler *handler) {
                handler->fixedRecentRecord(record.recordId, oldPin, RecordType(record.recordType), record.appName,
                                           false);
            });
            d->toDataHandler([=](ZRecentFileDataHandler *handler) {
                handler->fixedRecentRecord(record.recordId, newPin, RecordType(record.recordType), record.appName,
                                           true);
            });
        }
        // The local pin map follows in the same order, and the new pin carries the record's pin
        // time.
        updateFixedFileMap(oldPin, false, record.appName, record.fixedTime);
        updateFixedFileMap(newPin, true, record.appName, record.fixedTime);
    }
    return true;
}

// The map serves only to find the record; the one property changed is the access time, set to now.
bool ZPluginRecentFile::updateComponentRecord(const QMap<QString, QVariant> &map)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    if (map.value(QStringLiteral("appName")).toString().isEmpty())
        return false;
    const QString componentKey = componentFileKey(map.value(QStringLiteral("filePath")).toString());
    if (componentKey.isEmpty())
        return false;
    const QString key = componentKey.toLower();
    RecordInfo record;
    if (!d->store.visibleRecord(key, record))
        return false;

    record.accessTime = QDateTime::currentDateTimeUtc();
    d->store.updateCachedRecord(key, record);
    // The index is sorted by time in seconds, so its entry must move along with the record or the
    // record would keep its old place in the order.
    d->store.moveAccessTime(key, zrecentfile::timeToSeconds(record.accessTime));
    // Only this process's own change goes on: an update applied from the
    // other side would otherwise travel back and forth for ever.
    if (d->dataHandler && initiative(map))
        d->toDataHandler([=](ZRecentFileDataHandler *handler) { handler->updateRecentRecord(map); });
    emit sigRecentRecordsInfoChanged(one(record));
    return true;
}

// Looks for a visible record whose local path matches, ignoring case, and tries to merge it. If
// one merge is refused the search goes on. On success the roaming record is announced as removed
// and out holds the merged one.
bool ZPluginRecentFile::mergeRoamingRecordAt(const QString &path, RecordInfo &out)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    const QMap<QString, RecordInfo> visible = records(true);
    for (const RecordInfo &record : visible) {
        if (record.localPath.compare(path, Qt::CaseInsensitive) != 0)
            continue;
        if (mergeRoamingRecord(record, out)) {
            emit sigRecentRecordsRemoved(one(record));
            return true;
        }
    }
    return false;
}

bool ZPluginRecentFile::updateComponentFile(const QMap<QString, QVariant> &map)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    zrecentfile::logCheckThread(QStringLiteral("ZPluginRecentFile::updateComponentFile: current:0x%1, main: 0x%2"),
                                d->mainThreadId);
    QString path = map.value(QStringLiteral("filePath")).toString();
    if (path.isEmpty() || zvolite::checkIsCloudFile(path))
        return false;
    // Separators are unified before the key is formed, so that a path written with other
    // separators finds the same record.
    path = zvolite::toNativeSeparators(path);
    // An empty new name is no rename: the other changes still apply.
    const QString newName = ZRecordConverter::newFileName(map);
    if (!newName.isEmpty() && !ZRecordConverter::isAcceptableFileName(newName))
        return false;

    const QString key = path.toLower();
    RecordInfo record;
    if (!d->store.visibleRecord(key, record))
        return false;
    // The converter's result decides whether the index entry moves. This still uses the old key,
    // because a rename comes only afterwards.
    if (ZRecordConverter::applyLocalFileChanges(record, map, path))
        d->store.moveAccessTime(key, zrecentfile::timeToSeconds(record.accessTime));

    // The comparison respects case, so changing Report.docx to report.docx is handled as a rename.
    if (!newName.isEmpty() && newName != QFileInfo(path).fileName())
        renameLocalFile(path, record, newName, map);
    else
        applyLocalFileUpdate(key, record, map);
    return true;
}

// No rename: the record is written back before anyone hears of it, so that
// a listener that asks the store sees the change.
void ZPluginRecentFile::applyLocalFileUpdate(const QString &key, RecordInfo record,
                                             const QMap<QString, QVariant> &map)
{
    // Only an explicit false marks the file as missing. An absent or null entry leaves the status
    // alone, and true does not restore it at this point.
    const QVariant exist = map.value(QStringLiteral("existStatus"));
    if (exist.isValid() && !exist.isNull() && !exist.toBool())
        record.existStatus = false;
    record.addCurrentUser();
    d->store.updateCachedRecord(key, record);
    if (d->dataHandler && initiative(map))
        d->toDataHandler([=](ZRecentFileDataHandler *handler) { handler->updateRecentRecord(map); });
    RecordInfoList changed;
    // When a file with a recordId is missing, the roaming record stored under that id is announced
    // as well, ahead of the local one. It is not itself changed here.
    if (zrecentfile::isRecentFileRule202005Enabled() && !record.recordId.isEmpty() && !record.existStatus) {
        RecordInfo roaming;
        if (d->store.visibleRecord(record.recordId.toLower(), roaming))
            changed.append(roaming);
    }
    changed.append(record);
    emit sigRecentRecordsInfoChanged(changed);
}

// Rename: the old record goes, a new one comes under the new path; a
// roaming twin is detached or withdrawn, and the pin moves with the file.
void ZPluginRecentFile::renameLocalFile(const QString &path, const RecordInfo &record, const QString &newName,
                                        const QMap<QString, QVariant> &map)
{
    // The old record is announced as removed while the store still holds it; it is erased further
    // down.
    emit sigRecentRecordsRemoved(one(record));
    RecordInfo renamed = ZRecordConverter::renamedLocalFile(record, map, path, newName);
    // The entry is filed under the new path, and the block ends the lock before any store call or
    // signal.
    if (map.value(QStringLiteral("mergedStatus")).toBool()) {
        ZMutexLocker locker(&d->stateMutex);
        d->mergedRoamingByPath.insert(renamed.filePath, renamed);
    }

    // The twin is the roaming record stored under this file's recordId. Without an id the lookup
    // is skipped.
    const QString twinKey = record.recordId.toLower();
    RecordInfo twin;
    const bool twinFound = !record.recordId.isEmpty() && d->store.visibleRecord(twinKey, twin);
    // The file has moved for everyone who used it: the renamed record
    // carries all its accounts, and the old one is not kept for any of them
    // (it would show the old and the new entry side by side).
    d->store.eraseRecord(path.toLower());

    const bool roamingFile = map.value(QStringLiteral("isRoamingFile")).toBool();
    const bool roamingAuto = isRoamingAuto();
    const bool rule = zrecentfile::isRecentFileRule202005Enabled();
    // All four conditions must hold for the twin to be touched. A map that sets isRoamingFile, for
    // example, leaves it alone.
    const bool twinApplies = rule && !roamingFile && roamingAuto && twinFound;
    bool detached = false;
    if (twinApplies) {
        // A file already marked as roaming gives up its mark, id and star tag, and the twin
        // becomes a record of its own. Any other file takes on the mark, and the twin is announced
        // as removed below.
        if (renamed.fileSrcType.compare(QLatin1String("roaming"), Qt::CaseInsensitive) == 0) {
            renamed.fileSrcType.clear();
            renamed.recordId.clear();
            renamed.starTagStatus = false;
            detached = true;
        } else {
            renamed.fileSrcType = QStringLiteral("roaming");
        }
    }
    const QString renamedKey = renamed.filePath.toLower();
    // The old path's pin does not carry over to a path that is gone.
    if (record.fixedStatus) {
        if (d->dataHandler)
            d->toDataHandler([=](ZRecentFileDataHandler *handler) {
                handler->fixedRecentRecord(record.filePath, record.filePath, RecordType(record.recordType),
                                           record.appName, false);
            });
        updateFixedFileMap(record.filePath, false, record.appName, record.fixedTime);
    }
    // This must come after the old record is erased: when only the case of the name changes, both
    // keys are equal and a later erase would delete the new record.
    const bool targetWasStored = d->store.storeRecord(renamedKey, renamed);

    RecordInfo announced = renamed;
    // A file left without a recordId may match another roaming record at its new path. If the
    // merge succeeds, listeners are given the merged record in place of the renamed one.
    if (rule && !roamingFile && roamingAuto && (detached || renamed.recordId.isEmpty())) {
        RecordInfo merged;
        if (mergeRoamingRecordAt(renamed.filePath, merged))
            announced = merged;
    }
    // The old entry goes before the new one is entered, since the two paths may differ in case
    // only.
    d->store.removePosition(path);
    // A record already stored under the new path keeps its one entry.
    d->store.enterAccessTime(renamedKey, zrecentfile::timeToSeconds(renamed.accessTime), targetWasStored);

    if (twinApplies) {
        if (detached) {
            // The twin has lost its local file, so the flag is cleared and stored before the twin
            // is announced. In the other branch only a signal is sent and the twin's stored record
            // stays as it is.
            twin.localFileExists = false;
            d->store.updateCachedRecord(twinKey, twin);
            emit sigRecentRecordsAdded(one(twin));
            emit sigRecentFileRecordsAdded(one(twin), QString(), false, false);
        } else {
            emit sigRecentRecordsRemoved(one(twin));
        }
    }
    // By now the store and the index hold the new record, so a listener that queries them finds
    // it.
    emit sigRecentRecordsAdded(one(announced));
    emit sigRecentFileRecordsAdded(one(announced), QString(), false, false);

    // Pinning the new path comes last, after the old pin has been withdrawn, and only if the
    // renamed record still carries the pin flag.
    if (renamed.fixedStatus) {
        if (d->dataHandler)
            d->toDataHandler([=](ZRecentFileDataHandler *handler) {
                handler->fixedRecentRecord(renamed.filePath, renamed.filePath, RecordType(renamed.recordType),
                                           renamed.appName, true);
            });
        updateFixedFileMap(renamed.filePath, true, renamed.appName, renamed.fixedTime);
    }
}
