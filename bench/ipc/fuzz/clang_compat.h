// Forced into every C++ file of the fuzz build only. Qt 5's
// QLatin1String(const char *) is constexpr through strlen(), which GCC
// folds as a builtin and clang does not; clang folds __builtin_strlen.
#pragma once
#include <cstring>
#include <string.h>
#define strlen __builtin_strlen
