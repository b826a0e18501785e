#pragma once

#include <QByteArray>
#include <QPair>
#include <QStringList>
#include <QVector>
#include <QVariant>
#include <memory>

namespace zreg {
class ZRegPackedKeys;
class ZRegAskedNames;
}

namespace zrt {

// Settings with the interface of QSettings (groups, arrays, value with a
// default, remove including remove("") of the current group, child groups
// and keys) on the registry store. Key and value names are matched ignoring
// letter case; "/" and "\" both separate groups. Values keep their type:
// texts, 32-bit and 64-bit integers, text lists and byte arrays; a bool is
// written as the text "true" or "false".
//
// As QSettings on the registry: a key "a/b" is value b of subkey a; arrays
// keep their entries in subgroups "1", "2", ... and their "size" value is
// written by beginWriteArray with a size, or by endArray (highest index + 1)
// without one; remove(key) removes the value and the group of that name;
// remove("") removes the current group (at the top level: everything below
// the root); childGroups, childKeys and allKeys come sorted by text, as
// QSettings lists them. Nothing is cached: every call reads or writes the
// store, so other objects and processes see a write at once. Both scopes
// use the one per-user store.
class ZBaseSettings
{
public:
    enum Scope { UserScope = 0, SystemScope = 1 };

    // Root key "Software\Vantorel\Vodiru".
    explicit ZBaseSettings(int scope = UserScope);
    virtual ~ZBaseSettings();

    ZBaseSettings(const ZBaseSettings &) = delete;
    ZBaseSettings &operator=(const ZBaseSettings &) = delete;

    void beginGroup(const QString &prefix);
    void endGroup();
    QString group() const;

    int beginReadArray(const QString &prefix);
    void beginWriteArray(const QString &prefix, int size = -1);
    void setArrayIndex(int i);
    void endArray();

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    bool contains(const QString &key) const;

    QStringList childGroups() const;
    QStringList childKeys() const;
    QStringList allKeys() const;

    // For callers that take or replace whole groups at once: the values
    // and types are those value() gives and setValue() takes.
    using Values = QVector<QPair<QString, QVariant>>;
    struct GroupValues
    {
        QString name;
        Values values;
    };
    // The sub-groups of `prefix` (below the current group; the current
    // group itself when empty) with their values, in the order they were
    // made; their own sub-groups are not read.
    QVector<GroupValues> childGroupValues(const QString &prefix) const;
    // The same with only the values named `names` of each sub-group, one
    // place per name (an invalid QVariant for a missing one), matched as
    // value() matches them where a group holds one value per name.
    struct GroupsNamedValues
    {
        QStringList groups;
        QVector<QVariant> values; // those of groups[i] from i * names.size() on
    };
    GroupsNamedValues childGroupNamedValues(const QString &prefix, const QStringList &names) const;
    // The sub-groups of `prefix` as the store keeps a packed list, for
    // packedGroupNamedValues() on any thread; null where they are not kept
    // so (childGroupNamedValues() reads them then).
    QByteArray packedChildGroups(const QString &prefix) const;
    // childGroupNamedValues() of what packedChildGroups() gave; empty when
    // the list is damaged.
    static GroupsNamedValues packedGroupNamedValues(const QByteArray &packed, const QStringList &names);
    // Replaces every sub-group of `prefix` (made when missing), with
    // everything in them, by `groups`; the values of `prefix` itself stay.
    // Group names must differ ignoring case and hold no separator.
    bool replaceChildGroups(const QString &prefix, const QVector<GroupValues> &groups);
    // Builds the form encodeChildGroups() gives one group at a time, for
    // callers that have the values at hand as texts.
    class GroupsEncoder
    {
    public:
        GroupsEncoder();
        ~GroupsEncoder();
        GroupsEncoder(const GroupsEncoder &) = delete;
        GroupsEncoder &operator=(const GroupsEncoder &) = delete;
        void reserve(int bytes);
        // Starts the group named after its place: "1", "2", ...
        void addNumberedGroup();
        void addText(const QString &name, const QString &text);
        // The encoded groups, as encodeChildGroups() gives them.
        QByteArray take();

    private:
        std::unique_ptr<zreg::ZRegPackedKeys> d;
    };
    // `groups` in the form the store keeps a list of groups in, made once
    // to find them equal to the stored ones (compareChildGroups) and to
    // write them (replaceEncodedChildGroups) without converting them again; empty
    // when the store cannot keep them in one piece.
    static QByteArray encodeChildGroups(const QVector<GroupValues> &groups);
    // How the sub-groups of `prefix` are stored, from one read: `same` when
    // exactly in the form `encoded` (they are those groups with their
    // values, names and types, in that order; false says nothing more),
    // else `everyGroupHasText` when they are kept in one piece and each
    // has a value named `textName` (an ASCII name, ignoring case), every
    // such value a non-empty text.
    struct StoredGroups
    {
        bool same = false;
        bool everyGroupHasText = false;
    };
    StoredGroups compareChildGroups(const QString &prefix, const QByteArray &encoded, const QString &textName) const;
    // replaceChildGroups() of groups given in their encoded form (not
    // empty).
    bool replaceEncodedChildGroups(const QString &prefix, const QByteArray &encoded);
    // value() of each of `keys` (an invalid QVariant for a missing one),
    // reading each registry key once.
    QVector<QVariant> values(const QStringList &keys) const;
    // value(group + "/" + name).toULongLong() of each of `names`, non-empty
    // names of values of the one group `group` (no separator in them): the
    // registry key is found once, and a text is read as a number without a
    // QVariant between.
    QVector<quint64> unsignedValues(const QString &group, const QVector<QStringView> &names) const;
    // The same with the names made ready before, on any thread.
    QVector<quint64> unsignedValues(const QString &group, const zreg::ZRegAskedNames &names) const;

    void sync();

    // Registry key path of the current group ("Software\Vantorel\...").
    QString currentKeyPath() const;
    QString rootKeyPath() const;

protected:
    ZBaseSettings(const QString &rootKeyPath, int scope);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// "Software\Vantorel\Vodiru\6.0"
class ZVersionSettings : public ZBaseSettings
{
public:
    explicit ZVersionSettings(int scope = UserScope);
};

// "Software\Vantorel\Vodiru\6.0\Common"
class ZCommonSettings : public ZBaseSettings
{
public:
    explicit ZCommonSettings(int scope = UserScope);
};

// "Software\Vantorel\Vodiru\6.0\plugins"
class ZPluginsSettings : public ZBaseSettings
{
public:
    explicit ZPluginsSettings(int scope = UserScope);
};

// "Software\Vantorel\Vodiru\6.0\MiraCloud"
class ZMIRACloudSettings : public ZBaseSettings
{
public:
    explicit ZMIRACloudSettings(int scope = UserScope);
};

} // namespace zrt
