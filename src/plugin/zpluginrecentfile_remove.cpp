// Removing and trimming records, and the setters of single attributes:
// list position, pin, favourite ids and star tag.

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"

namespace {

constexpr int kCloudFavorites = CloudFavoriteFolder | CloudFavoriteFile;
constexpr int kMaxCloudFavorites = 40;
constexpr int kMaxLocalFavorites = 60;

RecordInfoList one(const RecordInfo &record)
{
    return RecordInfoList{record};
}

} // namespace

QString ZPluginRecentFile::favoriteStoreKey(const QString &key) const
{
    if (key.isEmpty())
        return QString();
    // Cloud ids are case-sensitive: a cloud favourite is found only under
    // its exact key. Local favourites are keyed by the lower-cased path.
    const auto exact = m_favoriteRecords.constFind(key);
    if (exact != m_favoriteRecords.constEnd() && (exact->recordType & kCloudFavorites))
        return key;
    const QString lower = key.toLower();
    const auto local = m_favoriteRecords.constFind(lower);
    if (local != m_favoriteRecords.constEnd() && !(local->recordType & kCloudFavorites))
        return lower;
    return QString();
}

void ZPluginRecentFile::clearRecords(int mask)
{
    zrecentfile::logCheckThread(QStringLiteral("ZPluginRecentFile::clearRecords: current:0x%1, main: 0x%2"),
                                m_mainThreadId);
    const QMap<QString, RecordInfo> visible = records(true);
    RecordInfoList removed;
    for (auto it = visible.constBegin(); it != visible.constEnd(); ++it) {
        if (!(it->recordType & mask))
            continue;
        removed.append(*it);
        // A record that other accounts still use keeps its index entry.
        if (removeRecord(it.key()))
            removePosition(it.key());
    }
    if (!removed.isEmpty())
        emit sigRecentRecordsRemoved(removed);
}

void ZPluginRecentFile::removeRecentRecord(const QString &key, bool recentfiles, bool forceRemove)
{
    zrecentfile::logCheckThread(
        QStringLiteral("ZPluginRecentFile::removeRecentRecord: current:0x%1, main: 0x%2"), m_mainThreadId);
    if (key.isEmpty())
        return;
    const QString lowerKey = key.toLower();
    int reportType = RecentLocalFile;
    const QMap<QString, RecordInfo> visible = records(true);
    const auto found = visible.constFind(lowerKey);
    const bool wasFound = found != visible.constEnd();
    if (wasFound) {
        const RecordInfo record = *found;
        if (record.recordType == RecentLocalFile && !record.recordId.isEmpty()
            && m_mergedRoamingById.contains(record.recordId)) {
            RecordInfo roaming = m_mergedRoamingById.value(record.recordId);
            const QString roamingKey = roaming.recordId.toLower();
            const bool gone = isRoamingAuto() && roaming.localFileExists && !roaming.localPath.isEmpty()
                              && !QFileInfo::exists(roaming.localPath);
            if (gone) {
                roaming.localFileExists = false;
                roaming.existStatus = false;
                updateCachedRecord(roamingKey, roaming);
            } else {
                // The roaming record that was folded into the local one
                // comes back as a record of its own.
                insertAccessTime(zrecentfile::timeToSeconds(roaming.accessTime), roamingKey);
                setRecord(roamingKey, roaming);
            }
            m_mergedRoamingById.remove(record.recordId);
        }
        if (removeRecord(lowerKey))
            removePosition(lowerKey);
        emit sigRecentRecordsRemoved(one(record));
        if (recentfiles)
            reportType = record.recordType;
    }
    if (m_dataHandler && ((wasFound && recentfiles) || forceRemove)) {
        zrecentfile::logInfo(QStringLiteral("zrecentfile"),
                             QStringLiteral("ZPluginRecentFile::removeRecentRecord key:%1, recentfiles:%2, "
                                            "forceRemove:%3")
                                 .arg(zrecentfile::pathForLog(lowerKey))
                                 .arg(recentfiles ? 1 : 0)
                                 .arg(forceRemove ? 1 : 0));
        m_dataHandler->removeRecentRecord(lowerKey, RecordType(reportType));
    }
}

bool ZPluginRecentFile::removeFavoriteRecord(const QString &key, bool handOn)
{
    const QString storedKey = favoriteStoreKey(key);
    if (storedKey.isEmpty())
        return false;
    const RecordInfo record = m_favoriteRecords.take(storedKey);
    emit sigRecentRecordsRemoved(one(record));
    if (handOn && m_dataHandler)
        m_dataHandler->removeRecentRecord(storedKey, RecordType(record.recordType));
    return true;
}

