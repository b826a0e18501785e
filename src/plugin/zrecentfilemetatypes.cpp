/*
 * Registers with Qt's meta-type system the types that queued calls carry, the record types here
 * and the others through their own layers.
 */
#include "zrecentfilemetatypes.h"

#include <mutex>

#include "zcloudhosttypes.h"
#include "zrecentfile.h"
#include "zrecentfileipctypes.h"
#include "zrecentfixedfiles.h"

namespace zrecentfile {

void registerRecordMetaTypes()
{
    static std::once_flag once;
    // A second thread waits here until the first has finished, so no caller returns before the
    // names are known.
    std::call_once(once, [] {
        qRegisterMetaType<RecordInfo>("RecordInfo");
        qRegisterMetaType<RecordInfoList>("RecordInfoList");
        qRegisterMetaType<RecordType>("RecordType");
        qRegisterMetaType<QMap<QString, RecordInfo>>("QMap<QString, RecordInfo>");
    });
}

void registerMetaTypes()
{
    registerRecordMetaTypes();
    registerFixedFileMetaTypes();
    registerIpcMetaTypes();
    zcloud::registerCloudMetaTypes();
}

} // namespace zrecentfile
