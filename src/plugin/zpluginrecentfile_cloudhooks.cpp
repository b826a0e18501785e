// The points where the record operations meet the cloud: the roaming mode,
// the roaming merge, and the cloud slots and methods, which hand their work
// to the cloud parts. The merge changes nothing until the roaming code
// replaces its body.

#include <QMutexLocker>

#include "zcloudhosttypes.h"
#include "zcloudparts.h"
#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"

bool ZPluginRecentFile::isRoamingAuto()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZCloudSvrProxy *cloud = app ? app->cloudSvrProxy() : nullptr;
    if (!cloud)
        return false;
    return cloud->value(QStringLiteral("roamingMode")).toString() == QLatin1String("auto");
}

bool ZPluginRecentFile::mergeRoamingRecord(const RecordInfo &, RecordInfo &)
{
    return false;
}

void ZPluginRecentFile::createCloudParts()
{
    d->cloud = std::make_shared<ZCloudParts>(this);
}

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

void ZPluginRecentFile::setCloudRoamingHooks(ZCloudRoamingHooks *hooks)
{
    d->cloud->account.setRoamingHooks(hooks);
}

void ZPluginRecentFile::onLoginStatusChange()
{
    d->cloud->account.onLoginStatusChange();
}

void ZPluginRecentFile::onNotifyFileStateChanged(const NotifyFileStateListArg &arg)
{
    d->cloud->renames.onNotifyFileStateChanged(arg);
}

void ZPluginRecentFile::onNotifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &arg)
{
    d->cloud->favorites.onNotifyLoadFavoriteItemsChanged(arg);
}

void ZPluginRecentFile::onGetFavoriteList(bool ok, const QString &text, const GetFavoriteListResult &result)
{
    d->cloud->favorites.onGetFavoriteList(ok, text, result);
}

void ZPluginRecentFile::onDragDropFavoriteItem(bool ok, const QString &text, const DragDropFavoriteItemResult &result)
{
    d->cloud->favorites.onDragDropFavoriteItem(ok, text, result);
}

void ZPluginRecentFile::onSetFavoriteItem(bool ok, const QString &text, const SetFavoriteItemResult &result)
{
    d->cloud->favorites.onSetFavoriteItem(ok, text, result);
}

void ZPluginRecentFile::onNotifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem> &items)
{
    d->cloud->notUploaded.onNotifyRecentFileStateChanged(items);
}

void ZPluginRecentFile::onInitCloudFileNotUploaded(const QVector<mira::tarn::CloudItem> &items)
{
    d->cloud->notUploaded.onInitCloudFileNotUploaded(items);
}

void ZPluginRecentFile::setCachePath(const QString &path)
{
    QMutexLocker locker(&d->stateMutex);
    d->cachePath = path;
}

QString ZPluginRecentFile::cloudFolderCacheFilePath() const
{
    QMutexLocker locker(&d->stateMutex);
    return d->cloudFolderCacheFilePath;
}

void ZPluginRecentFile::setCloudFolderCacheFilePath(const QString &path)
{
    QMutexLocker locker(&d->stateMutex);
    d->cloudFolderCacheFilePath = path;
}

void ZPluginRecentFile::setFavoritePositionCheck(bool on)
{
    QMutexLocker locker(&d->stateMutex);
    d->favoritePosCheck = on;
}

bool ZPluginRecentFile::favoritePositionCheck() const
{
    QMutexLocker locker(&d->stateMutex);
    return d->favoritePosCheck;
}

QMap<int, bool> ZPluginRecentFile::loadedFlags() const
{
    return d->store.loadedFlags();
}

void ZPluginRecentFile::setFavoriteRecentPos(const QString &key, const QString &pos)
{
    d->favorites.modify(key, [&pos](RecordInfo &record) { record.recentPos = pos; });
}

void ZPluginRecentFile::replaceFavoriteRecord(const QString &key, const RecordInfo &record)
{
    d->favorites.modify(key, [&record](RecordInfo &stored) { stored = record; });
}

bool ZPluginRecentFile::takeFavoriteRecord(const QString &key, RecordInfo &out)
{
    return d->favorites.take(key, out);
}

bool ZPluginRecentFile::editRecords(const std::function<bool(RecordInfo &)> &edit)
{
    return d->store.editRecords(edit);
}
