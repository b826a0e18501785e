#pragma once

// The record service structs under the plain names that queued invocations
// and signal signatures use.

#include <QMetaType>

#include "zrecentfileservices_types.h"

#define ZRF_IPC_STRUCTS(X)                                                                         \
    X(RecentRecordItem)                                                                            \
    X(AddRecentRecordArg)                                                                          \
    X(ApplicationConnectedArg)                                                                     \
    X(ClearInvalidRecordsArg)                                                                      \
    X(DragDropFavoriteRecordArg)                                                                   \
    X(FavoriteRecentRecordArg)                                                                     \
    X(FixedRecentRecordArg)                                                                        \
    X(GetRecentRecordsArg)                                                                         \
    X(GetRecentRecordsResult)                                                                      \
    X(LoadRecentRecordsArg)                                                                        \
    X(NotifyAddRecentRecordArg)                                                                    \
    X(NotifyClearInvalidRecordsArg)                                                                \
    X(NotifyDirDeleteArg)                                                                          \
    X(NotifyDirRenameArg)                                                                          \
    X(NotifyFavoriteRecentRecordArg)                                                               \
    X(NotifyFileCreateArg)                                                                         \
    X(NotifyFileDeleteArg)                                                                         \
    X(NotifyFileRenameArg)                                                                         \
    X(NotifyFixedRecentRecordArg)                                                                  \
    X(NotifyRecentForceSyncFinishedArg)                                                            \
    X(NotifyRecentLocalFileModifyRegistryFinishedArg)                                              \
    X(NotifyRecentRecordsLoadedArg)                                                                \
    X(NotifyRemoveRecentRecordArg)                                                                 \
    X(NotifySetFavoriteArg)                                                                        \
    X(NotifyUpdateRecentRecordArg)                                                                 \
    X(RemoveRecentRecentArg)                                                                       \
    X(RenameRecentRecordArg)                                                                       \
    X(SetRecentRecordPosArg)                                                                       \
    X(UpdateRecentRecordArg)

#define ZRF_USING_IPC_STRUCT(name) using mira::recentfile::name;
ZRF_IPC_STRUCTS(ZRF_USING_IPC_STRUCT)
#undef ZRF_USING_IPC_STRUCT

#define ZRF_DECLARE_IPC_METATYPE(name) Q_DECLARE_METATYPE(mira::recentfile::name)
ZRF_IPC_STRUCTS(ZRF_DECLARE_IPC_METATYPE)
#undef ZRF_DECLARE_IPC_METATYPE
