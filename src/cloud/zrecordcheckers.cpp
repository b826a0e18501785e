#include "zrecordcheckers.h"

#include "zlocalrecordsexistchecker.h"
#include "zpluginrecentfile.h"
#include "zrecentcachechecker.h"
#include "zvolite/zasynctask.h"
#include "zvolite/zcoreapplication.h"

zvolite::ZAsyncScheduler *ZRecordCheckers::scheduler()
{
    return ZCoreApplication::taskScheduler();
}

bool ZRecordCheckers::post(zvolite::ZAsyncTask *task)
{
    zvolite::ZAsyncScheduler *target = scheduler();
    // The scheduler is fetched anew here, so it can be missing even after a caller's own test. The
    // task is gone or handed over on return either way.
    if (!target) {
        delete task;
        return false;
    }
    target->post(task);
    return true;
}

void ZRecordCheckers::checkLocalRecordExist(ZPluginRecentFile *plugin, RecordType type)
{
    if (type == RecentCloudFolder || type == RoamingFile || type == CloudFavoriteFolder || type == CloudFavoriteFile)
        return;
    if (!scheduler())
        return;
    RecordInfoList records;
    for (const RecordInfo &record : plugin->records(true)) {
        if (record.recordType == type)
            records.append(record);
    }
    if (records.isEmpty())
        return;
    auto *task = new ZLocalRecordsExistChecker(records);
    QObject::connect(task, SIGNAL(sigExistChangedRecords(RecordInfoList)), plugin,
                     SLOT(onSigExistChangedRecords(RecordInfoList)));
    post(task);
}

void ZRecordCheckers::checkCacheFiles(ZPluginRecentFile *plugin)
{
    if (!scheduler())
        return;
    const QStringList paths = plugin->records(true).keys();
    if (paths.isEmpty())
        return;
    auto *task = new ZRecentCacheChecker(paths);
    QObject::connect(task, SIGNAL(sigCacheFiles(QStringList)), plugin, SLOT(onSigCacheFiles(QStringList)));
    post(task);
}
