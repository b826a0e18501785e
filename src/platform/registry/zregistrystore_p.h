#pragma once

// The registry store's own declarations, shared by its files and by nothing
// else: the calling thread's connection with its cache of the key tree,
// statements and read scopes, the writer and reader of the stored forms,
// and what each of the files offers the others. All of it stays hidden
// inside the platform library.

#include "zregistrystore.h"

#include <QLoggingCategory>
#include <QtEndian>

#include <sqlite3.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcRegistry)

namespace zreg {
namespace detail __attribute__((visibility("hidden"))) {

// ---- the connection (zregistrystore_connection.cpp) ----------------------

// How long a connection waits for another one's write lock.
int busyTimeoutMs();
// The stored form: raised with every change of it, so that a build never
// reads or writes a store whose form it does not know. 4: names and texts
// that fit in Latin-1 kept as their bytes.
constexpr int kSchemaVersion = 4;

// The write transactions this process committed and the statements it ran.
extern std::atomic<qint64> g_committedTransactions;
extern std::atomic<quint64> g_statementsRun;

// The tables of an empty store.
extern const char *const kSchema;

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

    void valueDeleted(const QString &lname);
};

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
    void forgetPathsTo(const KeyNode *top, bool withTop);
    static void collectBelow(const KeyNode *node, std::vector<const KeyNode *> &out);
    void dropKeyCache();

    ~Connection();
};

// The calling thread's connection, opened (or opened again) as needed; null
// when the store cannot be used now. `forWrite` tries again where only
// reading was possible.
Connection *connection(bool forWrite = false);
// The calling thread's connection as it is, without opening one.
Connection *threadConnection();

bool statFile(const QString &path, dev_t *device, ino_t *inode);
// Why this process cannot write the store file at `path`; empty when it can.
QString unwritableReason(const QString &path);
// Logs a problem of the store once, when it is first met.
void noteProblem(const QString &text);
// Opens the file at `path` read-only, leaving nothing beside it.
int openToRead(const QString &path, sqlite3 **db);
// Adds the table of packed lists (inside the caller's write transaction).
bool addListTable(sqlite3 *db, int *rc);

// The lock file beside the store, held while a new or empty file becomes a
// store and while a damaged one is set aside: processes (and threads, each
// with a descriptor of its own) take turns.
class StoreFileLock
{
public:
    StoreFileLock() = default;
    explicit StoreFileLock(const QString &path) { lock(path); }
    ~StoreFileLock();
    StoreFileLock(const StoreFileLock &) = delete;
    StoreFileLock &operator=(const StoreFileLock &) = delete;

    void lock(const QString &path);

private:
    int m_fd = -1;
};

// ---- setting a damaged store aside (zregistrystore_damage.cpp) -----------

// Moves the damaged file at `path`, still the one with `device` and
// `inode`, aside and puts a fresh store holding what could be read of it in
// its place.
void moveAside(const QString &path, dev_t device, ino_t inode, const char *what);

// ---- statements and transactions (zregistrystore_transaction.cpp) --------

inline bool isDamage(int rc)
{
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}

void logError(sqlite3 *db, const char *what);
// Runs `sql` (no result rows) outside of the statement cache.
bool execSql(sqlite3 *db, const char *sql, int *result = nullptr);
// Starts a write transaction, trying again while the store is busy.
bool beginImmediate(sqlite3 *db);

