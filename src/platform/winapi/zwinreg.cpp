#include "zwinreg.h"

#include "registry/zregistrystore.h"

#include <QString>
#include <QtEndian>
#include <cstring>

namespace zwin {

struct ZRegKeyHandle
{
    QString path; // below the user's root; empty for the root itself
    REGSAM access = 0;
    bool predefined = false;
};

namespace {

ZRegKeyHandle g_currentUser{QString(), KEY_ALL_ACCESS, true};

QString fromWide(const WCHAR *text)
{
    if (!text)
        return QString();
    return QString::fromUtf16(text);
}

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
    case zreg::ZRegType::Qword: {
        out.resize(8);
        qToLittleEndian<quint64>(value.data.toULongLong(), out.data());
        break;
    }
    case zreg::ZRegType::Binary:
        out = value.data.toByteArray();
        break;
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

bool validHandle(HKEY key)
{
    return key != nullptr;
}

} // namespace

HKEY const HKEY_CURRENT_USER = &g_currentUser;

LONG RegOpenKeyExW(HKEY key, const WCHAR *subKey, DWORD options, REGSAM samDesired, PHKEY result)
{
    Q_UNUSED(options)
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    const QString path = childPath(key, fromWide(subKey));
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
    if (!path.isEmpty()) {
        zreg::ZRegistryStore::Transaction tx;
        existed = store.keyExists(path);
        if (!existed && !store.createKey(path))
            return ERROR_CANTWRITE;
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
    if (*dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    if (needed > 0)
        std::memcpy(data, bytes.constData(), needed);
    *dataSize = needed;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    if (!validHandle(key))
        return ERROR_INVALID_HANDLE;
    if (!key->predefined)
        delete key;
    return ERROR_SUCCESS;
}

LONG RegCopyTreeW(HKEY source, const WCHAR *subKey, HKEY destination)
{
    if (!validHandle(source) || !validHandle(destination))
        return ERROR_INVALID_HANDLE;
    const QString from = childPath(source, fromWide(subKey));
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
    if (path.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('\\')))
        return ERROR_INVALID_PARAMETER;
    zreg::ZRegistryStore &store = zreg::ZRegistryStore::instance();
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
    if (!tx.isActive())
        return ERROR_CANTWRITE;
    for (const QString &name : store.valueNames(key->path))
        store.deleteValue(key->path, name);
    for (const QString &child : store.subKeys(key->path)) {
        if (!store.deleteTree(key->path + QLatin1Char('\\') + child))
            return ERROR_CANTWRITE;
    }
    return tx.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

unsigned long long RegStoreReplacedCount()
{
    return zreg::ZRegistryStore::storeReplacedCount();
}

bool RegFlushRemovedData()
{
    return zreg::ZRegistryStore::instance().truncateLog();
}

unsigned long long RegStoreStatementCount()
{
    return zreg::ZRegistryStore::statementsRun();
}

struct ZRegTransaction::Private
{
    explicit Private(zreg::ZRegistryStore::Transaction::Mode mode)
        : tx(mode)
    {
    }
    zreg::ZRegistryStore::Transaction tx;
};

ZRegTransaction::ZRegTransaction(Mode mode)
    : d(std::make_unique<Private>(mode == Read ? zreg::ZRegistryStore::Transaction::Read
                                               : zreg::ZRegistryStore::Transaction::Write))
{
}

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
