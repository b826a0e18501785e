/*
 * Builds roaming records from cloud items, tells whether a stored one differs from a newly fetched
 * one, and moves cloud details into and out of recent local records. It keeps no state and writes
 * no store: callers put the changed record back themselves. The merger converts an item first,
 * then either copies its fields into a local record or compares it with the stored one.
 */
#include "zroamingrecordconverter.h"

#include <QDir>

#include "zcloudpath.h"
#include "zcloudtime.h"
#include "zrecentfilecommon.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zvolitehelpers.h"

namespace {

const QString kRoaming = QStringLiteral("roaming");

// Extension keys taken over from the item's extra parameters, in order.
const char *const kCopiedExtensions[] = {
    "syncFolderPath", "pathEx", "companyTmpPath", "uploadByMac", "ftypeEx", "fstypeEx",
    "cropidEx", "linkUserName", "deviceDetail", "deviceId", "deviceSelf",
};

// Extension keys whose values make a roaming record changed, in order.
const char *const kComparedExtensions[] = {
    "extend_isSyncFolder", "extend_syncFolderPath", "extend_pathEx",     "extend_companyTmpPath",
    "extend_ftypeEx",      "extend_fstypeEx",       "extend_cropidEx",   "extend_linkUserName",
    "extend_deviceDetail", "extend_deviceId",       "extend_deviceSelf", "extend_uploadByMac",
};

QString text(const std::string &value)
{
    return zrecentfile::utf8ToQString(value);
}

} // namespace

// Accepts "a.docx" but refuses "..", "x/a.docx" and "x\a.docx". Both separators are refused
// whatever the platform, and so is a null character, which would cut the name short in C-style
// calls.
bool ZRoamingRecordConverter::isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QString ZRoamingRecordConverter::fixedFilePath(const RecordInfo &record)
{
    return zcloud::joinCloudPath(record.cloudPath, record.fileName);
}

void ZRoamingRecordConverter::fromRecentFileItem(RecordInfo &out, const QString &name, const RecentFileItem &item,
                                                 const RecentFixedFileMap &fixedFiles)
{
    // Starts from a blank record, so one that is reused carries nothing over from the item before.
    out = RecordInfo();
    out.recordType = RoamingFile;
    out.appName = text(item.appType);
    out.fileName = name;
    const QString cachePath = text(item.cachePath);
    if (!cachePath.isEmpty()) {
        out.folderPath = cachePath;
        // The name comes from the cloud: it may only name a file inside the
        // cache folder, never a path that leads out of it.
        if (isPlainFileName(out.fileName)) {
            // QDir::absoluteFilePath returns an absolute name unchanged and keeps ".." parts, so
            // joining alone would not hold the result inside the folder. A refused name leaves
            // filePath empty while folderPath stays set.
            out.filePath = zvolite::toNativeSeparators(QDir(out.folderPath).absoluteFilePath(out.fileName));
        } else {
            zrecentfile::logWarn(QStringLiteral("ZPluginRecentFile::fromRecentFileItem"),
                                 QStringLiteral("roaming file name is not a plain name, no local path: %1")
                                     .arg(text(item.fileId)));
        }
    }
    // Device names are held twice. isRoamingRecordChanged compares sourceDeviceName and
    // lastDeviceName, while copyRoamingFields carries oriDevName and curDeviceName, so both pairs
    // have to be filled.
    out.sourceDeviceName = text(item.oriDevName);
    out.lastDeviceName = text(item.curDeviceName);
    out.curDeviceId = text(item.curDeviceId);
    out.curDeviceName = text(item.curDeviceName);
    out.curDeviceType = text(item.curDeviceType);
    // Stays empty when the item's current device is this one.
    if (zvolite::deviceID().compare(out.curDeviceId, Qt::CaseInsensitive) != 0)
        out.otherDeviceType = out.curDeviceType;
    out.oriDevId = text(item.oriDevId);
    out.oriDevName = text(item.oriDevName);
    out.oriDevType = text(item.oriDevType);
    out.operation = text(item.operation);
    out.fileSize = item.size;
    // Instants in UTC: a page converts hundreds of times, and a local time
    // would look the time zone up for each (the instants compare the same).
    out.accessTime = zcloud::cloudSecondsTime(item.mtime);
    // This value is in milliseconds, unlike mtime above. Read as milliseconds, a seconds value
    // such as 1700000000 would land in January 1970.
    out.srcMtime = QDateTime::fromMSecsSinceEpoch(item.srcMtime, Qt::UTC);
    out.recordId = text(item.fileId);
    out.favoriteGroupId = text(item.groudId);
    out.roamingId = text(item.roamingId);
    out.taskId = text(item.taskId);
    out.cloudPath = zvolite::toNativeSeparators(text(item.fileSrc));
    // The merger lower-cases localPath to look up the local record, so a path with other
    // separators would miss it.
    out.localPath = zvolite::toNativeSeparators(text(item.path));
    out.cacheFver = item.cacheFver;
    out.fver = item.fver;
    out.lastUserId = text(item.lastUserId);
    out.lastUserModifyTime = item.lastUserModifyTime;
    out.fileSrcType = text(item.fileSrcType);
    // The item's own state stands, except for a roaming item with fver 0 while the menu switch is
    // off, which gets 7.
    out.fileState = item.fileState;
    // The switch is read from the host's settings at each use: ask it last.
    if (item.fver == 0 && out.fileSrcType.compare(kRoaming, Qt::CaseInsensitive) == 0
        && !zrt::zcmc::support(QStringLiteral("RecentFileRoamingMenu")))
        out.fileState = 7;
    // Needs appName, cloudPath and fileName, so it has to come after they are set. An application
    // without pinned files yields an empty default, and the status is false.
    out.fixedStatus = fixedFiles.value(out.appName).contains(fixedFilePath(out));
    out.starTagStatus = false;
    out.originFileType = text(item.fileType);

    const auto &extra = item.extraParam;
    const auto exist = extra.find("exist");
    // Only the exact text "true" counts; a missing key, "1" or "True" gives false. The merger
    // relies on this flag to decide between merging, adding and removing.
    out.localFileExists = exist != extra.end() && exist->second == "true";
    const auto syncFolder = extra.find("isSyncFolder");
    // Written as "1" or "0" even when the item lacks the key, whereas the keys copied below are
    // left out when missing.
    out.extendParams.insert(QStringLiteral("extend_isSyncFolder"),
                            syncFolder != extra.end() && syncFolder->second == "1" ? QStringLiteral("1")
                                                                                    : QStringLiteral("0"));
    for (const char *key : kCopiedExtensions) {
        const auto it = extra.find(key);
        if (it != extra.end())
            out.extendParams.insert(QStringLiteral("extend_") + QLatin1String(key), text(it->second));
    }
}

