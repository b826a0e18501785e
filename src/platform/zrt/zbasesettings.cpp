/*
 * Maps slash-separated settings keys onto registry keys and values, with a stack of open groups
 * and arrays in each object. A key is normalized, resolved against the current group and split
 * into a registry path and a value name; the store then reads or writes it, with toRegValue() and
 * fromRegValue() converting on the way. The lookups rely on a prefix and path derived from the
 * stack, so each change to the stack must be followed by stackChanged(). The bulk methods resolve
 * a group's path once and pass whole lists of sub-groups, as values or in the store's packed form.
 */
#include "zbasesettings.h"

#include "registry/zregistrystore.h"

#include <QHash>
#include <QVector>
#include <QtGlobal>

namespace zrt {

namespace {

QString rootKey()
{
    return QStringLiteral("Software\\Vantorel\\Vodiru");
}

// Both slashes separate groups; empty parts and outer separators vanish.
QString normalizedKey(const QString &key)
{
    // Most keys are clean already and are taken as they are.
    bool clean = !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/'));
    // The scan ends at the first backslash or doubled slash; with the two end checks above, a key
    // that passes needs no copy.
    for (int i = 0; clean && i < key.size(); ++i) {
        const QChar ch = key.at(i);
        clean = ch != QLatin1Char('\\') && !(ch == QLatin1Char('/') && i > 0 && key.at(i - 1) == QLatin1Char('/'));
    }
    if (clean)
        return key;
    // One pass: a separator is written only between two parts.
    QString out(key.size(), Qt::Uninitialized);
    // The input's size is enough room, because each separator written stands for at least one
    // read.
    QChar *to = out.data();
    int length = 0;
    bool separate = false;
    for (const QChar ch : key) {
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\')) {
            // A separator is only remembered here and written before the next ordinary character.
            // For "/a//b/" the first slash comes at length 0 and is dropped, the two in the middle
            // become one, and the last is remembered but not written: "a/b", length 3.
            separate = length > 0;
            continue;
        }
        if (separate)
            to[length++] = QLatin1Char('/');
        separate = false;
        to[length++] = ch;
    }
    out.truncate(length);
    return out;
}

QString toRegistryPath(const QString &key)
{
    QString k = key;
    k.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return k;
}

// One level of the group stack, as QSettings keeps it: an array level knows
// the current index (1-based once setArrayIndex was called) and, when it was
// opened for writing without a size, the size to write when it is closed.
struct Group
{
    QString name;
    bool array = false;
    // 0 means that no entry is selected, so keys go to the array's own level, where "size" lives.
    int num = 0;
    // -1 means that endArray() writes no size; 0 or more is the highest 1-based index used so far.
    int maxNum = -1;

