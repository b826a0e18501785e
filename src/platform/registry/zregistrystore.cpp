#include "zregistrystore.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

Q_LOGGING_CATEGORY(lcRegistry, "zrf.registry")

namespace zreg {

namespace {

// Waits this long for another connection's write lock before giving up.
constexpr int kBusyTimeoutMs = 10000;
// BEGIN IMMEDIATE is tried this often (each time with the full busy wait)
// before a write reports failure.
constexpr int kBeginAttempts = 3;
constexpr int kSchemaVersion = 1;

std::atomic<int> g_openConnections{0};

// Keys hang below the root (HKEY_CURRENT_USER), which has the id 0 and no
// row of its own. Names are stored as created and compared through `lname`,
// lower-cased with Unicode rules (SQLite's NOCASE only folds ASCII).
// Row ids grow with each insert, so ordering by id gives creation order; an
// overwritten value keeps its row and so its place.
const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent_id INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  lname TEXT NOT NULL,"
    "  UNIQUE(parent_id, lname));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY,"
    "  key_id INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  lname TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB,"
    "  UNIQUE(key_id, lname));"
    "CREATE TABLE IF NOT EXISTS meta("
    "  id INTEGER PRIMARY KEY CHECK(id = 1),"
    "  pid INTEGER NOT NULL,"
    "  serial INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO meta(id, pid, serial) VALUES(1, 0, 0);";

// One SQLite connection, owned by one thread, with its prepared statements.
struct Connection
{
    sqlite3 *db = nullptr;
    int depth = 0;       // nesting of open Transaction objects
    bool doomed = false; // an inner transaction ended without commit
    struct Cached
    {
        sqlite3_stmt *stmt = nullptr;
        bool inUse = false;
    };
    std::unordered_map<const char *, Cached> statements;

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

bool execSql(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        qCWarning(lcRegistry, "%s: %s", sql, err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        return false;
    }
    return true;
}

bool beginImmediate(sqlite3 *db)
{
    for (int attempt = 0; attempt < kBeginAttempts; ++attempt) {
        const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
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

std::unique_ptr<Connection> openConnection()
{
    const QString path = ZRegistryStore::databasePath();
    if (path.isEmpty() || !makePrivateDirs(QFileInfo(path).path()))
        return nullptr;
    const QByteArray encoded = QFile::encodeName(path);

    // Create the file ourselves so that it is private from the first moment;
    // SQLite gives its -wal and -shm files the mode of the database file.
    // Only a new file is opened here: closing a descriptor of a file that a
    // connection of this process has open would drop that connection's
    // POSIX locks. The mutex keeps other threads from opening the new file
    // before it is closed again.
    {
        static QMutex createMutex;
        QMutexLocker lock(&createMutex);
        const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST)
            qCWarning(lcRegistry, "cannot create %s", qPrintable(path));
    }

    auto conn = std::make_unique<Connection>();
    const int rc = sqlite3_open_v2(encoded.constData(), &conn->db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (conn->db)
        ++g_openConnections;
    if (rc != SQLITE_OK) {
        logError(conn->db, "open");
        return nullptr;
    }
    // A file created before (by hand, or by an older build) is made private
    // too; chmod by name leaves every descriptor and lock alone.
    ::chmod(encoded.constData(), 0600);
    sqlite3_busy_timeout(conn->db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(conn->db, 1);

    // WAL lets readers go on while one writer commits. synchronous=NORMAL
    // keeps every committed write across a crash of the process; like the
    // registry's lazy flush, only a power loss may take the last ones.
    if (!execSql(conn->db, "PRAGMA journal_mode=WAL") || !execSql(conn->db, "PRAGMA synchronous=NORMAL"))
        return nullptr;

    int version = 0;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(conn->db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    if (version < kSchemaVersion) {
        // Two processes may meet an empty file at once; the write lock
        // makes one of them create the tables.
        if (!beginImmediate(conn->db))
            return nullptr;
        const QByteArray setVersion = "PRAGMA user_version=" + QByteArray::number(kSchemaVersion);
        if (!execSql(conn->db, kSchema) || !execSql(conn->db, setVersion.constData())
            || !execSql(conn->db, "COMMIT")) {
            execSql(conn->db, "ROLLBACK");
            return nullptr;
        }
    }
    return conn;
}

Connection *connection()
{
    if (!t_connection)
        t_connection = openConnection();
    return t_connection.get();
}

// A prepared statement of the thread's connection, reset when it goes out
// of scope. A statement still stepping further up the stack is not reused:
// a private one is prepared instead.
class Statement
{
public:
    Statement(Connection *conn, const char *sql)
        : m_db(conn->db)
    {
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

    // SQLITE_ROW, SQLITE_DONE or an error code (logged).
    int step()
    {
        if (!m_stmt)
            return SQLITE_MISUSE;
        const int rc = sqlite3_step(m_stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            logError(m_db, sqlite3_sql(m_stmt));
        return rc;
    }
    bool exec() { return step() == SQLITE_DONE; }

    qint64 int64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    QString text(int col) const
    {
        const void *p = sqlite3_column_text16(m_stmt, col);
        const int bytes = sqlite3_column_bytes16(m_stmt, col);
        return p ? QString(static_cast<const QChar *>(p), bytes / 2) : QString();
    }
    QByteArray blob(int col) const
    {
        const void *p = sqlite3_column_blob(m_stmt, col);
        const int bytes = sqlite3_column_bytes(m_stmt, col);
        return p ? QByteArray(static_cast<const char *>(p), bytes) : QByteArray();
    }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    Connection::Cached *m_cached = nullptr;
};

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
        out << p.toLower();
    return out;
}

constexpr qint64 kRootId = 0;
constexpr qint64 kNoKey = -1;

qint64 childKey(Connection *c, qint64 parent, const QString &name)
{
    Statement st(c, "SELECT id FROM keys WHERE parent_id = ?1 AND lname = ?2");
    st.bind(1, parent).bind(2, name.toLower());
    return st.step() == SQLITE_ROW ? st.int64(0) : kNoKey;
}

qint64 findKey(Connection *c, const QStringList &parts)
{
    qint64 id = kRootId;
    for (const QString &part : parts) {
        id = childKey(c, id, part);
        if (id == kNoKey)
            break;
    }
    return id;
}

// Inside a write transaction only: looks a key up and creates what is
// missing of its path.
qint64 ensureKey(Connection *c, const QStringList &parts, bool *created = nullptr)
{
    qint64 id = kRootId;
    for (const QString &part : parts) {
        const qint64 child = childKey(c, id, part);
        if (child != kNoKey) {
            id = child;
            continue;
        }
        Statement ins(c, "INSERT INTO keys(parent_id, name, lname) VALUES(?1, ?2, ?3)");
        ins.bind(1, id).bind(2, part).bind(3, part.toLower());
        if (!ins.exec())
            return kNoKey;
        id = sqlite3_last_insert_rowid(c->db);
        if (created)
            *created = true;
    }
    return id;
}

bool bumpStamp(Connection *c)
{
    Statement st(c, "UPDATE meta SET pid = ?1, serial = serial + 1 WHERE id = 1");
    st.bind(1, ZRegistryStore::currentProcessId());
    return st.exec();
}

// Deletes the values and every sub-key of `id`, keeping the key itself.
bool clearKey(Connection *c, qint64 id)
{
    Statement vals(c,
                   "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent_id = ?1"
                   " UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent_id = t.id)"
                   " DELETE FROM vals WHERE key_id = ?1 OR key_id IN t");
    vals.bind(1, id);
    if (!vals.exec())
        return false;
    Statement keys(c,
                   "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent_id = ?1"
                   " UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent_id = t.id)"
                   " DELETE FROM keys WHERE id IN t");
    keys.bind(1, id);
    return keys.exec();
}

bool copyChildren(Connection *c, qint64 src, qint64 dst)
{
    Statement vals(c,
                   "INSERT INTO vals(key_id, name, lname, type, data)"
                   " SELECT ?2, name, lname, type, data FROM vals WHERE key_id = ?1 ORDER BY id");
    vals.bind(1, src).bind(2, dst);
    if (!vals.exec())
        return false;

    struct Child
    {
        qint64 id;
        QString name;
        QString lname;
    };
    std::vector<Child> children;
    {
        Statement sel(c, "SELECT id, name, lname FROM keys WHERE parent_id = ?1 ORDER BY id");
        sel.bind(1, src);
        int rc;
        while ((rc = sel.step()) == SQLITE_ROW)
            children.push_back({sel.int64(0), sel.text(1), sel.text(2)});
        if (rc != SQLITE_DONE)
            return false;
    }
    for (const Child &child : children) {
        Statement ins(c, "INSERT INTO keys(parent_id, name, lname) VALUES(?1, ?2, ?3)");
        ins.bind(1, dst).bind(2, child.name).bind(3, child.lname);
        if (!ins.exec())
            return false;
        const qint64 copy = sqlite3_last_insert_rowid(c->db);
        if (!copyChildren(c, child.id, copy))
            return false;
    }
    return true;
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

ZRegValue decodeValue(int type, const Statement &st, int col)
{
    ZRegValue v;
    switch (static_cast<ZRegType>(type)) {
    case ZRegType::Dword:
        v.type = ZRegType::Dword;
        v.data = QVariant::fromValue(static_cast<quint32>(st.int64(col)));
        break;
    case ZRegType::Qword:
        v.type = ZRegType::Qword;
        v.data = QVariant::fromValue(static_cast<quint64>(st.int64(col)));
        break;
    case ZRegType::Binary:
        v.type = ZRegType::Binary;
        v.data = st.blob(col);
        break;
    case ZRegType::MultiString: {
        v.type = ZRegType::MultiString;
        QStringList list;
        QDataStream ds(st.blob(col));
        ds.setVersion(QDataStream::Qt_5_0);
        ds >> list;
        v.data = list;
        break;
    }
    case ZRegType::String:
    default: {
        v.type = ZRegType::String;
        const QByteArray raw = st.blob(col);
        v.data = QString(reinterpret_cast<const QChar *>(raw.constData()), raw.size() / 2);
        break;
    }
    }
    return v;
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

int ZRegistryStore::openConnectionCount()
{
    return g_openConnections.load();
}

void ZRegistryStore::closeThreadConnection()
{
    t_connection.reset();
}

bool ZRegistryStore::createKey(const QString &path)
{
    Transaction tx;
    Connection *c = connection();
    if (!tx.isActive() || !c)
        return false;
    bool created = false;
    if (ensureKey(c, splitPath(path), &created) == kNoKey)
        return false;
    if (created && !bumpStamp(c))
        return false;
    return tx.commit();
}

bool ZRegistryStore::keyExists(const QString &path)
{
    Connection *c = connection();
    return c && findKey(c, splitPath(path)) != kNoKey;
}

bool ZRegistryStore::deleteTree(const QString &path)
{
    const QStringList parts = splitPath(path);
    if (parts.isEmpty())
        return false; // the root itself cannot go
    Transaction tx;
    Connection *c = connection();
    if (!tx.isActive() || !c)
        return false;
    const qint64 id = findKey(c, parts);
    if (id == kNoKey) {
        tx.commit();
        return false;
    }
    if (!clearKey(c, id))
        return false;
    Statement del(c, "DELETE FROM keys WHERE id = ?1");
    del.bind(1, id);
    if (!del.exec() || !bumpStamp(c))
        return false;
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
    Connection *c = connection();
    if (!tx.isActive() || !c)
        return false;
    const qint64 from = findKey(c, srcParts);
    if (from == kNoKey) {
        tx.commit();
        return false;
    }
    const qint64 to = ensureKey(c, dstParts);
    if (to == kNoKey || !clearKey(c, to) || !copyChildren(c, from, to) || !bumpStamp(c))
        return false;
    return tx.commit();
}

bool ZRegistryStore::setValue(const QString &path, const QString &name, const ZRegValue &value)
{
    Transaction tx;
    Connection *c = connection();
    if (!tx.isActive() || !c)
        return false;
    const qint64 key = ensureKey(c, splitPath(path));
    if (key == kNoKey)
        return false;
    qint64 number = 0;
    bool isNumber = false;
    const QByteArray bytes = encodeValue(value, &number, &isNumber);
    // An existing value keeps its row, so its spelling and its place in the
    // enumeration stay as they were.
    Statement st(c,
                 "INSERT INTO vals(key_id, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                 " ON CONFLICT(key_id, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
    st.bind(1, key).bind(2, name).bind(3, name.toLower()).bind(4, static_cast<qint64>(value.type));
    if (isNumber)
        st.bind(5, number);
    else
        st.bindBlob(5, bytes);
    if (!st.exec() || !bumpStamp(c))
        return false;
    return tx.commit();
}

std::optional<ZRegValue> ZRegistryStore::queryValue(const QString &path, const QString &name)
{
    Connection *c = connection();
    if (!c)
        return std::nullopt;
    const qint64 key = findKey(c, splitPath(path));
    if (key == kNoKey)
        return std::nullopt;
    Statement st(c, "SELECT type, data FROM vals WHERE key_id = ?1 AND lname = ?2");
    st.bind(1, key).bind(2, name.toLower());
    if (st.step() != SQLITE_ROW)
        return std::nullopt;
    return decodeValue(static_cast<int>(st.int64(0)), st, 1);
}

bool ZRegistryStore::deleteValue(const QString &path, const QString &name)
{
    Transaction tx;
    Connection *c = connection();
    if (!tx.isActive() || !c)
        return false;
    const qint64 key = findKey(c, splitPath(path));
    if (key == kNoKey) {
        tx.commit();
        return false;
    }
    Statement st(c, "DELETE FROM vals WHERE key_id = ?1 AND lname = ?2");
    st.bind(1, key).bind(2, name.toLower());
    if (!st.exec())
        return false;
    const bool removed = sqlite3_changes(c->db) > 0;
    if (removed && !bumpStamp(c))
        return false;
    return tx.commit() && removed;
}

QStringList ZRegistryStore::subKeys(const QString &path)
{
    QStringList out;
    Connection *c = connection();
    if (!c)
        return out;
    const qint64 key = findKey(c, splitPath(path));
    if (key == kNoKey)
        return out;
    Statement st(c, "SELECT name FROM keys WHERE parent_id = ?1 ORDER BY id");
    st.bind(1, key);
    while (st.step() == SQLITE_ROW)
        out << st.text(0);
    return out;
}

QStringList ZRegistryStore::valueNames(const QString &path)
{
    QStringList out;
    Connection *c = connection();
    if (!c)
        return out;
    const qint64 key = findKey(c, splitPath(path));
    if (key == kNoKey)
        return out;
    Statement st(c, "SELECT name FROM vals WHERE key_id = ?1 ORDER BY id");
    st.bind(1, key);
    while (st.step() == SQLITE_ROW)
        out << st.text(0);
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
    return stamp;
}

ZRegistryStore::Transaction::Transaction()
{
    Connection *c = connection();
    if (!c)
        return;
    if (c->depth == 0) {
        if (!beginImmediate(c->db))
            return;
        m_outer = true;
        c->doomed = false;
    }
    ++c->depth;
    m_ok = true;
    m_connection = c;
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
    if (m_outer)
        execSql(c->db, "ROLLBACK");
    else
        c->doomed = true;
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
    if (!c->doomed && execSql(c->db, "COMMIT"))
        return true;
    execSql(c->db, "ROLLBACK");
    return false;
}

} // namespace zreg
