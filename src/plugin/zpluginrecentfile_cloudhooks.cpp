// The points where the record operations meet the cloud: the roaming mode,
// the roaming pages, merge and re-merge, the background checks and the
// cloud favourite positions. The work is done by the classes of src/cloud;
// the favourite positions change nothing until the favourites code
// replaces their body.

#include <QMutexLocker>
#include <algorithm>

#include "zcloudhosttypes.h"
#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zrecordcheckers.h"
#include "zroamingmerger.h"
#include "zroamingpages.h"
#include "zroamingrecordconverter.h"
#include "zroamingremerger.h"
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

void ZPluginRecentFile::updateRecentRoamingFiles(bool needSync, const QString &source, bool force)
{
    ZRoamingPages(this).updateRecentRoamingFiles(needSync, source, force);
}

void ZPluginRecentFile::fetchMoreRecentRoamingFiles(const QString &source, int count, bool needSync)
{
    ZRoamingPages(this).fetchMoreRecentRoamingFiles(source, count, needSync);
}

void ZPluginRecentFile::onGetRoamingFileListFinished(bool ok, const QString &, const GetRecentFilesResult &result)
{
    ZRoamingPages(this).onGetRoamingFileListFinished(ok, result);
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

void ZPluginRecentFile::syncFavoritePositions(RecordInfoList &, RecordInfoList &) {}

void ZPluginRecentFile::setRoamingConflictEnabled(bool enabled)
{
    QMutexLocker lock(&d->stateMutex);
    d->roamingConflictEnabled = enabled;
}

bool ZPluginRecentFile::isRoamingConflictEnabled() const
{
    QMutexLocker lock(&d->stateMutex);
    return d->roamingConflictEnabled;
}

bool ZPluginRecentFile::isFixedFilesReceived() const
{
    QMutexLocker lock(&d->stateMutex);
    return d->fixedFilesReceived;
}

QMap<QString, int> ZPluginRecentFile::roamingFetchCounts() const
{
    QMutexLocker lock(&d->stateMutex);
    return d->roamingFetchCounts;
}

void ZPluginRecentFile::setRoamingFetchCount(const QString &source, int count)
{
    QMutexLocker lock(&d->stateMutex);
    d->roamingFetchCounts.insert(source, count);
}

void ZPluginRecentFile::clearRoamingFetchCounts()
{
    QMutexLocker lock(&d->stateMutex);
    d->roamingFetchCounts.clear();
}

QMap<QString, RecordInfo> ZPluginRecentFile::mergedRoamingById() const
{
    QMutexLocker lock(&d->stateMutex);
    return d->mergedRoamingById;
}

QMap<QString, RecordInfo> ZPluginRecentFile::mergedRoamingByPath() const
{
    QMutexLocker lock(&d->stateMutex);
    return d->mergedRoamingByPath;
}

void ZPluginRecentFile::insertMergedRoaming(const RecordInfo &roaming, bool byId, bool byPath)
{
    QMutexLocker lock(&d->stateMutex);
    if (byId)
        d->mergedRoamingById.insert(roaming.recordId, roaming);
    if (byPath)
        d->mergedRoamingByPath.insert(roaming.localPath, roaming);
}

void ZPluginRecentFile::clearMergedRoaming(bool byId, bool byPath)
{
    QMutexLocker lock(&d->stateMutex);
    if (byId)
        d->mergedRoamingById.clear();
    if (byPath)
        d->mergedRoamingByPath.clear();
}

void ZPluginRecentFile::addRoamingRequestUser(const QString &source, const QString &userId)
{
    QMutexLocker lock(&d->stateMutex);
    QStringList &users = d->roamingRequestUsers[source];
    // Requests of an earlier login whose replies never came must not hold
    // up the replies of this one.
    users.erase(std::remove_if(users.begin(), users.end(), [&userId](const QString &u) { return u != userId; }),
                users.end());
    users.append(userId);
}

bool ZPluginRecentFile::takeRoamingRequestUser(const QString &source, QString &userId)
{
    QMutexLocker lock(&d->stateMutex);
    auto it = d->roamingRequestUsers.find(source);
    if (it == d->roamingRequestUsers.end() || it->isEmpty())
        return false;
    userId = it->takeFirst();
    if (it->isEmpty())
        d->roamingRequestUsers.erase(it);
    return true;
}
