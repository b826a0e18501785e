// The points where the record operations meet the cloud: the roaming mode,
// the roaming pages, merge and re-merge, the background checks, the cloud
// favourites and their positions, account changes, folder renames and
// files not yet uploaded. The work is done by the classes of src/cloud.

#include <algorithm>

#include "zcloudhosttypes.h"
#include "zcloudparts.h"
#include "zmutexlocker.h"
#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zrecordcheckers.h"
#include "zroamingmerger.h"
#include "zroamingpages.h"
#include "zroamingrecordconverter.h"
#include "zroamingremerger.h"
#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"

// Asks the proxy anew at each call; nothing is cached here. Without an application object or a
// proxy the mode counts as not automatic. The comparison is case-sensitive: "auto" passes, "Auto"
// does not.
bool ZPluginRecentFile::isRoamingAuto()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZCloudSvrProxy *cloud = app ? app->cloudSvrProxy() : nullptr;
    if (!cloud)
        return false;
    return cloud->value(QStringLiteral("roamingMode")).toString() == QLatin1String("auto");
}

// The merger is a temporary that ends with this statement, so nothing kept inside it lasts until
// the next call; state that must last has to lie behind d.
bool ZPluginRecentFile::mergeRoamingRecord(const RecordInfo &roaming, RecordInfo &local)
{
    return ZRoamingMerger(this).mergeRoamingRecord(roaming, local);
}

bool ZPluginRecentFile::mergeRoamingFileList(const std::vector<RecentFileItem> &items, const QString &source,
                                             bool fetchMore, bool endOfList, int &skipped)
{
    return ZRoamingMerger(this).mergeRoamingFileList(items, source, fetchMore, endOfList, skipped);
}

void ZPluginRecentFile::clearCloudInfo(RecordInfo &record)
{
    ZRoamingRecordConverter::clearCloudInfo(record);
}

// A request and its reply are served by different ZRoamingPages objects. What has to last between
// them, such as the fetch counts and the request users, is therefore kept in d under stateMutex.
void ZPluginRecentFile::updateRecentRoamingFiles(bool needSync, const QString &source, bool force)
{
    ZRoamingPages(this).updateRecentRoamingFiles(needSync, source, force);
}

void ZPluginRecentFile::fetchMoreRecentRoamingFiles(const QString &source, int count, bool needSync)
{
    ZRoamingPages(this).fetchMoreRecentRoamingFiles(source, count, needSync);
}

void ZPluginRecentFile::onGetRoamingFileListFinished(bool ok, const QString &text,
                                                     const GetRecentFilesResult &result)
{
    ZRoamingPages(this).onGetRoamingFileListFinished(ok, text, result);
}

void ZPluginRecentFile::onFetchMoreRoamingFileListFinished(bool ok, const QString &,
                                                           const GetRecentFilesResult &result)
{
    ZRoamingPages(this).onFetchMoreRoamingFileListFinished(ok, result);
}

void ZPluginRecentFile::onNotifyRecentRoamingFilesFetched(const NotifyRecentFileFetchArg &arg)
{
    ZRoamingPages(this).onNotifyRecentRoamingFilesFetched(arg);
}

void ZPluginRecentFile::onNotifyRecentRoamingFilesChanged(const NotifyRecentFileChangeArg &arg)
{
    ZRoamingPages(this).onNotifyRecentRoamingFilesChanged(arg);
}

void ZPluginRecentFile::onSigRoamingFilesCheckFinished(const std::vector<RecentFileItem> &items,
                                                       const QString &source, bool fetchMore, bool endOfList)
{
    ZRoamingPages(this).onRoamingFilesChecked(items, source, fetchMore, endOfList);
}

void ZPluginRecentFile::onInformFetchEndForRoamingFiles(const QString &source)
{
    ZRoamingPages(this).onInformFetchEndForRoamingFiles(source);
}

void ZPluginRecentFile::mergeRoamingRecords()
{
    ZRoamingRemerger(this).mergeRoamingRecords();
}

void ZPluginRecentFile::unmergeRoamingRecords()
{
    ZRoamingRemerger(this).unmergeRoamingRecords();
}

void ZPluginRecentFile::dropMergedRoamingRecords()
{
    ZRoamingRemerger(this).dropMergedRoamingRecords();
}

void ZPluginRecentFile::clearLocalCloudInfo()
{
    ZRoamingRemerger(this).clearLocalCloudInfo();
}

void ZPluginRecentFile::checkLocalRecordExist(RecordType type)
{
    ZRecordCheckers::checkLocalRecordExist(this, type);
}

void ZPluginRecentFile::checkCacheFiles()
{
    ZRecordCheckers::checkCacheFiles(this);
}

