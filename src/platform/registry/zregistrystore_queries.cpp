// Value queries and sub-key scans: the names asked for are made ready once
// (hashed with their letters folded) and found in a values column without
// making the values not asked for; last-open times are read as numbers
// where they lie; and the sub-keys of a list are gone through with their
// values, whether they are packed or rows of their own.

#include "zregistrystore_p.h"

#include <QStringList>

#include <tuple>

namespace zreg {
namespace detail {

namespace {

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

} // namespace detail

using namespace detail;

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

bool ZRegistryStore::visitPackedNamedValues(const QByteArray &packed, const QStringList &names,
                                            const std::function<void(QString, QVector<std::optional<ZRegValue>> &)> &key)
{
    const FewNames asked(names);
    QVector<std::optional<ZRegValue>> found(names.size());
    std::vector<char> exact;
    return parsePackedKeys(packed.constData(), packed.size(), namedValuesOfEach(asked, found, exact, key));
}

} // namespace zreg
