#pragma once

// The record service structs and the plain names under which queued
// invocations and signal signatures spell them.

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

// The plain names, for the scope of a class whose signatures use them
// (signals, slots and invocations by name spell the struct without its
// namespace). Names declared in a class are seen by its derived classes.
#define ZRF_IPC_STRUCT_ALIAS(name) using name = mira::recentfile::name;
#define ZRF_IPC_STRUCT_NAMES ZRF_IPC_STRUCTS(ZRF_IPC_STRUCT_ALIAS)

#define ZRF_DECLARE_IPC_METATYPE(name) Q_DECLARE_METATYPE(mira::recentfile::name)
ZRF_IPC_STRUCTS(ZRF_DECLARE_IPC_METATYPE)
#undef ZRF_DECLARE_IPC_METATYPE

namespace zrecentfile {
// Registers the record service structs (and the types the two ends queue
// between their threads) under the names their signatures spell. Cheap
// after the first call.
void registerIpcMetaTypes();
} // namespace zrecentfile
