#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zreg {

// Value types as the registry knows them.
enum class ZRegType { String = 1, Binary = 3, Dword = 4, MultiString = 7, Qword = 11 };

struct ZRegValue
{
    ZRegType type = ZRegType::String;
    QVariant data; // QString, quint32, quint64, QStringList or QByteArray
    // Size in bytes of the value as the registry would report it: 4 for a
    // DWORD, 8 for a QWORD, UTF-16 bytes with the terminator for a string,
    // every element's terminator plus the closing one for a multi-string,
    // the length for binary data.
    int byteSize() const;
};

// What queryUnsignedAnyCase() gives for one name: a text of 1 to 19
// decimal digits as its number, any other value as stored in `other` (for
// the caller to convert), nothing for a missing one.
struct ZRegUnsigned
{
    quint64 number = 0;
    std::optional<ZRegValue> other;
};

// A value with its name, and a key with its values, for the calls that read
// or write many at once.
struct ZRegNamedValue
{
    QString name;
    ZRegValue value;
};
struct ZRegKeyValues
{
    QString name;
    QVector<ZRegNamedValue> values;
};

// The packed form of a list of sub-keys, each with its values and no
// sub-keys of its own, built key by key: the form replaceSubKeys() keeps
// such a list in, so that a list can be compared with the stored one and
// then written without being converted again.
class ZRegPackedKeys
{
public:
    ZRegPackedKeys();
    void reserve(int bytes);
    // Starts the next sub-key; the values added after it are its values.
    void addKey(const QString &name);
    // addKey() of the decimal number of the sub-key's place ("1", "2", ...).
    void addNumberedKey();
    void addValue(const QString &name, const ZRegValue &value);
    // addValue() of a text value.
    void addText(const QString &name, const QString &text);
    // The packed form; empty when there are no sub-keys or they cannot be
    // kept packed (a name a path cannot reach, or one name twice).
    QByteArray take();

private:
    void endKey();
    void beginValue();
    QByteArray m_out;
    int m_keys = 0;
    int m_lengthAt = -1; // the current sub-key's length of values
    int m_countAt = -1;  // and its number of values, once it has one
    quint32 m_values = 0;
    bool m_packable = true;
    // While the names are "1", "2", ... in order they differ without
    // being remembered; after that the lower-cased names are.
    bool m_numbered = true;
    QSet<QString> m_names;
};

// Names to be found among a key's values ignoring letter case, made ready
// once, on any thread, for queryUnsignedAnyCase(). The texts it views must
// stay as they are while it is in use.
class ZRegAskedNames
{
public:
    explicit ZRegAskedNames(const QVector<QStringView> &names);
    ~ZRegAskedNames();
    ZRegAskedNames(ZRegAskedNames &&) noexcept;
    ZRegAskedNames &operator=(ZRegAskedNames &&) noexcept;

    const QVector<QStringView> &names() const;

private:
    friend class ZRegistryStore;
    struct Data;
    std::unique_ptr<Data> d;
};

// The per-user hierarchical key/value store that stands in for the
// registry. Key paths use "\" (a "/" is taken as "\"); names of keys and
// values are matched ignoring letter case and keep the spelling they were
// created with. One SQLite database per user: ZRF_REGISTRY_DB, else
// $XDG_CONFIG_HOME/zrecentfile/registry.db. Every thread gets its own
// connection, so the store can be used from any thread.
class ZRegistryStore
{
public:
    static ZRegistryStore &instance();
    static QString databasePath();
    // The form in which names are matched: `name` lower-cased with Unicode
    // rules (as QString::toLower()).
    static QString lowerName(const QString &name);

    bool createKey(const QString &path);
    bool keyExists(const QString &path);
    bool deleteTree(const QString &path);
    // Replaces `dst` by a copy of the tree under `src`. Fails when `src` is
    // missing or when one key lies inside the other.
    bool copyTree(const QString &src, const QString &dst);

    // Gives the key at `path` the name `newName` among its siblings, with
    // everything below it. Fails when the key is missing or a sibling has
    // that name.
    bool renameKey(const QString &path, const QString &newName);

    bool setValue(const QString &path, const QString &name, const ZRegValue &value);
    std::optional<ZRegValue> queryValue(const QString &path, const QString &name);
    bool deleteValue(const QString &path, const QString &name);

    // In creation order.
    QStringList subKeys(const QString &path);
    QStringList valueNames(const QString &path);

