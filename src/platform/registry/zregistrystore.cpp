#include "zregistrystore.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStandardPaths>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>
#include <QtEndian>

#include <sqlite3.h>

#include "zvolite/zxloggerlite.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

Q_LOGGING_CATEGORY(lcRegistry, "zrf.registry")

namespace zreg {

namespace {

// Waits this long for another connection's write lock before giving up
// (ZRF_REGISTRY_BUSY_MS overrides it, for tests).
constexpr int kDefaultBusyTimeoutMs = 10000;

int busyTimeoutMs()
{
    static const int value = [] {
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("ZRF_REGISTRY_BUSY_MS", &ok);
        return ok && ms >= 0 ? ms : kDefaultBusyTimeoutMs;
    }();
    return value;
}
// BEGIN IMMEDIATE is tried this often (each time with the full busy wait)
// before a write reports failure.
constexpr int kBeginAttempts = 3;
// The stored form: raised with every change of it, so that a build never
// reads or writes a store whose form it does not know. 4: names and texts
// that fit in Latin-1 kept as their bytes.
constexpr int kSchemaVersion = 4;

std::atomic<int> g_openConnections{0};
std::atomic<qint64> g_committedTransactions{0};
// Statements run by this process, for measurements.
std::atomic<quint64> g_statementsRun{0};
// How often this process found the store replaced by a fresh one (after
// damage was found, here or in another process).
std::atomic<quint64> g_storeReplaced{0};

// Keys hang below the root (HKEY_CURRENT_USER), which has the id 0 and a
// row of its own outside the tree (parent -1). Names are stored as created
// and compared through `lname`, lower-cased with Unicode rules (SQLite's
// NOCASE only folds ASCII). Each key's values live in its own row, all of
// them in one column in creation order (one read and one write per key).
// Row ids grow with each insert, so ordering by id gives creation order.
const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent_id INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  lname TEXT NOT NULL,"
    "  vals BLOB,"
    "  UNIQUE(parent_id, lname));"
    "INSERT OR IGNORE INTO keys(id, parent_id, name, lname) VALUES(0, -1, '', '');"
    "CREATE TABLE IF NOT EXISTS meta("
    "  id INTEGER PRIMARY KEY CHECK(id = 1),"
    "  pid INTEGER NOT NULL,"
    "  serial INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO meta(id, pid, serial) VALUES(1, 0, 0);";

struct QStringHasher
{
    size_t operator()(const QString &s) const { return qHash(s); }
};

struct CachedValue
{
    QString name;
    QString lname;
    ZRegValue value; // as read back from the database
    bool deleted = false;
};

// The values column of a key row: every value in creation order.
QByteArray encodeValues(const std::vector<CachedValue> &values);
bool decodeValues(const QByteArray &blob, std::vector<CachedValue> *values);
ZRegValue decodeStored(int type, qint64 number, const QByteArray &blob);

// A key of the store as this connection last saw it (the root, which has no
// row of its own, with the id 0). `children` maps the
// lower-cased name of a sub-key to its node; a null node is a sub-key known
// to be missing. When `complete` is set every sub-key is in the map, so a
// name that is not there is missing as well. Once `valuesLoaded` is set,
// `values` holds all of the key's values in creation order (and deleted
// ones, marked, until there are many of them).
struct KeyNode
{
    qint64 id = 0;
    bool complete = false;
    bool valuesLoaded = false;
    // Written when the transaction commits: a key made in it (its row is
    // inserted then, with its values), or one whose values changed.
    bool pendingInsert = false;
    bool dirty = false;
    // Its sub-keys are packed in its row (see kSchema). A sub-key read from
    // such a list outside of a write transaction is `synthetic`: it has no
    // row, and its id only orders it among its siblings.
    bool packed = false;
    bool synthetic = false;
    qint64 parentId = 0;
    QString name;
    QString lname;
    std::unordered_map<QString, std::unique_ptr<KeyNode>, QStringHasher> children;
    std::vector<CachedValue> values;
    std::unordered_map<QString, size_t, QStringHasher> valueIndex; // lname -> position in `values`
    size_t deletedValues = 0;
    // The values column as read with the key's siblings, until its values
    // are loaded: a key read for a few of its many values (the last-open
    // times of a folder's files) need not have all of them made.
    QByteArray storedValues;
    bool hasStoredValues = false;

    void forgetValues()
    {
        valuesLoaded = false;
        values.clear();
        valueIndex.clear();
        deletedValues = 0;
        storedValues.clear();
        hasStoredValues = false;
    }

    void valueDeleted(const QString &lname)
    {
        const auto it = valueIndex.find(lname);
        if (it == valueIndex.end()) {
            forgetValues(); // not what the database held: read it again
            return;
        }
        values[it->second].deleted = true;
        valueIndex.erase(it);
        if (++deletedValues * 2 <= values.size())
            return;
        // Mostly deleted ones: the list is made afresh.
        std::vector<CachedValue> kept;
        kept.reserve(valueIndex.size());
        valueIndex.clear();
        for (CachedValue &v : values) {
            if (v.deleted)
                continue;
            valueIndex.emplace(v.lname, kept.size());
            kept.push_back(std::move(v));
        }
        values = std::move(kept);
        deletedValues = 0;
    }
};

// The cache is emptied when it holds more keys and values than this (at
// the start of a call).
constexpr int kMaxCachedKeys = 100000;
constexpr qint64 kFirstSyntheticId = -(qint64(1) << 62);

// One SQLite connection, owned by one thread, with its prepared statements
// and its cache of the key tree.
struct Connection
{
    sqlite3 *db = nullptr;
    int depth = 0;       // nesting of open Transaction objects
    // The database file this connection opened; when the path names
    // another file (the store was moved aside and made afresh), the
    // connection is opened again.
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    // A statement reported damage of the database file: it is moved aside
    // before the thread's next call.
    bool damaged = false;
    bool doomed = false; // an inner transaction ended without commit
    bool readOnly = false; // the outer Transaction is a read transaction
    // The file can be read but not written (by this process, or not now):
    // no write starts, and the next one opens the file again.
    bool unwritable = false;
    QString problem; // why, one line naming the file
    struct Cached
    {
        sqlite3_stmt *stmt = nullptr;
        bool inUse = false;
    };
    std::unordered_map<const char *, Cached> statements;

    // The key tree with its values as far as this connection read or wrote
    // it, so that a call neither looks each level of its path up again nor
    // reads a key's values again. It is only used while no other connection
    // has committed since it was filled (PRAGMA data_version, checked when a
    // transaction or a call outside of one starts), and it goes when a
    // transaction is rolled back or a statement fails.
    KeyNode keyRoot;
    // Found keys by the path as the caller spelt it, so that a path asked
    // for again is not split and walked again. Emptied whenever a node of
    // the tree is freed.
    std::unordered_map<QString, KeyNode *, QStringHasher> pathNodes;
    int cachedKeys = 0;       // about how many keys, paths and values it holds
    bool cacheBroken = false; // to be emptied before it is used again
    bool haveDataVersion = false;
    qint64 dataVersion = 0;
    // Writes of the open transaction, added to the change stamp when it
    // commits.
    qint64 pendingWrites = 0;
    // Keys made or changed in the open write transaction, in that order,
    // written at its end (or before a statement that must see them); the
    // next free key id while keys are being made.
    std::vector<KeyNode *> pending;
    qint64 nextId = 0;
    // The cache went while it held writes not yet made: the transaction
    // must not commit without them.
    bool lostPending = false;
    // Sub-keys of packed lists in the cache, which a write transaction may
    // not use, and the id the next one gets (below every row's id and the
    // root's parent id, growing in list order).
    int syntheticNodes = 0;
    qint64 nextSyntheticId = kFirstSyntheticId;

    void forgetPaths()
    {
        cachedKeys -= int(pathNodes.size());
        pathNodes.clear();
    }
    // Forgets the paths found to `top` (unless `withTop` is false) or to
    // any key cached below it, keeping the others: their keys stay where
    // they are.
    void forgetPathsTo(const KeyNode *top, bool withTop)
    {
        std::vector<const KeyNode *> below;
        collectBelow(top, below);
        if (withTop)
            below.push_back(top);
        std::sort(below.begin(), below.end());
        for (auto it = pathNodes.begin(); it != pathNodes.end();) {
            if (std::binary_search(below.begin(), below.end(), it->second)) {
                it = pathNodes.erase(it);
                --cachedKeys;
            } else {
                ++it;
            }
        }
    }
    static void collectBelow(const KeyNode *node, std::vector<const KeyNode *> &out)
    {
        for (const auto &child : node->children) {
            if (child.second) {
                out.push_back(child.second.get());
                collectBelow(child.second.get(), out);
            }
        }
    }
    void dropKeyCache()
    {
        if (!pending.empty())
            lostPending = true;
        pending.clear();
        nextId = 0;
        pathNodes.clear();
        keyRoot.children.clear();
        keyRoot.complete = false;
        keyRoot.forgetValues();
        keyRoot.packed = false;
        cachedKeys = 0;
        cacheBroken = false;
        syntheticNodes = 0;
        nextSyntheticId = kFirstSyntheticId;
    }

    ~Connection()
    {
        for (auto &entry : statements)
            sqlite3_finalize(entry.second.stmt);
        if (db) {
            sqlite3_close_v2(db);
            --g_openConnections;
        }
    }
};

thread_local std::unique_ptr<Connection> t_connection;

void logError(sqlite3 *db, const char *what)
{
    qCWarning(lcRegistry, "%s: %s", what, db ? sqlite3_errmsg(db) : "no database");
}

// Creates each missing folder of `dir` readable by the owner only.
bool makePrivateDirs(const QString &dir)
{
    // Every connection a thread opens asks: one stat() answers when the
    // folder is there, as it nearly always is.
    struct stat st;
    if (::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makePrivateDirs(parent))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcRegistry, "cannot create %s", qPrintable(clean));
        return false;
    }
    return true;
}

bool isDamage(int rc)
{
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}

bool execSql(sqlite3 *db, const char *sql, int *result = nullptr)
{
    ++g_statementsRun;
    char *err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (result)
        *result = rc;
    if (rc != SQLITE_OK) {
        qCWarning(lcRegistry, "%s: %s", sql, err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        return false;
    }
    return true;
}

// Starts a write transaction with `begin(db)` giving the result code of one
// attempt; a busy store is tried again.
template <typename Begin>
bool beginImmediateWith(sqlite3 *db, Begin begin)
{
    for (int attempt = 0; attempt < kBeginAttempts; ++attempt) {
        const int rc = begin();
        if (rc == SQLITE_OK)
            return true;
        if ((rc & 0xff) != SQLITE_BUSY) {
            logError(db, "BEGIN IMMEDIATE");
            return false;
        }
        qCWarning(lcRegistry, "registry database busy, retrying");
    }
    logError(db, "BEGIN IMMEDIATE");
    return false;
}

bool beginImmediate(sqlite3 *db)
{
    return beginImmediateWith(db, [db] { return sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); });
}

// Runs `sql` (no result rows) again while the store is busy, up to the
// busy timeout. Switching a new file to WAL, and reading its header while
// another process does so, take locks that SQLite's busy handler does not
// wait for: processes starting at once on a new profile would otherwise
// fail their first write.
bool execWhileBusy(sqlite3 *db, const char *sql, int *rc)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        ++g_statementsRun;
        *rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        const int primary = *rc & 0xff;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || waited.elapsed() >= busyTimeoutMs())
            break;
        QThread::msleep(2);
    }
    if (*rc != SQLITE_OK)
        logError(db, sql);
    return *rc == SQLITE_OK;
}

int readUserVersion(sqlite3 *db, int *rc)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        ++g_statementsRun;
        int version = 0;
        sqlite3_stmt *stmt = nullptr;
        *rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
        if (*rc == SQLITE_OK) {
            *rc = sqlite3_step(stmt);
            if (*rc == SQLITE_ROW) {
                version = sqlite3_column_int(stmt, 0);
                *rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(stmt);
        const int primary = *rc & 0xff;
        if (*rc == SQLITE_OK || (primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
            || waited.elapsed() >= busyTimeoutMs()) {
            if (*rc != SQLITE_OK)
                logError(db, "PRAGMA user_version");
            return version;
        }
        QThread::msleep(2);
    }
}

bool statFile(const QString &path, dev_t *device, ino_t *inode)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

// The store file as stat() finds it: enough to tell whether it changed
// since an attempt to open it failed (made, removed, replaced, written,
// given another mode or owner).
struct FileFacts
{
    bool exists = false;
    int error = 0; // errno of a failed stat()
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    uid_t owner = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool operator==(const FileFacts &o) const
    {
        return exists == o.exists && error == o.error && device == o.device && inode == o.inode && mode == o.mode
               && size == o.size && owner == o.owner && modifiedNs == o.modifiedNs && changedNs == o.changedNs;
    }
};

FileFacts fileFacts(const QString &path)
{
    FileFacts facts;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        facts.error = errno;
        return facts;
    }
    facts.exists = true;
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    facts.mode = st.st_mode;
    facts.size = st.st_size;
    facts.owner = st.st_uid;
    facts.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    facts.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return facts;
}

bool mayAccess(const QByteArray &path, int how)
{
    return ::faccessat(AT_FDCWD, path.constData(), how, AT_EACCESS) == 0;
}

// Why this process cannot write the store file at `path` (or its
// write-ahead log and index beside it); empty when it can.
QString unwritableReason(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    if (!mayAccess(file, W_OK))
        return QStringLiteral("the file cannot be written: %1").arg(qt_error_string(errno));
    const bool folderWritable = mayAccess(QFile::encodeName(QFileInfo(path).absolutePath()), W_OK | X_OK);
    const int folderError = errno;
    for (const char *suffix : {"-wal", "-shm"}) {
        // Another process may make or remove these at any moment: only one
        // that is there and cannot be written counts, or a missing one that
        // could not be made.
        if (mayAccess(file + suffix, W_OK))
            continue;
        if (errno != ENOENT)
            return QStringLiteral("its file %1 cannot be written: %2")
                .arg(path + QLatin1String(suffix), qt_error_string(errno));
        if (!folderWritable)
            return QStringLiteral("its folder cannot be written: %1").arg(qt_error_string(folderError));
    }
    return QString();
}

// Why the store cannot be used as it should, as this process last logged
// it: each problem is logged once, and once more when it is gone.
QMutex g_problemMutex;
QString g_problem;

void noteProblem(const QString &text)
{
    QMutexLocker lock(&g_problemMutex);
    if (text.isEmpty() || text == g_problem)
        return;
    g_problem = text;
    zvolite::ZxLoggerLite::error(QStringLiteral("zrf.registry"), text);
}

void noteUsable(const QString &path)
{
    QMutexLocker lock(&g_problemMutex);
    if (g_problem.isEmpty())
        return;
    g_problem.clear();
    zvolite::ZxLoggerLite::info(QStringLiteral("zrf.registry"),
                                QStringLiteral("the registry store %1 can be read and written again").arg(path));
}