    QString toString() const
    {
        // With the name "files" and num 2 this gives "files/2"; with num 0 it gives "files".
        if (num <= 0)
            return name;
        const QString index = QString::number(num);
        return name.isEmpty() ? index : name + QLatin1Char('/') + index;
    }
};

// Picks the registry type from the variant's own type, so a number held as text stays a text.
// Signedness is not stored: an int of -1 becomes the Dword 4294967295, and fromRegValue() casts it
// back to -1.
zreg::ZRegValue toRegValue(const QVariant &v)
{
    zreg::ZRegValue out;
    switch (v.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
        out.type = zreg::ZRegType::Dword;
        out.data = QVariant::fromValue(v.toUInt());
        break;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        out.type = zreg::ZRegType::Qword;
        out.data = QVariant::fromValue(v.toULongLong());
        break;
    case QMetaType::QStringList:
        out.type = zreg::ZRegType::MultiString;
        out.data = v.toStringList();
        break;
    case QMetaType::QByteArray:
        out.type = zreg::ZRegType::Binary;
        out.data = v.toByteArray();
        break;
    // Without this case of its own a reader would have to rely on the default branch for the exact
    // spelling; the texts "true" and "false" are what QVariant::toBool() reads back.
    case QMetaType::Bool:
        out.type = zreg::ZRegType::String;
        out.data = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        break;
    // Other types, such as doubles, are kept as their text; one that has no text form is stored as
    // an empty text.
    default:
        out.type = zreg::ZRegType::String;
        out.data = v.toString();
        break;
    }
    return out;
}

// QString::toULongLong() of `s`; up to 19 plain digits are read here.
quint64 textToUnsigned(const QString &s)
{
    const int n = s.size();
    // The largest number of 19 digits, 9999999999999999999, is below 2^64, so the loop cannot
    // overflow. Longer texts go to Qt, which checks the range.
    if (n == 0 || n > 19)
        return s.toULongLong();
    const QChar *p = s.constData();
    quint64 out = 0;
    for (int i = 0; i < n; ++i) {
        const ushort c = p[i].unicode();
        // A sign, a space or any other character hands the whole text to Qt, so the result follows
        // its rules. Plain digits build up from the left: "42" gives 4, then 4 * 10 + 2 = 42.
        if (c < '0' || c > '9')
            return s.toULongLong();
        out = out * 10 + (c - '0');
    }
    return out;
}

QVariant fromRegValue(const zreg::ZRegValue &v)
{
    switch (v.type) {
    case zreg::ZRegType::Dword:
        // Integers come back signed, whatever type was stored: a uint of 4294967295 reads as -1.
        // The bits are kept, so converting the int to uint restores the number.
        return QVariant(static_cast<int>(v.data.toUInt()));
    case zreg::ZRegType::Qword:
        return QVariant(static_cast<qlonglong>(v.data.toULongLong()));
    case zreg::ZRegType::MultiString:
        return QVariant(v.data.toStringList());
    case zreg::ZRegType::Binary:
        return QVariant(v.data.toByteArray());
    case zreg::ZRegType::String:
        break;
    }
    return QVariant(v.data.toString());
}

// A text is taken over as it is.
QVariant fromRegValue(zreg::ZRegValue &&v)
{
    // The inner type is checked as well as the registry type, so that the variant moved out does
    // hold a QString; anything else is converted by the other overload.
    if (v.type == zreg::ZRegType::String && v.data.userType() == QMetaType::QString)
        return std::move(v.data);
    return fromRegValue(static_cast<const zreg::ZRegValue &>(v));
}

} // namespace

struct ZBaseSettings::Private
{
    QString root;
    int scope = UserScope;
    QVector<Group> stack;
    // The current group as a settings key and as a registry key path, made
    // again whenever the stack changes.
    QString currentPrefix;
    QString currentPath;

    void stackChanged()
    {
        // Builds both strings afresh from the whole stack. A level without text is skipped, so
        // beginGroup("") adds nothing to the path but still needs its endGroup(). The group "a"
        // with the array "list" at num 2 inside gives "a/list/2", and below the root "a\list\2".
        currentPrefix.clear();
        for (const Group &g : stack) {
            const QString s = g.toString();
            if (s.isEmpty())
                continue;
            if (!currentPrefix.isEmpty())
                currentPrefix += QLatin1Char('/');
            currentPrefix += s;
        }
        currentPath = keyPath(currentPrefix);
    }

    // The current group as a settings key ("a/b/1"), without slashes at
    // either end.
    QString prefix() const { return currentPrefix; }

    // Expects a key without outer or doubled separators, because the parts are joined as they are.
    QString fullKey(const QString &normalized) const
    {
        const QString p = prefix();
        return p.isEmpty() ? normalized : p + QLatin1Char('/') + normalized;
    }

    QString keyPath(const QString &settingsKey) const
    {
        // The root alone is returned for an empty key, since a joined path would end in a
        // backslash.
        return settingsKey.isEmpty() ? root : root + QLatin1Char('\\') + toRegistryPath(settingsKey);
    }

    // Registry key path of the group `prefix` below the current one (the
    // current one itself for an empty prefix).
    QString groupPath(const QString &prefix) const
    {
        const QString k = normalizedKey(prefix);
        return k.isEmpty() ? currentPath : keyPath(fullKey(k));
    }

