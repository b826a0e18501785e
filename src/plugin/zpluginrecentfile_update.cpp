// Updating stored records from property maps, renames included. An update
// never creates a record.

#include <QDir>
#include <QFileInfo>
#include <QRegExp>

#include "zcloudpath.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"
#include "zvolite/zvolitehelpers.h"

namespace {

RecordInfoList one(const RecordInfo &record)
{
    return RecordInfoList{record};
}

// An update's time: an invalid one means now.
QDateTime updateTime(const QMap<QString, QVariant> &map)
{
    const QDateTime time = map.value(QStringLiteral("accessTime")).toDateTime();
    return time.isValid() ? time : QDateTime::currentDateTime();
}

QString mapPosition(const QMap<QString, QVariant> &map, const QString &key)
{
    return QString::number(map.value(key).toInt());
}

// A new file name is a name, not a path: it may not be empty, leave its
// folder or climb out of it.
bool isAcceptableFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QLatin1String(".."));
}

QString renamedPath(const QString &path, const QString &newName)
{
    return zvolite::toNativeSeparators(QFileInfo(path).dir().filePath(newName));
}

} // namespace

bool ZPluginRecentFile::updateRecentRecord(const QMap<QString, QVariant> &map)
{
    if (map.isEmpty())
        return false;
    switch (map.value(QStringLiteral("recordType")).toInt()) {
    case RecentFolder:
    case RecentCloudFolder:
        return updateFolderRecord(map);
    case RecentLocalFile:
        return updateLocalFileRecord(map);
    case RoamingFile:
        return updateRoamingRecord(map);
    case CloudFavoriteFolder:
    case CloudFavoriteFile:
        return updateFavoriteRecord(map);
    case LocalFavoriteFile:
        return updateLocalFavoriteRecord(map);
    default:
        return false;
    }
}

bool ZPluginRecentFile::updateLocalFileRecord(const QMap<QString, QVariant> &map)
{
    const QString appName = map.value(QStringLiteral("appName")).toString();
    if (appName.isEmpty())
        return false;
    if (isComponentAppName(appName))
        return updateComponentRecord(map);
    return updateComponentFile(map);
}

bool ZPluginRecentFile::updateFolderRecord(const QMap<QString, QVariant> &map)
{
    if (!map.contains(QStringLiteral("recordType")))
        return false;
    const int type = map.value(QStringLiteral("recordType")).toInt();
    const QString key =
        type == RecentFolder
            ? zvolite::toNativeSeparators(map.value(QStringLiteral("filePath")).toString()).toLower()
            : zvolite::toNativeSeparators(map.value(QStringLiteral("recordId")).toString().toLower());
    if (key.isEmpty())
        return false;
    RecordInfo record;
    if (!visibleRecord(key, record))
        return false;

    record.accessTime = QDateTime::currentDateTime();
    record.recentPos = mapPosition(map, QStringLiteral("recentPos"));
    updateCachedRecord(key, record);
    emit sigRecentRecordsInfoChanged(one(record));
    if (m_dataHandler && map.value(QStringLiteral("initiative")).toBool())
        m_dataHandler->updateRecentRecord(map);
    return true;
}

bool ZPluginRecentFile::updateLocalFavoriteRecord(const QMap<QString, QVariant> &map)
{
    const QString path = map.value(QStringLiteral("filePath")).toString();
    if (path.isEmpty())
        return false;
    auto it = m_favoriteRecords.find(path.toLower());
    if (it == m_favoriteRecords.end() || it->recordType != LocalFavoriteFile)
        return true;
    it->accessTime = updateTime(map);
    it->originFileType = map.value(QStringLiteral("originFileType")).toString();
    it->recentPos = mapPosition(map, QStringLiteral("recentPos"));
    const RecordInfo record = *it;
    emit sigRecentRecordsInfoChanged(one(record));
    return true;
}

bool ZPluginRecentFile::updateFavoriteRecord(const QMap<QString, QVariant> &map)
{
    const QString key = zrecentfile::joinKey(map.value(QStringLiteral("favoriteFileId")).toString(),
                                             map.value(QStringLiteral("favoriteGroupId")).toString());
    auto it = m_favoriteRecords.find(key);
    if (it == m_favoriteRecords.end())
        return true;
    it->accessTime = updateTime(map);
    it->favoriteId = map.value(QStringLiteral("favoriteId")).toString();
    it->cloudPath = map.value(QStringLiteral("filePath")).toString();
    it->recordId = map.value(QStringLiteral("recordId")).toString();
    it->originFileType = map.value(QStringLiteral("originFileType")).toString();
    it->favoritePos = mapPosition(map, QStringLiteral("favoritePos"));
    it->recentPos = mapPosition(map, QStringLiteral("recentPos"));
    static const QRegExp separators(QStringLiteral("\\\\|/"));
    const QString name = it->cloudPath.section(separators, -1);
    if (name != it->fileName)
        it->fileName = name;
    const RecordInfo record = *it;
    emit sigRecentRecordsInfoChanged(one(record));
    return true;
}