// The lock file beside the store, held while a new or empty file becomes a
// store and while a damaged one is set aside: processes (and threads, each
// with a descriptor of its own) take turns.
class StoreFileLock
{
public:
    StoreFileLock() = default;
    explicit StoreFileLock(const QString &path) { lock(path); }
    ~StoreFileLock()
    {
        if (m_fd < 0)
            return;
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
    StoreFileLock(const StoreFileLock &) = delete;
    StoreFileLock &operator=(const StoreFileLock &) = delete;

    void lock(const QString &path)
    {
        if (m_fd >= 0)
            return;
        m_fd = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                      0600);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }

private:
    int m_fd = -1;
};

// Makes at `freshPath` a store holding what can still be read of the
// damaged one at `path`; false when nothing could be made. `*report`
// tells what was carried over and what was not.
bool carryOverInto(const QString &path, const QString &freshPath, QString *report);

void removeStoreFiles(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm"})
        ::unlink(QFile::encodeName(path + QLatin1String(suffix)).constData());
}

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

// Counts the store as replaced when this process meets a file at the known
// path other than the one it used before.
void noteStoreFile(const Connection *conn)
{
    static QMutex mutex;
    static QString knownPath;
    static dev_t knownDevice = 0;
    static ino_t knownInode = 0;
    QMutexLocker lock(&mutex);
    if (knownPath == conn->path && (knownDevice != conn->device || knownInode != conn->inode))
        ++g_storeReplaced;
    knownPath = conn->path;
    knownDevice = conn->device;
    knownInode = conn->inode;
}

// Stores written by an older build keep one row per value in a table of
// their own: each key's values move into its row, in their order, and the
// table goes. Inside the caller's write transaction.
bool convertFromValueRows(sqlite3 *db, int *rc)
{
    if (!execSql(db, "ALTER TABLE keys ADD COLUMN vals BLOB", rc)
        || !execSql(db, "INSERT OR IGNORE INTO keys(id, parent_id, name, lname) VALUES(0, -1, '', '')", rc))
        return false;
    sqlite3_stmt *read = nullptr;
    sqlite3_stmt *write = nullptr;
    *rc = sqlite3_prepare_v2(db, "SELECT key_id, name, type, data FROM vals ORDER BY key_id, id", -1, &read, nullptr);
    if (*rc == SQLITE_OK)
        *rc = sqlite3_prepare_v2(db, "UPDATE keys SET vals = ?1 WHERE id = ?2", -1, &write, nullptr);
    qint64 key = -1;
    std::vector<CachedValue> values;
    const auto flush = [&]() {
        if (key < 0 || values.empty())
            return true;
        const QByteArray blob = encodeValues(values);
        sqlite3_bind_blob(write, 1, blob.constData(), blob.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(write, 2, key);
        *rc = sqlite3_step(write);
        sqlite3_reset(write);
        return *rc == SQLITE_DONE;
    };
    bool ok = *rc == SQLITE_OK;
    while (ok && (*rc = sqlite3_step(read)) == SQLITE_ROW) {
        const qint64 k = sqlite3_column_int64(read, 0);
        if (k != key) {
            ok = flush();
            values.clear();
            key = k;
        }
        CachedValue v;
        const void *name = sqlite3_column_text16(read, 1);
        v.name = name ? QString(static_cast<const QChar *>(name), sqlite3_column_bytes16(read, 1) / 2) : QString();
        v.lname = ZRegistryStore::lowerName(v.name);
        const int type = sqlite3_column_int(read, 2);
        const bool number = type == int(ZRegType::Dword) || type == int(ZRegType::Qword);
        const void *data = sqlite3_column_blob(read, 3);
        const QByteArray bytes = data ? QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(read, 3))
                                      : QByteArray();
        v.value = decodeStored(type, number ? sqlite3_column_int64(read, 3) : 0, number ? QByteArray() : bytes);
        values.push_back(std::move(v));
    }
    ok = ok && *rc == SQLITE_DONE && flush();
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    if (ok)
        *rc = SQLITE_OK;
    return ok && execSql(db, "DROP TABLE vals", rc);
}

// A key whose sub-keys were written as one list (replaceSubKeys), each
// with values and no sub-keys of its own, keeps them packed in a row of
// `lists` with the key's id instead of rows of their own: one row is
// written and read for the whole list, and renaming the key (the list
// becoming the backup) leaves that row alone. Such sub-keys get rows of
// their own (are unpacked) as soon as a write reaches one of them. The
// list goes with its key.
// Stores written before lists were packed have every sub-key in a row of
// its own, which stays readable as it is: only the table is added.
bool addListTable(sqlite3 *db, int *rc)
{
    return execSql(db,
                   "CREATE TABLE IF NOT EXISTS lists(id INTEGER PRIMARY KEY, kids BLOB NOT NULL);"
                   "CREATE TRIGGER IF NOT EXISTS key_deleted AFTER DELETE ON keys"
                   " BEGIN DELETE FROM lists WHERE id = old.id; END;",
                   rc);
}

// The oldest stored form this build reads as it stands, without converting
// it first: the forms since differ only in what a reader of both knows.
constexpr int kOldestReadableVersion = 3;

// Why a connection could not be opened (or opened only to read).
struct OpenOutcome
{
    bool damaged = false;
    // It stays so until the file changes: not a store that was busy.
    bool lasting = false;
    QString problem; // one line naming the file and the cause
};