void ZPluginRecentFile::setRoamingConflictEnabled(bool enabled)
{
    ZMutexLocker lock(&d->stateMutex);
    d->roamingConflictEnabled = enabled;
}

bool ZPluginRecentFile::isRoamingConflictEnabled() const
{
    ZMutexLocker lock(&d->stateMutex);
    return d->roamingConflictEnabled;
}

bool ZPluginRecentFile::isFixedFilesReceived() const
{
    ZMutexLocker lock(&d->stateMutex);
    return d->fixedFilesReceived;
}

QMap<QString, int> ZPluginRecentFile::roamingFetchCounts() const
{
    ZMutexLocker lock(&d->stateMutex);
    return d->roamingFetchCounts;
}

void ZPluginRecentFile::setRoamingFetchCount(const QString &source, int count)
{
    ZMutexLocker lock(&d->stateMutex);
    d->roamingFetchCounts.insert(source, count);
}

void ZPluginRecentFile::clearRoamingFetchCounts()
{
    ZMutexLocker lock(&d->stateMutex);
    d->roamingFetchCounts.clear();
}

QMap<QString, RecordInfo> ZPluginRecentFile::mergedRoamingById() const
{
    ZMutexLocker lock(&d->stateMutex);
    return d->mergedRoamingById;
}

QMap<QString, RecordInfo> ZPluginRecentFile::mergedRoamingByPath() const
{
    ZMutexLocker lock(&d->stateMutex);
    return d->mergedRoamingByPath;
}

void ZPluginRecentFile::insertMergedRoaming(const RecordInfo &roaming, bool byId, bool byPath)
{
    ZMutexLocker lock(&d->stateMutex);
    if (byId)
        d->mergedRoamingById.insert(roaming.recordId, roaming);
    if (byPath)
        d->mergedRoamingByPath.insert(roaming.localPath, roaming);
}

void ZPluginRecentFile::clearMergedRoaming(bool byId, bool byPath)
{
    ZMutexLocker lock(&d->stateMutex);
    if (byId)
        d->mergedRoamingById.clear();
    if (byPath)
        d->mergedRoamingByPath.clear();
}

void ZPluginRecentFile::addRoamingRequestUser(const QString &source, const QString &marker, const QString &userId)
{
    ZMutexLocker lock(&d->stateMutex);
    d->roamingRequests[source].add(marker, userId);
}

bool ZPluginRecentFile::takeRoamingRequestUser(const QString &source, const QString &replyText, QString &userId)
{
    ZMutexLocker lock(&d->stateMutex);
    auto it = d->roamingRequests.find(source);
    if (it == d->roamingRequests.end()) {
        userId.clear();
        return false;
    }
    const bool taken = it->take(replyText, &userId);
    if (it->isEmpty())
        d->roamingRequests.erase(it);
    return taken;
}

// Has to run before the methods that forward through d->cloud, since the pointer starts out null
// and they do not test it. A second call installs fresh parts, and state kept in the earlier ones
// does not carry over.
void ZPluginRecentFile::createCloudParts()
{
    d->cloud = std::make_shared<ZCloudParts>(this);
}

// Both lists are passed by reference and may come back changed; favoriteRecords() builds its
// result from byCloud afterwards.
void ZPluginRecentFile::syncFavoritePositions(RecordInfoList &byCloud, RecordInfoList &byLocal)
{
    d->cloud->positions.syncFavoritePositions(byCloud, byLocal);
}

void ZPluginRecentFile::cancelFavoriteItem(const QMap<QString, QVariant> &map)
{
    d->cloud->favorites.cancelFavoriteItem(map);
}

void ZPluginRecentFile::dragDropFavoriteItem(const QMap<QString, QVariant> &map)
{
    d->cloud->favorites.dragDropFavoriteItem(map);
}

void ZPluginRecentFile::setFavoriteItem(const QMap<QString, QVariant> &map)
{
    d->cloud->favorites.setFavoriteItem(map);
}

void ZPluginRecentFile::getFavoriteList()
{
    d->cloud->favorites.getFavoriteList();
}

void ZPluginRecentFile::appendPendingDragDropFavorite(const QString &dragFavId, const QString &favDstLowId,
                                                      const QString &favDstHighId)
{
    d->cloud->favorites.appendPendingDragDropFavorite(dragFavId, favDstLowId, favDstHighId);
}

bool ZPluginRecentFile::hasPendingDragDropFavorites() const
{
    return !d->cloud->favorites.pendingDragDropFavorites().isEmpty();
}

QList<ZFavoriteMove> ZPluginRecentFile::pendingDragDropFavorites() const
{
    return d->cloud->favorites.pendingDragDropFavorites();
}

