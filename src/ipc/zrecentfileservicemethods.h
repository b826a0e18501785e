#pragma once

// The methods of the record service, in the order of its IDL, as lists of
// (method, argument struct). Both ends of the connection build their
// handlers, requests, relays and broadcasts from these lists, so a method
// that one end serves or sends cannot be missing from the other.

// Sent by the service to every host; served by the hosts.
#define ZRF_SERVICE_NOTIFICATIONS(X)                                                                       \
    X(notifyRecentRecordsLoaded, NotifyRecentRecordsLoadedArg)                                             \
    X(notifyAddRecentRecord, NotifyAddRecentRecordArg)                                                     \
    X(notifyUpdateRecentRecord, NotifyUpdateRecentRecordArg)                                               \
    X(notifyRemoveRecentRecord, NotifyRemoveRecentRecordArg)                                               \
    X(notifySetFavoriteFinished, NotifySetFavoriteArg)                                                     \
    X(notifyFixedRecentRecord, NotifyFixedRecentRecordArg)                                                 \
    X(notifyClearInvalidRecords, NotifyClearInvalidRecordsArg)                                             \
    X(notifyRecentLocalFileModifyRegistryFinished, NotifyRecentLocalFileModifyRegistryFinishedArg)         \
    X(notifyFavoriteRecentRecord, NotifyFavoriteRecentRecordArg)                                           \
    X(notifyFileCreate, NotifyFileCreateArg)                                                               \
    X(notifyFileDelete, NotifyFileDeleteArg)                                                               \
    X(notifyFileRename, NotifyFileRenameArg)                                                               \
    X(notifyDirDelete, NotifyDirDeleteArg)                                                                 \
    X(notifyDirRename, NotifyDirRenameArg)                                                                 \
    X(notifyRecentForceSyncFinished, NotifyRecentForceSyncFinishedArg)

// Sent by a host, served by the service, which turns each into its signal
// of the same name and answers at once. applicationConnected and
// getRecentRecords, the two other requests, have their own handling.
#define ZRF_SERVICE_SIGNALLED_REQUESTS(X)                                                                  \
    X(loadRecentRecords, LoadRecentRecordsArg)                                                             \
    X(loadFavoriteRecords, LoadRecentRecordsArg)                                                           \
    X(cancelFavoriteRecord, FavoriteRecentRecordArg)                                                       \
    X(dragDropFavoriteRecord, DragDropFavoriteRecordArg)                                                   \
    X(setFavoriteRecord, FavoriteRecentRecordArg)                                                          \
    X(addRecentRecord, AddRecentRecordArg)                                                                 \
    X(updateRecentRecord, UpdateRecentRecordArg)                                                           \
    X(removeRecentRecord, RemoveRecentRecentArg)                                                           \
    X(setRecentRecordPos, SetRecentRecordPosArg)                                                           \
    X(fixedRecentRecord, FixedRecentRecordArg)                                                             \
    X(clearInvalidRecords, ClearInvalidRecordsArg)                                                         \
    X(favoriteRecentRecord, FavoriteRecentRecordArg)                                                       \
    X(renameRecentRecord, RenameRecentRecordArg)

// Every void request: the signalled ones and the announcement.
#define ZRF_SERVICE_VOID_REQUESTS(X)                                                                       \
    X(applicationConnected, ApplicationConnectedArg)                                                       \
    ZRF_SERVICE_SIGNALLED_REQUESTS(X)

// The handler overrides of one end (inside its class): every method of the
// service, each taking its completion and its argument.
#define ZRF_DECLARE_VOID_OVERRIDE(method, ArgType)                                                         \
    void method(std::function<void()> cob, const ArgType &arg) override;
#define ZRF_DECLARE_SERVICE_HANDLER_OVERRIDES                                                              \
    ZRF_SERVICE_NOTIFICATIONS(ZRF_DECLARE_VOID_OVERRIDE)                                                   \
    ZRF_SERVICE_VOID_REQUESTS(ZRF_DECLARE_VOID_OVERRIDE)                                                   \
    void getRecentRecords(std::function<void(const GetRecentRecordsResult &)> cob,                         \
                          const GetRecentRecordsArg &arg) override;

// A handler method that the end does not serve: its completion is dropped
// without a call, so no reply goes back.
#define ZRF_DEFINE_UNSERVED(Class, method, ArgType)                                                        \
    void Class::method(std::function<void()>, const ArgType &) {}
