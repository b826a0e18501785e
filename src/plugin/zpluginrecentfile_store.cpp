// The record store: the mutex-guarded map of records with per-account
// visibility of recent local files, the access-time index and the pinned
// files map.

#include <QMutexLocker>

#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"

QString ZPluginRecentFile::storeKey(const RecordInfo &record)
{
    switch (record.recordType) {
    case CloudFavoriteFolder:
    case CloudFavoriteFile:
        // Cloud ids are case-sensitive: never lower-cased.
        return zrecentfile::joinKey(record.favoriteFileId, record.favoriteGroupId);
    case RecentCloudFolder:
    case RoamingFile:
        return record.recordId.toLower();
    default:
        // Diagram records carry their component-file key as their path.
        return record.filePath.toLower();
    }
}

namespace {

// Whether the signed-in user (or, without a valid user, this device) may see
// a record; only recent local files belong to accounts.
bool visibleTo(const RecordInfo &record, bool validUser, const QString &userId)
{
    if (record.recordType != RecentLocalFile)
        return true;
    return validUser ? record.associateInfo.accounts().contains(userId) : record.associateInfo.associateDevice();
}

} // namespace

void ZPluginRecentFile::records(QMap<QString, RecordInfo> &out, bool filter) const
{
    // Everything the filter asks of the settings and of the account is read
    // before the mutex is taken.
    const bool visibility = filter && zrecentfile::isOptimizeLocalRecordEnabled();
    const QString userId = m_userId;
    const bool validUser = visibility && zrecentfile::isValidUserId(userId);

    QMutexLocker locker(&m_recordMutex);
    out = m_records;
    if (!visibility)
        return;
    for (auto it = out.begin(); it != out.end();) {
        if (visibleTo(*it, validUser, userId))
            ++it;
        else
            it = out.erase(it);
    }
}

bool ZPluginRecentFile::visibleRecord(const QString &key, RecordInfo &out) const
{
    const bool visibility = zrecentfile::isOptimizeLocalRecordEnabled();
    const QString userId = m_userId;
    const bool validUser = visibility && zrecentfile::isValidUserId(userId);

    QMutexLocker locker(&m_recordMutex);
    const auto it = m_records.constFind(key);
    if (it == m_records.constEnd() || (visibility && !visibleTo(*it, validUser, userId)))
        return false;
    out = *it;
    return true;
}

QMap<QString, RecordInfo> ZPluginRecentFile::records(bool filter) const
{
    QMap<QString, RecordInfo> out;
    records(out, filter);
    return out;
}

bool ZPluginRecentFile::storeRecord(const QString &key, const RecordInfo &record)
{
    const bool mergeAccounts = record.recordType == RecentLocalFile && zrecentfile::isOptimizeLocalRecordEnabled();
    QMutexLocker locker(&m_recordMutex);
    auto it = m_records.find(key);
    const bool wasStored = it != m_records.end();
    if (!wasStored) {
        m_records.insert(key, record);
        return false;
    }
    if (mergeAccounts) {
        // Replacing a record never drops an account that used it.
        RecordInfo merged = record;
        merged.associateInfo.merge(it->associateInfo);
        *it = merged;
    } else {
        *it = record;
    }
    return true;
}

void ZPluginRecentFile::setRecord(const QString &key, const RecordInfo &record)
{
    storeRecord(key, record);
}

void ZPluginRecentFile::updateCachedRecord(const QString &key, const RecordInfo &record)
{
    QMutexLocker locker(&m_recordMutex);
    auto it = m_records.find(key);
    if (it == m_records.end())
        return;
    *it = record;
    it->addCurrentUser();
}

bool ZPluginRecentFile::removeRecord(const QString &key)
{
    const bool visibility = zrecentfile::isOptimizeLocalRecordEnabled();
    QMutexLocker locker(&m_recordMutex);
    auto it = m_records.find(key);
    if (it == m_records.end())
        return true;
    if (!visibility) {
        m_records.erase(it);
        return true;
    }
    it->removeCurrentUser();
    // The record stays while other accounts still use it.
    if (!it->associateInfo.associateDevice() && !it->associateInfo.accounts().isEmpty())
        return false;
    m_records.erase(it);
    return true;
}

bool ZPluginRecentFile::hasRecord(const QString &path) const
{
    if (path.isEmpty())
        return false;
    RecordInfo found;
    return visibleRecord(path.toLower(), found);
}

RecordInfo ZPluginRecentFile::getRecord(const QString &path) const
{
    if (path.isEmpty())
        return RecordInfo();
    const QString key = zrecentfile::isRecentFileRule202005Enabled() ? path.toLower() : path;
    RecordInfo found;
    return visibleRecord(key, found) ? found : RecordInfo();
}

void ZPluginRecentFile::insertAccessTime(qint64 time, const QString &path)
{
    if (time < 1 || path.isEmpty())
        return;
    // A new entry goes before the entries of the same time.
    m_accessTimeIndex.insert(time, path.toLower());
}

void ZPluginRecentFile::moveAccessTime(const QString &path, qint64 time)
{
    // Without a time the entry stays where it is: dropping it would leave
    // the record out of the index for good.
    if (time < 1)
        return;
    for (auto it = m_accessTimeIndex.begin(); it != m_accessTimeIndex.end(); ++it) {
        if (it.value() == path) {
            m_accessTimeIndex.erase(it);
            insertAccessTime(time, path);
            return;
        }
    }
}

void ZPluginRecentFile::removePosition(const QString &path)
{
    const QString key = path.toLower();
    for (auto it = m_accessTimeIndex.begin(); it != m_accessTimeIndex.end(); ++it) {
        if (it.value() == key) {
            m_accessTimeIndex.erase(it);
            return;
        }
    }
}

void ZPluginRecentFile::enterAccessTime(const QString &key, qint64 time, bool wasStored)
{
    if (wasStored) {
        const QString lower = key.toLower();
        for (auto it = m_accessTimeIndex.cbegin(); it != m_accessTimeIndex.cend(); ++it) {
            if (it.value() == lower) {
                moveAccessTime(lower, time);
                return;
            }
        }
    }
    insertAccessTime(time, key);
}

void ZPluginRecentFile::updateFixedFileMap(const QString &path, bool fixed, const QString &appName,
                                           const QDateTime &fixedTime)
{
    ZRecentFixedFiles files = m_fixedFiles.value(appName);
    if (fixed)
        files.append(path, fixedTime);
    else
        files.remove(path);
    m_fixedFiles.insert(appName, files);
}

bool ZPluginRecentFile::editRecords(const std::function<bool(RecordInfo &)> &edit)
{
    bool changed = false;
    QMutexLocker locker(&m_recordMutex);
    for (RecordInfo &record : m_records) {
        if (edit(record))
            changed = true;
    }
    return changed;
}

void ZPluginRecentFile::setFavoriteRecentPos(const QString &key, const QString &pos)
{
    auto it = m_favoriteRecords.find(key);
    if (it != m_favoriteRecords.end())
        it->recentPos = pos;
}

void ZPluginRecentFile::replaceFavoriteRecord(const QString &key, const RecordInfo &record)
{
    auto it = m_favoriteRecords.find(key);
    if (it != m_favoriteRecords.end())
        *it = record;
}

bool ZPluginRecentFile::takeFavoriteRecord(const QString &key, RecordInfo &out)
{
    auto it = m_favoriteRecords.find(key);
    if (it == m_favoriteRecords.end())
        return false;
    out = *it;
    m_favoriteRecords.erase(it);
    return true;
}
