#pragma once

#include "winapi/zwinsync.h"

namespace zwin {
namespace detail {

// The descriptor that becomes readable while `object` is signalled (an
// event's inotify descriptor), or -1. For the thread-pool wait stand-in.
int waitableDescriptor(HANDLE object);

} // namespace detail
} // namespace zwin