bool isBusy(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// How a file is opened that this process may not (or is not to) write: as
// it stands, when no write-ahead log beside it holds anything (the file
// then holds every commit), so that nothing is made beside it and no index
// of the log is shared with the connections that write once it can be
// written; else read-only, with the log.
int openToRead(const QString &path, sqlite3 **db)
{
    if (QFileInfo(path + QStringLiteral("-wal")).size() > 0)
        return sqlite3_open_v2(QFile::encodeName(path).constData(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                               nullptr);
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(path, "/") + "?immutable=1";
    return sqlite3_open_v2(uri.constData(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
}

std::unique_ptr<Connection> openConnectionOnce(const QString &path, OpenOutcome *out)
{
    *out = OpenOutcome();
    const QByteArray encoded = QFile::encodeName(path);
    const auto refuse = [&](const QString &why) {
        out->problem = QStringLiteral("the registry store %1 cannot be used: %2").arg(path, why);
        out->lasting = true;
        return std::unique_ptr<Connection>();
    };
    // The same for a failed statement: damage is set aside, a busy store
    // tried again.
    const auto refuseFor = [&](int rc, sqlite3 *db) {
        const QString why = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        refuse(why);
        out->damaged = isDamage(rc);
        out->lasting = !out->damaged && !isBusy(rc);
        return std::unique_ptr<Connection>();
    };

    // A missing file is created here, private from the first moment
    // (SQLite gives its -wal and -shm files the mode of the database file),
    // and a new or empty one becomes a store under the lock beside it: a
    // process that finds an empty file waits for the one making it, and
    // only one that still finds it empty then knows it was left empty.
    // Only a new file is opened here: closing a descriptor of a file that a
    // connection of this process has open would drop that connection's
    // POSIX locks. The mutex keeps other threads from opening the new file
    // before it is closed again.
    StoreFileLock making;
    FileFacts facts = fileFacts(path);
    bool foundEmpty = false;
    if (!facts.exists || (S_ISREG(facts.mode) && facts.size == 0)) {
        making.lock(path);
        facts = fileFacts(path);
        if (!facts.exists) {
            static QMutex createMutex;
            QMutexLocker lock(&createMutex);
            const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                return refuse(QStringLiteral("it cannot be created (%1)").arg(qt_error_string(errno)));
            if (fd >= 0)
                ::close(fd);
            facts = fileFacts(path);
        } else {
            foundEmpty = S_ISREG(facts.mode) && facts.size == 0;
        }
    }
    if (!facts.exists)
        return refuse(QStringLiteral("it cannot be found (%1)").arg(qt_error_string(facts.error)));
    if (S_ISDIR(facts.mode))
        return refuse(QStringLiteral("it is a directory, not a file"));
    if (!S_ISREG(facts.mode))
        return refuse(QStringLiteral("it is not a regular file"));
    if (!mayAccess(encoded, R_OK))
        return refuse(QStringLiteral("it cannot be read (%1)").arg(qt_error_string(errno)));
    QString unwritable = unwritableReason(path);

    auto conn = std::make_unique<Connection>();
    conn->path = path;
    conn->device = facts.device;
    conn->inode = facts.inode;
    int rc = unwritable.isEmpty() ? sqlite3_open_v2(encoded.constData(), &conn->db,
                                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                                    nullptr)
                                  : openToRead(path, &conn->db);
    if (conn->db)
        ++g_openConnections;
    if (rc != SQLITE_OK)
        return refuseFor(rc, conn->db);
    sqlite3_busy_timeout(conn->db, busyTimeoutMs());
    sqlite3_extended_result_codes(conn->db, 1);

    // The stored form is asked before anything else is done with the file:
    // one newer than this build knows is neither read nor written.
    const int version = readUserVersion(conn->db, &rc);
    if (rc != SQLITE_OK)
        return refuseFor(rc, conn->db);
    if (version > kSchemaVersion) {
        // Closing it must not fold anything into the file either.
        sqlite3_db_config(conn->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        out->problem = QStringLiteral("the registry store %1 was written by a newer build (stored form %2; this "
                                      "build knows forms up to %3): it is neither read nor written")
                           .arg(path)
                           .arg(version)
                           .arg(kSchemaVersion);
        out->lasting = true;
        return nullptr;
    }
    if (unwritable.isEmpty() && sqlite3_db_readonly(conn->db, "main") == 1)
        unwritable = QStringLiteral("it was opened read-only");
    // A file created before (by hand, or by an older build) is made private
    // too; chmod by name leaves every descriptor and lock alone.
    if (unwritable.isEmpty())
        ::chmod(encoded.constData(), 0600);

    if (unwritable.isEmpty()) {
        // WAL lets readers go on while one writer commits. synchronous=NORMAL
        // keeps every committed write across a crash of the process; like
        // the registry's lazy flush, only a power loss may take the last
        // ones. secure_delete overwrites what is deleted, so that a path
        // removed from the store (once it is kept encrypted) does not stay in
        // its pages.
        if (!execWhileBusy(conn->db, "PRAGMA journal_mode=WAL", &rc)
            || !execWhileBusy(conn->db, "PRAGMA synchronous=NORMAL", &rc)
            || !execWhileBusy(conn->db, "PRAGMA secure_delete=ON", &rc))
            return refuseFor(rc, conn->db);
    }

    if (version < kSchemaVersion && !unwritable.isEmpty()) {
        // Read as it stands where only the version is behind; an older form
        // is converted first, which takes writing.
        if (version < kOldestReadableVersion) {
            out->problem = QStringLiteral("the registry store %1 cannot be used: %2, and %3")
                               .arg(path,
                                    version == 0 ? QStringLiteral("it holds no store yet")
                                                 : QStringLiteral("it is kept in an older form that is converted "
                                                                  "when it is first written"),
                                    unwritable);
            out->lasting = true;
            return nullptr;
        }
    } else if (version < kSchemaVersion) {
        // Two processes may meet an empty (or older) file at once; the
        // write lock makes one of them create or convert the tables, and
        // the other finds them done.
        if (!beginImmediate(conn->db))
            return refuseFor(sqlite3_extended_errcode(conn->db), conn->db);
        const int now = readUserVersion(conn->db, &rc);
        const QByteArray setVersion = "PRAGMA user_version=" + QByteArray::number(kSchemaVersion);
        bool ok = rc == SQLITE_OK;
        if (ok && now == 0)
            ok = execSql(conn->db, kSchema, &rc) && addListTable(conn->db, &rc);
        else if (ok && now == 1)
            ok = convertFromValueRows(conn->db, &rc) && addListTable(conn->db, &rc);
        else if (ok && now == 2)
            ok = addListTable(conn->db, &rc);
        if (!ok || (now < kSchemaVersion && !execSql(conn->db, setVersion.constData(), &rc))
            || !execSql(conn->db, "COMMIT", &rc)) {
            refuseFor(rc, conn->db);
            execSql(conn->db, "ROLLBACK");
            return nullptr;
        }
        if (foundEmpty && now == 0)
            zvolite::ZxLoggerLite::warn(QStringLiteral("zrf.registry"),
                                        QStringLiteral("the registry store %1 was empty (zero bytes long); a fresh "
                                                       "store was made in its place")
                                            .arg(path));
        return conn;
    }
    // The tables are read once here, so that a file whose header is fine
    // but whose pages are not is found at once. A plain scan of the first
    // key reads the same pages as counting it in a subquery would, without
    // planning and running the subquery.
    const char *const probe = "SELECT id FROM keys LIMIT 1";
    if (!execSql(conn->db, probe, &rc))
        return refuseFor(rc, conn->db);
    if (!unwritable.isEmpty()) {
        conn->unwritable = true;
        conn->problem = QStringLiteral("the registry store %1 can be read but not written: %2").arg(path, unwritable);
    }
    return conn;
}

std::unique_ptr<Connection> openConnection(OpenOutcome *outcome)
{
    OpenOutcome &out = *outcome;
    out = OpenOutcome();
    out.lasting = true;
    const QString path = ZRegistryStore::databasePath();
    if (path.isEmpty()) {
        out.problem = QStringLiteral("the registry store has no place: neither ZRF_REGISTRY_DB nor a configuration "
                                     "folder is known");
        return nullptr;
    }
    if (!makePrivateDirs(QFileInfo(path).path())) {
        out.problem = QStringLiteral("the registry store %1 cannot be used: its folder cannot be created").arg(path);
        return nullptr;
    }
    std::unique_ptr<Connection> conn = openConnectionOnce(path, &out);
    if (!conn && out.damaged) {
        dev_t device = 0;
        ino_t inode = 0;
        if (statFile(path, &device, &inode))
            moveAside(path, device, inode, "found when it was opened");
        conn = openConnectionOnce(path, &out);
    }
    if (conn) {
        noteStoreFile(conn.get());
        out.problem = conn->problem;
        out.lasting = true;
    }
    return conn;
}

// Why the calling thread could not open the store, and the file as it was
// then: a read that finds the file as it was does not try again (a write
// does), so that a store that cannot be opened costs a stat() per call.
struct OpenFailure
{
    QString path;
    FileFacts file;
    QString problem;
};
thread_local std::unique_ptr<OpenFailure> t_openFailure;

// The calling thread's connection. Between transactions a connection that
// met a damaged file moves it aside and opens the fresh store, and one whose
// file was replaced (by another thread or process) opens the new file.
// Without a connection, or with one that can only read, a write (`forWrite`)
// tries to open the store again: once it can be written, writes go on.
Connection *connection(bool forWrite = false)
{
    Connection *c = t_connection.get();
    if (c && c->depth == 0) {
        dev_t device = 0;
        ino_t inode = 0;
        if (c->damaged) {
            const QString path = c->path;
            device = c->device;
            inode = c->inode;
            t_connection.reset();
            moveAside(path, device, inode, "reported by a statement");
        } else if (!statFile(c->path, &device, &inode) || device != c->device || inode != c->inode
                   || (forWrite && c->unwritable)) {
            t_connection.reset();
        }
    }
    if (!t_connection) {
        const QString path = ZRegistryStore::databasePath();
        if (!forWrite && t_openFailure && t_openFailure->path == path && t_openFailure->file == fileFacts(path))
            return nullptr;
        OpenOutcome out;
        t_connection = openConnection(&out);
        if (t_connection || !out.lasting)
            t_openFailure.reset();
        else
            t_openFailure.reset(new OpenFailure{path, fileFacts(path), out.problem});
        // A busy store is no problem of its own: its callers say so.
        if (t_connection && out.problem.isEmpty())
            noteUsable(path);
        else if (out.lasting)
            noteProblem(out.problem);
    }
    return t_connection.get();
}

// A prepared statement of the thread's connection, reset when it goes out
// of scope. A statement still stepping further up the stack is not reused:
// a private one is prepared instead.
class Statement
{
public:
    Statement(Connection *conn, const char *sql)
        : m_conn(conn)
        , m_db(conn->db)
    {
        ++g_statementsRun;
        Connection::Cached &cached = conn->statements[sql];
        if (!cached.inUse) {
            if (!cached.stmt
                && sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached.stmt, nullptr) != SQLITE_OK) {
                logError(m_db, sql);
                cached.stmt = nullptr;
                return;
            }
            cached.inUse = true;
            m_cached = &cached;
            m_stmt = cached.stmt;
        } else if (sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            logError(m_db, sql);
            m_stmt = nullptr;
        }
    }
    ~Statement()
    {
        if (!m_stmt)
            return;
        if (m_cached) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
            m_cached->inUse = false;
        } else {
            sqlite3_finalize(m_stmt);
        }
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool isValid() const { return m_stmt != nullptr; }

    Statement &bind(int i, qint64 v)
    {
        if (m_stmt)
            sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Statement &bind(int i, const QString &s)
    {
        if (m_stmt)
            sqlite3_bind_text16(m_stmt, i, s.utf16(), s.size() * 2, SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bindBlob(int i, const QByteArray &b)
    {
        if (m_stmt)
            sqlite3_bind_blob(m_stmt, i, b.constData(), b.size(), SQLITE_TRANSIENT);
        return *this;
    }
    // bindBlob() without a copy: `b` must outlive the statement's use
    // (bindings are cleared when the statement goes out of scope).
    Statement &bindBlobInPlace(int i, const QByteArray &b)
    {
        if (m_stmt)
            sqlite3_bind_blob(m_stmt, i, b.constData(), b.size(), SQLITE_STATIC);
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or an error code (logged).
    int step()
    {
        if (!m_stmt)
            return SQLITE_MISUSE;
        const int rc = sqlite3_step(m_stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            logError(m_db, sqlite3_sql(m_stmt));
            if (isDamage(rc))
                m_conn->damaged = true;
            // SQLite may have rolled the transaction back on its own; what
            // the cache learnt in it must not outlive it.
            m_conn->cacheBroken = true;
        }
        return rc;
    }
    bool exec() { return step() == SQLITE_DONE; }
    // sqlite3_step() alone, for a statement whose failure the caller
    // handles (a busy BEGIN is tried again): nothing is logged and the
    // cache is left alone.
    int stepUnchecked() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE; }

    qint64 int64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    QString text(int col) const
    {
        const void *p = sqlite3_column_text16(m_stmt, col);
        const int bytes = sqlite3_column_bytes16(m_stmt, col);
        return p ? QString(static_cast<const QChar *>(p), bytes / 2) : QString();
    }
    // The column's bytes, valid until the next step.
    const char *blobData(int col, int *size) const
    {
        const void *p = sqlite3_column_blob(m_stmt, col);
        *size = sqlite3_column_bytes(m_stmt, col);
        return static_cast<const char *>(p);
    }
    QByteArray blob(int col) const
    {
        const void *p = sqlite3_column_blob(m_stmt, col);
        const int bytes = sqlite3_column_bytes(m_stmt, col);
        return p ? QByteArray(static_cast<const char *>(p), bytes) : QByteArray();
    }

private:
    Connection *m_conn = nullptr;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    Connection::Cached *m_cached = nullptr;
};

// Runs `sql` (no result rows) through the statement cache: what every
// read runs (BEGIN, COMMIT) is prepared once per connection rather than
// on each call.
bool execCached(Connection *c, const char *sql)
{
    Statement st(c, sql);
    return st.exec();
}

// beginImmediate() through the statement cache: every write of a
// connection begins so.
bool beginImmediate(Connection *c)
{
    return beginImmediateWith(c->db, [c] {
        Statement st(c, "BEGIN IMMEDIATE");
        const int rc = st.stepUnchecked();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    });
}

QStringList splitPath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return p.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

QStringList lowered(const QStringList &parts)
{
    QStringList out;
    out.reserve(parts.size());
    for (const QString &p : parts)
        out << ZRegistryStore::lowerName(p);
    return out;
}

constexpr qint64 kNoKey = -1;

// Fills the node's value list from its stored column.
void setLoadedValues(Connection *c, KeyNode *node, std::vector<CachedValue> values)
{
    node->forgetValues();
    node->values = std::move(values);
    for (size_t i = 0; i < node->values.size(); ++i)
        node->valueIndex.emplace(node->values[i].lname, i);
    node->valuesLoaded = true;
    c->cachedKeys += int(node->values.size()) + 1;
}

// A node for a key found in the database, or for one just made (`made`),
// which has neither sub-keys nor values yet.
KeyNode *addNode(Connection *c, KeyNode *parent, const QString &lname, qint64 id, bool made)
{
    auto node = std::make_unique<KeyNode>();
    node->id = id;
    node->complete = made;
    node->valuesLoaded = made;
    KeyNode *out = node.get();
    parent->children[lname] = std::move(node);
    ++c->cachedKeys;
    return out;
}

bool loadPackedChildren(Connection *c, KeyNode *node, bool *unpacked);
bool unpackChildren(Connection *c, KeyNode *node);

using ChildNodes = std::unordered_map<QString, std::unique_ptr<KeyNode>, QStringHasher>;

// Makes `children` every sub-key of `node`. Nodes it had go; paths that
// may lead to them (`freed`: one went already) are forgotten.
void takeChildren(Connection *c, KeyNode *node, ChildNodes children, bool freed)
{
    for (const auto &entry : node->children)
        freed = freed || entry.second;
    node->children = std::move(children);
    node->complete = true;
    if (freed)
        c->forgetPaths();
}

// Moves the sub-key `lname` of `node` with the row id `id` into
// `children`, keeping a node already known for it; `fill` gives a new node
// its name, its stored values and whether its sub-keys are packed.
template <typename Fill>
void takeChild(Connection *c, KeyNode *node, qint64 id, const QString &lname, ChildNodes *children, bool *freed,
               Fill fill)
{
    std::unique_ptr<KeyNode> &known = node->children[lname];
    if (!known || known->id != id) {
        *freed = *freed || known;
        known = std::make_unique<KeyNode>();
        known->id = id;
        known->lname = lname;
        fill(known.get());
        // Decoded when a call needs them.
        known->hasStoredValues = true;
        ++c->cachedKeys;
    }
    (*children)[lname] = std::move(known);
}

// Moves the sub-key of `node` in the row of `st` (id, name, lname, values,
// packed, from column `col` on) into `children`, keeping a node already
// known for it.
void takeChildRow(Connection *c, KeyNode *node, const Statement &st, int col, ChildNodes *children, bool *freed)
{
    const qint64 id = st.int64(col);
    if (id == node->id)
        return; // the root's own row
    takeChild(c, node, id, st.text(col + 2), children, freed, [&](KeyNode *made) {
        made->name = st.text(col + 1);
        made->packed = st.int64(col + 4) != 0;
        made->storedValues = st.blob(col + 3);
    });
}

// Ends a read of the sub-keys of `node` whose last step gave `rc`: they
// become its sub-keys, or after a failed step the ones read go back to it.
bool endChildRead(Connection *c, KeyNode *node, ChildNodes children, bool freed, int rc)
{
    if (rc != SQLITE_DONE) {
        for (auto &entry : children)
            node->children[entry.first] = std::move(entry.second);
        return false;
    }
    takeChildren(c, node, std::move(children), freed);
    return true;
}

// Reads every sub-key of `node` with its values in one statement, so that
// the siblings a caller goes on to (the entries of a list) are at hand.
// Sub-keys already known keep their nodes. A packed list is read from its
// row; inside a write transaction it is unpacked first, so that whatever
// the write does next finds rows.
bool loadChildren(Connection *c, KeyNode *node)
{
    if (node->packed) {
        if (!ZRegistryStore::inWriteTransaction()) {
            bool unpacked = false;
            if (!loadPackedChildren(c, node, &unpacked))
                return false;
            if (!unpacked)
                return true;
        } else if (!unpackChildren(c, node)) {
            return false;
        }
    }
    Statement st(c, "SELECT k.id, k.name, k.lname, k.vals, l.id IS NOT NULL FROM keys k"
                    " LEFT JOIN lists l ON l.id = k.id WHERE k.parent_id = ?1");
    st.bind(1, node->id);
    ChildNodes children;
    bool freed = false;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        takeChildRow(c, node, st, 0, &children, &freed);
    return endChildRead(c, node, std::move(children), freed, rc);
}

bool flushPending(Connection *c);

// Empties the cache when another connection committed since it was filled.
// Called inside the transaction that the call's statements run in, so the
// version read belongs to the state they see.
void checkDataVersion(Connection *c)
{
    Statement st(c, "PRAGMA data_version");
    if (st.step() != SQLITE_ROW) {
        c->haveDataVersion = false;
        c->dropKeyCache();
        return;
    }
    const qint64 version = st.int64(0);
    if (!c->haveDataVersion || version != c->dataVersion)
        c->dropKeyCache();
    c->haveDataVersion = true;
    c->dataVersion = version;
}

// At the start of each call: a cache that a failed statement spoilt, or one
// grown too large, goes. Outside of any SQLite transaction while a
// Transaction object is open (SQLite ended it after an error) nothing
// guards the cache, so it goes as well.
void startCall(Connection *c)
{
    if (c->cachedKeys > kMaxCachedKeys && !c->cacheBroken && c->depth > 0 && !sqlite3_get_autocommit(c->db))
        flushPending(c);
    if (c->cacheBroken || c->cachedKeys > kMaxCachedKeys
        || (c->depth > 0 && sqlite3_get_autocommit(c->db)))
        c->dropKeyCache();
}

// Opens a write call under tx: the thread's connection with its cache
// checked, or null where the transaction did not start.
Connection *startWrite(const ZRegistryStore::Transaction &tx)
{
    Connection *c = connection();
    if (!tx.isActive() || !c)
        return nullptr;
    startCall(c);
    return c;
}

// Ends a write call that found nothing to change: false, with the
// transaction committed unless a failed statement spoilt it.
bool notFound(const Connection *c, ZRegistryStore::Transaction &tx)
{
    if (!c->cacheBroken)
        tx.commit();
    return false;
}

// The statements of a call that only reads, outside of a Transaction, run
// in one read transaction: they see one state of the database, the one the
// cache was checked against.
class ReadScope
{
public:
    explicit ReadScope(Connection *c)
        : m_conn(c)
    {
        startCall(c);
        if (c->depth > 0 || !sqlite3_get_autocommit(c->db))
            return;
        if (execCached(c, "BEGIN")) {
            m_began = true;
            checkDataVersion(c);
        } else {
            c->dropKeyCache();
            c->haveDataVersion = false;
        }
    }
    ~ReadScope()
    {
        if (!m_began)
            return;
        if (!execCached(m_conn, "COMMIT")) {
            execSql(m_conn->db, "ROLLBACK");
            m_conn->dropKeyCache();
        }
    }
    ReadScope(const ReadScope &) = delete;
    ReadScope &operator=(const ReadScope &) = delete;

private:
    Connection *m_conn;
    bool m_began = false;
};

// One level of a lookup: the sub-key `part` of `node`, from the cache or
// else from the database. With `create` (inside a write transaction only)
// a missing sub-key is created. Null when it is missing or a statement
// failed.
KeyNode *stepKey(Connection *c, KeyNode *node, const QString &part, const QString &lname, bool create,
                 bool *created)
{
    auto it = node->children.find(lname);
    if (it == node->children.end() && !node->complete) {
        if (!loadChildren(c, node))
            return nullptr;
        it = node->children.find(lname);
    }
    KeyNode *child = it != node->children.end() ? it->second.get() : nullptr;
    if (child || !create)
        return child;
    // A key made in a write transaction gets its id here and its row when
    // the transaction ends, together with its values.
    if (c->nextId == 0) {
        Statement next(c, "SELECT coalesce(max(id), 0) + 1 FROM keys");
        if (next.step() != SQLITE_ROW)
            return nullptr;
        c->nextId = next.int64(0);
    }
    KeyNode *made = addNode(c, node, lname, c->nextId++, true);
    made->pendingInsert = true;
    made->parentId = node->id;
    made->name = part;
    made->lname = lname;
    c->pending.push_back(made);
    if (created)
        *created = true;
    return made;
}

// Looks a key up level by level, asking the database only for the levels
// the cache does not know. Returns the key's node, or null when it is
// missing or a statement failed; `parent` and `lname` receive the node
// above it and its name there.
KeyNode *walkKey(Connection *c, const QStringList &parts, bool create, bool *created = nullptr,
                 KeyNode **parent = nullptr, QString *lname = nullptr)
{
    KeyNode *node = &c->keyRoot;
    KeyNode *above = nullptr;
    QString name;
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        name = ZRegistryStore::lowerName(part);
        above = node;
        node = stepKey(c, node, part, name, create, created);
        if (!node)
            return nullptr;
    }
    if (parent)
        *parent = above;
    if (lname)
        *lname = name;
    return node;
}

bool isSeparator(QChar ch)
{
    return ch == QLatin1Char('\\') || ch == QLatin1Char('/');
}

// walkKey() for a whole path, remembering where it led. A path not seen
// yet often is a sibling of one that was, so the path of its parent is
// tried before the walk from the top.
KeyNode *lookupKey(Connection *c, const QString &path, bool create, bool *created = nullptr)
{
    const auto it = c->pathNodes.find(path);
    if (it != c->pathNodes.end())
        return it->second;

    // The last part of the path and what comes before it.
    int end = path.size();
    while (end > 0 && isSeparator(path.at(end - 1)))
        --end;
    if (end == 0)
        return &c->keyRoot;
    int start = end;
    while (start > 0 && !isSeparator(path.at(start - 1)))
        --start;
    const QString parentPath = path.left(start > 0 ? start - 1 : 0);

    KeyNode *parent = nullptr;
    KeyNode *node = nullptr;
    if (start == 0) {
        parent = &c->keyRoot;
    } else {
        const auto p = c->pathNodes.find(parentPath);
        if (p != c->pathNodes.end())
            parent = p->second;
    }
    if (parent) {
        const QString part = path.mid(start, end - start);
        node = stepKey(c, parent, part, ZRegistryStore::lowerName(part), create, created);
    } else {
        node = walkKey(c, splitPath(path), create, created, &parent);
        if (node && !c->cacheBroken) {
            c->pathNodes.emplace(parentPath, parent);
            ++c->cachedKeys;
        }
    }
    if (node && !c->cacheBroken) {
        c->pathNodes.emplace(path, node);
        ++c->cachedKeys;
    }
    return node;
}

qint64 findKey(Connection *c, const QString &path)
{
    const KeyNode *node = lookupKey(c, path, false);
    return node ? node->id : kNoKey;
}

// Counts a write of the open transaction; the stamp row is updated once,
// when the transaction commits.
bool bumpStamp(Connection *c)
{
    ++c->pendingWrites;
    return true;
}

bool writeStamp(Connection *c)
{
    if (c->pendingWrites == 0)
        return true;
    Statement st(c, "UPDATE meta SET pid = ?1, serial = serial + ?2 WHERE id = 1");
    st.bind(1, ZRegistryStore::currentProcessId()).bind(2, c->pendingWrites);
    return st.exec();
}

// Deletes every sub-key of `id` with everything below it. A key without
// sub-keys in rows (a packed list keeps its entries in its own row) is
// found by one index look-up, without the recursive statement, whose work
// tables cost far more than the look-up.
bool deleteSubKeys(Connection *c, qint64 id)
{
    {
        Statement any(c, "SELECT 1 FROM keys WHERE parent_id = ?1 AND id <> ?1 LIMIT 1");
        any.bind(1, id);
        const int rc = any.step();
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_ROW)
            return false;
    }
    Statement keys(c,
                   "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent_id = ?1 AND id <> ?1"
                   " UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent_id = t.id)"
                   " DELETE FROM keys WHERE id IN t");
    keys.bind(1, id);
    return keys.exec();
}

// Deletes the values and every sub-key of `id`, keeping the key itself.
// Pending writes are made first.
bool clearKey(Connection *c, qint64 id)
{
    if (!flushPending(c) || !deleteSubKeys(c, id))
        return false;
    Statement vals(c, "UPDATE keys SET vals = NULL WHERE id = ?1");
    vals.bind(1, id);
    if (!vals.exec())
        return false;
    Statement list(c, "DELETE FROM lists WHERE id = ?1");
    list.bind(1, id);
    return list.exec();
}

// Copies the values and sub-keys of `src` into `dst`, which has none. The
// copy is made level by level, each key row with its values; a copied key
// is found again from its original through its parent's copy and its name,
// which is unique there. Siblings are inserted in the order of the
// originals, so that both list in the same order.
bool copyChildren(Connection *c, qint64 src, qint64 dst)
{
    if (!flushPending(c))
        return false;
    for (qint64 depth = 0;; ++depth) {
        Statement keys(c,
                       "WITH RECURSIVE m(old, new, depth) AS (SELECT ?1, ?2, 0"
                       " UNION ALL SELECT k.id, n.id, m.depth + 1 FROM m"
                       " JOIN keys k ON k.parent_id = m.old"
                       " JOIN keys n ON n.parent_id = m.new AND n.lname = k.lname WHERE m.depth < ?3)"
                       " INSERT INTO keys(parent_id, name, lname, vals)"
                       " SELECT m.new, k.name, k.lname, k.vals FROM m JOIN keys k ON k.parent_id = m.old"
                       " WHERE m.depth = ?3 ORDER BY k.id");
        keys.bind(1, src).bind(2, dst).bind(3, depth);
        if (!keys.exec())
            return false;
        if (sqlite3_changes(c->db) == 0)
            break;
    }
    // The copies took ids of their own: the next key made asks again.
    c->nextId = 0;
    Statement vals(c, "UPDATE keys SET vals = (SELECT vals FROM keys WHERE id = ?1) WHERE id = ?2");
    vals.bind(1, src).bind(2, dst);
    if (!vals.exec())
        return false;
    // The packed lists of the source and of the keys below it, for their
    // copies.
    Statement lists(c,
                    "WITH RECURSIVE m(old, new) AS (SELECT ?1, ?2"
                    " UNION ALL SELECT k.id, n.id FROM m JOIN keys k ON k.parent_id = m.old"
                    " JOIN keys n ON n.parent_id = m.new AND n.lname = k.lname)"
                    " INSERT OR REPLACE INTO lists(id, kids) SELECT m.new, l.kids FROM m JOIN lists l ON l.id = m.old");
    lists.bind(1, src).bind(2, dst);
    return lists.exec();
}

QByteArray encodeValue(const ZRegValue &value, qint64 *number, bool *isNumber)
{
    *isNumber = false;
    switch (value.type) {
    case ZRegType::Dword:
        *isNumber = true;
        *number = static_cast<qint64>(value.data.toUInt());
        return QByteArray();
    case ZRegType::Qword:
        *isNumber = true;
        *number = static_cast<qint64>(value.data.toULongLong());
        return QByteArray();
    case ZRegType::Binary:
        return value.data.toByteArray();
    case ZRegType::MultiString: {
        // A length-prefixed form: unlike the registry's terminator-separated
        // one it keeps empty elements anywhere in the list.
        QByteArray out;
        QDataStream ds(&out, QIODevice::WriteOnly);
        ds.setVersion(QDataStream::Qt_5_0);
        ds << value.data.toStringList();
        return out;
    }
    case ZRegType::String:
        break;
    }
    // Strings are kept as their UTF-16 code units, exactly as given.
    const QString s = value.data.toString();
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

// A value from its stored columns: the number for a DWORD or QWORD, else
// the bytes (a null array for none, as SQLite gives a zero-length blob).
ZRegValue decodeStored(int type, qint64 number, const QByteArray &blob)
{
    ZRegValue v;
    switch (static_cast<ZRegType>(type)) {
    case ZRegType::Dword:
        v.type = ZRegType::Dword;
        v.data = QVariant::fromValue(static_cast<quint32>(number));
        break;
    case ZRegType::Qword:
        v.type = ZRegType::Qword;
        v.data = QVariant::fromValue(static_cast<quint64>(number));
        break;
    case ZRegType::Binary:
        v.type = ZRegType::Binary;
        v.data = blob;
        break;
    case ZRegType::MultiString: {
        v.type = ZRegType::MultiString;
        QStringList list;
        QDataStream ds(blob);
        ds.setVersion(QDataStream::Qt_5_0);
        ds >> list;
        v.data = list;
        break;
    }
    case ZRegType::String:
    default:
        v.type = ZRegType::String;
        v.data = QString(reinterpret_cast<const QChar *>(blob.constData()), blob.size() / 2);
        break;
    }
    return v;
}


// The values column holds the value count and, per value, its name, its
// type and its number or its bytes: big-endian integers, byte arrays as a
// length (all ones for a null one) and the bytes. A name is a byte length
// and UTF-16BE, as QDataStream (version Qt 5.0) writes a text; a text
// value is a byte array of its UTF-16 code units. A name or text value
// whose every unit is below 256 is kept as its Latin-1 bytes instead, with
// the top bit of its length set: most are ASCII paths and names, and half
// the bytes are half the pages to read, write and compare. Columns written
// before texts were kept so hold UTF-16 only and read as they did. It is
// built and parsed here by hand, without a stream per key.
constexpr quint32 kNullLength = 0xFFFFFFFFu;
constexpr quint32 kLatin1Length = 0x80000000u;

// Whether every one of the `n` units at `u` is below 256. Paths are long
// enough for the units to be taken eight at a time.
bool fitsLatin1(const ushort *u, int n)
{
    int i = 0;
    ushort all = 0;
#ifdef __SSE2__
    __m128i wide = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8)
        wide = _mm_or_si128(wide, _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i)));
    const __m128i high = _mm_and_si128(wide, _mm_set1_epi16(short(0xFF00)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF)
        return false;
#endif
    for (; i < n; ++i)
        all |= u[i];
    return all < 0x100;
}

// The `n` units at `u`, every one below 256, as bytes at `p`.
void narrowToLatin1(char *p, const ushort *u, int n)
{
    int i = 0;
#ifdef __SSE2__
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n; ++i)
        p[i] = char(u[i]);
}

// How a text is kept: its units and whether they fit in Latin-1.
struct TextForm
{
    explicit TextForm(const QString &s)
        : units(s.size())
        , null(s.isNull())
        // An empty text keeps the length 0 it always had.
        , latin1(units > 0 && fitsLatin1(s.utf16(), units))
    {
    }
    // The bytes of the text after its length.
    int bytes() const { return null ? 0 : latin1 ? units : units * 2; }
    quint32 length() const { return null ? kNullLength : latin1 ? (kLatin1Length | quint32(units)) : quint32(units * 2); }
    int units;
    bool null;
    bool latin1;
};

class BlobWriter
{
public:
    BlobWriter() = default;
    // Appends to `out` instead of a buffer of its own.
    explicit BlobWriter(QByteArray &out)
        : m_out(&out)
    {
    }
    BlobWriter(const BlobWriter &) = delete;
    BlobWriter &operator=(const BlobWriter &) = delete;
    void u32(quint32 v) { qToBigEndian(v, extend(4)); }
    void i64(qint64 v) { qToBigEndian(v, extend(8)); }
    // A name.
    void text(const QString &s)
    {
        const TextForm form(s);
        putText(extend(4 + form.bytes()), s, form);
    }
    // Writes what text() writes for `s` of form `form` at `p`, returning
    // the end.
    static char *putText(char *p, const QString &s, const TextForm &form)
    {
        qToBigEndian(form.length(), p);
        p += 4;
        const ushort *u = s.utf16();
        if (form.latin1) {
            narrowToLatin1(p, u, form.units);
        } else {
            for (int i = 0; i < form.units; ++i) {
                p[2 * i] = char(u[i] >> 8);
                p[2 * i + 1] = char(u[i] & 0xFF);
            }
        }
        return p + form.bytes();
    }
    void bytes(const char *data, int size, bool null)
    {
        if (null) {
            u32(0xFFFFFFFFu);
            return;
        }
        char *p = extend(4 + size);
        qToBigEndian(quint32(size), p);
        if (size > 0)
            std::memcpy(p + 4, data, size_t(size));
    }
    void reserve(int size) { m_out->reserve(size); }
    int size() const { return m_out->size(); }
    // Writes `v` over the four bytes at `at`, written before.
    void patchU32(int at, quint32 v) { qToBigEndian(v, m_out->data() + at); }
    QByteArray take() { return std::move(*m_out); }
    // `n` more bytes at the end, to be written through the pointer. The
    // buffer grows by half at least: growing it to the size alone would
    // copy it whole for each piece that does not fit.
    char *extend(int n)
    {
        const int at = m_out->size();
        const int needed = at + n;
        if (needed > m_out->capacity())
            m_out->reserve(qMax(needed, m_out->capacity() + m_out->capacity() / 2));
        m_out->resize(needed);
        return m_out->data() + at;
    }

private:
    QByteArray m_own;
    QByteArray *m_out = &m_own;
};

// A text value: strings are kept as their UTF-16 code units (or their
// Latin-1 bytes), exactly as given.
void writeText(BlobWriter &w, const QString &name, const QString &s)
{
    const TextForm nameForm(name);
    const TextForm form(s);
    char *p = BlobWriter::putText(w.extend(4 + nameForm.bytes() + 8 + form.bytes()), name, nameForm);
    qToBigEndian(quint32(qint32(ZRegType::String)), p);
    qToBigEndian(form.length(), p + 4);
    p += 8;
    if (form.latin1)
        narrowToLatin1(p, s.utf16(), form.units);
    else if (form.bytes() > 0)
        std::memcpy(p, s.utf16(), size_t(form.bytes()));
}

void writeValue(BlobWriter &w, const QString &name, const ZRegValue &value)
{
    if (value.type == ZRegType::String) {
        if (value.data.userType() == QMetaType::QString)
            writeText(w, name, *static_cast<const QString *>(value.data.constData()));
        else
            writeText(w, name, value.data.toString());
        return;
    }
    w.text(name);
    w.u32(quint32(qint32(value.type)));
    switch (value.type) {
    case ZRegType::Dword:
        w.i64(static_cast<qint64>(value.data.toUInt()));
        return;
    case ZRegType::Qword:
        w.i64(static_cast<qint64>(value.data.toULongLong()));
        return;
    case ZRegType::String:
    case ZRegType::Binary:
    case ZRegType::MultiString:
        break;
    }
    qint64 number = 0;
    bool isNumber = false;
    const QByteArray b = encodeValue(value, &number, &isNumber);
    w.bytes(b.constData(), b.size(), b.isNull());
}

QByteArray encodeValues(const std::vector<CachedValue> &values)
{
    quint32 count = 0;
    int size = 4;
    for (const CachedValue &v : values) {
        if (!v.deleted) {
            ++count;
            size += 16 + v.name.size() * 2 + (v.value.type == ZRegType::String ? v.value.byteSize() : 8);
        }
    }
    if (count == 0)
        return QByteArray();
    BlobWriter w;
    w.reserve(size);
    w.u32(count);
    for (const CachedValue &v : values) {
        if (!v.deleted)
            writeValue(w, v.name, v.value);
    }
    return w.take();
}

// About the size of the values column of `values`.
int namedValuesSize(const QVector<ZRegNamedValue> &values)
{
    int size = 4;
    for (const ZRegNamedValue &v : values)
        size += 16 + v.name.size() * 2 + (v.value.type == ZRegType::String ? v.value.byteSize() : 8);
    return size;
}

// The values column of `values`, appended to `w`; nothing for none.
void writeNamedValues(BlobWriter &w, const QVector<ZRegNamedValue> &values)
{
    if (values.isEmpty())
        return;
    w.u32(quint32(values.size()));
    for (const ZRegNamedValue &v : values)
        writeValue(w, v.name, v.value);
}

QByteArray encodeNamedValues(const QVector<ZRegNamedValue> &values)
{
    if (values.isEmpty())
        return QByteArray();
    BlobWriter w;
    w.reserve(namedValuesSize(values));
    writeNamedValues(w, values);
    return w.take();
}

// Whether `name` is the decimal form of `n` (no sign, no leading zero).
bool isNumber(const QString &name, int n)
{
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), n);
    const int length = int(end.ptr - digits);
    if (name.size() != length)
        return false;
    for (int i = 0; i < length; ++i) {
        if (name.at(i).unicode() != ushort(digits[i]))
            return false;
    }
    return true;
}

} // namespace

