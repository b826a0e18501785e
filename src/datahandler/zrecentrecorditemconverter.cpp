/*
 * Turns record items received from the service into property maps or into RecordInfo values.
 * recordsFromItems walks the item list, picks one of the insert methods by the item's type and
 * lets it put a record into the shared map under a key fitting that kind. An item of a combined
 * kind passes through several insert methods, with its type replaced each time. addMap and
 * updateMap start from the same commonMap and then add the properties in which they differ.
 */
#include "zrecentrecorditemconverter.h"

#include <QDir>
#include <QFileInfo>

#include "zrecentfilecommon.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zvolitehelpers.h"

using mira::recentfile::RecentRecordItem;

using zrecentfile::utf8ToQString;

namespace {

QDateTime fromSeconds(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// fileTime counts seconds and fixedTime milliseconds, so the two helpers must not be swapped:
// 1600000000 through fromSeconds and 1600000000000 through this one are the same instant.
QDateTime fromMilliseconds(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The combined kinds a record list may carry for one item.
constexpr int kCloudAndFavoriteFolder = 20;
constexpr int kFolderCloudAndFavoriteFolder = 21;

// The insert methods copy item.type into the record, and insertCloudItem also chooses the key by
// it, so a combined kind has to be narrowed to a single kind first. The caller's item stays
// unchanged.
RecentRecordItem withType(const RecentRecordItem &item, int type)
{
    RecentRecordItem copy = item;
    copy.type = type;
    return copy;
}

// The properties the adding and the updating converters both read.
QMap<QString, QVariant> commonMap(const RecentRecordItem &item)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("recordType"), item.type);
    map.insert(QStringLiteral("originFileType"), utf8ToQString(item.originFileType));
    map.insert(QStringLiteral("appName"), utf8ToQString(item.appName));
    map.insert(QStringLiteral("filePath"), utf8ToQString(item.fullPath));
    map.insert(QStringLiteral("recordId"), utf8ToQString(item.id));
    map.insert(QStringLiteral("initiative"), false);
    map.insert(QStringLiteral("favoriteId"), utf8ToQString(item.favoriteId));
    map.insert(QStringLiteral("favoriteGroupId"), utf8ToQString(item.favoriteGroupId));
    map.insert(QStringLiteral("favoriteFileId"), utf8ToQString(item.favoriteFileId));
    map.insert(QStringLiteral("accessTime"), fromSeconds(item.fileTime));
    map.insert(QStringLiteral("favoritePos"), item.favoritePos);
    return map;
}

} // namespace

QMap<QString, QVariant> ZRecentRecordItemConverter::addMap(const RecentRecordItem &item)
{
    QMap<QString, QVariant> map = commonMap(item);
    map.insert(QStringLiteral("fixedStatus"), item.fixed);
    // Stays a plain count of milliseconds, whereas accessTime in the same map is a QDateTime.
    map.insert(QStringLiteral("fixedTime"), qint64(item.fixedTime));
    // Text here but a number in updateMap; code reading both maps has to accept either form.
    map.insert(QStringLiteral("recentPos"), QString::number(item.recentPos));
    return map;
}

QMap<QString, QVariant> ZRecentRecordItemConverter::updateMap(const RecentRecordItem &item)
{
    QMap<QString, QVariant> map = commonMap(item);
    map.insert(QStringLiteral("recentPos"), item.recentPos);
    return map;
}

void ZRecentRecordItemConverter::insertFolderItem(QMap<QString, RecordInfo> &records, const RecentRecordItem &item)
{
    RecordInfo r;
    r.recordType = item.type;
    r.filePath = utf8ToQString(item.fullPath);
    const QFileInfo info(r.filePath);
    r.fileName = info.fileName();
    // For a folder C:/a/b the name is "b" and the folder path is the parent, C:\a on Windows.
    r.folderPath = QDir::toNativeSeparators(info.absolutePath());
    zrecentfile::fillFolderDisplayName(r);
    r.accessTime = fromSeconds(item.fileTime);
    r.fixedStatus = item.fixed;
    r.fixedTime = fromMilliseconds(item.fixedTime);
    r.isNetworkPath = zvolite::isNetWorkPath(r.filePath);
    r.recentPos = QString::number(item.recentPos);
    r.favoritePos = QString::number(item.favoritePos);
    if (zrt::zcmc::support(QStringLiteral("IntranetVersion")) && !item.id.empty()) {
        r.recordId = utf8ToQString(item.id);
        r.favoriteId = utf8ToQString(item.favoriteId);
        r.favoriteGroupId = utf8ToQString(item.favoriteGroupId);
        r.favoriteFileId = utf8ToQString(item.favoriteFileId);
        // Replaces the parent set above with the folder's own path. This comes after
        // fillFolderDisplayName, which therefore still worked on the parent.
        r.folderPath = r.filePath;
    }
    // Keyed by path, so a later item with the same path replaces the earlier one.
    records.insert(r.filePath, r);
}

