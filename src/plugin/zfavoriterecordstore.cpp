/*
 * Keeps favourite records in an ordered map, touched only under the mutex, and hands results out
 * as copies. Writers raise the generation under that mutex before they change the map, so a cache
 * has to read the generation first and copy the records second. Keys are used as given except in
 * storedKey(), which resolves a caller's spelling to the one the map holds.
 */
#include "zfavoriterecordstore.h"

#include "zmutexlocker.h"

namespace {
constexpr int kCloudFavorites = CloudFavoriteFolder | CloudFavoriteFile;
} // namespace

bool ZFavoriteRecordStore::contains(const QString &key) const
{
    ZMutexLocker locker(&m_mutex);
    return m_records.contains(key);
}

RecordInfo ZFavoriteRecordStore::value(const QString &key) const
{
    ZMutexLocker locker(&m_mutex);
    return m_records.value(key);
}

bool ZFavoriteRecordStore::find(const QString &key, RecordInfo &out) const
{
    ZMutexLocker locker(&m_mutex);
    const auto it = m_records.constFind(key);
    if (it == m_records.constEnd())
        return false;
    out = *it;
    return true;
}

void ZFavoriteRecordStore::insert(const QString &key, const RecordInfo &record)
{
    ZMutexLocker locker(&m_mutex);
    ++m_generation;
    m_records.insert(key, record);
}

bool ZFavoriteRecordStore::take(const QString &key, RecordInfo &out)
{
    ZMutexLocker locker(&m_mutex);
    // Raised before the lookup, so a miss moves the generation too: a new value means a possible
    // change.
    ++m_generation;
    auto it = m_records.find(key);
    if (it == m_records.end())
        return false;
    out = *it;
    m_records.erase(it);
    return true;
}

RecordInfoList ZFavoriteRecordStore::values() const
{
    ZMutexLocker locker(&m_mutex);
    return m_records.values();
}

QMap<QString, RecordInfo> ZFavoriteRecordStore::all() const
{
    ZMutexLocker locker(&m_mutex);
    return m_records;
}

bool ZFavoriteRecordStore::modify(const QString &key, const std::function<void(RecordInfo &)> &edit, RecordInfo *out)
{
    ZMutexLocker locker(&m_mutex);
    ++m_generation;
    auto it = m_records.find(key);
    if (it == m_records.end())
        return false;
    // Runs with the non-recursive mutex held: an edit that calls back into this store would
    // deadlock.
    edit(*it);
    if (out)
        *out = *it;
    return true;
}

QString ZFavoriteRecordStore::storedKey(const QString &key) const
{
    if (key.isEmpty())
        return QString();
    ZMutexLocker locker(&m_mutex);
    // Cloud ids are case-sensitive: a cloud favourite is found only under
    // its exact key. Local favourites are keyed by the lower-cased path.
    const auto exact = m_records.constFind(key);
    if (exact != m_records.constEnd() && (exact->recordType & kCloudFavorites))
        return key;
    // A local record fails the test above even on an exact match, as 64 & (16 | 32) is 0.
    // "C:\A.txt" resolves to "c:\a.txt" here if that entry is local.
    const QString lower = key.toLower();
    const auto local = m_records.constFind(lower);
    if (local != m_records.constEnd() && !(local->recordType & kCloudFavorites))
        return lower;
    return QString();
}
