/*
 * Looks up the effective user in the password database and copies the login name out as UTF-16, or
 * fails leaving buffer and size as they were.
 */
#include "zwinapi.h"

#include <QString>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace zwin {

BOOL GetUserNameW(WCHAR *buffer, DWORD *size)
{
    if (!buffer || !size || *size == 0)
        return 0;
    long bufSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when the system states no limit.
    if (bufSize <= 0)
        bufSize = 16384;
    std::vector<char> scratch(static_cast<size_t>(bufSize));
    struct passwd pwd;
    struct passwd *result = nullptr;
    if (getpwuid_r(geteuid(), &pwd, scratch.data(), scratch.size(), &result) != 0 || !result
        || !result->pw_name)
        return 0;
    const QString name = QString::fromLocal8Bit(result->pw_name);
    // The count includes the terminator: "root" needs 5.
    const DWORD needed = static_cast<DWORD>(name.size()) + 1;
    if (needed > *size)
        return 0;
    for (int i = 0; i < name.size(); ++i)
        buffer[i] = static_cast<WCHAR>(name.at(i).unicode());
    buffer[name.size()] = 0;
    *size = needed;
    return 1;
}

} // namespace zwin
