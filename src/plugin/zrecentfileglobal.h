#pragma once

// The module is built with hidden visibility; only what carries this macro
// (the exported functions and the types in their signatures) is visible to
// hosts.
#if defined(ZRECENTFILE_LIBRARY)
#define ZRECENTFILE_EXPORT __attribute__((visibility("default")))
#else
#define ZRECENTFILE_EXPORT
#endif

// Internal classes that the tests reach (they link the module's static
// copy, so nothing more than the declaration is needed there); exported
// from the shared module only in builds made for outside tests.
#if defined(ZRF_BUILD_INTERNAL)
#define ZRF_AUTOTEST_EXPORT ZRECENTFILE_EXPORT
#else
#define ZRF_AUTOTEST_EXPORT
#endif
