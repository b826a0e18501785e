/*
 * Keeps the records in one map and the times of their last use in a second map, from time to key.
 * The two maps are not linked: storing a record enters no time, and removing or erasing one leaves
 * its index entry, so callers pair the calls. The methods on the stored data lock the mutex once
 * and then use the helpers ending in Locked, which expect it held and must not lock it again. Path
 * lookups go through visibleRecord(), so a record hidden from the current user looks absent.
 */
#include "zrecordstore.h"

#include <QMutexLocker>
#include <QThread>

#include "zrecentfilecommon.h"

// The constructing thread becomes the owner that setUserId() and setRecordLoaded() assert, so the
// store must be built on the thread that later calls them.
ZRecordStore::ZRecordStore()
    : m_ownerThread(QThread::currentThread())
{
}

QString ZRecordStore::keyOf(const RecordInfo &record)
{
    // The type alone picks the key fields, so a record must have its final type and ids before it
    // is keyed. A recent local file at "/A/Plan.docx" goes under "/a/plan.docx".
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

void ZRecordStore::setUserId(const QString &userId)
{
    Q_ASSERT(QThread::currentThread() == m_ownerThread);
    QMutexLocker locker(&m_mutex);
    m_userId = userId;
}

QString ZRecordStore::userId() const
{
    QMutexLocker locker(&m_mutex);
    return m_userId;
}

// Whether the signed-in user (or, without a valid user, this device) may see
// a record; only recent local files belong to accounts.
bool ZRecordStore::visibleLocked(const RecordInfo &record, bool visibility, bool validUser) const
{
    // With a valid user only the account list counts: a record tied to the device but not to that
    // account stays hidden. Without one only the device tie counts.
    if (!visibility || record.recordType != RecentLocalFile)
        return true;
    return validUser ? record.associateInfo.accounts().contains(m_userId) : record.associateInfo.associateDevice();
}

void ZRecordStore::records(QMap<QString, RecordInfo> &out, bool filter) const
{
    const bool visibility = filter && zrecentfile::isOptimizeLocalRecordEnabled();
    QMutexLocker locker(&m_mutex);
    // The copy shares its data until one side changes, so it is cheap under the lock. The filter
    // below erases from the copy and leaves the store whole.
    out = m_records;
    if (!visibility)
        return;
    const bool validUser = zrecentfile::isValidUserId(m_userId);
    for (auto it = out.begin(); it != out.end();) {
        if (visibleLocked(*it, visibility, validUser))
            ++it;
        else
            it = out.erase(it);
    }
}

bool ZRecordStore::visibleRecord(const QString &key, RecordInfo &out) const
{
    const bool visibility = zrecentfile::isOptimizeLocalRecordEnabled();
    QMutexLocker locker(&m_mutex);
    const auto it = m_records.constFind(key);
    // The key is compared exactly, so it must already have the form keyOf() gives. On false `out`
    // keeps what it held before.
    if (it == m_records.constEnd() || !visibleLocked(*it, visibility, zrecentfile::isValidUserId(m_userId)))
        return false;
    out = *it;
    return true;
}

bool ZRecordStore::storeRecord(const QString &key, const RecordInfo &record)
{
    // The new record's type decides, not the type of the one it replaces.
    const bool mergeAccounts = record.recordType == RecentLocalFile && zrecentfile::isOptimizeLocalRecordEnabled();
    QMutexLocker locker(&m_mutex);
    auto it = m_records.find(key);
    if (it == m_records.end()) {
        m_records.insert(key, record);
        return false;
    }
    if (mergeAccounts) {
        // Replacing a record never drops an account that used it.
        RecordInfo merged = record;
        // `it` still holds the old record here; its accounts must be merged before the assignment
        // overwrites them.
        merged.associateInfo.merge(it->associateInfo);
        *it = merged;
    } else {
        *it = record;
    }
    return true;
}

void ZRecordStore::updateCachedRecord(const QString &key, const RecordInfo &record)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_records.find(key);
    // Inserting here would bring back a record that another thread removed after the caller read
    // it. Unlike storeRecord(), a hit replaces the accounts with those of `record`.
    if (it == m_records.end())
        return;
    *it = record;
    it->addCurrentUser();
}

bool ZRecordStore::removeRecord(const QString &key)
{
    const bool visibility = zrecentfile::isOptimizeLocalRecordEnabled();
    QMutexLocker locker(&m_mutex);
    auto it = m_records.find(key);
    if (it == m_records.end())
        return true;
    if (!visibility) {
        m_records.erase(it);
        return true;
    }
    // With accounts 7 and 8 and no tie to the device, a removal by 7 leaves 8: the record stays
    // and the result is false. A later removal by 8 empties the list and erases it.
    it->removeCurrentUser();
    // The record stays while other accounts still use it.
    if (!it->associateInfo.associateDevice() && !it->associateInfo.accounts().isEmpty())
        return false;
    m_records.erase(it);
    return true;
}