    // Registry key and value name of a full settings key "a/b/name".
    void split(const QString &full, QString *path, QString *name) const
    {
        // For "a/b/name" the last slash is at 3, which gives the group "a/b" and the name "name".
        // Without a slash the index is -1, so mid(0) takes the whole key and the path is the root.
        const int slash = full.lastIndexOf(QLatin1Char('/'));
        *path = keyPath(slash < 0 ? QString() : full.left(slash));
        *name = full.mid(slash + 1);
    }

    // split(fullKey(normalized)); a plain name is a value of the current
    // group.
    void locate(const QString &normalized, QString *path, QString *name) const
    {
        // Most direct lookups of a plain name can reuse the path made by stackChanged() and need
        // no string work.
        if (normalized.contains(QLatin1Char('/'))) {
            split(fullKey(normalized), path, name);
        } else {
            *path = currentPath;
            *name = normalized;
        }
    }

    void push(const Group &g)
    {
        stack.push_back(g);
        stackChanged();
    }

    // Walks the tree below `path` depth first. The two strings grow together: `path` with
    // backslashes for the store, `relative` with slashes for the result, so value "x" in sub-key
    // "a" is listed as "a/x". The order is the store's; allKeys() sorts afterwards.
    void collectKeys(const QString &path, const QString &relative, QStringList *out) const
    {
        zreg::ZRegistryStore &store = zreg::ZRegistryStore::instance();
        for (const QString &name : store.valueNames(path)) {
            // The unnamed value of a registry key is left out, because an empty settings key
            // cannot address it.
            if (!name.isEmpty())
                *out << relative + name;
        }
        for (const QString &sub : store.subKeys(path))
            collectKeys(path + QLatin1Char('\\') + sub, relative + sub + QLatin1Char('/'), out);
    }
};

ZBaseSettings::ZBaseSettings(int scope)
    : ZBaseSettings(rootKey(), scope)
{
}

ZBaseSettings::ZBaseSettings(const QString &rootKeyPath, int scope)
    : d(new Private)
{
    d->root = rootKeyPath;
    // Both scopes share the one per-user store.
    d->scope = scope;
    // Needed even with an empty stack: it sets currentPath to the root, which would otherwise stay
    // empty. The root must be assigned before.
    d->stackChanged();
}

// Defined here, where Private is complete, because the unique_ptr has to delete it.
ZBaseSettings::~ZBaseSettings() = default;

void ZBaseSettings::beginGroup(const QString &prefix)
{
    Group g;
    // A prefix of several parts, such as "a/b", makes a single level, so one endGroup() leaves
    // both parts.
    g.name = normalizedKey(prefix);
    d->push(g);
}

void ZBaseSettings::endGroup()
{
    if (d->stack.isEmpty()) {
        qWarning("ZBaseSettings::endGroup: No matching beginGroup()");
        return;
    }
    // The level is closed even when it turns out to be an array; no size is written in that case.
    const Group g = d->stack.takeLast();
    d->stackChanged();
    if (g.array)
        qWarning("ZBaseSettings::endGroup: Expected endArray() instead");
}

QString ZBaseSettings::group() const
{
    return d->prefix();
}

int ZBaseSettings::beginReadArray(const QString &prefix)
{
    Group g;
    g.name = normalizedKey(prefix);
    g.array = true;
    d->push(g);
    // Read after the push, so "size" is looked up inside the array while no index is set yet. A
    // missing size gives 0.
    return value(QStringLiteral("size")).toInt();
}

void ZBaseSettings::beginWriteArray(const QString &prefix, int size)
{
    Group g;
    g.name = normalizedKey(prefix);
    g.array = true;
    // Without a size given, the size is counted from the indexes used and
    // written when the array is closed.
    g.maxNum = size < 0 ? 0 : -1;
    // The push comes first so that "size" below means the array's own value. An old size is
    // removed when the new one is not known yet; the entries themselves are left alone.
    d->push(g);
    if (size < 0)
        remove(QStringLiteral("size"));
    else
        setValue(QStringLiteral("size"), size);
}

