/*
 * Registers the record, pinned-file, service and cloud types with Qt once per process, so that
 * queued signals can carry them between threads.
 */
#include "zrecentfilemetatypes.h"

#include <mutex>

#include "zcloudhosttypes.h"
#include "zrecentfile.h"
#include "zrecentfileipctypes.h"
#include "zrecentfixedfiles.h"

namespace zrecentfile {

void registerMetaTypes()
{
    static std::once_flag once;
    // A thread that arrives during the first pass waits for its end, so no caller returns with
    // names still missing.
    std::call_once(once, [] {
        qRegisterMetaType<RecordInfo>("RecordInfo");
        qRegisterMetaType<RecordInfoList>("RecordInfoList");
        qRegisterMetaType<RecordType>("RecordType");
        qRegisterMetaType<QMap<QString, RecordInfo>>("QMap<QString, RecordInfo>");
        qRegisterMetaType<ZRecentFixedFiles>("ZRecentFixedFiles");
        qRegisterMetaType<RecentFixedFileMap>("RecentFixedFileMap");
        // Same type as above under its written-out name, because Qt looks up queued arguments by
        // the signature's text.
        qRegisterMetaType<RecentFixedFileMap>("QMap<QString, ZRecentFixedFiles>");
#define ZRF_REGISTER_IPC(name) qRegisterMetaType<mira::recentfile::name>(#name);
        ZRF_IPC_STRUCTS(ZRF_REGISTER_IPC)
#undef ZRF_REGISTER_IPC
        zcloud::registerCloudMetaTypes();
    });
}

} // namespace zrecentfile
