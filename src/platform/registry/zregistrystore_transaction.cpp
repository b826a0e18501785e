// Statements and transactions: the connection's cache of prepared
// statements, the write transaction (BEGIN IMMEDIATE, tried again while the
// store is busy) with its nesting, the read transaction and the read scope
// of a single call, the checks of the key-tree cache when each starts, and
// the change stamp written when a write commits.

#include "zregistrystore_p.h"

namespace zreg {
namespace detail {

namespace {

// BEGIN IMMEDIATE is tried this often (each time with the full busy wait)
// before a write reports failure.
constexpr int kBeginAttempts = 3;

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

// Adds the writes of the committing transaction to the change stamp.
bool writeStamp(Connection *c)
{
    if (c->pendingWrites == 0)
        return true;
    Statement st(c, "UPDATE meta SET pid = ?1, serial = serial + ?2 WHERE id = 1");
    st.bind(1, ZRegistryStore::currentProcessId()).bind(2, c->pendingWrites);
    return st.exec();
}

} // namespace

void logError(sqlite3 *db, const char *what)
{
    qCWarning(lcRegistry, "%s: %s", what, db ? sqlite3_errmsg(db) : "no database");
}

bool execSql(sqlite3 *db, const char *sql, int *result)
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

bool beginImmediate(sqlite3 *db)
{
    return beginImmediateWith(db, [db] { return sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); });
}

Statement::Statement(Connection *conn, const char *sql)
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

Statement::~Statement()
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

int Statement::step()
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

namespace {

// The cache is emptied when it holds more keys and values than this (at
// the start of a call).
constexpr int kMaxCachedKeys = 100000;

// Runs `sql` (no result rows) through the statement cache: what every
// read runs (BEGIN, COMMIT) is prepared once per connection rather than
// on each call.
bool execCached(Connection *c, const char *sql)
{
    Statement st(c, sql);
    return st.exec();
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
    if (c->cachedKeys > kMaxCachedKeys && !c->cacheBroken && c->depth > 0 && !sqlite3_get_autocommit(c->db))
        flushPending(c);
    if (c->cacheBroken || c->cachedKeys > kMaxCachedKeys
        || (c->depth > 0 && sqlite3_get_autocommit(c->db)))
        c->dropKeyCache();
}

} // namespace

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

ReadScope::ReadScope(Connection *c)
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

ReadScope::~ReadScope()
{
    if (!m_began)
        return;
    if (!execCached(m_conn, "COMMIT")) {
        execSql(m_conn->db, "ROLLBACK");
        m_conn->dropKeyCache();
    }
}

} // namespace detail

using namespace detail;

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
    const Connection *c = threadConnection();
    return c && c->depth > 0 && !c->readOnly;
}

ZRegistryStore::Transaction::~Transaction()
{
    if (!m_ok || m_done)
        return;
    // Nothing to end when the connection was closed meanwhile (closing
    // rolled the transaction back).
    Connection *c = threadConnection();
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
    Connection *c = threadConnection();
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