void ZPluginRecentFile::trimCloudFavorites(bool handOn)
{
    RecordInfoList list = favoriteRecords(kCloudFavorites, -1, false, false);
    if (list.size() <= kMaxCloudFavorites)
        return;
    std::stable_sort(list.begin(), list.end(), &recordAccessTimeGreater);
    while (list.size() > kMaxCloudFavorites) {
        const RecordInfo oldest = list.takeLast();
        removeFavoriteRecord(storeKey(oldest), handOn);
    }
}

void ZPluginRecentFile::trimLocalFavorites(bool handOn)
{
    RecordInfoList list = favoriteRecords(LocalFavoriteFile, -1, false, false);
    if (list.size() <= kMaxLocalFavorites)
        return;
    std::stable_sort(list.begin(), list.end(), &recordAccessTimeGreater);
    while (list.size() > kMaxLocalFavorites) {
        const RecordInfo oldest = list.takeLast();
        removeFavoriteRecord(oldest.filePath, handOn);
    }
}

void ZPluginRecentFile::notifyRecordsOlderThan(int mask, const QDateTime &time, bool onlyExisting)
{
    if (!time.isValid())
        return;
    const QMap<QString, RecordInfo> visible = records(true);
    RecordInfoList older;
    for (const RecordInfo &record : visible) {
        if (!(record.recordType & mask) || !record.accessTime.isValid() || record.accessTime >= time)
            continue;
        if (onlyExisting && !record.existStatus)
            continue;
        older.append(record);
    }
    if (!older.isEmpty())
        emit sigRecentRecordsRemoved(older);
}

void ZPluginRecentFile::setRecentRecordPos(const QString &key, int pos)
{
    const QString lowerKey = key.toLower();
    RecordInfo record;
    if (visibleRecord(lowerKey, record) && (record.recordType & RecentFolder)) {
        record.recentPos = QString::number(pos);
        updateCachedRecord(lowerKey, record);
        if (m_dataHandler)
            m_dataHandler->setRecentRecordPos(lowerKey, pos, RecordType(record.recordType));
        return;
    }
    const QString favoriteKey = favoriteStoreKey(key);
    if (favoriteKey.isEmpty())
        return;
    auto it = m_favoriteRecords.find(favoriteKey);
    if (!(it->recordType & (kCloudFavorites | LocalFavoriteFile)))
        return;
    it->recentPos = QString::number(pos);
    const int type = it->recordType;
    if (m_dataHandler)
        m_dataHandler->setRecentRecordPos(favoriteKey, pos, RecordType(type));
}

void ZPluginRecentFile::setRecordFavoriteStatus(const QString &key, const QString &favoriteId,
                                                const QString &favoriteFileId, const QString &favoriteGroupId,
                                                bool favoriteFolder, bool initiative)
{
    if (key.isEmpty())
        return;
    auto it = m_favoriteRecords.find(key);
    if (it == m_favoriteRecords.end())
        return;
    it->favoriteId = favoriteId;
    it->favoriteFileId = favoriteFileId;
    it->favoriteGroupId = favoriteGroupId;
    it->recordType = favoriteFolder ? CloudFavoriteFolder : CloudFavoriteFile;
    const RecordInfo record = *it;
    emit sigRecentRecordsInfoChanged(one(record));
    if (initiative && m_dataHandler)
        m_dataHandler->favoriteRecentRecord(key, favoriteId, favoriteFileId, favoriteGroupId, favoriteFolder);
}

void ZPluginRecentFile::setRecordFixed(const QString &key, bool fixed, bool initiative)
{
    if (key.isEmpty())
        return;
    const QString lowerKey = key.toLower();
    RecordInfo record;
    if (!visibleRecord(lowerKey, record))
        return;
    record.fixedStatus = fixed;
    if (fixed)
        record.fixedTime = QDateTime::currentDateTime();
    updateCachedRecord(lowerKey, record);
    emit sigRecentRecordsInfoChanged(one(record));

    // A recent local file is pinned under its stored path, whatever
    // spelling the caller used; a roaming record under its cloud path.
    QString handlerKey = key;
    QString pinPath = key;
    if (record.recordType == RecentLocalFile) {
        handlerKey = record.filePath;
        pinPath = record.filePath;
    } else if (record.recordType == RoamingFile) {
        pinPath = record.cloudPath + QDir::separator() + record.fileName;
    }
    if (initiative && m_dataHandler)
        m_dataHandler->fixedRecentRecord(handlerKey, pinPath, RecordType(record.recordType), record.appName, fixed);
    if (record.recordType == RecentLocalFile || record.recordType == RoamingFile)
        updateFixedFileMap(pinPath, record.fixedStatus, record.appName, record.fixedTime);
}

void ZPluginRecentFile::setRecordStarTag(const QString &key, bool starTag)
{
    if (key.isEmpty())
        return;
    const QString lowerKey = key.toLower();
    RecordInfo record;
    if (!visibleRecord(lowerKey, record))
        return;
    record.starTagStatus = starTag;
    updateCachedRecord(lowerKey, record);
    emit sigRecentRecordsInfoChanged(one(record));
}
