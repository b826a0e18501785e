/*
 * Translates a cloud favourite between three shapes: the host's item, the property map that goes
 * into the store, and the record item sent to the hosts. The functions keep no state, so they can
 * be called in any order. foldFavoriteList in ZCloudFavorites uses the key, the comparison and the
 * first two conversions. The code that aligns the two orders uses the conversion from a stored
 * record and the same-favourite test. Text crosses between UTF-8 strings and QString in each
 * direction.
 */
#include "zcloudfavoriteitem.h"

#include "zcloudtime.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"

namespace zcloud {

using zrecentfile::utf8ToQString;

namespace {

// A kind that isFavoriteFolderKind does not accept counts as a file, so an unknown or empty kind
// gives CloudFavoriteFile.
int favoriteType(const mira::tarn::FavoriteItem &item)
{
    return ZPluginRecentFile::isFavoriteFolderKind(utf8ToQString(item.ftype)) ? CloudFavoriteFolder
                                                                              : CloudFavoriteFile;
}

} // namespace

QString favoriteKey(const mira::tarn::FavoriteItem &item)
{
    return zrecentfile::joinKey(utf8ToQString(item.fileId), utf8ToQString(item.groupId));
}

QMap<QString, QVariant> favoriteItemMap(const mira::tarn::FavoriteItem &item, bool withRecentPos, int recentPos)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("recordType"), favoriteType(item));
    map.insert(QStringLiteral("originFileType"), utf8ToQString(item.ftype));
    map.insert(QStringLiteral("recordId"), utf8ToQString(item.idPath));
    map.insert(QStringLiteral("filePath"), utf8ToQString(item.cloudPath));
    map.insert(QStringLiteral("accessTime"), cloudSecondsTime(item.ctime));
    map.insert(QStringLiteral("favoriteId"), utf8ToQString(item.id));
    map.insert(QStringLiteral("favoriteGroupId"), utf8ToQString(item.groupId));
    map.insert(QStringLiteral("favoriteFileId"), utf8ToQString(item.fileId));
    map.insert(QStringLiteral("favoritePos"), static_cast<qlonglong>(item.pos));
    // Without the flag the key is left out altogether, so the map makes no statement about the
    // local position. The recentPos argument is then ignored, and callers may pass 0.
    if (withRecentPos)
        map.insert(QStringLiteral("recentPos"), QString::number(recentPos));
    map.insert(QStringLiteral("initiative"), true);
    return map;
}

mira::recentfile::RecentRecordItem favoriteRecentItem(const mira::tarn::FavoriteItem &item, int recentPos)
{
    mira::recentfile::RecentRecordItem out;
    out.type = favoriteType(item);
    out.originFileType = item.ftype;
    out.fullPath = item.cloudPath;
    out.id = item.idPath;
    out.fileTime = item.ctime;
    out.favoriteId = item.id;
    out.favoriteGroupId = item.groupId;
    out.favoriteFileId = item.fileId;
    // Narrowed to 32 bits, while the property map carries the full 64-bit value.
    out.favoritePos = static_cast<int32_t>(item.pos);
    out.recentPos = recentPos;
    return out;
}

mira::recentfile::RecentRecordItem favoriteRecordItem(const RecordInfo &record, int recentPos)
{
    mira::recentfile::RecentRecordItem out;
    out.type = record.recordType;
    out.originFileType = zrecentfile::qStringToUtf8(record.originFileType);
    out.fullPath = zrecentfile::qStringToUtf8(record.cloudPath);
    out.id = zrecentfile::qStringToUtf8(record.recordId);
    out.fileTime = zrecentfile::timeToSeconds(record.accessTime);
    out.favoriteId = zrecentfile::qStringToUtf8(record.favoriteId);
    out.favoriteGroupId = zrecentfile::qStringToUtf8(record.favoriteGroupId);
    out.favoriteFileId = zrecentfile::qStringToUtf8(record.favoriteFileId);
    // Text that is not a number, an empty one included, becomes 0 here.
    out.favoritePos = record.favoritePos.toInt(nullptr, 10);
    out.recentPos = recentPos;
    return out;
}

// The local position is not compared, since the cloud does not own it. The record type is not
// compared either, as it follows from the file kind, which is.
bool favoriteItemDiffers(const mira::tarn::FavoriteItem &item, const RecordInfo &stored, bool *positionChanged)
{
    // Positions are kept as the 32-bit value the store was given.
    const bool position = stored.favoritePos.toInt(nullptr, 10) != QVariant(static_cast<qlonglong>(item.pos)).toInt();
    // Written on every call, before the short-circuiting return below, so the caller gets a
    // definite answer even when another field differs. A null pointer is accepted.
    if (positionChanged)
        *positionChanged = position;
    return position || stored.cloudPath != utf8ToQString(item.cloudPath)
           || stored.recordId != utf8ToQString(item.idPath) || stored.accessTime != cloudSecondsTime(item.ctime)
           || stored.favoriteId != utf8ToQString(item.id) || stored.favoriteFileId != utf8ToQString(item.fileId)
           || stored.favoriteGroupId != utf8ToQString(item.groupId)
           || stored.originFileType != utf8ToQString(item.ftype);
}

bool isSameFavorite(const RecordInfo &cloudOrdered, const RecordInfo &localOrdered)
{
    // Only the cloud-ordered record decides which id counts. With file ids "0" and "0", favourites
    // "a" and "b" stay distinct; with file ids "0" and "7" the favourite ids are still what is
    // compared.
    if (cloudOrdered.favoriteFileId == QLatin1String("0"))
        return cloudOrdered.favoriteId == localOrdered.favoriteId;
    return cloudOrdered.favoriteFileId == localOrdered.favoriteFileId;
}

} // namespace zcloud