// The packed form of a list: the number of sub-keys and, per
// sub-key, its name and its values column as a byte array (empty for none),
// in the form of the values column.
ZRegPackedKeys::ZRegPackedKeys()
{
    BlobWriter(m_out).u32(0);
}

void ZRegPackedKeys::reserve(int bytes)
{
    m_out.reserve(bytes);
}

void ZRegPackedKeys::endKey()
{
    if (m_lengthAt < 0)
        return;
    BlobWriter w(m_out);
    if (m_countAt >= 0)
        w.patchU32(m_countAt, m_values);
    w.patchU32(m_lengthAt, quint32(w.size() - m_lengthAt - 4));
}

void ZRegPackedKeys::addKey(const QString &name)
{
    endKey();
    ++m_keys;
    // Names a path cannot reach, or one name twice, are written as rows,
    // which refuse what they must.
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/')))
        m_packable = false;
    if (m_packable && m_numbered && !isNumber(name, m_keys)) {
        m_numbered = false;
        for (int i = 1; i < m_keys; ++i)
            m_names.insert(QString::number(i));
    }
    if (m_packable && !m_numbered) {
        const QString lname = ZRegistryStore::lowerName(name);
        if (m_names.contains(lname))
            m_packable = false;
        m_names.insert(lname);
    }
    BlobWriter w(m_out);
    w.text(name);
    m_lengthAt = w.size();
    w.u32(0);
    m_countAt = -1;
    m_values = 0;
}