void ZBaseSettings::setArrayIndex(int i)
{
    if (d->stack.isEmpty() || !d->stack.last().array) {
        qWarning("ZBaseSettings::setArrayIndex: Missing beginArray()");
        return;
    }
    Group &top = d->stack.last();
    // Callers count from 0 and the store from 1: index 0 selects the sub-group "1", and a negative
    // index is taken as 0.
    top.num = qMax(i, 0) + 1;
    // Keeps the highest index, not the latest: the indexes 2, 0, 1 leave maxNum at 3.
    if (top.maxNum != -1 && top.num > top.maxNum)
        top.maxNum = top.num;
    d->stackChanged();
}

void ZBaseSettings::endArray()
{
    if (d->stack.isEmpty()) {
        qWarning("ZBaseSettings::endArray: No matching beginArray()");
        return;
    }
    // The level must be popped before the size is written, because setValue() resolves the key
    // against the current group. With "files" closed inside "a", the value is then "a/files/size".
    // If no index was ever set, the size written is 0.
    const Group g = d->stack.takeLast();
    d->stackChanged();
    if (g.maxNum != -1)
        setValue(g.name + QStringLiteral("/size"), g.maxNum);
    if (!g.array)
        qWarning("ZBaseSettings::endArray: Expected endGroup() instead");
}

QVariant ZBaseSettings::value(const QString &key, const QVariant &defaultValue) const
{
    const QString k = normalizedKey(key);
    // An empty key addresses no value, so the unnamed value of the current group is not readable
    // here.
    if (k.isEmpty())
        return defaultValue;
    QString path, name;
    d->locate(k, &path, &name);
    const std::optional<zreg::ZRegValue> v = zreg::ZRegistryStore::instance().queryValue(path, name);
    // The default is used only when the store has no such value; a stored empty text is returned
    // as it is.
    return v ? fromRegValue(*v) : defaultValue;
}

void ZBaseSettings::setValue(const QString &key, const QVariant &value)
{
    const QString k = normalizedKey(key);
    if (k.isEmpty()) {
        qWarning("ZBaseSettings::setValue: Empty key passed");
        return;
    }
    QString path, name;
    d->locate(k, &path, &name);
    zreg::ZRegistryStore::instance().setValue(path, name, toRegValue(value));
}

void ZBaseSettings::remove(const QString &key)
{
    zreg::ZRegistryStore &store = zreg::ZRegistryStore::instance();
    // Opened ahead of the branches and committed after them, so any further delete belongs before
    // the commit() at the end.
    zreg::ZRegistryStore::Transaction tx;
    const QString k = normalizedKey(key);
    if (k.isEmpty()) {
        const QString current = d->prefix();
        if (current.isEmpty()) {
            // At the top level everything below the root goes, the root
            // key itself stays.
            for (const QString &name : store.valueNames(d->root))
                store.deleteValue(d->root, name);
            for (const QString &sub : store.subKeys(d->root))
                store.deleteTree(d->root + QLatin1Char('\\') + sub);
        } else {
            // The current group goes with everything in it.
            store.deleteTree(d->keyPath(current));
        }
    } else {
        // A key names a value, a group, or both; all of it goes.
        const QString full = d->fullKey(k);
        // The full key is needed for both steps. In the group "g", remove("a/b") deletes value "b"
        // of "g\a" and then the tree "g\a\b".
        QString path, name;
        d->split(full, &path, &name);
        store.deleteValue(path, name);
        store.deleteTree(d->keyPath(full));
    }
    tx.commit();
}

bool ZBaseSettings::contains(const QString &key) const
{
    const QString k = normalizedKey(key);
    if (k.isEmpty())
        return false;
    QString path, name;
    d->locate(k, &path, &name);
    // Only values count: a key that names nothing but a group gives false.
    return zreg::ZRegistryStore::instance().queryValue(path, name).has_value();
}

