// The module's exported functions. Each acts on the host-mode plug-in
// object and does nothing useful while none exists.

#include "zpluginrecentfile.h"
#include "zrecentfile.h"

void InitRecentFile(WorkMode mode)
{
    if (!ZPluginRecentFile::hostInstance())
        ZPluginRecentFile::createInstance(mode);
}

void UninitRecentFile()
{
    ZPluginRecentFile::destroyHostInstance();
}

QObject *RecentFileEventObject()
{
    return ZPluginRecentFile::hostInstance();
}
