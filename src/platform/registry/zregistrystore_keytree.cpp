// The key tree as a connection caches it: keys looked up level by level and
// by the whole path as the caller spelt it, a key's sub-keys and values read
// into the cache, keys made in a write transaction and written when it ends,
// and the row statements that delete and copy trees of sub-keys.

#include "zregistrystore_p.h"

namespace zreg {
namespace detail {

void KeyNode::valueDeleted(const QString &lname)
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

void Connection::forgetPathsTo(const KeyNode *top, bool withTop)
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

void Connection::collectBelow(const KeyNode *node, std::vector<const KeyNode *> &out)
{
    for (const auto &child : node->children) {
        if (child.second) {
            out.push_back(child.second.get());
            collectBelow(child.second.get(), out);
        }
    }
}

void Connection::dropKeyCache()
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

namespace {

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

bool isSeparator(QChar ch)
{
    return ch == QLatin1Char('\\') || ch == QLatin1Char('/');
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

} // namespace

QStringList splitPath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return p.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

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

// Looks a key up level by level, asking the database only for the levels
// the cache does not know. Returns the key's node, or null when it is
// missing or a statement failed; `parent` and `lname` receive the node
// above it and its name there.
KeyNode *walkKey(Connection *c, const QStringList &parts, bool create, bool *created, KeyNode **parent,
                 QString *lname)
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

// walkKey() for a whole path, remembering where it led. A path not seen
// yet often is a sibling of one that was, so the path of its parent is
// tried before the walk from the top.
KeyNode *lookupKey(Connection *c, const QString &path, bool create, bool *created)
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

} // namespace detail
} // namespace zreg
