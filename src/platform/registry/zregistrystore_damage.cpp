// A damaged store file is set aside under a time-stamped name beside it and
// never deleted; what can still be read of it (key rows, values columns and
// packed lists, read past the pages that cannot be) is carried over into a
// fresh store that takes its place, and the log says what was not.

#include "zregistrystore_p.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include "zvolite/zxloggerlite.h"

#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace zreg {
namespace detail {

namespace {

void removeStoreFiles(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm"})
        ::unlink(QFile::encodeName(path + QLatin1String(suffix)).constData());
}

// What could still be read of a damaged store: its key rows (without the
// pages that could not be read), their values and packed lists where those
// could be read, and how much could not.
struct DamagedStore
{
    struct Key
    {
        qint64 parent = -1;
        QString name;
        QString lname;
        QByteArray vals; // a null array for none
        bool valuesLost = false;
    };
    std::map<qint64, Key> keys;
    std::map<qint64, QByteArray> lists; // packed lists by the id of their key
    std::vector<qint64> listsLost;      // keys whose packed list could not be read
    int keyStretchesLost = 0;           // runs of key rows that could not be read
    int listStretchesLost = 0;
    qint64 serial = 0;
};

// Goes through the rows of `sql`, which selects the rows whose id (its
// first column) is ?1 or above in id order, handing each to `take`, and on
// past the pages that cannot be read: from the next id on which rows can
// be read again (`maxSql` gives the highest id, where it can be read).
// Returns the number of stretches of rows that could not be read, or -1
// when the table cannot be read at all.
template <typename Take>
int readPastDamage(sqlite3 *db, const char *sql, const char *maxSql, Take take)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return -1;
    }
    qint64 maxId = -1;
    sqlite3_stmt *max = nullptr;
    if (sqlite3_prepare_v2(db, maxSql, -1, &max, nullptr) == SQLITE_OK && sqlite3_step(max) == SQLITE_ROW)
        maxId = sqlite3_column_int64(max, 0);
    sqlite3_finalize(max);
    // From the row with the id `from` or the next one: a search for an id
    // that lies on a page that cannot be read fails, one past it does not.
    const auto startAt = [st](qint64 from) {
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, from);
        return sqlite3_step(st);
    };
    // Rows have ids from 0 on.
    qint64 after = -1;
    int stretches = 0;
    for (;;) {
        int rc = startAt(after + 1);
        for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
            after = sqlite3_column_int64(st, 0);
            take(st);
        }
        if (rc == SQLITE_DONE)
            break;
        ++stretches;
        // The next id from which rows can be read: one by one up to the
        // highest, or in growing steps where that is not known.
        bool found = false;
        qint64 next = after + 1;
        for (qint64 step = 1; maxId >= 0 ? next <= maxId : step < (qint64(1) << 40);) {
            const int probe = startAt(next);
            if (probe == SQLITE_ROW || probe == SQLITE_DONE) {
                after = next - 1;
                found = true;
                break;
            }
            if (maxId >= 0) {
                ++next;
            } else {
                next += step;
                step *= 2;
            }
        }
        if (!found)
            break;
    }
    sqlite3_finalize(st);
    return stretches;
}

// One column of the row with the id `id`: false when it cannot be read.
bool readBlobOf(sqlite3 *db, const char *sql, qint64 id, QByteArray *out)
{
    sqlite3_stmt *st = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int64(st, 1, id);
        const int rc = sqlite3_step(st);
        ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
        const void *data = rc == SQLITE_ROW ? sqlite3_column_blob(st, 0) : nullptr;
        *out = data ? QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(st, 0)) : QByteArray();
    }
    sqlite3_finalize(st);
    return ok;
}

bool valuesColumnIsWhole(const char *data, int size)
{
    return parseValues(data, size, {}, [](QString, ZRegValue) {});
}

bool packedListIsWhole(const QByteArray &packed)
{
    return parsePackedKeys(packed.constData(), packed.size(),
                           [](QString, const char *data, int size) { return valuesColumnIsWhole(data, size); });
}

