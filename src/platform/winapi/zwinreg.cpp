/*
 * Carries the Windows registry calls over to zreg::ZRegistryStore, which holds the keys and
 * values. A handle is just a heap object with a path and the access rights asked for: opening or
 * creating a key makes one, later calls join its path with a sub-key and ask the store afresh, and
 * RegCloseKey frees it. Store results come back as Windows error codes, and typed store values are
 * turned into registry byte layouts and back. ZRegTransaction lets a caller group several of these
 * calls into one atomic change.
 */
#include "zwinreg.h"

#include "registry/zregistrystore.h"

#include <QString>
#include <QtEndian>
#include <cstring>

namespace zwin {

// Holds no store resource, so an open handle neither locks its key nor keeps it alive. If the key
// is deleted or renamed meanwhile, the handle still names the old path.
struct ZRegKeyHandle
{
    QString path; // below the user's root; empty for the root itself
    // Kept as requested at open time and tested bit by bit in the value and enumeration calls.
    // KEY_READ (0x20019) lacks KEY_SET_VALUE (0x0002), so RegSetValueExW on such a handle gives
    // ERROR_ACCESS_DENIED.
    REGSAM access = 0;
    // Marks the static root object, which RegCloseKey must not delete.
    bool predefined = false;
};

namespace {

ZRegKeyHandle g_currentUser{QString(), KEY_ALL_ACCESS, true};

// Null becomes an empty string, so a null sub-key means the key itself and a null value name means
// the default value. The text must end with a zero, as no length is passed.
QString fromWide(const WCHAR *text)
{
    if (!text)
        return QString();
    return QString::fromUtf16(text);
}

// Slashes count as backslashes, and separators at both ends are dropped before joining. With key
// path Software, the sub-key /Foo\Bar/ gives Software\Foo\Bar; an empty sub-key gives Software. At
// the root the result has no leading backslash, and it is empty when the sub-key is empty too,
// which callers test for to recognise the root.
QString childPath(const ZRegKeyHandle *key, const QString &subKey)
{
    QString sub = subKey;
    sub.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (sub.startsWith(QLatin1Char('\\')))
        sub.remove(0, 1);
    while (sub.endsWith(QLatin1Char('\\')))
        sub.chop(1);
    if (key->path.isEmpty())
        return sub;
    return sub.isEmpty() ? key->path : key->path + QLatin1Char('\\') + sub;
}

// The bytes of a value as the registry hands them out.
QByteArray valueBytes(const zreg::ZRegValue &value)
{
    QByteArray out;
    switch (value.type) {
    case zreg::ZRegType::Dword: {
        out.resize(4);
        qToLittleEndian<quint32>(value.data.toUInt(), out.data());
        break;
    }
    // Numbers have a fixed width and byte order whatever the host, matching the size checks in
    // RegSetValueExW.
    case zreg::ZRegType::Qword: {
        out.resize(8);
        qToLittleEndian<quint64>(value.data.toULongLong(), out.data());
        break;
    }
    case zreg::ZRegType::Binary:
        out = value.data.toByteArray();
        break;
    // Each element is followed by a two-byte terminator and the list by one more: "a" and "bc"
    // take 4 + 6 + 2 = 12 bytes. An empty list is the closing terminator alone, 2 bytes.
    case zreg::ZRegType::MultiString: {
        for (const QString &s : value.data.toStringList()) {
            out.append(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
            out.append(2, '\0');
        }
        out.append(2, '\0');
        break;
    }
    case zreg::ZRegType::String: {
        const QString s = value.data.toString();
        out.append(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
        out.append(2, '\0');
        break;
    }
    }
    return out;
}

// Catches null only. A handle that was already closed cannot be recognised, so callers must not
// use one after RegCloseKey.
bool validHandle(HKEY key)
{
    return key != nullptr;
}

} // namespace

HKEY const HKEY_CURRENT_USER = &g_currentUser;

// The result is set to null before the other checks, so a failed open leaves the caller with a
// null handle. On success the caller owns the new handle.
LONG RegOpenKeyExW(HKEY key, const WCHAR *subKey, DWORD options, REGSAM samDesired, PHKEY result)
{
    Q_UNUSED(options)
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    const QString path = childPath(key, fromWide(subKey));
    // An empty path is the root, which opens without asking the store.
    if (!path.isEmpty() && !zreg::ZRegistryStore::instance().keyExists(path))
        return ERROR_FILE_NOT_FOUND;
    *result = new ZRegKeyHandle{path, samDesired, false};
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, const WCHAR *subKey, DWORD reserved, WCHAR *keyClass, DWORD options,
                     REGSAM samDesired, const void *securityAttributes, PHKEY result, DWORD *disposition)
{
    Q_UNUSED(reserved)
    Q_UNUSED(keyClass)
    Q_UNUSED(options)
    Q_UNUSED(securityAttributes)
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    const QString path = childPath(key, fromWide(subKey));
    zreg::ZRegistryStore &store = zreg::ZRegistryStore::instance();
    bool existed = true;
    // The existence check and the creation share one transaction, so no other writer can create
    // the key in between and make the reported disposition wrong.
    if (!path.isEmpty()) {
        zreg::ZRegistryStore::Transaction tx;
        existed = store.keyExists(path);
        if (!existed && !store.createKey(path))
            return ERROR_CANTWRITE;
        // Commits even when the key already existed: ending without a commit would make an
        // enclosing transaction roll back.
        if (!tx.commit())
            return ERROR_CANTWRITE;
    }
    if (disposition)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = new ZRegKeyHandle{path, samDesired, false};
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const WCHAR *valueName, DWORD *reserved, DWORD *type, BYTE *data,
                      DWORD *dataSize)
{
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    if (reserved || (data && !dataSize))
        return ERROR_INVALID_PARAMETER;
    if (!(key->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    const std::optional<zreg::ZRegValue> value =
        zreg::ZRegistryStore::instance().queryValue(key->path, fromWide(valueName));
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    // The type is written before the buffer is checked, so it is also valid when ERROR_MORE_DATA
    // is returned. The cast needs ZRegType to use the same numbers as the REG_ constants.
    if (type)
        *type = static_cast<DWORD>(value->type);
    const QByteArray bytes = valueBytes(*value);
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (!dataSize)
        return ERROR_SUCCESS;
    if (!data) {
        *dataSize = needed;
        return ERROR_SUCCESS;
    }
    // Nothing is copied into a short buffer. For the string "ab" the needed size is 6 bytes,
    // terminator included; a caller passing 4 gets 6 back and can retry.
    if (*dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    if (needed > 0)
        std::memcpy(data, bytes.constData(), needed);
    *dataSize = needed;
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, const WCHAR *valueName, DWORD reserved, DWORD type, const BYTE *data, DWORD dataSize)
{
    Q_UNUSED(reserved)
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    // The root itself takes no values, whatever its access rights.
    if (!(key->access & KEY_SET_VALUE) || key->path.isEmpty())
        return ERROR_ACCESS_DENIED;
    if (!data && dataSize > 0)
        return ERROR_INVALID_PARAMETER;
    const QByteArray bytes = data ? QByteArray(reinterpret_cast<const char *>(data), int(dataSize)) : QByteArray();
    zreg::ZRegValue value;
    switch (type) {
    case REG_DWORD:
        // The value must be exactly 4 bytes. DWORD is an unsigned long here, 8 bytes on 64-bit
        // Linux, so callers need a 32-bit variable rather than sizeof(DWORD).
        if (bytes.size() != 4)
            return ERROR_INVALID_PARAMETER;
        value.type = zreg::ZRegType::Dword;
        value.data = QVariant::fromValue(qFromLittleEndian<quint32>(bytes.constData()));
        break;
    case REG_QWORD:
        if (bytes.size() != 8)
            return ERROR_INVALID_PARAMETER;
        value.type = zreg::ZRegType::Qword;
        value.data = QVariant::fromValue(qFromLittleEndian<quint64>(bytes.constData()));
        break;
    case REG_BINARY:
        value.type = zreg::ZRegType::Binary;
        value.data = bytes;
        break;
    case REG_SZ:
    case REG_MULTI_SZ: {
        QString text(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
        if (type == REG_SZ) {
            // Drops one terminator if present, so "ab" is stored the same from 4 bytes or from 6.
            if (text.endsWith(QChar()))
                text.chop(1);
            value.type = zreg::ZRegType::String;
            value.data = text;
        } else {
            // Removes the closing terminator together with the last element's own, leaving zeros
            // only between elements: a, 0, b, 0, 0 becomes a, 0, b and splits into two strings.
            while (text.endsWith(QChar()))
                text.chop(1);
            value.type = zreg::ZRegType::MultiString;
            // Splitting an empty text would give a list with one empty string, so the empty list
            // is made explicitly.
            value.data = text.isEmpty() ? QStringList() : text.split(QChar());
        }
        break;
    }
    default:
        return ERROR_INVALID_PARAMETER;
    }
    return zreg::ZRegistryStore::instance().setValue(key->path, fromWide(valueName), value) ? ERROR_SUCCESS
                                                                                          : ERROR_CANTWRITE;
}

LONG RegDeleteValueW(HKEY key, const WCHAR *valueName)
{
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return zreg::ZRegistryStore::instance().deleteValue(key->path, fromWide(valueName)) ? ERROR_SUCCESS
                                                                                      : ERROR_FILE_NOT_FOUND;
}

namespace {

// Shared by both enumeration calls. On entry the length is the buffer's size with room for the
// terminator, on success the name's length without it. For "Run" a buffer of 4 is needed and 3 is
// returned; a smaller or null buffer gives ERROR_MORE_DATA with 4.
LONG enumName(const QStringList &names, DWORD index, WCHAR *out, DWORD *length)
{
    if (!length)
        return ERROR_INVALID_PARAMETER;
    if (index >= DWORD(names.size()))
        return ERROR_NO_MORE_ITEMS;
    const QString &name = names.at(int(index));
    if (!out || *length < DWORD(name.size() + 1)) {
        *length = DWORD(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.utf16(), size_t(name.size()) * sizeof(WCHAR));
    out[name.size()] = 0;
    *length = DWORD(name.size());
    return ERROR_SUCCESS;
}

} // namespace

// The list is read anew on each call, so the index refers to the present state. Deleting sub-key 0
// moves the next one to index 0, and a loop that deletes while counting up would skip entries.
LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR *name, DWORD *nameLength, DWORD *reserved, WCHAR *keyClass,
                   DWORD *classLength, void *lastWriteTime)
{
    Q_UNUSED(keyClass)
    Q_UNUSED(lastWriteTime)
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    if (reserved)
        return ERROR_INVALID_PARAMETER;
    if (!(key->access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    if (classLength)
        *classLength = 0;
    return enumName(zreg::ZRegistryStore::instance().subKeys(key->path), index, name, nameLength);
}

LONG RegEnumValueW(HKEY key, DWORD index, WCHAR *valueName, DWORD *valueNameLength, DWORD *reserved, DWORD *type,
                   BYTE *data, DWORD *dataSize)
{
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    if (reserved || data)
        return ERROR_INVALID_PARAMETER;
    if (!(key->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    zreg::ZRegistryStore &store = zreg::ZRegistryStore::instance();
    const QStringList names = store.valueNames(key->path);
    const LONG rc = enumName(names, index, valueName, valueNameLength);
    // The index is known to be in range here, since enumName succeeded. Should the value itself
    // not be found, it is reported as REG_NONE with size 0.
    if (rc == ERROR_SUCCESS && (type || dataSize)) {
        const std::optional<zreg::ZRegValue> value = store.queryValue(key->path, names.at(int(index)));
        if (type)
            *type = value ? static_cast<DWORD>(value->type) : REG_NONE;
        if (dataSize)
            *dataSize = value ? DWORD(valueBytes(*value).size()) : 0;
    }
    return rc;
}

LONG RegCloseKey(HKEY key)
{
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    // Closing the predefined root succeeds without effect; its object is static and stays usable.
    if (!key->predefined)
        delete key;
    return ERROR_SUCCESS;
}

LONG RegCopyTreeW(HKEY source, const WCHAR *subKey, HKEY destination)
{
    if (!validHandle(source) || !validHandle(destination))
        return ERROR_INVALID_HANDLE;
    const QString from = childPath(source, fromWide(subKey));
    // The root can be neither source nor destination of a copy.
    if (from.isEmpty() || destination->path.isEmpty())
        return ERROR_ACCESS_DENIED;
    zreg::ZRegistryStore &store = zreg::ZRegistryStore::instance();
    if (!store.keyExists(from))
        return ERROR_FILE_NOT_FOUND;
    return store.copyTree(from, destination->path) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG RegRenameKey(HKEY key, const WCHAR *subKey, const WCHAR *newName)
{
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    const QString path = childPath(key, fromWide(subKey));
    const QString name = fromWide(newName);
    // The new name is a single path component, so a backslash is refused: renaming cannot move a
    // key to another parent.
    if (path.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('\\')))
        return ERROR_INVALID_PARAMETER;
    zreg::ZRegistryStore &store = zreg::ZRegistryStore::instance();
    // Checked first so that a missing key is told apart from a refused rename.
    if (!store.keyExists(path))
        return ERROR_FILE_NOT_FOUND;
    return store.renameKey(path, name) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegDeleteTreeW(HKEY key, const WCHAR *subKey)
{
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    zreg::ZRegistryStore &store = zreg::ZRegistryStore::instance();
    const QString sub = fromWide(subKey);
    if (!sub.isEmpty()) {
        const QString path = childPath(key, sub);
        if (!store.keyExists(path))
            return ERROR_FILE_NOT_FOUND;
        return store.deleteTree(path) ? ERROR_SUCCESS : ERROR_CANTWRITE;
    }
    // The key stays; what it holds goes, in one transaction.
    if (key->path.isEmpty())
        return ERROR_ACCESS_DENIED;
    if (!store.keyExists(key->path))
        return ERROR_FILE_NOT_FOUND;
    zreg::ZRegistryStore::Transaction tx;
    // Without an active transaction the deletions below would not form one change, so nothing is
    // touched.
    if (!tx.isActive())
        return ERROR_CANTWRITE;
    for (const QString &name : store.valueNames(key->path))
        store.deleteValue(key->path, name);
    for (const QString &child : store.subKeys(key->path)) {
        // The path is not empty here, as the root was refused above. Returning early leaves the
        // transaction uncommitted, which undoes the values and sub-keys already deleted.
        if (!store.deleteTree(key->path + QLatin1Char('\\') + child))
            return ERROR_CANTWRITE;
    }
    return tx.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

unsigned long long RegStoreReplacedCount()
{
    return zreg::ZRegistryStore::storeReplacedCount();
}

bool RegStoreRefusesWrites()
{
    return !zreg::ZRegistryStore::currentProblem().isEmpty();
}

bool RegFlushRemovedData()
{
    return zreg::ZRegistryStore::instance().truncateLog();
}

unsigned long long RegStoreStatementCount()
{
    return zreg::ZRegistryStore::statementsRun();
}

// Keeps the store's transaction type out of the header, so users of ZRegTransaction need not
// include the store.
struct ZRegTransaction::Private
{
    explicit Private(zreg::ZRegistryStore::Transaction::Mode mode)
        : tx(mode)
    {
    }
    zreg::ZRegistryStore::Transaction tx;
};

// Failure to start is not signalled here; callers find out through isActive().
ZRegTransaction::ZRegTransaction(Mode mode)
    : d(std::make_unique<Private>(mode == Read ? zreg::ZRegistryStore::Transaction::Read
                                               : zreg::ZRegistryStore::Transaction::Write))
{
}

// Defined here because unique_ptr needs the complete Private type to delete it. Destroying the
// member ends the store transaction, rolling it back if it was not committed.
ZRegTransaction::~ZRegTransaction() = default;

bool ZRegTransaction::commit()
{
    return d->tx.commit();
}

bool ZRegTransaction::isActive() const
{
    return d->tx.isActive();
}

bool ZRegTransaction::inWriteTransaction()
{
    return zreg::ZRegistryStore::inWriteTransaction();
}

} // namespace zwin