// A prepared statement of the thread's connection, reset when it goes out
// of scope. A statement still stepping further up the stack is not reused:
// a private one is prepared instead.
class Statement
{
public:
    Statement(Connection *conn, const char *sql);
    ~Statement();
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
    int step();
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

// Opens a write call under tx; null where the transaction did not start.
Connection *startWrite(const ZRegistryStore::Transaction &tx);
// Ends a write call that found nothing to change.
bool notFound(const Connection *c, ZRegistryStore::Transaction &tx);

// The statements of a call that only reads, outside of a Transaction, run
// in one read transaction: they see one state of the database, the one the
// cache was checked against.
class ReadScope
{
public:
    explicit ReadScope(Connection *c);
    ~ReadScope();
    ReadScope(const ReadScope &) = delete;
    ReadScope &operator=(const ReadScope &) = delete;

private:
    Connection *m_conn;
    bool m_began = false;
};

// Counts a write of the open transaction; the stamp row is updated once,
// when the transaction commits.
inline bool bumpStamp(Connection *c)
{
    ++c->pendingWrites;
    return true;
}

// ---- the key tree and its path cache (zregistrystore_keytree.cpp) --------

QStringList splitPath(const QString &path);

constexpr qint64 kNoKey = -1;

using ChildNodes = std::unordered_map<QString, std::unique_ptr<KeyNode>, QStringHasher>;

// Fills the node's value list from its stored column.
void setLoadedValues(Connection *c, KeyNode *node, std::vector<CachedValue> values);
// Makes `children` every sub-key of `node`.
void takeChildren(Connection *c, KeyNode *node, ChildNodes children, bool freed);
// Reads every sub-key of `node` with its values.
bool loadChildren(Connection *c, KeyNode *node);
// Looks a key up level by level; `parent` and `lname` receive the node above
// it and its name there.
KeyNode *walkKey(Connection *c, const QStringList &parts, bool create, bool *created = nullptr,
                 KeyNode **parent = nullptr, QString *lname = nullptr);
// walkKey() for a whole path, remembering where it led.
KeyNode *lookupKey(Connection *c, const QString &path, bool create, bool *created = nullptr);
qint64 findKey(Connection *c, const QString &path);
// Deletes every sub-key of `id` with everything below it.
bool deleteSubKeys(Connection *c, qint64 id);
// Deletes the values and every sub-key of `id`, keeping the key itself.
bool clearKey(Connection *c, qint64 id);
// Copies the values and sub-keys of `src` into `dst`, which has none.
bool copyChildren(Connection *c, qint64 src, qint64 dst);
// Makes the pending writes of the open transaction.
bool flushPending(Connection *c);
// Forgets the sub-keys read from packed lists.
void dropSyntheticNodes(Connection *c);
// Notes that the values of `node` changed in the open write transaction.
void markChanged(Connection *c, KeyNode *node);
// Reads all values of `node` into the cache.
bool loadValues(Connection *c, KeyNode *node);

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

// ---- the stored form of values and texts (zregistrystore_codec.cpp) ------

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
bool fitsLatin1(const ushort *u, int n);
// The `n` units at `u`, every one below 256, as bytes at `p`.
void narrowToLatin1(char *p, const ushort *u, int n);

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

// Writes a values column or a packed list: big-endian numbers, names, texts
// and byte arrays.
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

// A text value, and any value, with its name.
void writeText(BlobWriter &w, const QString &name, const QString &s);
void writeValue(BlobWriter &w, const QString &name, const ZRegValue &value);
// A value's number (DWORD, QWORD) or bytes, as stored.
QByteArray encodeValue(const ZRegValue &value, qint64 *number, bool *isNumber);
// A value from its stored columns: the number for a DWORD or QWORD, else
// the bytes (a null array for none, as SQLite gives a zero-length blob).
ZRegValue decodeStored(int type, qint64 number, const QByteArray &blob);

// The values column of a key row: every value in creation order.
QByteArray encodeValues(const std::vector<CachedValue> &values);
bool decodeValues(const QByteArray &blob, std::vector<CachedValue> *values);
// About the size of the values column of `values`, and the column itself.
int namedValuesSize(const QVector<ZRegNamedValue> &values);
QByteArray encodeNamedValues(const QVector<ZRegNamedValue> &values);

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

// Reads what BlobWriter wrote; past the end (or at a damaged length) ok()
// turns false and stays so.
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
bool readValue(BlobReader &r, ZRegValue *v);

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

// ---- packed lists (zregistrystore_packed.cpp) -----------------------------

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
// write transactions.
bool loadPackedChildren(Connection *c, KeyNode *node, bool *unpacked);
// Gives the sub-keys of the packed list `node` rows of their own.
bool unpackChildren(Connection *c, KeyNode *node);

// ---- value queries and sub-key scans (zregistrystore_queries.cpp) --------

// Whether every sub-key of the packed list `data` has a non-empty text value
// named `name` (ignoring case).
bool everyKeyHasText(const char *data, int size, const QString &name);

} // namespace detail
} // namespace zreg