void ZRegPackedKeys::addNumberedKey()
{
    if (!m_numbered) {
        addKey(QString::number(m_keys + 1));
        return;
    }
    endKey();
    ++m_keys;
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), m_keys);
    const int length = int(end.ptr - digits);
    BlobWriter w(m_out);
    char *p = w.extend(4 + length);
    qToBigEndian(kLatin1Length | quint32(length), p);
    std::memcpy(p + 4, digits, size_t(length));
    m_lengthAt = w.size();
    w.u32(0);
    m_countAt = -1;
    m_values = 0;
}

void ZRegPackedKeys::beginValue()
{
    // The first value opens the sub-key's values column with its count.
    if (m_values++ == 0) {
        BlobWriter w(m_out);
        m_countAt = w.size();
        w.u32(0);
    }
}

void ZRegPackedKeys::addValue(const QString &name, const ZRegValue &value)
{
    beginValue();
    BlobWriter w(m_out);
    writeValue(w, name, value);
}

void ZRegPackedKeys::addText(const QString &name, const QString &text)
{
    beginValue();
    BlobWriter w(m_out);
    writeText(w, name, text);
}

QByteArray ZRegPackedKeys::take()
{
    endKey();
    m_lengthAt = -1;
    if (!m_packable || m_keys == 0)
        return QByteArray();
    BlobWriter(m_out).patchU32(0, quint32(m_keys));
    return std::move(m_out);
}

namespace {

QByteArray encodePackedKeys(const QVector<ZRegKeyValues> &keys)
{
    int size = 4;
    for (const ZRegKeyValues &key : keys)
        size += 8 + key.name.size() * 2 + namedValuesSize(key.values);
    ZRegPackedKeys packed;
    packed.reserve(size);
    for (const ZRegKeyValues &key : keys) {
        packed.addKey(key.name);
        for (const ZRegNamedValue &v : key.values)
            packed.addValue(v.name, v.value);
    }
    return packed.take();
}

// A name or text value viewed where it lies in a column: `units` UTF-16
// code units (big-endian in a name, in the machine's order in a text
// value) or, when `latin1`, as many Latin-1 bytes.
struct StoredText
{
    const char *data = nullptr;
    int units = 0;
    bool latin1 = false;
    bool null = true;

    // The i-th unit of a name.
    ushort nameUnit(int i) const
    {
        const uchar *b = reinterpret_cast<const uchar *>(data);
        return latin1 ? b[i] : ushort((b[2 * i] << 8) | b[2 * i + 1]);
    }
    // The i-th unit of a text value.
    ushort textUnit(int i) const
    {
        if (latin1)
            return reinterpret_cast<const uchar *>(data)[i];
        ushort u;
        std::memcpy(&u, data + 2 * i, 2);
        return u;
    }
    QString name() const { return made(true); }
    QString text() const { return made(false); }
    // The text of a name (big-endian units) or of a text value.
    QString made(bool bigEndian) const
    {
        if (null)
            return QString();
        if (latin1)
            return QString::fromLatin1(data, units);
        QString s(units, Qt::Uninitialized);
        if (bigEndian)
            qFromBigEndian<quint16>(data, units, s.data());
        else
            std::memcpy(s.data(), data, size_t(units) * 2);
        return s;
    }
    // The view of a text in memory, as a text value keeps it.
    static StoredText of(const QString &s)
    {
        StoredText t;
        t.data = reinterpret_cast<const char *>(s.utf16());
        t.units = s.size();
        t.null = s.isNull();
        return t;
    }
};

class BlobReader
{
public:
    BlobReader(const char *data, int size)
        : m_p(data)
        , m_end(data + size)
    {
    }
    bool ok() const { return m_ok; }
    quint32 u32() { return number<quint32>(); }
    qint64 i64() { return number<qint64>(); }
    // A name where it lies (an odd number of UTF-16 bytes fails), or a
    // text value (whose odd last byte is left out, as it always was);
    // null when it is null or the reading failed.
    StoredText storedName() { return stored(true); }
    StoredText storedText() { return stored(false); }
    // A name; `same` (when given) is returned when it holds the same.
    QString text(const QString *same = nullptr)
    {
        const StoredText t = storedName();
        if (same && !t.null && same->size() == t.units && sameName(t, *same))
            return *same;
        return t.name();
    }
    // The bytes of a byte array; `null` for a null one.
    const char *bytes(int *size, bool *null)
    {
        *size = 0;
        const quint32 n = u32();
        *null = !m_ok || n == 0xFFFFFFFFu;
        if (*null)
            return nullptr;
        if (!need(qint64(n)))
            return fail<const char *>();
        const char *at = m_p;
        m_p += n;
        *size = int(n);
        return at;
    }

private:
    StoredText stored(bool evenOnly)
    {
        StoredText t;
        const quint32 length = u32();
        if (!m_ok || length == kNullLength)
            return t;
        t.latin1 = (length & kLatin1Length) != 0;
        const quint32 bytes = length & ~kLatin1Length;
        if ((evenOnly && !t.latin1 && (bytes & 1)) || !need(qint64(bytes)))
            return fail<StoredText>();
        t.data = m_p;
        t.units = int(t.latin1 ? bytes : bytes / 2);
        t.null = false;
        m_p += bytes;
        return t;
    }
    static bool sameName(const StoredText &t, const QString &s)
    {
        const ushort *u = s.utf16();
        const uchar *b = reinterpret_cast<const uchar *>(t.data);
        int i = 0;
        if (t.latin1) {
            while (i < t.units && b[i] == u[i])
                ++i;
        } else {
            while (i < t.units && qFromBigEndian<quint16>(b + 2 * i) == u[i])
                ++i;
        }
        return i == t.units;
    }
    template <typename T>
    T number()
    {
        if (!need(qint64(sizeof(T))))
            return 0;
        const T v = qFromBigEndian<T>(m_p);
        m_p += sizeof(T);
        return v;
    }
    bool need(qint64 n)
    {
        if (m_ok && m_end - m_p >= n)
            return true;
        m_ok = false;
        return false;
    }
    template <typename T>
    T fail()
    {
        m_ok = false;
        return T();
    }
    const char *m_p;
    const char *m_end;
    bool m_ok = true;
};

// The value that follows a name in a values column: made into `*v`, or
// passed over when `v` is null.
bool readValue(BlobReader &r, ZRegValue *v)
{
    const qint32 type = qint32(r.u32());
    if (type == int(ZRegType::Dword) || type == int(ZRegType::Qword)) {
        const qint64 n = r.i64();
        if (v && r.ok())
            *v = decodeStored(type, n, QByteArray());
        return r.ok();
    }
    if (type == int(ZRegType::String) || (type != int(ZRegType::Binary) && type != int(ZRegType::MultiString))) {
        const StoredText text = r.storedText();
        if (!v || !r.ok())
            return r.ok();
        v->type = ZRegType::String;
        // An empty (or null) text reads as an empty one, which needs no
        // memory of its own.
        static const QString empty = QStringLiteral("");
        v->data = text.units == 0 ? empty : text.text();
        return true;
    }
    int length = 0;
    bool null = false;
    const char *bytes = r.bytes(&length, &null);
    if (!v || !r.ok())
        return r.ok();
    *v = decodeStored(type, 0, length > 0 ? QByteArray(bytes, length) : QByteArray());
    return true;
}

// Calls `take(name, value)` for each value of a values column, in order.
// A name equal to `known[i]` for the i-th value is taken from there.
template <typename Take>
bool parseValues(const char *data, int size, const QVector<QString> &known, Take take)
{
    if (size <= 0)
        return true;
    BlobReader r(data, size);
    const quint32 count = r.u32();
    for (quint32 i = 0; i < count && r.ok(); ++i) {
        QString name = r.text(i < quint32(known.size()) ? &known.at(int(i)) : nullptr);
        ZRegValue v;
        if (!readValue(r, &v))
            return false;
        take(std::move(name), std::move(v));
    }
    return r.ok();
}

// Names asked for, found in a values column without making a text of each
// name in it: ASCII names are compared with their letters folded, others
// (rare) by lowerName() first, as the cache matches them.
class AskedNames
{
public:
    explicit AskedNames(const QVector<QStringView> &names)
        : m_names(names)
    {
        int tableSize = 16;
        while (tableSize < names.size() * 2)
            tableSize *= 2;
        m_slots.assign(size_t(tableSize), -1);
        m_same.assign(size_t(names.size()), -1);
        for (int i = 0; i < m_names.size(); ++i) {
            if (!isAscii(m_names.at(i))) {
                m_lowered.append(ZRegistryStore::lowerName(m_names.at(i).toString()));
                m_names[i] = m_lowered.last();
            }
            const QStringView name = m_names.at(i);
            const ushort *units = reinterpret_cast<const ushort *>(name.utf16());
            const int size = int(name.size());
            const size_t hash = hashOf(units, size);
            const int first = find(units, size, hash);
            if (first >= 0) {
                m_same[size_t(i)] = first;
                continue;
            }
            size_t at = hash & (m_slots.size() - 1);
            while (m_slots[at] >= 0)
                at = (at + 1) & (m_slots.size() - 1);
            m_slots[at] = i;
        }
    }

    // The place of the stored name `name` among the names asked for; -1
    // when it is not one of them.
    int find(const StoredText &name) const
    {
        // One pass for the hash and whether the name is ASCII.
        bool ascii = true;
        const int n = name.units;
        if (name.latin1) {
            const size_t h = hashOfLatin1(name.data, n, &ascii);
            if (ascii)
                return probeLatin1(name.data, n, h);
        } else {
            const size_t h = hashOfStored(name.data, n, &ascii);
            if (ascii)
                return probeStored(name.data, n, h);
        }
        const QString lname = ZRegistryStore::lowerName(name.name());
        return find(lname.utf16(), lname.size(), hashOf(lname.utf16(), lname.size()));
    }

    // Gives the names asked for more than once the answer of their first.
    template <typename Vector>
    void fillSame(Vector &out) const
    {
        for (size_t i = 0; i < m_same.size(); ++i) {
            if (m_same[i] >= 0)
                out[int(i)] = out[m_same[i]];
        }
    }

private:
    // Folding is the same as lowerName() for ASCII and changes nothing in
    // a lower-cased name.
    static ushort fold(ushort c) { return c >= 'A' && c <= 'Z' ? ushort(c + ('a' - 'A')) : c; }
    static bool isAscii(QStringView s)
    {
        for (const QChar ch : s) {
            if (ch.unicode() >= 0x80)
                return false;
        }
        return true;
    }
    // Of every unit: names of one key often share long beginnings and
    // endings (the files of one folder, their suffixes). Four units are
    // taken at a time, each with its 0x20 bit set (the letters of ASCII
    // names folded; equality is decided by find()). A stored name is
    // hashed from its big-endian units to the same number.
    static constexpr quint64 kHashStart = 1469598103934665603ull;
    static constexpr quint64 kHashStep = 1099511628211ull;
    static constexpr quint64 kFold4 = 0x0020002000200020ull;
    static quint64 word(const void *p)
    {
        quint64 w;
        std::memcpy(&w, p, 8);
        return w;
    }
    // Four big-endian units as four units in the order of the machine.
    static quint64 swapUnits(quint64 w)
    {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        return ((w & 0x00FF00FF00FF00FFull) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFull);
#else
        return w;
#endif
    }
    // Every unit of `w` reaches the low bits, which pick the slot.
    static quint64 mix(quint64 h, quint64 w)
    {
        h = (h ^ w) * kHashStep;
        return h ^ (h >> 32);
    }
    static size_t finish(quint64 h) { return size_t(h ^ (h >> 29)); }
    static size_t hashOf(const ushort *u, int n)
    {
        quint64 h = kHashStart;
        int i = 0;
        for (; i + 4 <= n; i += 4)
            h = mix(h, word(u + i) | kFold4);
        for (; i < n; ++i)
            h = mix(h, u[i] | 0x20u);
        return finish(h);
    }
    static size_t hashOfStored(const char *data, int n, bool *ascii)
    {
        quint64 h = kHashStart;
        quint64 high = 0;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const quint64 w = swapUnits(word(data + 2 * i));
            high |= w;
            h = mix(h, w | kFold4);
        }
        ushort tail = 0;
        for (; i < n; ++i) {
            const ushort u = qFromBigEndian<quint16>(data + 2 * i);
            tail |= u;
            h = mix(h, u | 0x20u);
        }
        *ascii = (high & 0xFF80FF80FF80FF80ull) == 0 && tail < 0x80;
        return finish(h);
    }
    // Four Latin-1 bytes as four units in the order of the machine.
    static quint64 widen(const char *p)
    {
        const uchar *b = reinterpret_cast<const uchar *>(p);
        const ushort units[4] = {b[0], b[1], b[2], b[3]};
        quint64 w;
        std::memcpy(&w, units, 8);
        return w;
    }
    static size_t hashOfLatin1(const char *data, int n, bool *ascii)
    {
        const uchar *b = reinterpret_cast<const uchar *>(data);
        quint64 h = kHashStart;
        uchar high = 0;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            high |= b[i] | b[i + 1] | b[i + 2] | b[i + 3];
            h = mix(h, widen(data + i) | kFold4);
        }
        for (; i < n; ++i) {
            high |= b[i];
            h = mix(h, b[i] | 0x20u);
        }
        *ascii = high < 0x80;
        return finish(h);
    }
    int find(const ushort *u, int n, size_t hash) const
    {
        return probe(n, hash, [u](int i) { return word(u + i); }, [u](int i) { return u[i]; });
    }
    // The place of the ASCII name of `n` big-endian units at `data`.
    int probeStored(const char *data, int n, size_t hash) const
    {
        const uchar *b = reinterpret_cast<const uchar *>(data);
        return probe(
            n, hash, [data](int i) { return swapUnits(word(data + 2 * i)); },
            [b](int i) { return ushort((b[2 * i] << 8) | b[2 * i + 1]); });
    }
    // The place of the ASCII name of `n` Latin-1 bytes at `data`.
    int probeLatin1(const char *data, int n, size_t hash) const
    {
        const uchar *b = reinterpret_cast<const uchar *>(data);
        return probe(
            n, hash, [data](int i) { return widen(data + i); }, [b](int i) { return ushort(b[i]); });
    }
    // The place of the name of `n` units with hash `hash`, given four units
    // from the i-th on by `units4(i)` and the i-th by `unit(i)`: the same
    // spelling is found four units at a time, another letter case unit by
    // unit.
    template <typename Units4, typename Unit>
    int probe(int n, size_t hash, Units4 units4, Unit unit) const
    {
        for (size_t at = hash & (m_slots.size() - 1); m_slots[at] >= 0; at = (at + 1) & (m_slots.size() - 1)) {
            const QStringView name = m_names.at(m_slots[at]);
            if (name.size() != n)
                continue;
            const ushort *v = reinterpret_cast<const ushort *>(name.utf16());
            int i = 0;
            while (i + 4 <= n && units4(i) == word(v + i))
                i += 4;
            while (i < n && fold(unit(i)) == fold(v[i]))
                ++i;
            if (i == n)
                return m_slots[at];
        }
        return -1;
    }

    QVector<QStringView> m_names;
    QStringList m_lowered; // the non-ASCII names asked for, lower-cased
    std::vector<int> m_slots;
    std::vector<int> m_same;
};