QString ZPluginRecentFile::pendingFavoriteListRequest() const
{
    return d->cloud->favorites.pendingFavoriteListRequest();
}

void ZPluginRecentFile::notifyFavoriteItemsLimit()
{
    emit sigFavoriteItemsLimit();
}

void ZPluginRecentFile::notifyRecentForceSyncFinished(int successCounts, int failedCounts)
{
    emit sigRecentForceSyncFinished(successCounts, failedCounts);
}

QString ZPluginRecentFile::cloudFolderCachePath()
{
    return d->cloud->account.cloudFolderCachePath();
}

QMap<QString, RecordInfo> ZPluginRecentFile::notUploadedRecords() const
{
    return d->cloud->notUploaded.records();
}

// A null argument puts the parts' own roamingHooks back in place, so a caller can withdraw its
// hooks by passing null and the account part is never handed a null pointer from here.
void ZPluginRecentFile::setCloudRoamingHooks(ZCloudRoamingHooks *hooks)
{
    d->cloud->account.setRoamingHooks(hooks ? hooks : &d->cloud->roamingHooks);
}

void ZPluginRecentFile::clearRoamingDocumentPaths()
{
    ZMutexLocker lock(&d->stateMutex);
    d->roamingDocumentPaths.clear();
}

void ZPluginRecentFile::onLoginStatusChange()
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    d->cloud->account.onLoginStatusChange();
}

void ZPluginRecentFile::onNotifyFileStateChanged(const NotifyFileStateListArg &arg)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    d->cloud->renames.onNotifyFileStateChanged(arg);
}

void ZPluginRecentFile::onNotifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &arg)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    d->cloud->favorites.onNotifyLoadFavoriteItemsChanged(arg);
}

void ZPluginRecentFile::onGetFavoriteList(bool ok, const QString &text, const GetFavoriteListResult &result)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    d->cloud->favorites.onGetFavoriteList(ok, text, result);
}

void ZPluginRecentFile::onDragDropFavoriteItem(bool ok, const QString &text, const DragDropFavoriteItemResult &result)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    d->cloud->favorites.onDragDropFavoriteItem(ok, text, result);
}

void ZPluginRecentFile::onSetFavoriteItem(bool ok, const QString &text, const SetFavoriteItemResult &result)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    d->cloud->favorites.onSetFavoriteItem(ok, text, result);
}

void ZPluginRecentFile::onNotifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem> &items)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    d->cloud->notUploaded.onNotifyRecentFileStateChanged(items);
}

void ZPluginRecentFile::onInitCloudFileNotUploaded(const QVector<mira::tarn::CloudItem> &items)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    d->cloud->notUploaded.onInitCloudFileNotUploaded(items);
}

void ZPluginRecentFile::setCachePath(const QString &path)
{
    ZMutexLocker locker(&d->stateMutex);
    d->cachePath = path;
}

QString ZPluginRecentFile::cloudFolderCacheFilePath() const
{
    ZMutexLocker locker(&d->stateMutex);
    return d->cloudFolderCacheFilePath;
}

void ZPluginRecentFile::setCloudFolderCacheFilePath(const QString &path)
{
    ZMutexLocker locker(&d->stateMutex);
    d->cloudFolderCacheFilePath = path;
}

void ZPluginRecentFile::setFavoritePositionCheck(bool on)
{
    ZMutexLocker locker(&d->stateMutex);
    d->favoritePosCheck = on;
}

bool ZPluginRecentFile::favoritePositionCheck() const
{
    ZMutexLocker locker(&d->stateMutex);
    return d->favoritePosCheck;
}

QMap<int, bool> ZPluginRecentFile::loadedFlags() const
{
    return d->store.loadedFlags();
}

// Edits the record inside the store and emits nothing. The result of modify() is dropped, so the
// caller does not learn whether the key was held.
void ZPluginRecentFile::setFavoriteRecentPos(const QString &key, const QString &pos)
{
    d->favorites.modify(key, [&pos](RecordInfo &record) { record.recentPos = pos; });
}

// Overwrites the whole record, recentPos included, where addCloudFavoriteRecord() keeps the stored
// position. The entry stays under key even if the new record's own fields would give another one.
void ZPluginRecentFile::replaceFavoriteRecord(const QString &key, const RecordInfo &record)
{
    d->favorites.modify(key, [&record](RecordInfo &stored) { stored = record; });
}

bool ZPluginRecentFile::takeFavoriteRecord(const QString &key, RecordInfo &out)
{
    return d->favorites.take(key, out);
}

// Reaches the records of d->store alone; favourites lie in a store of their own and need the
// methods above.
bool ZPluginRecentFile::editRecords(const std::function<bool(RecordInfo &)> &edit)
{
    return d->store.editRecords(edit);
}
