// Packed lists: the sub-keys of a key written as one list, each with its
// values and no sub-keys of its own, kept in one row of the lists table.
// Here the packed form is built (ZRegPackedKeys), a list is read into the
// cache, given rows of its own when a write reaches one of its sub-keys,
// handed out to be read on another thread, compared with a new one byte for
// byte, and replaced whole.

#include "zregistrystore_p.h"

#include <charconv>

namespace zreg {
namespace detail {

namespace {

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

// The packed form of `keys`, as replaceSubKeys() stores it.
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

} // namespace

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

} // namespace detail

using namespace detail;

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

} // namespace zreg
