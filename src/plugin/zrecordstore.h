#pragma once

#include <QMap>
#include <QMultiMap>
#include <QMutex>
#include <QString>
#include <functional>

#include "zrecentfile.h"

class QThread;

// The plug-in's record store: every record except favourites, keyed by
// keyOf(), with per-account visibility of recent local files, the
// access-time index and the loaded flags per record type.
//
// Thread rules: every member is guarded by one mutex, so reads and writes
// may come from any thread (the exports run on the host's calling
// threads). The mutex is held only inside a member, never across a call out
// of the store. The signed-in user and the loaded flags are written only on
// the owning thread (the reactions to logins and loads run there).
class ZRecordStore
{
public:
    ZRecordStore();

    // The key a record is stored under: the lower-cased path of recent
    // folders, recent local files, local favourites and files not yet
    // uploaded; the lower-cased record id of recent cloud folders and
    // roaming records; the lower-cased component-file key (which is the
    // path) of diagram records; favoriteFileId "#" favoriteGroupId, exactly
    // as given, of cloud favourites.
    static QString keyOf(const RecordInfo &record);

    // The signed-in user the visibility filter tests against.
    void setUserId(const QString &userId);
    QString userId() const;

    // A copy of the store; with `filter`, while per-account visibility is
    // on, without the recent local files that the signed-in user may not
    // see.
    void records(QMap<QString, RecordInfo> &out, bool filter) const;
    // The record under `key` when the filtered copy would hold it, without
    // copying the store.
    bool visibleRecord(const QString &key, RecordInfo &out) const;
    // Inserts or replaces; a recent local file keeps the accounts of the
    // record it replaces. Tells whether the key was stored before.
    bool storeRecord(const QString &key, const RecordInfo &record);
    // Replaces a stored record and ties it to the signed-in account; an
    // absent key stays absent.
    void updateCachedRecord(const QString &key, const RecordInfo &record);
    // Removes the record, or with per-account visibility only the signed-in
    // account from it. Returns whether the key is gone from the store.
    bool removeRecord(const QString &key);
    // Erases the key for every account.
    void eraseRecord(const QString &key);
    bool hasRecord(const QString &path) const;
    RecordInfo getRecord(const QString &path) const;

    // Access-time index: seconds since the epoch -> lower-cased key. Times
    // below 1 ("no time") are never entered.
    void insertAccessTime(qint64 time, const QString &path);
    void moveAccessTime(const QString &path, qint64 time);
    void removePosition(const QString &path);
    // Enters a record added again: a record that was stored already (and
    // hidden from this account) keeps one index entry, moved to the new
    // time.
    void enterAccessTime(const QString &key, qint64 time, bool wasStored);
    QMultiMap<qint64, QString> accessTimeIndex() const;

    bool isRecordLoaded(RecordType type) const;
    void setRecordLoaded(RecordType type, bool loaded);
    QMap<int, bool> loadedFlags() const;

    // Runs `edit` on every stored record, with the mutex held (so `edit`
    // only changes fields); tells whether any edit returned true.
    bool editRecords(const std::function<bool(RecordInfo &)> &edit);

private:
    bool visibleLocked(const RecordInfo &record, bool visibility, bool validUser) const;
    void insertAccessTimeLocked(qint64 time, const QString &path);
    bool moveAccessTimeLocked(const QString &path, qint64 time);

    QThread *m_ownerThread;
    mutable QMutex m_mutex;
    QMap<QString, RecordInfo> m_records;
    QMultiMap<qint64, QString> m_accessTimeIndex;
    QMap<int, bool> m_loadedFlags;
    QString m_userId;
};
