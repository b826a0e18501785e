#pragma once

// The module is built with hidden visibility; only what carries this macro
// (the exported functions and the types in their signatures) is visible to
// hosts.
#if defined(ZRECENTFILE_LIBRARY)
#define ZRECENTFILE_EXPORT __attribute__((visibility("default")))
#else
#define ZRECENTFILE_EXPORT
#endif