QVector<QStringView> viewsOf(const QStringList &names)
{
    QVector<QStringView> views;
    views.reserve(names.size());
    for (const QString &name : names)
        views.append(name);
    return views;
}

// Goes through the values of a values column: `want(name)` gives the place
// a value's name (a StoredText) is wanted at, or -1, and `take(at, reader)`
// reads each wanted value from the reader; the other values are passed
// over without being made.
template <typename Want, typename Take>
bool scanColumn(const char *data, int size, Want want, Take take)
{
    if (size <= 0)
        return true;
    BlobReader r(data, size);
    const quint32 count = r.u32();
    for (quint32 i = 0; i < count && r.ok(); ++i) {
        const StoredText name = r.storedName();
        if (!r.ok())
            return false;
        const int at = want(name);
        if (at < 0) {
            if (!readValue(r, nullptr))
                return false;
            continue;
        }
        if (!take(at, r))
            return false;
    }
    return r.ok();
}

// scanColumn() for the first value of each name of `asked`.
template <typename Take>
bool scanAsked(const QByteArray &blob, const AskedNames &asked, int names, Take take)
{
    std::vector<char> found(size_t(names), 0);
    return scanColumn(
        blob.constData(), blob.size(),
        [&](const StoredText &name) {
            const int at = asked.find(name);
            if (at < 0 || found[size_t(at)])
                return -1;
            found[size_t(at)] = 1;
            return at;
        },
        take);
}

// The values named `names` (matched ignoring case) straight from a values
// column, the first of each name as the cache keeps it; only those are
// made.
bool scanValues(const QByteArray &blob, const QStringList &names, QVector<std::optional<ZRegValue>> &out)
{
    if (blob.isEmpty() || names.isEmpty())
        return true;
    const AskedNames asked(viewsOf(names));
    const bool ok = scanAsked(blob, asked, names.size(), [&out](int at, BlobReader &r) {
        ZRegValue v;
        if (!readValue(r, &v))
            return false;
        out[at] = std::move(v);
        return true;
    });
    if (ok)
        asked.fillSame(out);
    return ok;
}

// The number a text value spells with 1 to 19 decimal digits and nothing
// else.
bool digitsOf(const StoredText &text, quint64 *number)
{
    const int n = text.units;
    if (n < 1 || n > 19)
        return false;
    quint64 out = 0;
    for (int i = 0; i < n; ++i) {
        const ushort c = text.textUnit(i);
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    *number = out;
    return true;
}

// The values named `names` as queryUnsignedAnyCase() gives them, straight
// from a values column.
bool scanUnsigned(const QByteArray &blob, const AskedNames &asked, int names, std::vector<ZRegUnsigned> &out)
{
    if (blob.isEmpty() || names == 0)
        return true;
    ZRegUnsigned *answers = out.data();
    const bool ok = scanAsked(blob, asked, names, [answers](int at, BlobReader &r) {
        // A text of digits is read as its number where it lies.
        BlobReader peek = r;
        if (qint32(peek.u32()) == qint32(ZRegType::String)) {
            const StoredText text = peek.storedText();
            if (peek.ok() && !text.null && digitsOf(text, &answers[at].number)) {
                r = peek;
                return true;
            }
        }
        ZRegValue v;
        if (!readValue(r, &v))
            return false;
        answers[at].other = std::move(v);
        return true;
    });
    if (ok)
        asked.fillSame(out);
    return ok;
}

// Calls `take(name, values, valuesSize)` for each sub-key of a packed
// list, in order; `take` returns false to stop with failure.
template <typename Take>
bool parsePackedKeys(const char *data, int size, Take take)
{
    BlobReader r(data, size);
    const quint32 count = r.u32();
    for (quint32 i = 0; i < count && r.ok(); ++i) {
        QString name = r.text();
        int length = 0;
        bool null = false;
        const char *values = r.bytes(&length, &null);
        if (!r.ok() || name.isEmpty() || !take(std::move(name), values, length))
            return false;
    }
    return r.ok();
}

// Parses a values column, giving each value a name shared with the one at
// its place in the sub-key before (`names`, `lnames`) where they are
// equal, as sibling keys mostly hold values of the same names.
template <typename Take>
bool parseSiblingValues(const char *data, int size, QVector<QString> &names, QVector<QString> &lnames, Take take)
{
    int at = 0;
    return parseValues(data, size, names, [&](QString name, ZRegValue value) {
        if (at < names.size() && name.constData() == names.at(at).constData()) {
            take(std::move(name), lnames.at(at), std::move(value));
        } else {
            QString lname = ZRegistryStore::lowerName(name);
            if (at < names.size()) {
                names[at] = name;
                lnames[at] = lname;
            } else {
                names.append(name);
                lnames.append(lname);
            }
            take(std::move(name), lname, std::move(value));
        }
        ++at;
    });
}

bool decodeValues(const QByteArray &blob, std::vector<CachedValue> *values)
{
    values->clear();
    return parseValues(blob.constData(), blob.size(), {}, [values](QString name, ZRegValue value) {
        CachedValue v;
        v.lname = ZRegistryStore::lowerName(name);
        v.name = std::move(name);
        v.value = std::move(value);
        values->push_back(std::move(v));
    });
}

// ---- carrying a damaged store over ----------------------------------------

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

// Makes the pending writes of the open transaction: the rows of the keys
// made in it, with their values, and the values of changed keys.
bool flushPending(Connection *c)
{
    if (c->pending.empty())
        return true;
    std::vector<KeyNode *> pending;
    pending.swap(c->pending);
    for (KeyNode *node : pending) {
        if (node->pendingInsert) {
            Statement ins(c, "INSERT INTO keys(id, parent_id, name, lname, vals) VALUES(?1, ?2, ?3, ?4, ?5)");
            ins.bind(1, node->id).bind(2, node->parentId).bind(3, node->name).bind(4, node->lname);
            ins.bindBlob(5, encodeValues(node->values));
            if (!ins.exec())
                return false;
        } else if (node->dirty) {
            Statement upd(c, "UPDATE keys SET vals = ?1 WHERE id = ?2");
            upd.bindBlob(1, encodeValues(node->values)).bind(2, node->id);
            if (!upd.exec())
                return false;
        }
        node->pendingInsert = false;
        node->dirty = false;
    }
    return true;
}

// Reads the packed list of `node` as stored and hands its bytes (valid
// during the call) to `use(data, size)`: SQLITE_ROW when it did, SQLITE_DONE
// when the key has no packed list, else the failed step's code.
template <typename Use>
int withPackedRow(Connection *c, const KeyNode *node, Use use)
{
    Statement st(c, "SELECT kids FROM lists WHERE id = ?1");
    st.bind(1, node->id);
    const int rc = st.step();
    if (rc == SQLITE_ROW) {
        int size = 0;
        const char *data = st.blobData(0, &size);
        use(data, size);
    }
    return rc;
}

// The packed list of `node`, parsed by parsePackedKeys(). `*none` is set
// when the key has none.
template <typename Take>
bool readPackedKeys(Connection *c, const KeyNode *node, bool *none, Take take)
{
    bool parsed = false;
    const int rc = withPackedRow(c, node, [&](const char *data, int size) { parsed = parsePackedKeys(data, size, take); });
    *none = rc == SQLITE_DONE;
    if (rc != SQLITE_ROW)
        return *none;
    if (!parsed)
        c->cacheBroken = true;
    return parsed;
}

// Fills the cache with the sub-keys of the packed list `node`, outside of
// write transactions: nodes without rows, complete (they have no sub-keys)
// and with their values. `*unpacked` is set when the row turns out to hold
// no packed list (its sub-keys are rows).
bool loadPackedChildren(Connection *c, KeyNode *node, bool *unpacked)
{
    ChildNodes children;
    QVector<QString> names;
    QVector<QString> lnames;
    const bool ok = readPackedKeys(c, node, unpacked, [&](QString name, const char *data, int size) {
        auto child = std::make_unique<KeyNode>();
        child->id = c->nextSyntheticId++;
        child->lname = ZRegistryStore::lowerName(name);
        child->name = std::move(name);
        child->complete = true;
        child->synthetic = true;
        std::vector<CachedValue> values;
        if (!parseSiblingValues(data, size, names, lnames, [&values](QString n, const QString &ln, ZRegValue v) {
                values.push_back({std::move(n), ln, std::move(v)});
            }))
            return false;
        ++c->cachedKeys;
        ++c->syntheticNodes;
        setLoadedValues(c, child.get(), std::move(values));
        const QString lname = child->lname;
        children[lname] = std::move(child);
        return true;
    });
    if (!ok)
        return false;
    if (*unpacked) {
        node->packed = false;
        return true;
    }
    takeChildren(c, node, std::move(children), false);
    return true;
}

// Gives the sub-keys of the packed list `node` rows of their own, with
// their values columns as they were, in list order; inside a write
// transaction. The content of the store stays as it was.
bool unpackChildren(Connection *c, KeyNode *node)
{
    if (!flushPending(c))
        return false;
    std::vector<std::pair<QString, QByteArray>> keys;
    bool none = false;
    if (!readPackedKeys(c, node, &none, [&keys](QString name, const char *data, int size) {
            keys.emplace_back(std::move(name), QByteArray(data, size));
            return true;
        }))
        return false;
    node->packed = false;
    if (none)
        return true;
    for (const auto &key : keys) {
        Statement ins(c, "INSERT INTO keys(parent_id, name, lname, vals) VALUES(?1, ?2, ?3, ?4)");
        ins.bind(1, node->id).bind(2, key.first).bind(3, ZRegistryStore::lowerName(key.first)).bindBlob(4, key.second);
        if (!ins.exec())
            return false;
    }
    // The rows took ids of their own: the next key made asks again.
    c->nextId = 0;
    Statement clear(c, "DELETE FROM lists WHERE id = ?1");
    clear.bind(1, node->id);
    return clear.exec();
}

// Forgets the sub-keys read from packed lists, keeping the rest of the
// cache.
void dropSyntheticChildren(Connection *c, KeyNode *node)
{
    for (auto it = node->children.begin(); it != node->children.end(); ++it) {
        if (!it->second)
            continue;
        if (it->second->synthetic) {
            c->cachedKeys -= int(node->children.size());
            node->children.clear();
            node->complete = false;
            return;
        }
        dropSyntheticChildren(c, it->second.get());
    }
}

void dropSyntheticNodes(Connection *c)
{
    dropSyntheticChildren(c, &c->keyRoot);
    c->forgetPaths();
    c->syntheticNodes = 0;
    c->nextSyntheticId = kFirstSyntheticId;
}

// Notes that the values of `node` changed in the open write transaction.
void markChanged(Connection *c, KeyNode *node)
{
    if (node->pendingInsert || node->dirty)
        return;
    node->dirty = true;
    c->pending.push_back(node);
}

// Reads all values of `node` into the cache.
bool loadValues(Connection *c, KeyNode *node)
{
    if (node->hasStoredValues) {
        std::vector<CachedValue> values;
        if (!decodeValues(node->storedValues, &values)) {
            c->cacheBroken = true;
            return false;
        }
        setLoadedValues(c, node, std::move(values));
        return true;
    }
    Statement st(c, "SELECT vals FROM keys WHERE id = ?1");
    st.bind(1, node->id);
    const int rc = st.step();
    std::vector<CachedValue> values;
    if (rc == SQLITE_ROW) {
        if (!decodeValues(st.blob(0), &values)) {
            c->cacheBroken = true;
            return false;
        }
    } else if (rc != SQLITE_DONE) {
        return false;
    }
    setLoadedValues(c, node, std::move(values));
    return true;
}

bool isPrefix(const QStringList &prefix, const QStringList &list)
{
    if (prefix.size() > list.size())
        return false;
    for (int i = 0; i < prefix.size(); ++i) {
        if (prefix.at(i) != list.at(i))
            return false;
    }
    return true;
}

} // namespace

struct ZRegAskedNames::Data
{
    explicit Data(const QVector<QStringView> &names)
        : names(names)
        , asked(names)
    {
    }
    QVector<QStringView> names;
    AskedNames asked;
};

ZRegAskedNames::ZRegAskedNames(const QVector<QStringView> &names)
    : d(std::make_unique<Data>(names))
{
}

ZRegAskedNames::~ZRegAskedNames() = default;
ZRegAskedNames::ZRegAskedNames(ZRegAskedNames &&) noexcept = default;
ZRegAskedNames &ZRegAskedNames::operator=(ZRegAskedNames &&) noexcept = default;

const QVector<QStringView> &ZRegAskedNames::names() const
{
    return d->names;
}

int ZRegValue::byteSize() const
{
    switch (type) {
    case ZRegType::Dword:
        return 4;
    case ZRegType::Qword:
        return 8;
    case ZRegType::Binary:
        return data.toByteArray().size();
    case ZRegType::MultiString: {
        int size = 2; // the closing terminator
        for (const QString &s : data.toStringList())
            size += (s.size() + 1) * 2;
        return size;
    }
    case ZRegType::String:
        break;
    }
    return (data.toString().size() + 1) * 2;
}

QString ZRegistryStore::lowerName(const QString &name)
{
    // Most names are ASCII, lower-cased here without the Unicode tables.
    const QChar *p = name.constData();
    const int n = name.size();
    int first = -1;
    for (int i = 0; i < n; ++i) {
        const ushort c = p[i].unicode();
        if (c >= 0x80)
            return name.toLower();
        if (first < 0 && c >= 'A' && c <= 'Z')
            first = i;
    }
    if (first < 0)
        return name;
    QString out = name;
    QChar *q = out.data();
    for (int i = first; i < n; ++i) {
        const ushort c = q[i].unicode();
        if (c >= 'A' && c <= 'Z')
            q[i] = QChar(ushort(c + ('a' - 'A')));
    }
    return out;
}

ZRegistryStore &ZRegistryStore::instance()
{
    static ZRegistryStore store;
    return store;
}

QString ZRegistryStore::databasePath()
{
    const QString overridden = qEnvironmentVariable("ZRF_REGISTRY_DB");
    if (!overridden.isEmpty())
        return overridden;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return QString();
    return config + QStringLiteral("/zrecentfile/registry.db");
}

qint64 ZRegistryStore::currentProcessId()
{
    return static_cast<qint64>(::getpid());
}

quint64 ZRegistryStore::storeReplacedCount()
{
    return g_storeReplaced.load();
}

bool ZRegistryStore::truncateLog()
{
    Connection *c = connection();
    if (!c || c->depth > 0 || c->unwritable)
        return false;
    int rc = SQLITE_OK;
    return execWhileBusy(c->db, "PRAGMA wal_checkpoint(TRUNCATE)", &rc);
}

quint64 ZRegistryStore::statementsRun()
{
    return g_statementsRun.load();
}

int ZRegistryStore::openConnectionCount()
{
    return g_openConnections.load();
}

qint64 ZRegistryStore::committedTransactionCount()
{
    return g_committedTransactions.load();
}

void ZRegistryStore::closeThreadConnection()
{
    t_connection.reset();
    t_openFailure.reset();
}

