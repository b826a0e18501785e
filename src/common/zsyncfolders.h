#pragma once

#include <QString>

namespace zrecentfile {

// Whether `path` is one of the signed-in user's cloud sync folders or lies
// below one (letter case ignored); false without an application object or a
// cloud service object.
bool isInSyncFolders(const QString &path);

// A cloud file that no sync folder holds: such paths are not kept as local
// records.
bool isCloudFileOutsideSyncFolders(const QString &path);

} // namespace zrecentfile