QStringList ZBaseSettings::childGroups() const
{
    QStringList out = zreg::ZRegistryStore::instance().subKeys(currentKeyPath());
    // Sorted as text, so array entries come as "1", "10", "2".
    out.sort();
    return out;
}

QStringList ZBaseSettings::childKeys() const
{
    QStringList out;
    for (const QString &name : zreg::ZRegistryStore::instance().valueNames(currentKeyPath())) {
        if (!name.isEmpty())
            out << name;
    }
    out.sort();
    return out;
}

QStringList ZBaseSettings::allKeys() const
{
    QStringList out;
    d->collectKeys(currentKeyPath(), QString(), &out);
    out.sort();
    return out;
}

QVector<ZBaseSettings::GroupValues> ZBaseSettings::childGroupValues(const QString &prefix) const
{
    const QString path = d->groupPath(prefix);
    // Built as the store reads them, each value moved into its place.
    QVector<GroupValues> out;
    // The store announces a sub-key before its values, which is why the second callback can add to
    // out.last(). The announced count serves only to reserve room.
    const bool ok = zreg::ZRegistryStore::instance().visitSubKeysWithValues(
        path,
        [&out](QString name, int values) {
            GroupValues group;
            group.name = std::move(name);
            group.values.reserve(values);
            out.append(std::move(group));
        },
        [&out](QString name, zreg::ZRegValue value) {
            if (!name.isEmpty())
                out.last().values.append({std::move(name), fromRegValue(std::move(value))});
        });
    // On failure the groups gathered so far are dropped, so the caller gets no partial list.
    return ok ? out : QVector<GroupValues>();
}

namespace {

// Collects the groups and values the store hands on into `out`.
auto collectNamedValues(ZBaseSettings::GroupsNamedValues &out)
{
    // The returned function refers to `out`, which must outlive the visit.
    return [&out](QString name, QVector<std::optional<zreg::ZRegValue>> &found) {
        out.groups.append(std::move(name));
        // Each group adds one place per name, with an invalid QVariant for a missing value, which
        // keeps the flat list addressable: with two names, the second value of group 1 is at 1 * 2
        // + 1 = 3.
        for (std::optional<zreg::ZRegValue> &value : found)
            out.values.append(value ? fromRegValue(std::move(*value)) : QVariant());
    };
}

} // namespace

ZBaseSettings::GroupsNamedValues ZBaseSettings::childGroupNamedValues(const QString &prefix,
                                                                     const QStringList &names) const
{
    const QString path = d->groupPath(prefix);
    GroupsNamedValues out;
    const bool ok = zreg::ZRegistryStore::instance().visitSubKeysNamedValues(path, names, collectNamedValues(out));
    return ok ? out : GroupsNamedValues();
}

QByteArray ZBaseSettings::packedChildGroups(const QString &prefix) const
{
    return zreg::ZRegistryStore::instance().packedSubKeys(d->groupPath(prefix));
}

ZBaseSettings::GroupsNamedValues ZBaseSettings::packedGroupNamedValues(const QByteArray &packed,
                                                                      const QStringList &names)
{
    GroupsNamedValues out;
    // Works on the given bytes through static functions of the store, so neither the open group
    // nor any settings object plays a part.
    const int count = zreg::ZRegistryStore::packedSubKeyCount(packed);
    out.groups.reserve(count);
    out.values.reserve(count * names.size());
    const bool ok = zreg::ZRegistryStore::visitPackedNamedValues(packed, names, collectNamedValues(out));
    return ok ? out : GroupsNamedValues();
}

