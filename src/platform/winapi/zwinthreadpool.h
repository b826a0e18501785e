#pragma once

// The Windows thread-pool waits on Linux: one epoll thread stands in for the
// system thread pool and runs every wait callback. A wait fires once per
// SetThreadpoolWait (EPOLLONESHOT); the callback arms it again when it
// wants the next signal. Names and argument forms are those of the Windows
// API; only waits without a time-out are supported.

#include "winapi/zwinsync.h"

namespace zwin {

typedef void *PVOID;
typedef DWORD TP_WAIT_RESULT;
struct TP_CALLBACK_INSTANCE;
typedef TP_CALLBACK_INSTANCE *PTP_CALLBACK_INSTANCE;
struct TP_WAIT;
typedef TP_WAIT *PTP_WAIT;
struct TP_CALLBACK_ENVIRON;
typedef TP_CALLBACK_ENVIRON *PTP_CALLBACK_ENVIRON;
struct FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME *PFILETIME;

constexpr DWORD WAIT_OBJECT_0 = 0;

typedef void (*PTP_WAIT_CALLBACK)(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WAIT wait,
                                  TP_WAIT_RESULT waitResult);

// Null when the pool cannot run.
PTP_WAIT CreateThreadpoolWait(PTP_WAIT_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON environment);
// Arms the wait on `handle` (an event), replacing an earlier arming; a null
// handle disarms it. `timeout` must be null (no time-out).
void SetThreadpoolWait(PTP_WAIT wait, HANDLE handle, PFILETIME timeout);
// Returns once no callback of the wait runs; pending signals are dropped
// when `cancelPendingCallbacks` is set. Called from the wait's own
// callback it returns at once.
void WaitForThreadpoolWaitCallbacks(PTP_WAIT wait, BOOL cancelPendingCallbacks);
// Releases the wait; a callback still running finishes first on its own.
void CloseThreadpoolWait(PTP_WAIT wait);

// The calling thread's id as the system numbers it.
DWORD GetCurrentThreadId();

} // namespace zwin