// Reads what can be read of the damaged store at `path`, without writing to
// it (nor folding its write-ahead log into it).
bool readDamagedStore(const QString &path, DamagedStore *store)
{
    sqlite3 *db = nullptr;
    if (openToRead(path, &db) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, busyTimeoutMs());
    store->keyStretchesLost =
        readPastDamage(db, "SELECT id, parent_id, name, lname FROM keys WHERE id >= ?1 ORDER BY id",
                       "SELECT max(id) FROM keys", [store](sqlite3_stmt *st) {
                           DamagedStore::Key key;
                           key.parent = sqlite3_column_int64(st, 1);
                           const auto text = [st](int col) {
                               const void *p = sqlite3_column_text16(st, col);
                               return p ? QString(static_cast<const QChar *>(p), sqlite3_column_bytes16(st, col) / 2)
                                        : QString();
                           };
                           key.name = text(2);
                           key.lname = text(3);
                           store->keys[sqlite3_column_int64(st, 0)] = std::move(key);
                       });
    for (auto &entry : store->keys) {
        DamagedStore::Key &key = entry.second;
        key.valuesLost = !readBlobOf(db, "SELECT vals FROM keys WHERE id = ?1", entry.first, &key.vals)
                         || !valuesColumnIsWhole(key.vals.constData(), key.vals.size());
        if (key.valuesLost)
            key.vals = QByteArray();
    }
    std::vector<qint64> listIds;
    store->listStretchesLost = readPastDamage(db, "SELECT id FROM lists WHERE id >= ?1 ORDER BY id",
                                              "SELECT max(id) FROM lists",
                                              [&listIds](sqlite3_stmt *st) { listIds.push_back(sqlite3_column_int64(st, 0)); });
    for (const qint64 id : listIds) {
        QByteArray packed;
        if (readBlobOf(db, "SELECT kids FROM lists WHERE id = ?1", id, &packed) && packedListIsWhole(packed))
            store->lists[id] = packed;
        else
            store->listsLost.push_back(id);
    }
    sqlite3_stmt *meta = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT serial FROM meta WHERE id = 1", -1, &meta, nullptr) == SQLITE_OK
        && sqlite3_step(meta) == SQLITE_ROW)
        store->serial = sqlite3_column_int64(meta, 0);
    sqlite3_finalize(meta);
    sqlite3_close_v2(db);
    return store->keyStretchesLost >= 0;
}

// The ids of the keys that lead up to the root through keys that could be
// read, with their paths.
std::map<qint64, QString> placedKeys(const DamagedStore &store)
{
    std::map<qint64, QString> placed;
    placed[0] = QString();
    for (const auto &entry : store.keys) {
        // The chain up to a key placed already (or to a missing one).
        std::vector<qint64> chain;
        qint64 id = entry.first;
        while (!placed.count(id) && store.keys.count(id) && chain.size() <= store.keys.size()) {
            chain.push_back(id);
            id = store.keys.at(id).parent;
        }
        if (!placed.count(id))
            continue;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const QString &above = placed.at(id);
            const QString &name = store.keys.at(*it).name;
            placed[*it] = above.isEmpty() ? name : above + QLatin1Char('\\') + name;
            id = *it;
        }
    }
    return placed;
}

// "a, b and 3 more" of at most a few paths.
QString someOf(const QStringList &paths)
{
    constexpr int kShown = 5;
    QStringList shown = paths.mid(0, kShown);
    if (paths.size() > kShown)
        shown << QStringLiteral("%1 more").arg(paths.size() - kShown);
    return shown.join(QStringLiteral(", "));
}