// Fields outside this comparison, such as taskId, fver and operation, can differ without the
// record being reported as changed. A new field that the host should hear about has to be added
// here.
bool ZRoamingRecordConverter::isRoamingRecordChanged(const RecordInfo &stored, const RecordInfo &page)
{
    if (stored.accessTime != page.accessTime || stored.fileSize != page.fileSize
        || stored.fileState != page.fileState || stored.appName != page.appName
        || stored.fileName != page.fileName || stored.folderPath != page.folderPath
        || stored.filePath != page.filePath || stored.sourceDeviceName != page.sourceDeviceName
        || stored.lastDeviceName != page.lastDeviceName || stored.otherDeviceType != page.otherDeviceType
        || stored.favoriteGroupId != page.favoriteGroupId || stored.roamingId != page.roamingId
        || stored.cloudPath != page.cloudPath || stored.localPath != page.localPath
        || stored.fileSrcType != page.fileSrcType || stored.localFileExists != page.localFileExists)
        return true;
    for (const char *key : kComparedExtensions) {
        const QString name = QLatin1String(key);
        if (stored.extendParams.value(name) != page.extendParams.value(name))
            return true;
    }
    return false;
}

// The local record keeps its own name, paths, type and fileSize; the cloud's size goes into
// cloudFileSize. Since accessTime is replaced, the caller must also move the record in the
// access-time index.
void ZRoamingRecordConverter::copyRoamingFields(RecordInfo &local, const RecordInfo &roaming)
{
    local.recordId = roaming.recordId;
    local.favoriteGroupId = roaming.favoriteGroupId;
    local.roamingId = roaming.roamingId;
    local.taskId = roaming.taskId;
    local.cloudFileSize = roaming.fileSize;
    local.localPath = roaming.localPath;
    local.lastUserModifyTime = roaming.lastUserModifyTime;
    local.fileSrcType = roaming.fileSrcType;
    local.starTagStatus = roaming.starTagStatus;
    local.accessTime = roaming.accessTime;
    // Merged key by key: an extension that only the local record has survives.
    for (auto it = roaming.extendParams.constBegin(); it != roaming.extendParams.constEnd(); ++it)
        local.extendParams.insert(it.key(), it.value());
    local.curDeviceId = roaming.curDeviceId;
    local.curDeviceName = roaming.curDeviceName;
    local.curDeviceType = roaming.curDeviceType;
    local.oriDevId = roaming.oriDevId;
    local.oriDevName = roaming.oriDevName;
    local.oriDevType = roaming.oriDevType;
}

void ZRoamingRecordConverter::clearCloudInfo(RecordInfo &record)
{
    // A roaming record is stored under its recordId, so emptying it would cut the record off from
    // its key.
    if (record.recordType != RecentLocalFile)
        return;
    record.recordId.clear();
    record.favoriteGroupId.clear();
    record.roamingId.clear();
    record.taskId.clear();
    record.localPath.clear();
    record.fileSrcType.clear();
    record.curDeviceId.clear();
    record.curDeviceName.clear();
    record.curDeviceType.clear();
    record.oriDevId.clear();
    record.oriDevName.clear();
    record.oriDevType.clear();
    // accessTime, starTagStatus and extendParams keep what an earlier merge wrote. Because the
    // time is untouched, the record's index entry still fits.
    record.cloudFileSize = 0;
    record.conflictStatus = 0;
}