bool ZPluginRecentFile::updateRoamingRecord(const QMap<QString, QVariant> &map)
{
    if (map.value(QStringLiteral("appName")).toString().isEmpty())
        return false;
    const QString key = map.value(QStringLiteral("cloudFileId")).toString().toLower();
    if (key.isEmpty())
        return false;
    RecordInfo record;
    if (!visibleRecord(key, record))
        return false;
    if (!map.contains(QStringLiteral("fileName")))
        return true;
    const QString newName = map.value(QStringLiteral("fileName")).toString();
    if (!isAcceptableFileName(newName))
        return false;
    if (newName == record.fileName)
        return true;

    const QString oldName = record.fileName;
    record.fileName = newName;
    if (!record.filePath.isEmpty())
        record.filePath = renamedPath(record.filePath, newName);
    if (map.value(QStringLiteral("isRoamingFile")).toBool() && !record.localPath.isEmpty())
        record.localPath = renamedPath(record.localPath, newName);
    updateCachedRecord(key, record);
    emit sigRecentRecordsInfoChanged(one(record));

    if (record.fixedStatus) {
        // The pin follows the new name; the old name's pin goes.
        const QString oldPin = zcloud::joinCloudPath(record.cloudPath, oldName);
        const QString newPin = zcloud::joinCloudPath(record.cloudPath, newName);
        if (m_dataHandler) {
            m_dataHandler->fixedRecentRecord(record.recordId, oldPin, RecordType(record.recordType), record.appName,
                                             false);
            m_dataHandler->fixedRecentRecord(record.recordId, newPin, RecordType(record.recordType), record.appName,
                                             true);
        }
        updateFixedFileMap(oldPin, false, record.appName, record.fixedTime);
        updateFixedFileMap(newPin, true, record.appName, record.fixedTime);
    }
    return true;
}

bool ZPluginRecentFile::updateComponentRecord(const QMap<QString, QVariant> &map)
{
    if (map.value(QStringLiteral("appName")).toString().isEmpty())
        return false;
    const QString componentKey = componentFileKey(map.value(QStringLiteral("filePath")).toString());
    if (componentKey.isEmpty())
        return false;
    const QString key = componentKey.toLower();
    RecordInfo record;
    if (!visibleRecord(key, record))
        return false;

    record.accessTime = QDateTime::currentDateTime();
    updateCachedRecord(key, record);
    moveAccessTime(key, zrecentfile::timeToSeconds(record.accessTime));
    // Only this process's own change goes on: an update applied from the
    // other side would otherwise travel back and forth for ever.
    if (m_dataHandler && map.value(QStringLiteral("initiative")).toBool())
        m_dataHandler->updateRecentRecord(map);
    emit sigRecentRecordsInfoChanged(one(record));
    return true;
}

bool ZPluginRecentFile::mergeRoamingRecordAt(const QString &path, RecordInfo &out)
{
    const QMap<QString, RecordInfo> visible = records(true);
    for (const RecordInfo &record : visible) {
        if (record.localPath.compare(path, Qt::CaseInsensitive) != 0)
            continue;
        if (mergeRoamingRecord(record, out)) {
            emit sigRecentRecordsRemoved(one(record));
            return true;
        }
    }
    return false;
}

