#pragma once

// How a cloud favourite item becomes a record property map and an IPC
// record item, and how it is compared with the stored record.

#include <QMap>
#include <QString>
#include <QVariant>

#include "zcloudhosttypes.h"
#include "zrecentfile.h"
#include "zrecentfileipctypes.h"

namespace zcloud {

// The store key of a cloud favourite: fileId "#" groupId, as given.
QString favoriteKey(const mira::tarn::FavoriteItem &item);
// The property map that adds the favourite (marked "initiative"); with
// `withRecentPos` it carries "recentPos" as well.
QMap<QString, QVariant> favoriteItemMap(const mira::tarn::FavoriteItem &item, bool withRecentPos, int recentPos);
// The IPC form of the favourite with the given local position.
mira::recentfile::RecentRecordItem favoriteRecentItem(const mira::tarn::FavoriteItem &item, int recentPos);
// The IPC form of a stored cloud favourite with the given local position.
mira::recentfile::RecentRecordItem favoriteRecordItem(const RecordInfo &record, int recentPos);
// Whether the item differs from the stored record in anything the cloud
// owns; `positionChanged` tells whether the cloud position is among them.
bool favoriteItemDiffers(const mira::tarn::FavoriteItem &item, const RecordInfo &stored, bool *positionChanged);
// Whether a record of the cloud order and one of the local order are the
// same favourite: by favourite id when the file id is "0" (such favourites
// share that file id), else by file id.
bool isSameFavorite(const RecordInfo &cloudOrdered, const RecordInfo &localOrdered);

} // namespace zcloud