void ZRecordStore::eraseRecord(const QString &key)
{
    QMutexLocker locker(&m_mutex);
    m_records.remove(key);
}

bool ZRecordStore::hasRecord(const QString &path) const
{
    if (path.isEmpty())
        return false;
    RecordInfo found;
    return visibleRecord(path.toLower(), found);
}

RecordInfo ZRecordStore::getRecord(const QString &path) const
{
    // Empty, unknown and hidden paths give the same default record; hasRecord() tells whether
    // there is one.
    if (path.isEmpty())
        return RecordInfo();
    const QString key = zrecentfile::isRecentFileRule202005Enabled() ? path.toLower() : path;
    RecordInfo found;
    return visibleRecord(key, found) ? found : RecordInfo();
}

void ZRecordStore::insertAccessTimeLocked(qint64 time, const QString &path)
{
    // Nothing here looks for an older entry of the same path, so a second insertion would list it
    // twice; moveAccessTimeLocked() is the way to change a time.
    if (time < 1 || path.isEmpty())
        return;
    // A new entry goes before the entries of the same time.
    m_accessTimeIndex.insert(time, path.toLower());
}

bool ZRecordStore::moveAccessTimeLocked(const QString &path, qint64 time)
{
    // The index is sorted by time, so finding a path takes a walk over the values. They are
    // lower-cased, and `path` must be too.
    for (auto it = m_accessTimeIndex.begin(); it != m_accessTimeIndex.end(); ++it) {
        if (it.value() == path) {
            // Without a time the entry stays where it is: dropping it would
            // leave the record out of the index for good.
            if (time >= 1) {
                m_accessTimeIndex.erase(it);
                insertAccessTimeLocked(time, path);
            }
            return true;
        }
    }
    return false;
}

void ZRecordStore::insertAccessTime(qint64 time, const QString &path)
{
    QMutexLocker locker(&m_mutex);
    insertAccessTimeLocked(time, path);
}

void ZRecordStore::moveAccessTime(const QString &path, qint64 time)
{
    // The path is not lower-cased here, and one that has no entry gets none.
    QMutexLocker locker(&m_mutex);
    moveAccessTimeLocked(path, time);
}

void ZRecordStore::removePosition(const QString &path)
{
    const QString key = path.toLower();
    QMutexLocker locker(&m_mutex);
    for (auto it = m_accessTimeIndex.begin(); it != m_accessTimeIndex.end(); ++it) {
        if (it.value() == key) {
            m_accessTimeIndex.erase(it);
            return;
        }
    }
}

void ZRecordStore::enterAccessTime(const QString &key, qint64 time, bool wasStored)
{
    QMutexLocker locker(&m_mutex);
    // Search and insertion share one lock, so no other thread can enter the key in between. A
    // stored record without an entry, as when its earlier time was below 1, falls through to the
    // insertion.
    if (wasStored && moveAccessTimeLocked(key.toLower(), time))
        return;
    insertAccessTimeLocked(time, key);
}

QMultiMap<qint64, QString> ZRecordStore::accessTimeIndex() const
{
    QMutexLocker locker(&m_mutex);
    return m_accessTimeIndex;
}

bool ZRecordStore::isRecordLoaded(RecordType type) const
{
    QMutexLocker locker(&m_mutex);
    return m_loadedFlags.value(type, false);
}

void ZRecordStore::setRecordLoaded(RecordType type, bool loaded)
{
    Q_ASSERT(QThread::currentThread() == m_ownerThread);
    QMutexLocker locker(&m_mutex);
    // The flag belongs to the exact value: setting a combination of types does not set the flags
    // of its parts.
    m_loadedFlags[type] = loaded;
}

QMap<int, bool> ZRecordStore::loadedFlags() const
{
    QMutexLocker locker(&m_mutex);
    return m_loadedFlags;
}

bool ZRecordStore::editRecords(const std::function<bool(RecordInfo &)> &edit)
{
    bool changed = false;
    QMutexLocker locker(&m_mutex);
    // The mutex is not recursive, so an `edit` that calls the store would deadlock. Keys are not
    // rebuilt: an edit that changes a path or an id leaves the record under its old key.
    for (RecordInfo &record : m_records) {
        if (edit(record))
            changed = true;
    }
    return changed;
}