bool ZPluginRecentFile::updateComponentFile(const QMap<QString, QVariant> &map)
{
    zrecentfile::logCheckThread(QStringLiteral("ZPluginRecentFile::updateComponentFile: current:0x%1, main: 0x%2"),
                                m_mainThreadId);
    QString path = map.value(QStringLiteral("filePath")).toString();
    if (path.isEmpty() || zvolite::checkIsCloudFile(path))
        return false;
    path = zvolite::toNativeSeparators(path);
    const bool hasNewName = map.contains(QStringLiteral("fileName"));
    const QString newName = map.value(QStringLiteral("fileName")).toString();
    if (hasNewName && !isAcceptableFileName(newName))
        return false;

    const QString key = path.toLower();
    const QMap<QString, RecordInfo> visible = records(true);
    const auto found = visible.constFind(key);
    if (found == visible.constEnd())
        return false;
    RecordInfo record = *found;

    if (!hasNewName && !zvolite::isNetWorkPath(path))
        record.fileSize = QFileInfo(path).size();
    if (map.contains(QStringLiteral("accessTime"))) {
        record.accessTime = updateTime(map);
        moveAccessTime(key, zrecentfile::timeToSeconds(record.accessTime));
    }
    if (map.contains(QStringLiteral("existStatus")))
        record.existStatus = map.value(QStringLiteral("existStatus")).toBool();
    if (map.contains(QStringLiteral("conflictStatus")))
        record.conflictStatus = map.value(QStringLiteral("conflictStatus")).toInt();

    const bool rename = hasNewName && newName != QFileInfo(path).fileName();
    if (!rename) {
        const QVariant exist = map.value(QStringLiteral("existStatus"));
        if (exist.isValid() && !exist.isNull() && !exist.toBool())
            record.existStatus = false;
        // Written back before anyone hears of it, so that a listener that
        // asks the store sees the change.
        record.addCurrentUser();
        updateCachedRecord(key, record);
        if (m_dataHandler && map.value(QStringLiteral("initiative")).toBool())
            m_dataHandler->updateRecentRecord(map);
        RecordInfoList changed;
        if (zrecentfile::isRecentFileRule202005Enabled() && !record.recordId.isEmpty() && !record.existStatus) {
            const auto roaming = visible.constFind(record.recordId.toLower());
            if (roaming != visible.constEnd())
                changed.append(*roaming);
        }
        changed.append(record);
        emit sigRecentRecordsInfoChanged(changed);
        return true;
    }

    // Rename: the old record goes, a new one comes under the new path.
    emit sigRecentRecordsRemoved(one(record));
    RecordInfo renamed = record;
    renamed.fileName = newName;
    renamed.filePath = renamedPath(path, newName);
    if (map.value(QStringLiteral("mergedStatus")).toBool()) {
        renamed.localPath = renamed.filePath;
        m_mergedRoamingByPath.insert(renamed.filePath, renamed);
    }

    const QString twinKey = record.recordId.toLower();
    const auto twinIt = record.recordId.isEmpty() ? visible.constEnd() : visible.constFind(twinKey);
    const bool twinFound = twinIt != visible.constEnd();
    RecordInfo twin = twinFound ? *twinIt : RecordInfo();
    {
        // The file has moved for everyone who used it: the renamed record
        // carries all its accounts, and the old one is not kept for any of
        // them (it would show the old and the new entry side by side).
        QMutexLocker locker(&m_recordMutex);
        m_records.remove(key);
    }

    const bool roamingFile = map.value(QStringLiteral("isRoamingFile")).toBool();
    const bool roamingAuto = isRoamingAuto();
    const bool rule = zrecentfile::isRecentFileRule202005Enabled();
    const bool twinApplies = rule && !roamingFile && roamingAuto && twinFound;
    bool detached = false;
    if (twinApplies) {
        if (renamed.fileSrcType.compare(QLatin1String("roaming"), Qt::CaseInsensitive) == 0) {
            renamed.fileSrcType.clear();
            renamed.recordId.clear();
            renamed.starTagStatus = false;
            detached = true;
        } else {
            renamed.fileSrcType = QStringLiteral("roaming");
        }
    }
    // The old path's pin does not carry over to a path that is gone.
    if (record.fixedStatus) {
        if (m_dataHandler)
            m_dataHandler->fixedRecentRecord(record.filePath, record.filePath, RecordType(record.recordType),
                                             record.appName, false);
        updateFixedFileMap(record.filePath, false, record.appName, record.fixedTime);
    }
    const QString renamedKey = renamed.filePath.toLower();
    const bool targetWasStored = storeRecord(renamedKey, renamed);

    RecordInfo announced = renamed;
    if (rule && !roamingFile && roamingAuto && (detached || renamed.recordId.isEmpty())) {
        RecordInfo merged;
        if (mergeRoamingRecordAt(renamed.filePath, merged))
            announced = merged;
    }
    removePosition(path);
    // A record already stored under the new path keeps its one entry.
    enterAccessTime(renamedKey, zrecentfile::timeToSeconds(renamed.accessTime), targetWasStored);

    if (twinApplies) {
        if (detached) {
            twin.localFileExists = false;
            updateCachedRecord(twinKey, twin);
            emit sigRecentRecordsAdded(one(twin));
            emit sigRecentFileRecordsAdded(one(twin), QString(), false, false);
        } else {
            emit sigRecentRecordsRemoved(one(twin));
        }
    }
    emit sigRecentRecordsAdded(one(announced));
    emit sigRecentFileRecordsAdded(one(announced), QString(), false, false);

    if (renamed.fixedStatus) {
        if (m_dataHandler)
            m_dataHandler->fixedRecentRecord(renamed.filePath, renamed.filePath, RecordType(renamed.recordType),
                                             renamed.appName, true);
        updateFixedFileMap(renamed.filePath, true, renamed.appName, renamed.fixedTime);
    }
    return true;
}
