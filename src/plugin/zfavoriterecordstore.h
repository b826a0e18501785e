#pragma once

#include <QMap>

#include <atomic>
#include <QMutex>
#include <QString>
#include <functional>

#include "zrecentfile.h"

// The favourites store: cloud favourites (types 16 and 32) under
// favoriteFileId "#" favoriteGroupId, exactly as given, and local favourite
// files (type 64) under their lower-cased path. Guarded by its own mutex,
// held only inside a member (never while the caller's code runs, except the
// plain field edits of modify()).
class ZFavoriteRecordStore
{
public:
    bool contains(const QString &key) const;
    RecordInfo value(const QString &key) const;
    bool find(const QString &key, RecordInfo &out) const;
    void insert(const QString &key, const RecordInfo &record);
    // Removes and returns the record; false when the key is not stored.
    bool take(const QString &key, RecordInfo &out);
    // The values in key order, and the whole map.
    RecordInfoList values() const;
    QMap<QString, RecordInfo> all() const;
    // Edits the stored record in place; `out` receives the edited copy.
    // False (and no edit) when the key is not stored.
    bool modify(const QString &key, const std::function<void(RecordInfo &)> &edit, RecordInfo *out = nullptr);

    // Changes (under the mutex) with every change; read on any thread.
    quint64 generation() const { return m_generation.load(); }
    // The key under which the store holds `key`: cloud favourites by their
    // exact key, local favourites by the lower-cased path; empty when
    // neither is stored.
    QString storedKey(const QString &key) const;

private:
    mutable QMutex m_mutex;
    QMap<QString, RecordInfo> m_records;
    std::atomic<quint64> m_generation{0};
};
