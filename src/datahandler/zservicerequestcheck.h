#pragma once

#include <QString>

#include "zrecentfileipctypes.h"

// The checks a host's request passes before the service lets it touch the
// store: a record type the store knows, the key the operation needs, an
// application id of the suite. A request that fails is logged (without its
// paths) and dropped.
namespace zservicerequest {

ZRF_IPC_STRUCT_NAMES

bool isKnownRecordType(int type);
// One of the seven application ids whose records are kept.
bool isKnownAppName(const QString &appName);
// Whether an add or update of `type` may carry `appName`: a recent local
// file needs one of the seven ids, any other kind either none or one of
// them.
bool isAcceptedAppName(int type, const QString &appName);

bool check(const AddRecentRecordArg &arg);
bool check(const UpdateRecentRecordArg &arg);
bool check(const RemoveRecentRecentArg &arg);
bool check(const SetRecentRecordPosArg &arg);
bool check(const FixedRecentRecordArg &arg);
bool check(const ClearInvalidRecordsArg &arg);
bool check(const LoadRecentRecordsArg &arg);
bool check(const RenameRecentRecordArg &arg);

} // namespace zservicerequest
