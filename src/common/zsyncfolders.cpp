/*
 * Decides by comparing path text whether a file belongs to the user's sync folders, and uses that
 * to pick out cloud files lying elsewhere. The folder list is asked from the cloud service on each
 * call.
 */
#include "zsyncfolders.h"

#include <QCoreApplication>
#include <QDir>

#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

namespace zrecentfile {

bool isInSyncFolders(const QString &path)
{
    if (path.isEmpty() || !QCoreApplication::instance())
        return false;
    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZCloudSvrProxy *cloud = app ? app->cloudSvrProxy() : nullptr;
    if (!cloud)
        return false;
    const QString nativePath = QDir::toNativeSeparators(path);
    ZCloudUserInfo info;
    cloud->userInfo(info);
    for (const QString &folder : qAsConst(info.syncFolders)) {
        // An empty entry would turn into a lone separator below and match any path that starts
        // with one.
        if (folder.isEmpty())
            continue;
        QString entry = QDir::toNativeSeparators(folder);
        if (nativePath.compare(entry, Qt::CaseInsensitive) == 0)
            return true;
        // For "D:\Sync" the added separator lets "D:\Sync\a.txt" match but not "D:\Sync2\a.txt".
        if (!entry.endsWith(QDir::separator()))
            entry += QDir::separator();
        // Inside the folder means below it: the folder followed by a
        // separator starts the path.
        if (nativePath.startsWith(entry, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Without a cloud service object no folder is known, so any cloud file counts as outside.
bool isCloudFileOutsideSyncFolders(const QString &path)
{
    return zvolite::checkIsCloudFile(path) && !isInSyncFolders(path);
}

} // namespace zrecentfile