void ZRecentRecordItemConverter::insertFileItem(QMap<QString, RecordInfo> &records, const RecentRecordItem &item)
{
    RecordInfo r;
    r.recordType = item.type;
    r.appName = utf8ToQString(item.appName);
    r.filePath = utf8ToQString(item.fullPath);
    const QFileInfo info(r.filePath);
    r.fileName = info.fileName();
    r.folderPath = QDir::toNativeSeparators(info.absolutePath());
    r.accessTime = fromSeconds(item.fileTime);
    r.fixedStatus = item.fixed;
    r.fixedTime = fromMilliseconds(item.fixedTime);
    r.isNetworkPath = zvolite::isNetWorkPath(r.filePath);
    r.fileSize = item.fileSize;
    r.existStatus = item.exist;
    r.recentPos = QString::number(item.recentPos);
    // With the option off, associateInfo keeps its default state even if the item carries a device
    // or accounts.
    if (zrecentfile::isOptimizeLocalRecordEnabled()) {
        r.associateInfo.setAssociateDevice(item.associatDevice);
        for (const std::string &account : item.associateAccountList)
            r.associateInfo.insertAccount(utf8ToQString(account));
    }
    records.insert(r.filePath, r);
}

void ZRecentRecordItemConverter::insertCloudItem(QMap<QString, RecordInfo> &records, const RecentRecordItem &item)
{
    RecordInfo r;
    r.recordType = item.type;
    r.cloudPath = utf8ToQString(item.cloudPath);
    r.fileName = QDir(r.cloudPath).dirName();
    r.accessTime = fromSeconds(item.fileTime);
    r.fixedStatus = item.fixed;
    r.fixedTime = fromMilliseconds(item.fixedTime);
    r.recentPos = QString::number(item.recentPos);
    r.favoritePos = QString::number(item.favoritePos);
    r.recordId = utf8ToQString(item.id);
    r.favoriteId = utf8ToQString(item.favoriteId);
    r.favoriteGroupId = utf8ToQString(item.favoriteGroupId);
    r.favoriteFileId = utf8ToQString(item.favoriteFileId);
    r.originFileType = utf8ToQString(item.originFileType);
    // A favourite is keyed by its file id joined with its group id, a recent cloud folder by its
    // record id. The same folder can thus stand in the map in both roles.
    const bool favorite = item.type == CloudFavoriteFolder || item.type == CloudFavoriteFile;
    records.insert(favorite ? zrecentfile::joinKey(r.favoriteFileId, r.favoriteGroupId) : r.recordId, r);
}

QMap<QString, RecordInfo> ZRecentRecordItemConverter::recordsFromItems(const std::vector<RecentRecordItem> &items,
                                                                       int limit)
{
    QMap<QString, RecordInfo> records;
    int read = 0;
    for (const RecentRecordItem &item : items) {
        // The count goes by items, not by records: with limit 2 the third item ends the loop, a
        // skipped unknown kind uses up a place, and one item of kind 21 can still give three
        // records. A limit of 0 reads nothing.
        if (limit >= 0 && read++ >= limit)
            break;
        switch (item.type) {
        case RecentFolder:
            insertFolderItem(records, item);
            break;
        case RecentLocalFile:
        case LocalFavoriteFile:
            insertFileItem(records, item);
            break;
        case RecentCloudFolder:
        case CloudFavoriteFolder:
        case CloudFavoriteFile:
            insertCloudItem(records, item);
            break;
        case kCloudAndFavoriteFolder:
            insertCloudItem(records, withType(item, RecentCloudFolder));
            insertCloudItem(records, withType(item, CloudFavoriteFolder));
            break;
        // One item is stored under its path, its record id and its joined favourite key, so the
        // three records stay apart as long as those keys differ.
        case kFolderCloudAndFavoriteFolder:
            insertFolderItem(records, withType(item, RecentFolder));
            insertCloudItem(records, withType(item, RecentCloudFolder));
            insertCloudItem(records, withType(item, CloudFavoriteFolder));
            break;
        default:
            break;
        }
    }
    return records;
}
