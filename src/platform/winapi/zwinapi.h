#pragma once

// The few Windows calls the module makes outside the host libraries, on
// Linux mechanisms. Names and argument forms are those of the Windows API.

namespace zwin {

typedef char16_t WCHAR;
typedef unsigned long DWORD;
typedef int BOOL;

// The login name of the effective user (password database), as UTF-16 with
// a terminating zero. `size` holds the buffer's size in characters on
// entry and the characters written, terminator included, on success.
// Returns 0 on failure (user unknown, or buffer too small).
BOOL GetUserNameW(WCHAR *buffer, DWORD *size);

} // namespace zwin