    // The values named `names` (each matched ignoring case, so given in
    // lower case: `lowerNames`) of the key at `path`, in that order; none
    // for a missing one.
    QVector<std::optional<ZRegValue>> queryValues(const QString &path, const QStringList &lowerNames);
    // The same with `names` in any case (lower-cased here only where the
    // key's values are already in memory).
    QVector<std::optional<ZRegValue>> queryValuesAnyCase(const QString &path, const QStringList &names);
    // The values named `names` (in any case) of the key at `path` as
    // numbers where they are texts of digits, without making a text of
    // them: the last-open times of a folder's files.
    std::vector<ZRegUnsigned> queryUnsignedAnyCase(const QString &path, const QVector<QStringView> &names);
    // The same with the names made ready before (on any thread).
    std::vector<ZRegUnsigned> queryUnsignedAnyCase(const QString &path, const ZRegAskedNames &names);
    // Every sub-key of `path` with its values (not their own sub-keys), in
    // creation order, read in one statement; nothing when the key is
    // missing.
    QVector<ZRegKeyValues> subKeysWithValues(const QString &path);
    // The same handed over as read: `key(name, valueCount)` for each
    // sub-key, then `value(name, value)` for each of its values. False on
    // failure, after which what was handed over is to be dropped.
    bool visitSubKeysWithValues(const QString &path, const std::function<void(QString, int)> &key,
                                const std::function<void(QString, ZRegValue)> &value);
    // For each sub-key of `path`, in creation order: `key(name, values)`
    // with the values named `names`, one place per name (none for a
    // missing one). A value spelt exactly as asked wins over one whose name
    // differs in letter case; the other values are passed over without
    // being made. False on failure, after which what was handed over is to
    // be dropped.
    bool visitSubKeysNamedValues(const QString &path, const QStringList &names,
                                 const std::function<void(QString, QVector<std::optional<ZRegValue>> &)> &key);
    // The sub-keys of `path` as kept in one packed list, to be gone through
    // on any thread by visitPackedNamedValues(), so that a caller reading
    // several lists need not parse each on its own thread. Null when the
    // key keeps no packed list (its sub-keys are rows of their own, or it
    // is missing): visitSubKeysNamedValues() reads those.
    QByteArray packedSubKeys(const QString &path);
    // How many sub-keys what packedSubKeys() gave holds, as far as its size
    // allows: for a caller to make room for them at once.
    static int packedSubKeyCount(const QByteArray &packed);
    // visitSubKeysNamedValues() over what packedSubKeys() gave; it uses no
    // connection. False when the list is damaged, after which what was
    // handed over is to be dropped.
    static bool visitPackedNamedValues(const QByteArray &packed, const QStringList &names,
                                       const std::function<void(QString, QVector<std::optional<ZRegValue>> &)> &key);
    // Replaces every sub-key of `path` (created when missing), with
    // everything below them, by `keys`, each with its values and no
    // sub-keys of its own, in one transaction; the values of `path` itself
    // stay. Names of `keys` must differ ignoring case.
    bool replaceSubKeys(const QString &path, const QVector<ZRegKeyValues> &keys);
    // The same with the sub-keys in their packed form (a non-empty result
    // of ZRegPackedKeys::take()).
    bool replacePackedSubKeys(const QString &path, const QByteArray &packed);
    // True when the key at `path` keeps its sub-keys packed in exactly the
    // form `packed` (a result of ZRegPackedKeys::take()), byte for byte:
    // they are those sub-keys with those values. False says nothing more
    // (a missing key, one stored otherwise, or other sub-keys).
    bool subKeysPackedAs(const QString &path, const QByteArray &packed);
    struct PackedComparison
    {
        bool same = false; // as subKeysPackedAs()
        // The sub-keys are packed and each of them has a value named
        // `textName` (ignoring case), every such value a non-empty text.
        bool everyKeyHasText = false;
    };
    // subKeysPackedAs() and, where that is false, what the stored list
    // holds of `textName` (an ASCII name), from one read of its row.
    PackedComparison comparePackedSubKeys(const QString &path, const QByteArray &packed, const QString &textName);

    // Process id of the last writer and a counter that grows with each
    // committed write of any process.
    struct ChangeStamp
    {
        qint64 pid = 0;
        qint64 serial = 0;
    };
    ChangeStamp changeStamp();
    // The id compared with ChangeStamp::pid to tell one's own writes.
    static qint64 currentProcessId();

    // A write transaction (BEGIN IMMEDIATE) on the calling thread's
    // connection; nested transactions join the outer one. Rolled back unless
    // commit() is called. An inner transaction that ends without commit()
    // makes the outer one roll back as well (its commit() returns false).
    //
    // A read transaction (Read) sees one state of the store for all its
    // calls and takes no write lock; a write made inside it fails (its own
    // write transaction does not start), so nothing written can go unseen.
    class Transaction
    {
    public:
        enum Mode { Write, Read };
        explicit Transaction(Mode mode = Write);
        ~Transaction();
        bool commit();
        // False when the transaction could not be started.
        bool isActive() const;
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;

    private:
        bool m_outer = false;
        bool m_done = false;
        bool m_ok = false;
        void *m_connection = nullptr; // the thread's connection it began on
    };

    // True while the calling thread holds a write transaction.
    static bool inWriteTransaction();

    // Test support: closes this thread's connection so that the next call
    // opens the database again (after the path changed).
    void closeThreadConnection();

    // Whether this process can read and write the store now, opening it
    // again where it could not be opened or written before. `problem` says
    // why not in one line naming the file: a directory or another kind of
    // file in its place, a file it may not read or write, one written by a
    // newer build (neither read nor written). Each problem is logged once,
    // when it is first met.
    struct Availability
    {
        bool readable = false;
        bool writable = false;
        QString problem;
    };
    static Availability availability();
    // The problem this process last met and logged, as availability() words
    // it; empty while the store can be read and written (or has not been
    // opened yet). A write that fails meanwhile was refused for it, not
    // because the store was busy.
    static QString currentProblem();
    // How often this process found the store made afresh after it was
    // found damaged (here or in another process): lists kept in memory are
    // to be written again.
    static quint64 storeReplacedCount();
    // Copies the write-ahead log into the database file and truncates it,
    // so that no old copy of a page (a value since removed) stays in the
    // log. Outside of transactions only; waits up to the busy timeout for
    // readers.
    bool truncateLog();

    // SQL statements this process has run on the store, for measurements.
    static quint64 statementsRun();
    // Test support: connections open in this process, over all threads.
    static int openConnectionCount();
    // Test support: write transactions this process has committed.
    static qint64 committedTransactionCount();

private:
    QVector<std::optional<ZRegValue>> queryNamedValues(const QString &path, const QStringList &names, bool lowered);
};

} // namespace zreg
