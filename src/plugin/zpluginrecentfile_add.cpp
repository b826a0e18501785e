// Adding records from property maps: the converters build the record, the
// facade tests for duplicates, stores, hands on and announces.

#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"
#include "zrecordconverter.h"
#include "zservicerequestcheck.h"
#include "zsyncfolders.h"

namespace {

RecordInfoList one(const RecordInfo &record)
{
    return RecordInfoList{record};
}

} // namespace

bool ZPluginRecentFile::isComponentAppName(const QString &appName)
{
    return ZRecordConverter::isComponentAppName(appName);
}

QString ZPluginRecentFile::componentFileKey(const QString &text)
{
    return ZRecordConverter::componentFileKey(text);
}

bool ZPluginRecentFile::isFavoriteFolderKind(const QString &kind)
{
    return ZRecordConverter::isFavoriteFolderKind(kind);
}

bool ZPluginRecentFile::isInSyncFolders(const QString &path)
{
    return zrecentfile::isInSyncFolders(path);
}

bool ZPluginRecentFile::isCloudFileOutsideSyncFolders(const QString &path)
{
    return zrecentfile::isCloudFileOutsideSyncFolders(path);
}

bool ZPluginRecentFile::addRecentRecord(const QMap<QString, QVariant> &map)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    if (map.isEmpty())
        return false;
    const int type = map.value(QStringLiteral("recordType")).toInt();
    // A host's own add goes on to the service, which keeps records of the
    // suite's application ids only: what it would drop is refused here as
    // well, so that no host shows a record that no other host ever sees.
    if (d->workMode == ClientMode && map.value(QStringLiteral("initiative")).toBool()
        && !zservicerequest::isAcceptedAppName(type, map.value(QStringLiteral("appName")).toString())) {
        zrecentfile::logWarn(QStringLiteral("ZPluginRecentFile::addRecentRecord"),
                             QStringLiteral("refused: unknown application id"));
        return false;
    }
    switch (type) {
    case RecentFolder:
    case RecentCloudFolder:
        return addFolderRecord(map);
    case RecentLocalFile: {
        const QString appName = map.value(QStringLiteral("appName")).toString();
        if (appName.isEmpty())
            return false;
        if (isComponentAppName(appName))
            return addComponentFile(map);
        return addRecentLocalFile(map);
    }
    case CloudFavoriteFolder:
    case CloudFavoriteFile:
        addCloudFavoriteRecord(map);
        return true;
    case LocalFavoriteFile:
        return addLocalFavoriteRecord(map);
    default:
        return false;
    }
}

// Passes the map on only if there is a data handler and the map carries a true initiative; a
// missing entry reads as false. The lambda captures the map by value, so it holds its own copy and
// not the caller's reference.
void ZPluginRecentFile::handOnAdd(const QMap<QString, QVariant> &map)
{
    if (d->dataHandler && map.value(QStringLiteral("initiative")).toBool())
        d->toDataHandler([=](ZRecentFileDataHandler *handler) { handler->addRecentRecord(map); });
}

// A file whose key already has a visible record is refused, and the stored record stays as it was,
// access time included.
bool ZPluginRecentFile::addRecentLocalFile(const QMap<QString, QVariant> &map)
{
    RecordInfo record;
    if (!ZRecordConverter::localFileFromMap(map, record))
        return false;
    // The duplicate test looks for the key the record is stored under.
    const QString key = storeKey(record);
    RecordInfo stored;
    if (d->store.visibleRecord(key, stored))
        return false;
    // Done before storing, so that the stored record and the copies in both signals carry the
    // account.
    record.addCurrentUser();

    const bool wasStored = d->store.storeRecord(key, record);
    d->store.enterAccessTime(key, zrecentfile::timeToSeconds(record.accessTime), wasStored);

    handOnAdd(map);
    emit sigRecentRecordsAdded(one(record));
    emit sigRecentFileRecordsAdded(one(record), QString(), false, false);
    return true;
}

bool ZPluginRecentFile::addComponentFile(const QMap<QString, QVariant> &map)
{
    RecordInfo record;
    if (!ZRecordConverter::componentFileFromMap(map, record))
        return false;
    const QString key = storeKey(record);
    RecordInfo stored;
    if (d->store.visibleRecord(key, stored))
        return false;
    // Diagram records belong to the account that opened them, as recent
    // local files do; without it they would be hidden from every filtered
    // read while per-account visibility is on.
    record.addCurrentUser();

    const bool wasStored = d->store.storeRecord(key, record);
    d->store.enterAccessTime(key, zrecentfile::timeToSeconds(record.accessTime), wasStored);

    handOnAdd(map);
    emit sigRecentRecordsAdded(one(record));
    emit sigRecentFileRecordsAdded(one(record), QString(), false, false);
    return true;
}

// Unlike the file adders, this one neither adds the current user nor enters an access time.
bool ZPluginRecentFile::addFolderRecord(const QMap<QString, QVariant> &map)
{
    RecordInfo record;
    if (!ZRecordConverter::folderFromMap(map, record))
        return false;
    const QString key = storeKey(record);
    // A recent folder is refused when its key is held; a cloud folder held
    // under its id is replaced and reported as changed.
    RecordInfo stored;
    const bool replaced = d->store.visibleRecord(key, stored);
    if (record.recordType == RecentFolder && replaced)
        return false;

    d->store.storeRecord(key, record);
    if (replaced)
        emit sigRecentRecordsInfoChanged(one(record));
    else
        emit sigRecentRecordsAdded(one(record));
    handOnAdd(map);
    return true;
}

// Local favourites live in d->favorites, so the duplicate test asks that store and not d->store: a
// file can be a recent file and a favourite at once.
bool ZPluginRecentFile::addLocalFavoriteRecord(const QMap<QString, QVariant> &map)
{
    RecordInfo record;
    if (!ZRecordConverter::localFavoriteFromMap(map, record))
        return false;
    const QString key = storeKey(record);
    if (d->favorites.contains(key))
        return false;
    d->favorites.insert(key, record);

    const bool initiative = map.value(QStringLiteral("initiative")).toBool();
    trimLocalFavorites(initiative);
    // A record older than every kept favourite was evicted again at once:
    // nobody hears of it.
    if (!d->favorites.contains(key))
        return false;
    emit sigRecentRecordsAdded(one(record));
    handOnAdd(map);
    return true;
}

// Updates a held favourite or inserts a new one. An update is announced as a change and ends
// there, without trimming and without handOnAdd().
void ZPluginRecentFile::addCloudFavoriteRecord(const QMap<QString, QVariant> &map)
{
    RecordInfo record;
    if (!ZRecordConverter::cloudFavoriteFromMap(map, record))
        return;
    const QString key = storeKey(record);
    RecordInfo replaced;
    if (d->favorites.modify(
            key,
            [&record](RecordInfo &stored) {
                // The order matters: the held position is copied out before the record is
                // overwritten. With "3" stored and "7" in the map, the favourite stays at "3".
                record.recentPos = stored.recentPos;
                stored = record;
            },
            &replaced)) {
        emit sigRecentRecordsInfoChanged(one(replaced));
        return;
    }

    // Reached for a new key only. Without an entry the position is an empty string, which the list
    // orderings count as 0.
    record.recentPos = map.value(QStringLiteral("recentPos")).toString();
    d->favorites.insert(key, record);
    trimCloudFavorites(map.value(QStringLiteral("initiative")).toBool());
    if (!d->favorites.contains(key))
        return;
    emit sigRecentRecordsAdded(one(record));
    handOnAdd(map);
}