bool ZBaseSettings::replaceChildGroups(const QString &prefix, const QVector<GroupValues> &groups)
{
    // Groups the store keeps in one piece go to it in that form at once.
    const QByteArray encoded = encodeChildGroups(groups);
    // An empty result means that the groups cannot be packed; they are then converted one by one
    // below.
    if (!encoded.isEmpty())
        return replaceEncodedChildGroups(prefix, encoded);
    const QString path = d->groupPath(prefix);
    QVector<zreg::ZRegKeyValues> keys;
    keys.reserve(groups.size());
    for (const GroupValues &group : groups) {
        zreg::ZRegKeyValues key;
        key.name = group.name;
        key.values.reserve(group.values.size());
        for (const auto &value : group.values)
            key.values.append({value.first, toRegValue(value.second)});
        keys.append(std::move(key));
    }
    return zreg::ZRegistryStore::instance().replaceSubKeys(path, keys);
}

QByteArray ZBaseSettings::encodeChildGroups(const QVector<GroupValues> &groups)
{
    zreg::ZRegPackedKeys packed;
    // The first pass estimates the room so that the buffer need not grow step by step. Text
    // lengths are doubled because a QString holds two-byte units. One group "ab" with "x" set to
    // "hello" gives 4 + (12 + 4) + (24 + 2) + 10 = 56. Data of other types is not added, so this
    // is no upper bound.
    int size = 4;
    for (const GroupValues &group : groups) {
        size += 12 + group.name.size() * 2;
        for (const auto &value : group.values) {
            size += 24 + value.first.size() * 2;
            // The type check makes the cast valid: constData() then points to a QString, which can
            // be read without a copy.
            if (value.second.userType() == QMetaType::QString)
                size += static_cast<const QString *>(value.second.constData())->size() * 2;
        }
    }
    packed.reserve(size);
    for (const GroupValues &group : groups) {
        packed.addKey(group.name);
        for (const auto &value : group.values) {
            // Texts, most values, go in without a value made between.
            if (value.second.userType() == QMetaType::QString)
                packed.addText(value.first, *static_cast<const QString *>(value.second.constData()));
            else
                packed.addValue(value.first, toRegValue(value.second));
        }
    }
    return packed.take();
}

ZBaseSettings::StoredGroups ZBaseSettings::compareChildGroups(const QString &prefix, const QByteArray &encoded,
                                                              const QString &textName) const
{
    const zreg::ZRegistryStore::PackedComparison stored =
        zreg::ZRegistryStore::instance().comparePackedSubKeys(d->groupPath(prefix), encoded, textName);
    // Filled by position, so the order must stay that of the fields in StoredGroups.
    return {stored.same, stored.everyKeyHasText};
}

bool ZBaseSettings::replaceEncodedChildGroups(const QString &prefix, const QByteArray &encoded)
{
    return zreg::ZRegistryStore::instance().replacePackedSubKeys(d->groupPath(prefix), encoded);
}

ZBaseSettings::GroupsEncoder::GroupsEncoder()
    : d(new zreg::ZRegPackedKeys)
{
}

ZBaseSettings::GroupsEncoder::~GroupsEncoder() = default;

void ZBaseSettings::GroupsEncoder::reserve(int bytes)
{
    d->reserve(bytes);
}

void ZBaseSettings::GroupsEncoder::addNumberedGroup()
{
    // Comes before the addText() calls of the group, just as encodeChildGroups() adds a key before
    // its values.
    d->addNumberedKey();
}

void ZBaseSettings::GroupsEncoder::addText(const QString &name, const QString &text)
{
    d->addText(name, text);
}

QByteArray ZBaseSettings::GroupsEncoder::take()
{
    return d->take();
}