ZRegistryStore::Availability ZRegistryStore::availability()
{
    Availability a;
    Connection *c = connection(true);
    if (!c) {
        a.problem = t_openFailure ? t_openFailure->problem
                                  : QStringLiteral("the registry store %1 cannot be opened now").arg(databasePath());
        return a;
    }
    a.readable = true;
    a.writable = !c->unwritable;
    a.problem = c->problem;
    return a;
}

QString ZRegistryStore::currentProblem()
{
    QMutexLocker lock(&g_problemMutex);
    return g_problem;
}

bool ZRegistryStore::createKey(const QString &path)
{
    Transaction tx;
    Connection *c = startWrite(tx);
    if (!c)
        return false;
    bool created = false;
    if (!lookupKey(c, path, true, &created))
        return false;
    if (created && !bumpStamp(c))
        return false;
    return tx.commit();
}

bool ZRegistryStore::keyExists(const QString &path)
{
    Connection *c = connection();
    if (!c)
        return false;
    ReadScope scope(c);
    return findKey(c, path) != kNoKey;
}

bool ZRegistryStore::deleteTree(const QString &path)
{
    const QStringList parts = splitPath(path);
    if (parts.isEmpty())
        return false; // the root itself cannot go
    Transaction tx;
    Connection *c = startWrite(tx);
    if (!c)
        return false;
    KeyNode *parent = nullptr;
    QString lname;
    const KeyNode *node = walkKey(c, parts, false, nullptr, &parent, &lname);
    if (!node)
        return notFound(c, tx);
    const qint64 id = node->id;
    // Everything below the key, its packed list and its row; its values go
    // with the row (and secure_delete overwrites them there), so they are
    // not emptied first.
    if (!flushPending(c) || !deleteSubKeys(c, id))
        return false;
    Statement list(c, "DELETE FROM lists WHERE id = ?1");
    list.bind(1, id);
    if (!list.exec())
        return false;
    Statement del(c, "DELETE FROM keys WHERE id = ?1");
    del.bind(1, id);
    if (!del.exec() || !bumpStamp(c))
        return false;
    // The key and everything cached below it are gone.
    c->forgetPathsTo(node, true);
    parent->children[lname].reset();
    return tx.commit();
}

bool ZRegistryStore::renameKey(const QString &path, const QString &newName)
{
    const QStringList parts = splitPath(path);
    if (parts.isEmpty() || newName.isEmpty() || newName.contains(QLatin1Char('\\'))
        || newName.contains(QLatin1Char('/')))
        return false;
    Transaction tx;
    Connection *c = startWrite(tx);
    if (!c)
        return false;
    KeyNode *parent = nullptr;
    QString lname;
    KeyNode *node = walkKey(c, parts, false, nullptr, &parent, &lname);
    const QString newLname = ZRegistryStore::lowerName(newName);
    if (!node || !parent || (!parent->complete && !loadChildren(c, parent)))
        return notFound(c, tx);
    const auto taken = parent->children.find(newLname);
    if (newLname != lname && taken != parent->children.end() && taken->second) {
        tx.commit();
        return false; // a sibling of that name exists
    }
    if (!flushPending(c))
        return false;
    Statement upd(c, "UPDATE keys SET name = ?1, lname = ?2 WHERE id = ?3");
    upd.bind(1, newName).bind(2, newLname).bind(3, node->id);
    if (!upd.exec() || !bumpStamp(c))
        return false;
    // The node moves to its new name, with everything cached below it.
    std::unique_ptr<KeyNode> moved = std::move(parent->children[lname]);
    parent->children.erase(lname);
    moved->name = newName;
    moved->lname = newLname;
    // Paths spelt with the old name lead nowhere now.
    c->forgetPathsTo(moved.get(), true);
    parent->children[newLname] = std::move(moved);
    return tx.commit();
}

bool ZRegistryStore::copyTree(const QString &src, const QString &dst)
{
    const QStringList srcParts = splitPath(src);
    const QStringList dstParts = splitPath(dst);
    const QStringList srcLower = lowered(srcParts);
    const QStringList dstLower = lowered(dstParts);
    // Copying a key into itself would never end, and replacing a key that
    // holds the source would destroy the source first.
    if (isPrefix(srcLower, dstLower) || isPrefix(dstLower, srcLower))
        return false;

    Transaction tx;
    Connection *c = startWrite(tx);
    if (!c)
        return false;
    const KeyNode *fromNode = lookupKey(c, src, false);
    if (!fromNode)
        return notFound(c, tx);
    const qint64 from = fromNode->id;
    const bool packed = fromNode->packed;
    KeyNode *to = lookupKey(c, dst, true);
    if (!to || !clearKey(c, to->id))
        return false;
    // The old sub-keys and values are gone; the copied ones are not cached.
    to->children.clear();
    to->complete = false;
    to->packed = packed;
    to->forgetValues();
    c->forgetPaths();
    if (!copyChildren(c, from, to->id) || !bumpStamp(c))
        return false;
    return tx.commit();
}

bool ZRegistryStore::setValue(const QString &path, const QString &name, const ZRegValue &value)
{
    Transaction tx;
    Connection *c = startWrite(tx);
    if (!c)
        return false;
    KeyNode *node = lookupKey(c, path, true);
    if (!node || (!node->valuesLoaded && !loadValues(c, node)))
        return false;
    qint64 number = 0;
    bool isNumber = false;
    const QByteArray bytes = encodeValue(value, &number, &isNumber);
    // The cache takes the value as it would be read back; an existing one
    // keeps its spelling and its place in the enumeration. The key's row is
    // written when the transaction ends.
    ZRegValue stored = decodeStored(static_cast<int>(value.type), number, bytes.isEmpty() ? QByteArray() : bytes);
    const QString lname = ZRegistryStore::lowerName(name);
    const auto it = node->valueIndex.find(lname);
    if (it != node->valueIndex.end()) {
        node->values[it->second].value = std::move(stored);
    } else {
        node->valueIndex.emplace(lname, node->values.size());
        node->values.push_back({name, lname, std::move(stored)});
        ++c->cachedKeys;
    }
    markChanged(c, node);
    if (!bumpStamp(c))
        return false;
    return tx.commit();
}

std::optional<ZRegValue> ZRegistryStore::queryValue(const QString &path, const QString &name)
{
    Connection *c = connection();
    if (!c)
        return std::nullopt;
    ReadScope scope(c);
    KeyNode *node = lookupKey(c, path, false);
    if (!node || (!node->valuesLoaded && !loadValues(c, node)))
        return std::nullopt;
    const auto it = node->valueIndex.find(ZRegistryStore::lowerName(name));
    if (it == node->valueIndex.end())
        return std::nullopt;
    return node->values[it->second].value;
}

bool ZRegistryStore::deleteValue(const QString &path, const QString &name)
{
    Transaction tx;
    Connection *c = startWrite(tx);
    if (!c)
        return false;
    KeyNode *node = lookupKey(c, path, false);
    if (!node || (!node->valuesLoaded && !loadValues(c, node)))
        return notFound(c, tx);
    const QString lname = ZRegistryStore::lowerName(name);
    if (node->valueIndex.find(lname) == node->valueIndex.end()) {
        tx.commit();
        return false;
    }
    node->valueDeleted(lname);
    if (!node->valuesLoaded) {
        // The cache had to go: the key's values are read again and the
        // value removed from them.
        if (!loadValues(c, node))
            return false;
        if (node->valueIndex.find(lname) == node->valueIndex.end())
            return false;
        node->valueDeleted(lname);
    }
    markChanged(c, node);
    if (!bumpStamp(c))
        return false;
    return tx.commit();
}

QStringList ZRegistryStore::subKeys(const QString &path)
{
    QStringList out;
    Connection *c = connection();
    if (!c)
        return out;
    ReadScope scope(c);
    KeyNode *node = lookupKey(c, path, false);
    if (!node)
        return out;
    // A packed list is read whole (the entries are asked for next).
    if (node->packed && !node->complete && !loadChildren(c, node))
        return out;
    if (node->complete) {
        // Every sub-key is known: in creation order, which is id order.
        std::vector<const KeyNode *> known;
        for (const auto &entry : node->children) {
            if (entry.second)
                known.push_back(entry.second.get());
        }
        std::sort(known.begin(), known.end(), [](const KeyNode *a, const KeyNode *b) { return a->id < b->id; });
        for (const KeyNode *k : known)
            out << k->name;
        return out;
    }
    if (!flushPending(c))
        return out;
    // The listing is the whole set of sub-keys: the cache takes it over,
    // keeping what it knew below the ones it had already.
    std::unordered_map<QString, std::unique_ptr<KeyNode>, QStringHasher> children;
    bool freed = false;
    Statement st(c, "SELECT k.id, k.name, k.lname, l.id IS NOT NULL FROM keys k LEFT JOIN lists l ON l.id = k.id"
                    " WHERE k.parent_id = ?1 ORDER BY k.id");
    st.bind(1, node->id);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const qint64 id = st.int64(0);
        out << st.text(1);
        const QString lname = st.text(2);
        std::unique_ptr<KeyNode> &known = node->children[lname];
        if (!known || known->id != id) {
            freed = freed || known;
            known = std::make_unique<KeyNode>();
            known->id = id;
            known->name = out.last();
            known->lname = lname;
            known->packed = st.int64(3) != 0;
            ++c->cachedKeys;
        }
        children[lname] = std::move(known);
    }
    if (rc == SQLITE_DONE) {
        // Nodes the listing does not hold go.
        for (const auto &entry : node->children)
            freed = freed || entry.second;
        node->children = std::move(children);
        node->complete = true;
    } else {
        for (auto &entry : children)
            node->children[entry.first] = std::move(entry.second);
    }
    // Paths may lead to freed nodes.
    if (freed)
        c->forgetPaths();
    return out;
}

namespace {

// Returns `use(connection, node)` for the key at `path` inside one read
// scope; false (without a call) when the key is missing.
template <typename Use>
bool withKey(const QString &path, Use use)
{
    Connection *c = connection();
    if (!c)
        return false;
    ReadScope scope(c);
    KeyNode *node = lookupKey(c, path, false);
    return node && use(c, *node);
}

// Calls `use(node)` with the key at `path`, its values loaded, inside one
// read scope; false (without a call) when the key is missing.
template <typename Use>
bool withValues(const QString &path, Use use)
{
    return withKey(path, [&use](Connection *c, KeyNode &node) {
        if (!node.valuesLoaded && !loadValues(c, &node))
            return false;
        use(node);
        return true;
    });
}

} // namespace

QStringList ZRegistryStore::valueNames(const QString &path)
{
    QStringList out;
    withValues(path, [&out](const KeyNode &node) {
        out.reserve(int(node.valueIndex.size()));
        for (const CachedValue &v : node.values) {
            if (!v.deleted)
                out << v.name;
        }
    });
    return out;
}

QVector<std::optional<ZRegValue>> ZRegistryStore::queryValues(const QString &path, const QStringList &lowerNames)
{
    return queryNamedValues(path, lowerNames, true);
}

QVector<std::optional<ZRegValue>> ZRegistryStore::queryValuesAnyCase(const QString &path, const QStringList &names)
{
    return queryNamedValues(path, names, false);
}

QVector<std::optional<ZRegValue>> ZRegistryStore::queryNamedValues(const QString &path, const QStringList &names,
                                                                   bool lowered)
{
    QVector<std::optional<ZRegValue>> out(names.size());
    withKey(path, [&](Connection *c, KeyNode &node) {
        // A key read with its siblings and not loaded since answers from
        // its values column: none of the values not asked for is made.
        if (!node.valuesLoaded && node.hasStoredValues) {
            if (!scanValues(node.storedValues, names, out)) {
                c->cacheBroken = true;
                out = QVector<std::optional<ZRegValue>>(names.size());
            }
            return true;
        }
        if (!node.valuesLoaded && !loadValues(c, &node))
            return false;
        for (int i = 0; i < names.size(); ++i) {
            const auto it = node.valueIndex.find(lowered ? names.at(i) : ZRegistryStore::lowerName(names.at(i)));
            if (it != node.valueIndex.end())
                out[i] = node.values[it->second].value;
        }
        return true;
    });
    return out;
}

std::vector<ZRegUnsigned> ZRegistryStore::queryUnsignedAnyCase(const QString &path, const QVector<QStringView> &names)
{
    return queryUnsignedAnyCase(path, ZRegAskedNames(names));
}

std::vector<ZRegUnsigned> ZRegistryStore::queryUnsignedAnyCase(const QString &path, const ZRegAskedNames &asked)
{
    const QVector<QStringView> &names = asked.d->names;
    std::vector<ZRegUnsigned> out(size_t(names.size()));
    withKey(path, [&](Connection *c, KeyNode &node) {
        if (!node.valuesLoaded && node.hasStoredValues) {
            if (!scanUnsigned(node.storedValues, asked.d->asked, names.size(), out)) {
                c->cacheBroken = true;
                out.assign(size_t(names.size()), ZRegUnsigned());
            }
            return true;
        }
        if (!node.valuesLoaded && !loadValues(c, &node))
            return false;
        for (int i = 0; i < names.size(); ++i) {
            const auto it = node.valueIndex.find(ZRegistryStore::lowerName(names.at(i).toString()));
            if (it == node.valueIndex.end())
                continue;
            const ZRegValue &v = node.values[it->second].value;
            const QString *text = v.type == ZRegType::String && v.data.userType() == QMetaType::QString
                                      ? static_cast<const QString *>(v.data.constData())
                                      : nullptr;
            if (!text || !digitsOf(StoredText::of(*text), &out[size_t(i)].number))
                out[size_t(i)].other = v;
        }
        return true;
    });
    return out;
}

QVector<ZRegKeyValues> ZRegistryStore::subKeysWithValues(const QString &path)
{
    QVector<ZRegKeyValues> out;
    const bool ok = visitSubKeysWithValues(
        path,
        [&out](QString name, int values) {
            ZRegKeyValues key;
            key.name = std::move(name);
            key.values.reserve(values);
            out.append(std::move(key));
        },
        [&out](QString name, ZRegValue value) { out.last().values.append({std::move(name), std::move(value)}); });
    return ok ? out : QVector<ZRegKeyValues>();
}

namespace {

// The number of values of a values column, to reserve for.
int valueCountOf(const char *data, int size)
{
    return size >= 4 ? int(qMin<quint32>(qFromBigEndian<quint32>(data), quint32(size / 8))) : 0;
}

// Calls `take(name, data, size)` with the values column of each sub-key of
// `node`, in creation order, whether the sub-keys are packed in a list or
// rows of their own; `take` returns false to stop with failure. The rows
// are read as stored, so what the open transaction changed is written
// first. The cache is left as it is.
template <typename Take>
bool forEachSubKeyColumn(Connection *c, KeyNode *node, Take take)
{
    if (!flushPending(c))
        return false;
    if (node->packed) {
        // The list as stored: its entries are rows of their own as soon as
        // a write reaches one of them.
        bool none = false;
        if (!readPackedKeys(c, node, &none, take))
            return false;
        if (!none)
            return true;
        node->packed = false;
    }
    // Rows come in the order of the names' index; creation order (id
    // order) is restored here, which is cheaper than having SQLite sort
    // the rows with their values.
    Statement st(c, "SELECT id, name, vals FROM keys WHERE parent_id = ?1 AND id <> ?1");
    st.bind(1, node->id);
    std::vector<std::tuple<qint64, QString, QByteArray>> rows;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        rows.emplace_back(st.int64(0), st.text(1), st.blob(2));
    if (rc != SQLITE_DONE)
        return false;
    std::sort(rows.begin(), rows.end(),
              [](const auto &a, const auto &b) { return std::get<0>(a) < std::get<0>(b); });
    for (auto &row : rows) {
        const QByteArray &blob = std::get<2>(row);
        if (!take(std::move(std::get<1>(row)), blob.constData(), blob.size())) {
            c->cacheBroken = true;
            return false;
        }
    }
    return true;
}

// A few value names asked for in every sub-key of a list, matched as
// valueOf() of the settings callers matches them: a name spelt exactly as
// asked first, else the first one equal ignoring case.
class FewNames
{
public:
    explicit FewNames(const QStringList &names)
        : m_names(names)
    {
        for (const QString &name : names)
            m_lnames.append(ZRegistryStore::lowerName(name));
    }
    int size() const { return m_names.size(); }

