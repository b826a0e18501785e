#pragma once

#include "zrecentfile.h"

class ZPluginRecentFile;
namespace zvolite {
class ZAsyncScheduler;
class ZAsyncTask;
}

// Starts the background checks of the plug-in's records: each check gets
// copies of what it needs, reports to one of the plug-in's slots and runs
// on the host application's task scheduler.
class ZRecordCheckers
{
public:
    // The application's task scheduler, or null.
    static zvolite::ZAsyncScheduler *scheduler();
    // Posts `task` to the scheduler, which takes it over; without a
    // scheduler the task is deleted unrun and false is returned.
    static bool post(zvolite::ZAsyncTask *task);

    // Which records of `type` appeared or disappeared on disk; the cloud
    // kinds (4, 8, 16, 32) are not checked.
    static void checkLocalRecordExist(ZPluginRecentFile *plugin, RecordType type);
    // Which stored paths lie in the cloud-document area.
    static void checkCacheFiles(ZPluginRecentFile *plugin);
};
