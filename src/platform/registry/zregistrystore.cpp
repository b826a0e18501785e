// The store's operations on keys and single values: creating, finding,
// renaming, copying and deleting keys, listing sub-keys and value names,
// and setting, reading and deleting a value, each in one transaction or
// read scope of the calling thread's connection. The connection, the
// statements and transactions, the key tree, the stored forms, packed
// lists, value queries and damaged stores have files of their own beside
// this one (zregistrystore_*.cpp, zregistrystore_p.h).

#include "zregistrystore_p.h"

namespace zreg {

using namespace detail;

namespace {

QStringList lowered(const QStringList &parts)
{
    QStringList out;
    out.reserve(parts.size());
    for (const QString &p : parts)
        out << ZRegistryStore::lowerName(p);
    return out;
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

} // namespace zreg
