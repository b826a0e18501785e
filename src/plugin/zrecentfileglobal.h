#pragma once

// The module is built with hidden visibility; only what carries this macro
// (the exported functions and the types in their signatures) is visible to
// hosts.
#if defined(ZRECENTFILE_LIBRARY)
#define ZRECENTFILE_EXPORT __attribute__((visibility("default")))
#else
#define ZRECENTFILE_EXPORT
#endif

// Internal classes that the autotests reach through private headers: visible
// only in a build for the tests (ZRF_BUILD_AUTOTESTS), hidden otherwise.
#ifndef ZRF_AUTOTEST_EXPORT
#if defined(ZRF_BUILD_AUTOTESTS)
#define ZRF_AUTOTEST_EXPORT __attribute__((visibility("default")))
#else
#define ZRF_AUTOTEST_EXPORT
#endif
#endif