    // For the stored name `stored`: the place of the name asked for that
    // it matches, with `*exact` set when it is spelt the same; -1 for none
    // (and for a null name).
    int match(const StoredText &stored, bool *exact) const
    {
        *exact = false;
        if (stored.null)
            return -1;
        const int n = stored.units;
        int folded = -1;
        for (int k = 0; k < m_names.size(); ++k) {
            const QString &name = m_names.at(k);
            if (name.size() != n)
                continue;
            const ushort *u = name.utf16();
            int i = 0;
            while (i < n && stored.nameUnit(i) == u[i])
                ++i;
            if (i == n) {
                *exact = true;
                return k;
            }
            if (folded < 0 && sameIgnoringCase(stored, k))
                folded = k;
        }
        return folded;
    }

private:
    bool sameIgnoringCase(const StoredText &stored, int k) const
    {
        const QString &lname = m_lnames.at(k);
        const int n = stored.units;
        bool ascii = true;
        for (int i = 0; i < n && ascii; ++i)
            ascii = stored.nameUnit(i) < 0x80;
        if (!ascii)
            return ZRegistryStore::lowerName(stored.name()) == lname;
        if (lname.size() != n)
            return false;
        const ushort *u = lname.utf16();
        for (int i = 0; i < n; ++i) {
            ushort c = stored.nameUnit(i);
            if (c >= 'A' && c <= 'Z')
                c = ushort(c + ('a' - 'A'));
            if (c != u[i])
                return false;
        }
        return true;
    }

    QStringList m_names;
    QStringList m_lnames;
};

// The values of a values column that `names` asks for, into `out` (one
// place per name); the others are passed over without being made.
bool scanFewValues(const char *data, int size, const FewNames &names, QVector<std::optional<ZRegValue>> &out,
                   std::vector<char> &exact)
{
    out.fill(std::nullopt, names.size());
    exact.assign(size_t(names.size()), 0);
    bool isExact = false;
    return scanColumn(
        data, size,
        [&](const StoredText &name) {
            const int at = names.match(name, &isExact);
            // An exact spelling wins over a name equal ignoring case; the
            // first of each kind counts.
            return at >= 0 && !exact[size_t(at)] && (isExact || !out.at(at)) ? at : -1;
        },
        [&](int at, BlobReader &r) {
            ZRegValue v;
            if (!readValue(r, &v))
                return false;
            out[at] = std::move(v);
            exact[size_t(at)] = isExact;
            return true;
        });
}

} // namespace

bool ZRegistryStore::visitSubKeysWithValues(const QString &path, const std::function<void(QString, int)> &key,
                                            const std::function<void(QString, ZRegValue)> &value)
{
    // Sibling keys mostly hold values of the same names: a name equal to
    // one of the key before shares its text.
    QVector<QString> names;
    return withKey(path, [&](Connection *c, KeyNode &node) {
        return forEachSubKeyColumn(c, &node, [&](QString name, const char *data, int size) {
            key(std::move(name), valueCountOf(data, size));
            int at = 0;
            return parseValues(data, size, names, [&](QString valueName, ZRegValue v) {
                if (at < names.size())
                    names[at] = valueName;
                else
                    names.append(valueName);
                ++at;
                value(std::move(valueName), std::move(v));
            });
        });
    });
}

namespace {

// The values named by `asked` of each sub-key as visitSubKeysNamedValues()
// hands them on, for the columns of a sub-key list.
template <typename Key>
auto namedValuesOfEach(const FewNames &asked, QVector<std::optional<ZRegValue>> &found, std::vector<char> &exact,
                       const Key &key)
{
    return [&](QString name, const char *data, int size) {
        if (!scanFewValues(data, size, asked, found, exact))
            return false;
        key(std::move(name), found);
        return true;
    };
}

} // namespace

bool ZRegistryStore::visitSubKeysNamedValues(const QString &path, const QStringList &names,
                                             const std::function<void(QString, QVector<std::optional<ZRegValue>> &)> &key)
{
    const FewNames asked(names);
    QVector<std::optional<ZRegValue>> found(names.size());
    std::vector<char> exact;
    return withKey(path, [&](Connection *c, KeyNode &node) {
        return forEachSubKeyColumn(c, &node, namedValuesOfEach(asked, found, exact, key));
    });
}

QByteArray ZRegistryStore::packedSubKeys(const QString &path)
{
    QByteArray packed;
    withKey(path, [&](Connection *c, KeyNode &node) {
        // As forEachSubKeyColumn() reads the list: as stored, with what the
        // open transaction changed written first.
        if (!flushPending(c) || !node.packed)
            return false;
        const int rc = withPackedRow(c, &node, [&](const char *data, int size) { packed = QByteArray(data, size); });
        if (rc == SQLITE_DONE)
            node.packed = false;
        return rc == SQLITE_ROW;
    });
    return packed;
}

int ZRegistryStore::packedSubKeyCount(const QByteArray &packed)
{
    BlobReader r(packed.constData(), packed.size());
    const quint32 count = r.u32();
    // Each sub-key takes at least a name and a values column of its own.
    return r.ok() ? int(std::min<quint64>(count, quint64(packed.size()) / 8)) : 0;
}

bool ZRegistryStore::visitPackedNamedValues(const QByteArray &packed, const QStringList &names,
                                            const std::function<void(QString, QVector<std::optional<ZRegValue>> &)> &key)
{
    const FewNames asked(names);
    QVector<std::optional<ZRegValue>> found(names.size());
    std::vector<char> exact;
    return parsePackedKeys(packed.constData(), packed.size(), namedValuesOfEach(asked, found, exact, key));
}

namespace {

// Replaces every sub-key of the key at `path` (made when missing) by the
// list `packed` (in one row; a null array for an empty list) or, where it
// cannot be packed, by `keys` as rows of their own. Either way the list
// stored before goes, in whichever of the two forms it was.
bool replaceChildren(const QString &path, const QVector<ZRegKeyValues> &keys, const QByteArray &packed)
{
    ZRegistryStore::Transaction tx;
    Connection *c = startWrite(tx);
    if (!c)
        return false;
    bool created = false;
    KeyNode *node = lookupKey(c, path, true, &created);
    if (!node)
        return false;
    const bool asRows = node == &c->keyRoot || (packed.isEmpty() && !keys.isEmpty());
    // A key made by this call has no sub-keys to delete, and for a packed
    // list its row is written with the other pending writes (rows of
    // sub-keys take ids after those written).
    if ((!created || asRows) && !flushPending(c))
        return false;
    if (!created && !deleteSubKeys(c, node->id))
        return false;
    // The sub-keys cached below the key are gone; the new ones are read
    // when they are asked for.
    c->forgetPathsTo(node, false);
    node->children.clear();
    node->complete = false;
    if (node != &c->keyRoot) {
        // The list goes into one row, packed.
        Statement upd(c, asRows || packed.isEmpty() ? "DELETE FROM lists WHERE id = ?1"
                                                    : "INSERT OR REPLACE INTO lists(id, kids) VALUES(?1, ?2)");
        upd.bind(1, node->id);
        if (!asRows && !packed.isEmpty())
            upd.bindBlobInPlace(2, packed);
        if (!upd.exec())
            return false;
        node->packed = !asRows && !packed.isEmpty();
    }
    if (asRows) {
        // The rows take ids of their own: the next key made asks again.
        c->nextId = 0;
        for (const ZRegKeyValues &key : keys) {
            Statement ins(c, "INSERT INTO keys(parent_id, name, lname, vals) VALUES(?1, ?2, ?3, ?4)");
            const QByteArray blob = encodeNamedValues(key.values);
            ins.bind(1, node->id).bind(2, key.name).bind(3, ZRegistryStore::lowerName(key.name)).bindBlob(4, blob);
            if (!ins.exec())
                return false;
        }
    }
    if (!bumpStamp(c))
        return false;
    return tx.commit();
}

} // namespace

bool ZRegistryStore::replaceSubKeys(const QString &path, const QVector<ZRegKeyValues> &keys)
{
    return replaceChildren(path, keys, encodePackedKeys(keys));
}

bool ZRegistryStore::replacePackedSubKeys(const QString &path, const QByteArray &packed)
{
    if (packed.isEmpty())
        return false;
    QVector<ZRegKeyValues> keys;
    if (splitPath(path).isEmpty()) {
        // The root keeps no packed list: its sub-keys become rows.
        std::vector<CachedValue> values;
        const bool ok = parsePackedKeys(packed.constData(), packed.size(), [&](QString name, const char *data, int size) {
            ZRegKeyValues key;
            key.name = std::move(name);
            if (!decodeValues(QByteArray::fromRawData(data, size), &values))
                return false;
            for (CachedValue &v : values)
                key.values.append({std::move(v.name), std::move(v.value)});
            keys.append(std::move(key));
            return true;
        });
        if (!ok)
            return false;
    }
    return replaceChildren(path, keys, packed);
}

bool ZRegistryStore::subKeysPackedAs(const QString &path, const QByteArray &packed)
{
    return !packed.isEmpty() && comparePackedSubKeys(path, packed, QString()).same;
}

namespace {

// Whether every sub-key of the packed list `data` has a value named `name`
// (ignoring case) and every such value is a non-empty text; the values are
// read as they lie, without making a name or a value.
bool everyKeyHasText(const char *data, int size, const QString &name)
{
    const FewNames asked({name});
    return parsePackedKeys(data, size, [&asked](QString, const char *values, int length) {
        bool found = false;
        bool texts = true;
        const bool read = scanColumn(
            values, length,
            [&asked](const StoredText &valueName) {
                bool exact = false;
                return asked.match(valueName, &exact);
            },
            [&](int, BlobReader &r) {
                // The value is looked at where it lies and passed over.
                BlobReader peek = r;
                texts = texts && peek.u32() == quint32(ZRegType::String) && peek.storedText().units >= 1;
                found = true;
                return readValue(r, nullptr);
            });
        return read && found && texts;
    });
}

} // namespace

ZRegistryStore::PackedComparison ZRegistryStore::comparePackedSubKeys(const QString &path, const QByteArray &packed,
                                                                      const QString &textName)
{
    PackedComparison out;
    withKey(path, [&](Connection *c, KeyNode &node) {
        if (!node.packed)
            return true;
        withPackedRow(c, &node, [&](const char *data, int size) {
            out.same = !packed.isEmpty() && size == packed.size()
                       && std::memcmp(data, packed.constData(), size_t(size)) == 0;
            if (!out.same && !textName.isEmpty())
                out.everyKeyHasText = everyKeyHasText(data, size, textName);
        });
        return true;
    });
    return out;
}

ZRegistryStore::ChangeStamp ZRegistryStore::changeStamp()
{
    ChangeStamp stamp;
    Connection *c = connection();
    if (!c)
        return stamp;
    Statement st(c, "SELECT pid, serial FROM meta WHERE id = 1");
    if (st.step() == SQLITE_ROW) {
        stamp.pid = st.int64(0);
        stamp.serial = st.int64(1);
    }
    // Inside a transaction of this connection its own writes count already.
    if (c->pendingWrites > 0) {
        stamp.pid = currentProcessId();
        stamp.serial += c->pendingWrites;
    }
    return stamp;
}

ZRegistryStore::Transaction::Transaction(Mode mode)
{
    Connection *c = connection(mode == Write);
    if (!c)
        return;
    // A store this process can only read takes no write; why was logged
    // when it was opened.
    if (c->depth == 0 && mode == Write && c->unwritable)
        return;
    if (c->depth == 0) {
        if (mode == Read) {
            startCall(c);
            if (!execCached(c, "BEGIN"))
                return;
        } else if (!beginImmediate(c)) {
            return;
        }
        m_outer = true;
        c->doomed = false;
        c->lostPending = false;
        c->pending.clear();
        c->nextId = 0;
        c->readOnly = mode == Read;
        c->pendingWrites = 0;
        // Inside the transaction: the cache is checked against the state
        // it sees (for a write, nobody else commits until it ends).
        checkDataVersion(c);
        // Keys without rows of their own cannot take writes: the lists
        // they were read from are read again when the write needs them.
        if (mode == Write && c->syntheticNodes > 0)
            dropSyntheticNodes(c);
    } else if (c->readOnly && mode == Write) {
        // A write inside a read transaction would have to take the write
        // lock on an old snapshot: it does not start.
        return;
    } else if (sqlite3_get_autocommit(c->db)) {
        // SQLite ended the outer transaction after an error: what would be
        // written now would not be part of it, but stay on its own.
        c->doomed = true;
        return;
    }
    ++c->depth;
    m_ok = true;
    m_connection = c;
}

bool ZRegistryStore::inWriteTransaction()
{
    const Connection *c = t_connection.get();
    return c && c->depth > 0 && !c->readOnly;
}

ZRegistryStore::Transaction::~Transaction()
{
    if (!m_ok || m_done)
        return;
    // Nothing to end when the connection was closed meanwhile (closing
    // rolled the transaction back).
    Connection *c = t_connection.get();
    if (!c || c != m_connection)
        return;
    --c->depth;
    if (m_outer) {
        c->readOnly = false;
        execSql(c->db, "ROLLBACK");
        // Keys made or removed in it are back as they were.
        c->dropKeyCache();
        c->pendingWrites = 0;
    } else {
        c->doomed = true;
    }
}

bool ZRegistryStore::Transaction::isActive() const
{
    return m_ok && !m_done;
}

bool ZRegistryStore::Transaction::commit()
{
    if (!m_ok || m_done)
        return false;
    m_done = true;
    Connection *c = t_connection.get();
    if (!c || c != m_connection)
        return false;
    --c->depth;
    if (!m_outer)
        return !c->doomed;
    if (c->readOnly) {
        c->readOnly = false;
        if (execCached(c, "COMMIT"))
            return true;
        execSql(c->db, "ROLLBACK");
        c->dropKeyCache();
        return false;
    }
    const bool ok = !c->doomed && !c->lostPending && flushPending(c) && writeStamp(c) && execCached(c, "COMMIT");
    c->pendingWrites = 0;
    if (ok) {
        ++g_committedTransactions;
        return true;
    }
    execSql(c->db, "ROLLBACK");
    c->dropKeyCache();
    return false;
}

} // namespace zreg
