// The points where the record operations meet the cloud: the roaming mode,
// the roaming merge, and the cloud slots and methods, which hand their work
// to the cloud parts. The merge changes nothing until the roaming code
// replaces its body.

#include <QMutexLocker>

#include "zcloudparts.h"
#include "zpluginrecentfile.h"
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
    m_cloud.reset(new ZCloudParts(this));
}

void ZPluginRecentFile::syncFavoritePositions(RecordInfoList &byCloud, RecordInfoList &byLocal)
{
    m_cloud->positions.syncFavoritePositions(byCloud, byLocal);
}

void ZPluginRecentFile::cancelFavoriteItem(const QMap<QString, QVariant> &map)
{
    m_cloud->favorites.cancelFavoriteItem(map);
}

void ZPluginRecentFile::dragDropFavoriteItem(const QMap<QString, QVariant> &map)
{
    m_cloud->favorites.dragDropFavoriteItem(map);
}

void ZPluginRecentFile::setFavoriteItem(const QMap<QString, QVariant> &map)
{
    m_cloud->favorites.setFavoriteItem(map);
}

void ZPluginRecentFile::getFavoriteList()
{
    m_cloud->favorites.getFavoriteList();
}

void ZPluginRecentFile::appendPendingDragDropFavorite(const QString &dragFavId, const QString &favDstLowId,
                                                      const QString &favDstHighId)
{
    m_cloud->favorites.appendPendingDragDropFavorite(dragFavId, favDstLowId, favDstHighId);
}

bool ZPluginRecentFile::hasPendingDragDropFavorites() const
{
    return !m_cloud->favorites.pendingDragDropFavorites().isEmpty();
}

QString ZPluginRecentFile::pendingFavoriteListRequest() const
{
    return m_cloud->favorites.pendingFavoriteListRequest();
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
    return m_cloud->account.cloudFolderCachePath();
}

QMap<QString, RecordInfo> ZPluginRecentFile::notUploadedRecords() const
{
    return m_cloud->notUploaded.records();
}

void ZPluginRecentFile::setCloudRoamingHooks(ZCloudRoamingHooks *hooks)
{
    m_cloud->account.setRoamingHooks(hooks);
}

void ZPluginRecentFile::onLoginStatusChange()
{
    m_cloud->account.onLoginStatusChange();
}

void ZPluginRecentFile::onNotifyFileStateChanged(const NotifyFileStateListArg &arg)
{
    m_cloud->renames.onNotifyFileStateChanged(arg);
}

void ZPluginRecentFile::onNotifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &arg)
{
    m_cloud->favorites.onNotifyLoadFavoriteItemsChanged(arg);
}

void ZPluginRecentFile::onGetFavoriteList(bool ok, const QString &text, const GetFavoriteListResult &result)
{
    m_cloud->favorites.onGetFavoriteList(ok, text, result);
}

void ZPluginRecentFile::onDragDropFavoriteItem(bool ok, const QString &text, const DragDropFavoriteItemResult &result)
{
    m_cloud->favorites.onDragDropFavoriteItem(ok, text, result);
}

void ZPluginRecentFile::onSetFavoriteItem(bool ok, const QString &text, const SetFavoriteItemResult &result)
{
    m_cloud->favorites.onSetFavoriteItem(ok, text, result);
}

void ZPluginRecentFile::onNotifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem> &items)
{
    m_cloud->notUploaded.onNotifyRecentFileStateChanged(items);
}

void ZPluginRecentFile::onInitCloudFileNotUploaded(const QVector<mira::tarn::CloudItem> &items)
{
    m_cloud->notUploaded.onInitCloudFileNotUploaded(items);
}
