// Messages between a host process and the service process. Every struct and
// every method here is part of the wire format: field ids, types and
// requiredness must not change.

namespace cpp mira.recentfile

struct RecentRecordItem {
  1: i32 type,
  2: string appName,
  3: string fullPath,
  4: string id,
  5: i64 fileSize = 0,
  6: i64 fileTime = 0,
  7: bool exist = true,
  8: bool fixed = false,
  9: i64 fixedTime = 0,
  10: string cloudPath,
  11: string favoriteId,
  12: string favoriteFileId,
  13: string favoriteGroupId,
  14: string originFileType,
  15: i32 recentPos,
  16: i32 favoritePos,
  17: bool associatDevice,
  18: list<string> associateAccountList,
  19: map<string, string> extraParam
}

struct AddRecentRecordArg {
  1: required i32 type,
  2: required string path,
  3: required string appName,
  4: required string id,
  5: required bool fixedStatus,
  6: required string favoriteId,
  7: required string favoriteGroupId,
  8: required string favoriteFileId,
  9: required string fixedCTime,
  10: string originFileType,
  11: i32 favoritePos
}

struct ApplicationConnectedArg {
  1: required string appName
}

struct ClearInvalidRecordsArg {
  1: required i32 type
}

struct DragDropFavoriteRecordArg {
  1: required string dragFavId,
  2: required string dropPrevFavId,
  3: required string dropNextFavId,
  4: required string userId
}

struct FavoriteRecentRecordArg {
  1: required string key,
  2: required string favoriteId,
  3: required string favoriteFileId,
  4: required string favoriteGroupId,
  5: required bool favoriteFolder,
  6: string dstLowId,
  7: string dstHighId
}

struct FixedRecentRecordArg {
  1: required string key,
  2: required bool fixedStatus,
  3: required i32 type
}

struct GetRecentRecordsArg {
  1: required i32 type,
  2: required i32 count
}

struct GetRecentRecordsResult {
  1: required i32 type,
  2: required list<RecentRecordItem> itemList
}

struct LoadRecentRecordsArg {
  1: required i32 type
}

struct NotifyAddRecentRecordArg {
  1: required RecentRecordItem item
}

struct NotifyClearInvalidRecordsArg {
  1: required list<string> records
}

struct NotifyDirDeleteArg {
  1: required string path
}

struct NotifyDirRenameArg {
  1: required string newPath,
  2: required string oldPath
}

struct NotifyFavoriteRecentRecordArg {
  1: required string key,
  2: required string favoriteId,
  3: required string favoriteFileId,
  4: required string favoriteGroupId,
  5: required bool favoriteFolder
}

struct NotifyFileCreateArg {
  1: required string path
}

struct NotifyFileDeleteArg {
  1: required string path
}

struct NotifyFileRenameArg {
  1: required string newPath,
  2: required string oldPath
}

struct NotifyFixedRecentRecordArg {
  1: required string key,
  2: required bool fixedStatus,
  3: required i32 type
}

struct NotifyRecentForceSyncFinishedArg {
  1: required i32 successCounts,
  2: required i32 failedCounts
}

struct NotifyRecentLocalFileModifyRegistryFinishedArg {
  1: required list<string> records
}

struct NotifyRecentRecordsLoadedArg {
  1: required i32 type
}

struct NotifyRemoveRecentRecordArg {
  1: required string key,
  2: required i32 type
}

struct NotifySetFavoriteArg {
  1: required string errorCode,
  2: required string errorDesc
}

struct NotifyUpdateRecentRecordArg {
  1: required RecentRecordItem item
}

struct RemoveRecentRecentArg {
  1: required string key,
  2: required i32 type
}

struct RenameRecentRecordArg {
  1: required string newPath,
  2: required string oldPath
}

struct SetRecentRecordPosArg {
  1: required string key,
  2: required i32 pos
}

struct UpdateRecentRecordArg {
  1: required i32 type,
  2: required string path,
  3: required string appName
}

// Methods 1 to 15 are notifications from the service to a host, 16 to 30
// requests from a host to the service. The order is the order of the
// generated interfaces and of the processor's method table.
service zrecentfileservices {
  void notifyRecentRecordsLoaded(1: NotifyRecentRecordsLoadedArg arg),
  void notifyAddRecentRecord(1: NotifyAddRecentRecordArg arg),
  void notifyUpdateRecentRecord(1: NotifyUpdateRecentRecordArg arg),
  void notifyRemoveRecentRecord(1: NotifyRemoveRecentRecordArg arg),
  void notifySetFavoriteFinished(1: NotifySetFavoriteArg arg),
  void notifyFixedRecentRecord(1: NotifyFixedRecentRecordArg arg),
  void notifyClearInvalidRecords(1: NotifyClearInvalidRecordsArg arg),
  void notifyRecentLocalFileModifyRegistryFinished(1: NotifyRecentLocalFileModifyRegistryFinishedArg arg),
  void notifyFavoriteRecentRecord(1: NotifyFavoriteRecentRecordArg arg),
  void notifyFileCreate(1: NotifyFileCreateArg arg),
  void notifyFileDelete(1: NotifyFileDeleteArg arg),
  void notifyFileRename(1: NotifyFileRenameArg arg),
  void notifyDirDelete(1: NotifyDirDeleteArg arg),
  void notifyDirRename(1: NotifyDirRenameArg arg),
  void notifyRecentForceSyncFinished(1: NotifyRecentForceSyncFinishedArg arg),
  void applicationConnected(1: ApplicationConnectedArg arg),
  void loadRecentRecords(1: LoadRecentRecordsArg arg),
  void loadFavoriteRecords(1: LoadRecentRecordsArg arg),
  void cancelFavoriteRecord(1: FavoriteRecentRecordArg arg),
  void dragDropFavoriteRecord(1: DragDropFavoriteRecordArg arg),
  void setFavoriteRecord(1: FavoriteRecentRecordArg arg),
  GetRecentRecordsResult getRecentRecords(1: GetRecentRecordsArg arg),
  void addRecentRecord(1: AddRecentRecordArg arg),
  void updateRecentRecord(1: UpdateRecentRecordArg arg),
  void removeRecentRecord(1: RemoveRecentRecentArg arg),
  void setRecentRecordPos(1: SetRecentRecordPosArg arg),
  void fixedRecentRecord(1: FixedRecentRecordArg arg),
  void clearInvalidRecords(1: ClearInvalidRecordsArg arg),
  void favoriteRecentRecord(1: FavoriteRecentRecordArg arg),
  void renameRecentRecord(1: RenameRecentRecordArg arg)
}
