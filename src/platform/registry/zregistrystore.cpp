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

#include <algorithm>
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
std::atomic<qint64> g_committedTransactions{0};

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
    std::unordered_map<QString, std::unique_ptr<KeyNode>, QStringHasher> children;
    std::vector<CachedValue> values;
    std::unordered_map<QString, size_t, QStringHasher> valueIndex; // lname -> position in `values`
    size_t deletedValues = 0;

    void forgetValues()
    {
        valuesLoaded = false;
        values.clear();
        valueIndex.clear();
        deletedValues = 0;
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

// One SQLite connection, owned by one thread, with its prepared statements
// and its cache of the key tree.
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

    void forgetPaths()
    {
        cachedKeys -= int(pathNodes.size());
        pathNodes.clear();
    }
    void dropKeyCache()
    {
        pathNodes.clear();
        keyRoot.children.clear();
        keyRoot.complete = false;
        keyRoot.forgetValues();
        cachedKeys = 0;
        cacheBroken = false;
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
        : m_conn(conn)
        , m_db(conn->db)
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
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            logError(m_db, sqlite3_sql(m_stmt));
            // SQLite may have rolled the transaction back on its own; what
            // the cache learnt in it must not outlive it.
            m_conn->cacheBroken = true;
        }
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
    Connection *m_conn = nullptr;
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

constexpr qint64 kNoKey = -1;

qint64 childKey(Connection *c, qint64 parent, const QString &lname)
{
    Statement st(c, "SELECT id FROM keys WHERE parent_id = ?1 AND lname = ?2");
    st.bind(1, parent).bind(2, lname);
    return st.step() == SQLITE_ROW ? st.int64(0) : kNoKey;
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
    if (c->cacheBroken || c->cachedKeys > kMaxCachedKeys
        || (c->depth > 0 && sqlite3_get_autocommit(c->db)))
        c->dropKeyCache();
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
        Statement begin(c, "BEGIN");
        if (begin.exec()) {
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
        bool ok;
        {
            Statement commit(m_conn, "COMMIT");
            ok = commit.exec();
        }
        if (!ok) {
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
    KeyNode *child = nullptr;
    const auto it = node->children.find(lname);
    if (it != node->children.end()) {
        child = it->second.get();
    } else if (!node->complete) {
        const qint64 id = childKey(c, node->id, lname);
        if (c->cacheBroken)
            return nullptr;
        if (id != kNoKey) {
            child = addNode(c, node, lname, id, false);
        } else if (!create) {
            node->children[lname].reset(); // known to be missing
            ++c->cachedKeys;
        }
    }
    if (child || !create)
        return child;
    Statement ins(c, "INSERT INTO keys(parent_id, name, lname) VALUES(?1, ?2, ?3)");
    ins.bind(1, node->id).bind(2, part).bind(3, lname);
    if (!ins.exec())
        return nullptr;
    if (created)
        *created = true;
    return addNode(c, node, lname, sqlite3_last_insert_rowid(c->db), true);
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
    for (const QString &part : parts) {
        name = part.toLower();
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
        node = stepKey(c, parent, part, part.toLower(), create, created);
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

// Copies the values and sub-keys of `src` into `dst`, which has none. The
// copy is made level by level; a copied key is found again from its
// original through its parent's copy and its name, which is unique there.
// Siblings are inserted in the order of the originals, so that both list in
// the same order.
bool copyChildren(Connection *c, qint64 src, qint64 dst)
{
    for (qint64 depth = 0;; ++depth) {
        Statement keys(c,
                       "WITH RECURSIVE m(old, new, depth) AS (SELECT ?1, ?2, 0"
                       " UNION ALL SELECT k.id, n.id, m.depth + 1 FROM m"
                       " JOIN keys k ON k.parent_id = m.old"
                       " JOIN keys n ON n.parent_id = m.new AND n.lname = k.lname WHERE m.depth < ?3)"
                       " INSERT INTO keys(parent_id, name, lname)"
                       " SELECT m.new, k.name, k.lname FROM m JOIN keys k ON k.parent_id = m.old"
                       " WHERE m.depth = ?3 ORDER BY k.id");
        keys.bind(1, src).bind(2, dst).bind(3, depth);
        if (!keys.exec())
            return false;
        if (sqlite3_changes(c->db) == 0)
            break;
    }
    Statement vals(c,
                   "WITH RECURSIVE m(old, new) AS (SELECT ?1, ?2"
                   " UNION ALL SELECT k.id, n.id FROM m"
                   " JOIN keys k ON k.parent_id = m.old"
                   " JOIN keys n ON n.parent_id = m.new AND n.lname = k.lname)"
                   " INSERT INTO vals(key_id, name, lname, type, data)"
                   " SELECT m.new, v.name, v.lname, v.type, v.data FROM m JOIN vals v ON v.key_id = m.old"
                   " ORDER BY v.id");
    vals.bind(1, src).bind(2, dst);
    return vals.exec();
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

ZRegValue decodeValue(int type, const Statement &st, int col)
{
    const bool number = type == int(ZRegType::Dword) || type == int(ZRegType::Qword);
    return decodeStored(type, number ? st.int64(col) : 0, number ? QByteArray() : st.blob(col));
}

// Reads all values of `node` into the cache.
bool loadValues(Connection *c, KeyNode *node)
{
    node->forgetValues();
    // Sorted here rather than by SQLite, which would need a sorter for it.
    std::vector<std::pair<qint64, CachedValue>> rows;
    {
        Statement st(c, "SELECT id, name, lname, type, data FROM vals WHERE key_id = ?1");
        st.bind(1, node->id);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            rows.emplace_back(st.int64(0),
                              CachedValue{st.text(1), st.text(2), decodeValue(static_cast<int>(st.int64(3)), st, 4)});
        if (rc != SQLITE_DONE)
            return false;
    }
    std::sort(rows.begin(), rows.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    node->values.reserve(rows.size());
    for (auto &row : rows) {
        node->valueIndex.emplace(row.second.lname, node->values.size());
        node->values.push_back(std::move(row.second));
    }
    node->valuesLoaded = true;
    c->cachedKeys += int(node->values.size()) + 1;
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

qint64 ZRegistryStore::committedTransactionCount()
{
    return g_committedTransactions.load();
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
    startCall(c);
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
    Connection *c = connection();
    if (!tx.isActive() || !c)
        return false;
    startCall(c);
    KeyNode *parent = nullptr;
    QString lname;
    const KeyNode *node = walkKey(c, parts, false, nullptr, &parent, &lname);
    if (!node) {
        if (c->cacheBroken)
            return false;
        tx.commit();
        return false;
    }
    const qint64 id = node->id;
    if (!clearKey(c, id))
        return false;
    Statement del(c, "DELETE FROM keys WHERE id = ?1");
    del.bind(1, id);
    if (!del.exec() || !bumpStamp(c))
        return false;
    // The key and everything cached below it are gone.
    parent->children[lname].reset();
    c->forgetPaths();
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
    startCall(c);
    const qint64 from = findKey(c, src);
    if (from == kNoKey) {
        if (c->cacheBroken)
            return false;
        tx.commit();
        return false;
    }
    KeyNode *to = lookupKey(c, dst, true);
    if (!to || !clearKey(c, to->id))
        return false;
    // The old sub-keys and values are gone; the copied ones are not cached.
    to->children.clear();
    to->complete = false;
    to->forgetValues();
    c->forgetPaths();
    if (!copyChildren(c, from, to->id) || !bumpStamp(c))
        return false;
    return tx.commit();
}

bool ZRegistryStore::setValue(const QString &path, const QString &name, const ZRegValue &value)
{
    Transaction tx;
    Connection *c = connection();
    if (!tx.isActive() || !c)
        return false;
    startCall(c);
    KeyNode *node = lookupKey(c, path, true);
    if (!node)
        return false;
    qint64 number = 0;
    bool isNumber = false;
    const QByteArray bytes = encodeValue(value, &number, &isNumber);
    // An existing value keeps its row, so its spelling and its place in the
    // enumeration stay as they were.
    Statement st(c,
                 "INSERT INTO vals(key_id, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                 " ON CONFLICT(key_id, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
    const QString lname = name.toLower();
    st.bind(1, node->id).bind(2, name).bind(3, lname).bind(4, static_cast<qint64>(value.type));
    if (isNumber)
        st.bind(5, number);
    else
        st.bindBlob(5, bytes);
    if (!st.exec() || !bumpStamp(c))
        return false;
    if (node->valuesLoaded) {
        // The cache takes the value as it would be read back; an existing
        // one keeps its spelling and place.
        ZRegValue stored =
            decodeStored(static_cast<int>(value.type), number, bytes.isEmpty() ? QByteArray() : bytes);
        const auto it = node->valueIndex.find(lname);
        if (it != node->valueIndex.end()) {
            node->values[it->second].value = std::move(stored);
        } else {
            node->valueIndex.emplace(lname, node->values.size());
            node->values.push_back({name, lname, std::move(stored)});
            ++c->cachedKeys;
        }
    }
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
    const auto it = node->valueIndex.find(name.toLower());
    if (it == node->valueIndex.end())
        return std::nullopt;
    return node->values[it->second].value;
}

bool ZRegistryStore::deleteValue(const QString &path, const QString &name)
{
    Transaction tx;
    Connection *c = connection();
    if (!tx.isActive() || !c)
        return false;
    startCall(c);
    KeyNode *node = lookupKey(c, path, false);
    if (!node) {
        if (c->cacheBroken)
            return false;
        tx.commit();
        return false;
    }
    const QString lname = name.toLower();
    Statement st(c, "DELETE FROM vals WHERE key_id = ?1 AND lname = ?2");
    st.bind(1, node->id).bind(2, lname);
    if (!st.exec())
        return false;
    const bool removed = sqlite3_changes(c->db) > 0;
    if (removed && !bumpStamp(c))
        return false;
    if (removed && node->valuesLoaded)
        node->valueDeleted(lname);
    return tx.commit() && removed;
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
    // The listing is the whole set of sub-keys: the cache takes it over,
    // keeping what it knew below the ones it had already.
    std::unordered_map<QString, std::unique_ptr<KeyNode>, QStringHasher> children;
    bool freed = false;
    Statement st(c, "SELECT id, name, lname FROM keys WHERE parent_id = ?1 ORDER BY id");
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

QStringList ZRegistryStore::valueNames(const QString &path)
{
    QStringList out;
    Connection *c = connection();
    if (!c)
        return out;
    ReadScope scope(c);
    KeyNode *node = lookupKey(c, path, false);
    if (!node || (!node->valuesLoaded && !loadValues(c, node)))
        return out;
    out.reserve(int(node->valueIndex.size()));
    for (const CachedValue &v : node->values) {
        if (!v.deleted)
            out << v.name;
    }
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
        c->pendingWrites = 0;
        // Holding the write lock: nobody else commits until this ends.
        checkDataVersion(c);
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
    const bool ok = !c->doomed && writeStamp(c) && execSql(c->db, "COMMIT");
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
