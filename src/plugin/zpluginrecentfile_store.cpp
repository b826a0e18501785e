// The facade's record-store members: each hands its work to the record
// store, the favourites store or the guarded plug-in state.

#include "zmutexlocker.h"
#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"

// Forwards the facade's calls to the stores behind it and gives access to the shared plug-in
// state. Recent records, their access-time index and the user id belong to one store, favourites
// to another. The cache path and the map of pinned files are read and written here under the state
// mutex.
QString ZPluginRecentFile::storeKey(const RecordInfo &record)
{
    return ZRecordStore::keyOf(record);
}

// Adds the counters of both stores, so that a step in either one shows in a single number.
quint64 ZPluginRecentFile::recordGeneration() const
{
    return d->store.generation() + d->favorites.generation();
}

void ZPluginRecentFile::records(QMap<QString, RecordInfo> &out, bool filter) const
{
    d->store.records(out, filter);
}

// The caller gets a map of its own and may change the store while walking it, as clearRecords
// does.
QMap<QString, RecordInfo> ZPluginRecentFile::records(bool filter) const
{
    QMap<QString, RecordInfo> out;
    d->store.records(out, filter);
    return out;
}

bool ZPluginRecentFile::visibleRecord(const QString &key, RecordInfo &out) const
{
    return d->store.visibleRecord(key, out);
}

void ZPluginRecentFile::setRecord(const QString &key, const RecordInfo &record)
{
    d->store.storeRecord(key, record);
}

void ZPluginRecentFile::updateCachedRecord(const QString &key, const RecordInfo &record)
{
    d->store.updateCachedRecord(key, record);
}

// Callers drop the index entry with removePosition only when this returns true; false means the
// entry must stay.
bool ZPluginRecentFile::removeRecord(const QString &key)
{
    return d->store.removeRecord(key);
}

bool ZPluginRecentFile::hasRecord(const QString &path) const
{
    return d->store.hasRecord(path);
}

RecordInfo ZPluginRecentFile::getRecord(const QString &path) const
{
    return d->store.getRecord(path);
}

void ZPluginRecentFile::insertAccessTime(qint64 time, const QString &path)
{
    d->store.insertAccessTime(time, path);
}

void ZPluginRecentFile::moveAccessTime(const QString &path, qint64 time)
{
    d->store.moveAccessTime(path, time);
}

void ZPluginRecentFile::removePosition(const QString &path)
{
    d->store.removePosition(path);
}

QMultiMap<qint64, QString> ZPluginRecentFile::accessTimeIndex() const
{
    return d->store.accessTimeIndex();
}

QMap<QString, RecordInfo> ZPluginRecentFile::favoriteRecordsStore() const
{
    return d->favorites.all();
}

bool ZPluginRecentFile::hasFavoriteRecord(const QString &key) const
{
    return d->favorites.contains(key);
}

RecordInfo ZPluginRecentFile::favoriteRecord(const QString &key) const
{
    return d->favorites.value(key);
}

void ZPluginRecentFile::setUserId(const QString &userId)
{
    d->store.setUserId(userId);
}

QString ZPluginRecentFile::userId() const
{
    return d->store.userId();
}

// The copy is made while the lock is still held, so the caller does not read the shared field
// itself.
QString ZPluginRecentFile::cachePath() const
{
    ZMutexLocker locker(&d->stateMutex);
    return d->cachePath;
}

Qt::HANDLE ZPluginRecentFile::mainThreadId() const
{
    return d->mainThreadId;
}

bool ZPluginRecentFile::isQuitting() const
{
    return d->quitting;
}

RecentFixedFileMap ZPluginRecentFile::fixedFiles() const
{
    ZMutexLocker locker(&d->stateMutex);
    return d->fixedFiles;
}

// Reading, editing and writing back happen under one lock, so two threads changing the same
// application's pins cannot lose each other's work. An application not yet in the map starts with
// an empty set. The time is used only when pinning.
void ZPluginRecentFile::updateFixedFileMap(const QString &path, bool fixed, const QString &appName,
                                           const QDateTime &fixedTime)
{
    ZMutexLocker locker(&d->stateMutex);
    ZRecentFixedFiles files = d->fixedFiles.value(appName);
    if (fixed)
        files.append(path, fixedTime);
    else
        files.remove(path);
    d->fixedFiles.insert(appName, files);
}
