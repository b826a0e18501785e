/*
 * Registers the service structs with Qt once per process, so queued calls can copy them between
 * threads.
 */
#include "zrecentfileipctypes.h"

#include <mutex>
#include <vector>

#include "zrecentfilehandlercob.h"

namespace zrecentfile {

void registerIpcMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
#define ZRF_REGISTER_IPC(name) qRegisterMetaType<mira::recentfile::name>(#name);
        ZRF_IPC_STRUCTS(ZRF_REGISTER_IPC)
#undef ZRF_REGISTER_IPC
        qRegisterMetaType<std::vector<mira::recentfile::RecentRecordItem>>("std::vector<RecentRecordItem>");
        // The name must match the type spelled in Q_ARG when getRecentRecordsImpl is queued.
        qRegisterMetaType<ZRecentFileIpcHandlerArgCob *>("ZRecentFileIpcHandlerArgCob*");
    });
}

} // namespace zrecentfile