bool execOn(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Writes the placed keys of `store`, with their values and packed lists,
// into a new store at `freshPath`.
bool writeCarriedStore(const QString &freshPath, const DamagedStore &store, const std::map<qint64, QString> &placed)
{
    const QByteArray encoded = QFile::encodeName(freshPath);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(encoded.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
                  == SQLITE_OK
              && execOn(db, "PRAGMA journal_mode=WAL") && execOn(db, "PRAGMA secure_delete=ON")
              && execOn(db, "BEGIN IMMEDIATE") && execOn(db, kSchema);
    int rc = SQLITE_OK;
    ok = ok && addListTable(db, &rc)
         && execOn(db, ("PRAGMA user_version=" + QByteArray::number(kSchemaVersion)).constData());
    sqlite3_stmt *key = nullptr;
    sqlite3_stmt *root = nullptr;
    sqlite3_stmt *list = nullptr;
    sqlite3_stmt *meta = nullptr;
    ok = ok
         && sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO keys(id, parent_id, name, lname, vals) VALUES(?1, ?2, ?3, ?4, ?5)",
                               -1, &key, nullptr)
                == SQLITE_OK
         && sqlite3_prepare_v2(db, "UPDATE keys SET vals = ?1 WHERE id = 0", -1, &root, nullptr) == SQLITE_OK
         && sqlite3_prepare_v2(db, "INSERT INTO lists(id, kids) VALUES(?1, ?2)", -1, &list, nullptr) == SQLITE_OK
         && sqlite3_prepare_v2(db, "UPDATE meta SET pid = ?1, serial = ?2 WHERE id = 1", -1, &meta, nullptr)
                == SQLITE_OK;
    const auto bindBlob = [](sqlite3_stmt *st, int i, const QByteArray &b) {
        if (b.isNull())
            sqlite3_bind_null(st, i);
        else
            sqlite3_bind_blob(st, i, b.constData(), b.size(), SQLITE_STATIC);
    };
    for (auto it = store.keys.cbegin(); ok && it != store.keys.cend(); ++it) {
        if (!placed.count(it->first))
            continue;
        const DamagedStore::Key &k = it->second;
        sqlite3_stmt *st = it->first == 0 ? root : key;
        sqlite3_reset(st);
        if (it->first == 0) {
            bindBlob(st, 1, k.vals);
        } else {
            sqlite3_bind_int64(st, 1, it->first);
            sqlite3_bind_int64(st, 2, k.parent);
            sqlite3_bind_text16(st, 3, k.name.utf16(), k.name.size() * 2, SQLITE_STATIC);
            sqlite3_bind_text16(st, 4, k.lname.utf16(), k.lname.size() * 2, SQLITE_STATIC);
            bindBlob(st, 5, k.vals);
        }
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    for (auto it = store.lists.cbegin(); ok && it != store.lists.cend(); ++it) {
        if (!placed.count(it->first))
            continue;
        sqlite3_reset(list);
        sqlite3_bind_int64(list, 1, it->first);
        bindBlob(list, 2, it->second);
        ok = sqlite3_step(list) == SQLITE_DONE;
    }
    if (ok) {
        // Another store than the one before: its changes count as new.
        sqlite3_bind_int64(meta, 1, ZRegistryStore::currentProcessId());
        sqlite3_bind_int64(meta, 2, store.serial + 1);
        ok = sqlite3_step(meta) == SQLITE_DONE;
    }
    for (sqlite3_stmt *st : {key, root, list, meta})
        sqlite3_finalize(st);
    ok = ok && execOn(db, "COMMIT");
    // Closing folds the log into the file, which then stands alone.
    sqlite3_close_v2(db);
    if (!ok)
        removeStoreFiles(freshPath);
    return ok;
}

bool carryOverInto(const QString &path, const QString &freshPath, QString *report)
{
    DamagedStore store;
    if (!readDamagedStore(path, &store)) {
        *report = QStringLiteral("nothing of it could be read");
        return false;
    }
    const std::map<qint64, QString> placed = placedKeys(store);
    if (!writeCarriedStore(freshPath, store, placed)) {
        *report = QStringLiteral("what could be read of it could not be written into a fresh store");
        return false;
    }
    // What could not be carried over, as far as it is known.
    QStringList valuesLost;
    int unplaced = 0;
    for (const auto &entry : store.keys) {
        const auto at = placed.find(entry.first);
        if (at == placed.end())
            ++unplaced;
        else if (entry.second.valuesLost)
            valuesLost << (at->second.isEmpty() ? QStringLiteral("(the root)") : at->second);
    }
    QStringList listsLost;
    for (const qint64 id : store.listsLost) {
        const auto at = placed.find(id);
        if (at != placed.end())
            listsLost << at->second;
        else
            ++unplaced;
    }
    QStringList lost;
    if (!listsLost.isEmpty())
        lost << QStringLiteral("the sub-keys of %1").arg(someOf(listsLost));
    if (!valuesLost.isEmpty())
        lost << QStringLiteral("the values of %1").arg(someOf(valuesLost));
    if (unplaced > 0)
        lost << QStringLiteral("%1 keys whose place could not be read").arg(unplaced);
    if (store.keyStretchesLost > 0 || store.listStretchesLost > 0)
        lost << QStringLiteral("every key in %1 stretches of rows that could not be read")
                    .arg(store.keyStretchesLost + std::max(0, store.listStretchesLost));
    *report = QStringLiteral("%1 keys carried over; not carried over: %2")
                  .arg(qulonglong(placed.size() - 1))
                  .arg(lost.isEmpty() ? QStringLiteral("nothing that could be found") : lost.join(QStringLiteral("; ")));
    return true;
}

} // namespace

// Moves the damaged database file at `path` (with its -wal and -shm files)
// aside under a time-stamped name next to it; it is never deleted, so
// nothing of it is lost for good. What can still be read of it is carried
// over into a fresh store, made beside it first, that takes its place.
// Only the file that was found damaged is moved: when `path` already names
// another one (this or another process made it afresh meanwhile) nothing
// happens. A file this process may not write is not its to replace: it is
// left where it is. Processes serialise this on a lock file beside the
// store.
void moveAside(const QString &path, dev_t device, ino_t inode, const char *what)
{
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    StoreFileLock fileLock(path);
    dev_t nowDevice = 0;
    ino_t nowInode = 0;
    if (!statFile(path, &nowDevice, &nowInode) || nowDevice != device || nowInode != inode)
        return;
    const QString unwritable = unwritableReason(path);
    if (!unwritable.isEmpty()) {
        noteProblem(QStringLiteral("the registry store %1 is damaged (%2) and is left as it is: %3")
                        .arg(path, QLatin1String(what), unwritable));
        return;
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    const QString fresh = aside + QStringLiteral(".fresh");
    QString report;
    const bool carried = carryOverInto(path, fresh, &report);
    const bool moved = ::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0;
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString from = path + QLatin1String(suffix);
        if (moved && QFileInfo::exists(from))
            ::rename(QFile::encodeName(from).constData(), QFile::encodeName(aside + QLatin1String(suffix)).constData());
    }
    const bool replaced =
        carried && moved && ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
    if (carried && !replaced)
        removeStoreFiles(fresh);
    QString text;
    if (!moved)
        text = QStringLiteral("the registry store %1 is damaged (%2) and could not be moved aside")
                   .arg(path, QLatin1String(what));
    else if (replaced)
        text = QStringLiteral("the registry store %1 is damaged (%2); it was moved aside to %3, and a fresh store in "
                              "its place holds what could still be read of it: %4")
                   .arg(path, QLatin1String(what), aside, report);
    else
        text = QStringLiteral("the registry store %1 is damaged (%2); it was moved aside to %3 and a fresh, empty "
                              "store was created in its place%4")
                   .arg(path, QLatin1String(what), aside,
                        report.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(report));
    qCCritical(lcRegistry, "%s", qPrintable(text));
    zvolite::ZxLoggerLite::error(QStringLiteral("zrf.registry"), text);
}

} // namespace detail
} // namespace zreg
