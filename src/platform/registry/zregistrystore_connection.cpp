// The calling thread's connection to the store file: finding or making
// the file, opening it with its pragmas, reading its stored-form version
// and raising it (converting the forms of older builds), probing it for
// damage, and opening it again when it was replaced or can be written
// again; with the problem notes and counters the whole process shares.

#include "zregistrystore_p.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include "zvolite/zxloggerlite.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRegistry, "zrf.registry")

namespace zreg {
namespace detail {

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

std::atomic<qint64> g_committedTransactions{0};
// Statements run by this process, for measurements.
std::atomic<quint64> g_statementsRun{0};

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

namespace {

// Connections open in this process.
std::atomic<int> g_openConnections{0};
// How often this process found the store replaced by a fresh one (after
// damage was found, here or in another process).
std::atomic<quint64> g_storeReplaced{0};

bool isBusy(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

} // namespace

Connection::~Connection()
{
    for (auto &entry : statements)
        sqlite3_finalize(entry.second.stmt);
    if (db) {
        sqlite3_close_v2(db);
        --g_openConnections;
    }
}

namespace {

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

// Why the store cannot be used as it should, as this process last logged
// it: each problem is logged once, and once more when it is gone.
QMutex g_problemMutex;
QString g_problem;

void noteUsable(const QString &path)
{
    QMutexLocker lock(&g_problemMutex);
    if (g_problem.isEmpty())
        return;
    g_problem.clear();
    zvolite::ZxLoggerLite::info(QStringLiteral("zrf.registry"),
                                QStringLiteral("the registry store %1 can be read and written again").arg(path));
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

thread_local std::unique_ptr<Connection> t_connection;

} // namespace

bool statFile(const QString &path, dev_t *device, ino_t *inode)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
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

void noteProblem(const QString &text)
{
    QMutexLocker lock(&g_problemMutex);
    if (text.isEmpty() || text == g_problem)
        return;
    g_problem = text;
    zvolite::ZxLoggerLite::error(QStringLiteral("zrf.registry"), text);
}

StoreFileLock::~StoreFileLock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
}

void StoreFileLock::lock(const QString &path)
{
    if (m_fd >= 0)
        return;
    m_fd = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                  0600);
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_EX);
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

// The calling thread's connection. Between transactions a connection that
// met a damaged file moves it aside and opens the fresh store, and one whose
// file was replaced (by another thread or process) opens the new file.
// Without a connection, or with one that can only read, a write (`forWrite`)
// tries to open the store again: once it can be written, writes go on.
Connection *connection(bool forWrite)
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

Connection *threadConnection()
{
    return t_connection.get();
}

} // namespace detail

using namespace detail;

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

} // namespace zreg
