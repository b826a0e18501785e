// Structs exchanged between the plug-in and the host's cloud service object.
// They never cross the record service connection.

namespace cpp mira.tarn

struct UserAcl {
  1: required bool bRead,
  2: required bool bNewEmpty,
  3: required bool bUpload,
  4: required bool bUpdate,
  5: required bool bRename,
  6: required bool bMove,
  7: required bool bCopy,
  8: required bool bShare,
  9: required bool bRemove,
  10: required bool bDownload,
  11: required bool bHistory,
  12: required bool bSecret,
  13: map<string, string> extraParam
}

struct CloudItem {
  1: required string groupId,
  2: required string parentId,
  3: required string id,
  4: required i64 size,
  5: required string name,
  6: required string type,
  7: required string creator,
  8: required string modifier,
  9: required i64 ctime,
  10: required i64 mtime,
  11: required string cache,
  12: required bool deleted,
  13: required i32 fileState,
  14: required string taskId,
  15: required i32 progress = -1,
  16: required double averageSpeed,
  17: required UserAcl userAcl,
  18: string fileId,
  19: string tipDescribe,
  20: list<string> category,
  21: i32 virtualType = 0,
  22: bool autoUpdate = false,
  23: i64 cloudVersion = 0,
  24: bool syncFolder = false,
  25: string linkGroupId,
  26: string originType,
  27: string roamingPath,
  28: string companyId,
  29: i64 shareCTime = 0,
  30: map<string, string> extraParam
}

struct FavoriteItem {
  1: required string id,
  2: required string groupId,
  3: required string fileId,
  4: required i64 pos,
  5: required i64 ctime,
  6: required string gname,
  7: required string fname,
  8: required string ftype,
  9: required list<CloudItem> cloudItemInfos,
  10: string corpId,
  11: string linkGroupId,
  12: string cloudPath,
  13: string idPath,
  14: map<string, string> extraParam
}

struct RecentFileItem {
  1: required string appType,
  2: required string b64fName,
  3: required i64 collectTime,
  4: required i64 ctime,
  5: required string curDeviceId,
  6: required string curDeviceName,
  7: required string curDeviceType,
  8: required bool deleted,
  9: required string external,
  10: required i64 fileTime,
  11: required string fileSrc,
  12: required string fileSrcType,
  13: required string fileId,
  14: required string groudId,
  15: required bool isTmp,
  16: required i64 mtime,
  17: required string name,
  18: required string operation,
  19: required string opv,
  20: required string oriDevId,
  21: required string oriDevName,
  22: required string oriDevType,
  23: required string path,
  24: required string roamingId,
  25: required i64 size,
  26: required string status,
  27: required string summary,
  28: required string thumbnail,
  29: required string userId,
  30: required i32 fileState,
  31: required string taskId,
  32: required string cachePath,
  33: required i64 cacheFver,
  34: required i64 srcMtime,
  35: required i64 fver,
  36: required string sha1,
  37: required bool fake,
  38: string lastUserId,
  39: i64 lastUserModifyTime = 0,
  40: string fileType,
  41: map<string, string> extraParam
}

struct TarnIpcArg {
  1: required string nameSpace,
  2: required string method,
  3: required map<string, string> argMap
}

struct GetFavoriteListArg {
  1: required string userId,
  2: required i32 filter,
  3: bool needSync = true,
  4: map<string, string> extraParam
}

struct GetFavoriteListResult {
  1: required i32 state,
  2: required string userId,
  3: required list<FavoriteItem> itemInfos,
  4: map<string, string> extraParam
}

struct CancelFavoriteItemArg {
  1: required string favoriteId,
  2: required string fileId,
  3: required string groupId,
  4: map<string, string> extraParam
}

struct DragDropFavoriteItemArg {
  1: required string dragFavId,
  2: required string dropPrevFavId,
  3: required string dropNextFavId,
  4: required string userId,
  5: map<string, string> extraParam
}

struct DragDropFavoriteItemResult {
  1: required i32 state,
  2: map<string, string> extraParam
}

struct SetFavoriteItemArg {
  1: required string fileId,
  2: required string groupId,
  3: required string id,
  4: required string dstLowId,
  5: required string dstHighId,
  6: map<string, string> extraParam
}

struct GetRecentFilesArg {
  1: required i32 count,
  2: required i32 offset,
  3: required bool needSync,
  4: string callFrom,
  5: bool autoOffset = false,
  6: bool force = false,
  7: map<string, string> extraParam
}
