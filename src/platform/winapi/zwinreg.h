#pragma once

// The registry calls the module makes directly, on the per-user registry
// store. Names, argument forms and return codes are those of the Windows
// API; only what the module uses is provided.

#include "winapi/zwinapi.h"

#include <memory>

namespace zwin {

typedef long LONG;
typedef unsigned char BYTE;
typedef DWORD REGSAM;

// An open key. Handles are owned by the caller and released with
// RegCloseKey; the predefined root handle may be passed to RegCloseKey
// and stays valid.
struct ZRegKeyHandle;
typedef ZRegKeyHandle *HKEY;
typedef HKEY *PHKEY;

// The root of the current user's registry.
extern HKEY const HKEY_CURRENT_USER;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_CANTWRITE = 1013;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens `subKey` below `key` (a null or empty `subKey` opens `key` again).
// ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegOpenKeyExW(HKEY key, const WCHAR *subKey, DWORD options, REGSAM samDesired, PHKEY result);

// Opens `subKey` below `key`, creating what is missing of its path.
// `disposition` (optional) tells which of the two happened.
LONG RegCreateKeyExW(HKEY key, const WCHAR *subKey, DWORD reserved, WCHAR *keyClass, DWORD options,
                     REGSAM samDesired, const void *securityAttributes, PHKEY result, DWORD *disposition);

// Reads one value (a null or empty name is the key's default value). With
// `data` null only the type and the size are reported. A buffer smaller than
// the value gives ERROR_MORE_DATA with the needed size in `dataSize`.
// Strings come as UTF-16 with their terminator, a multi-string with one
// terminator per element and a closing one, numbers in little-endian order.
LONG RegQueryValueExW(HKEY key, const WCHAR *valueName, DWORD *reserved, DWORD *type, BYTE *data,
                      DWORD *dataSize);

// Writes one value; `data` in the form RegQueryValueExW hands out (a
// string's terminator may be left out).
LONG RegSetValueExW(HKEY key, const WCHAR *valueName, DWORD reserved, DWORD type, const BYTE *data, DWORD dataSize);

LONG RegDeleteValueW(HKEY key, const WCHAR *valueName);

// The name of the sub-key (RegEnumKeyExW) or value (RegEnumValueW) at
// `index`, in creation order; ERROR_NO_MORE_ITEMS past the last one.
// Lengths are in characters, without the terminator on return. Class,
// time and the value's data are not reported.
LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR *name, DWORD *nameLength, DWORD *reserved, WCHAR *keyClass,
                   DWORD *classLength, void *lastWriteTime);
LONG RegEnumValueW(HKEY key, DWORD index, WCHAR *valueName, DWORD *valueNameLength, DWORD *reserved, DWORD *type,
                   BYTE *data, DWORD *dataSize);

LONG RegCloseKey(HKEY key);

// Copies the values and sub-keys of `subKey` below `source` (of `source`
// itself when `subKey` is null) into `destination`, whose earlier content
// is replaced. The copy is made in one store transaction.
LONG RegCopyTreeW(HKEY source, const WCHAR *subKey, HKEY destination);

// Gives `subKey` below `key` (`key` itself when null) the name `newName`,
// with everything under it. ERROR_ACCESS_DENIED when a sibling already has
// that name.
LONG RegRenameKey(HKEY key, const WCHAR *subKey, const WCHAR *newName);

// Deletes `subKey` below `key` with everything under it; with a null
// `subKey` it deletes the values and sub-keys of `key` and keeps the key.
LONG RegDeleteTreeW(HKEY key, const WCHAR *subKey);

// How often this process found the registry made afresh because its store
// was damaged (the damaged one is kept beside it): lists kept in memory are
// to be written again.
unsigned long long RegStoreReplacedCount();

// True while this process cannot write the registry's store (a file it
// may not write, none it can open, one of a newer build; the cause was
// logged once when it was found): a transaction that does not start
// meanwhile was refused for that, not because another writer held the
// registry.
bool RegStoreRefusesWrites();

// Makes sure no old copy of a removed value stays in the registry's files
// (its write-ahead log is folded in and emptied). Outside of any
// transaction.
bool RegFlushRemovedData();

// For measurements: how many statements the registry's store has run in
// this process so far.
unsigned long long RegStoreStatementCount();

// A registry transaction of the calling thread: the registry calls and
// settings reads and writes the thread makes while it is open form one
// atomic change of the per-user registry, which other threads and
// processes see all at once or not at all. A transaction opened inside
// another one joins it; it is rolled back unless commit() is called, and an
// inner one that ends without commit() makes the outer one roll back too
// (its commit() returns false).
//
// A read transaction sees one state of the registry for all its calls and
// holds no write lock; a write made inside it fails. Work that may wait
// (file-system calls above all) belongs outside every write transaction,
// which holds the registry's write lock for every process.
class ZRegTransaction
{
public:
    enum Mode { Write, Read };
    explicit ZRegTransaction(Mode mode = Write);
    ~ZRegTransaction();
    bool commit();
    // False when the transaction could not be started (the registry stayed
    // locked by another writer for the whole wait, or it is not usable).
    bool isActive() const;
    // True while the calling thread holds a write transaction.
    static bool inWriteTransaction();

    ZRegTransaction(const ZRegTransaction &) = delete;
    ZRegTransaction &operator=(const ZRegTransaction &) = delete;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zwin
