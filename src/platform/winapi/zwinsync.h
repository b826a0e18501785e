#pragma once

// Windows named mutexes and manual-reset events on Linux mechanisms. Names
// and argument forms are those of the Windows API; only what the module
// uses is offered.
//
// A named mutex is a lock file in the user's private folder (see
// zprivatedir.h), held with a shared flock() for as long as a handle is
// open. It "exists" while some process holds a handle, so a crashed owner
// never looks alive. Ownership (bInitialOwner, waiting on the mutex) is not
// modelled: the module uses these mutexes only as presence markers.
//
// A named manual-reset event is a file in the same folder watched with
// inotify: the handle is signalled once the file has been closed after
// writing since the handle was reset. SetEvent and PulseEvent open the file
// for writing and close it, which signals every handle open at that moment.

#include "winapi/zwinapi.h"

namespace zwin {

typedef void *HANDLE;
typedef const WCHAR *LPCWSTR;
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

constexpr DWORD SYNCHRONIZE = 0x00100000UL;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001UL;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002UL;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003UL;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

// Creates or opens the named mutex; GetLastError() is ERROR_ALREADY_EXISTS
// when some process held it already. Null on failure.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
// Opens the named mutex only while it exists; null with
// ERROR_FILE_NOT_FOUND otherwise.
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);

// Only named, manual-reset, initially non-signalled events are supported;
// anything else fails with ERROR_NOT_SUPPORTED.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Signals every handle of the event open now and leaves this handle reset.
BOOL PulseEvent(HANDLE event);

BOOL CloseHandle(HANDLE object);

// The calling thread's last error of the calls above.
DWORD GetLastError();

} // namespace zwin