QVector<QVariant> ZBaseSettings::values(const QStringList &keys) const
{
    // Starts with invalid variants, so empty keys and values not found need no further step.
    QVector<QVariant> out(keys.size());
    // The keys by group (keys of one group often follow each other): the
    // places in `keys` and the lower-cased value names.
    struct Asked
    {
        QVector<int> at;
        QStringList names;
    };
    // For the keys "a/x", "b", "a/y" the group "a" gets the places 0 and 2 with the names "x" and
    // "y", and the empty group gets place 1 with "b".
    QHash<QString, Asked> byGroup;
    Asked *last = nullptr;
    QString lastGroup;
    for (int i = 0; i < keys.size(); ++i) {
        const QString k = normalizedKey(keys.at(i));
        if (k.isEmpty())
            continue;
        const int slash = k.lastIndexOf(QLatin1Char('/'));
        // A plain name has no slash, so -1 is raised to 0 and the group is empty, meaning the
        // current one.
        const QStringRef group = k.leftRef(qMax(slash, 0));
        // The hash is searched only when the group changes. An insertion happens only here and
        // sets `last` anew, so the pointer is not used across one.
        if (!last || group != lastGroup) {
            lastGroup = group.toString();
            last = &byGroup[lastGroup];
        }
        last->at.append(i);
        last->names.append(zreg::ZRegistryStore::lowerName(k.midRef(slash + 1).toString()));
    }
    zreg::ZRegistryStore &store = zreg::ZRegistryStore::instance();
    for (auto it = byGroup.cbegin(); it != byGroup.cend(); ++it) {
        const QString path = it.key().isEmpty() ? d->currentPath : d->keyPath(d->fullKey(it.key()));
        const QVector<std::optional<zreg::ZRegValue>> found = store.queryValues(path, it->names);
        // The answers stand in the order of the names asked, so `at` leads each back to its place
        // in `keys`, whatever order the hash is walked in.
        for (int j = 0; j < found.size(); ++j) {
            if (found.at(j))
                out[it->at.at(j)] = fromRegValue(*found.at(j));
        }
    }
    return out;
}

QVector<quint64> ZBaseSettings::unsignedValues(const QString &group, const QVector<QStringView> &names) const
{
    // Prepares the names for this one call; callers that ask for the same names repeatedly can
    // keep a ZRegAskedNames and use the other overload.
    return unsignedValues(group, zreg::ZRegAskedNames(names));
}

QVector<quint64> ZBaseSettings::unsignedValues(const QString &group, const zreg::ZRegAskedNames &names) const
{
    QVector<quint64> out(names.names().size(), 0);
    const QString path = d->groupPath(group);
    const std::vector<zreg::ZRegUnsigned> found = zreg::ZRegistryStore::instance().queryUnsignedAnyCase(path, names);
    for (int i = 0; i < out.size(); ++i) {
        const zreg::ZRegUnsigned &answer = found.at(size_t(i));
        // Without `other` the number is ready to use; with it, the value still has to be converted
        // according to its type.
        if (!answer.other) {
            out[i] = answer.number;
            continue;
        }
        const zreg::ZRegValue &v = *answer.other;
        // Both checks are needed before the cast. Every other value takes the same conversion as
        // value(), so both ways give the same number.
        if (v.type == zreg::ZRegType::String && v.data.userType() == QMetaType::QString)
            out[i] = textToUnsigned(*static_cast<const QString *>(v.data.constData()));
        else
            out[i] = fromRegValue(v).toULongLong();
    }
    return out;
}

void ZBaseSettings::sync()
{
    // Every write goes to the store at once; there is nothing to flush.
}

QString ZBaseSettings::currentKeyPath() const
{
    return d->currentPath;
}

QString ZBaseSettings::rootKeyPath() const
{
    return d->root;
}

// The derived classes differ only in their root. Group paths start there, so remove("") at the top
// level clears this subtree and leaves its siblings.
ZVersionSettings::ZVersionSettings(int scope)
    : ZBaseSettings(rootKey() + QStringLiteral("\\6.0"), scope)
{
}

// This root lies inside that of ZVersionSettings, so "x" here and "Common/x" there are the same
// value.
ZCommonSettings::ZCommonSettings(int scope)
    : ZBaseSettings(rootKey() + QStringLiteral("\\6.0\\Common"), scope)
{
}

ZPluginsSettings::ZPluginsSettings(int scope)
    : ZBaseSettings(rootKey() + QStringLiteral("\\6.0\\plugins"), scope)
{
}

ZMIRACloudSettings::ZMIRACloudSettings(int scope)
    : ZBaseSettings(rootKey() + QStringLiteral("\\6.0\\MiraCloud"), scope)
{
}

} // namespace zrt
