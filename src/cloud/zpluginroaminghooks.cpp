/*
 * Forwards the roaming hooks to the plug-in object; clearing the fetch state takes three calls
 * there, for merged roaming, fetch counts and document paths.
 */
#include "zpluginroaminghooks.h"

#include "zpluginrecentfile.h"

void ZPluginRoamingHooks::checkCacheFiles()
{
    m_owner->checkCacheFiles();
}

void ZPluginRoamingHooks::clearRoamingFetchState()
{
    m_owner->clearMergedRoaming(false, true);
    m_owner->clearRoamingFetchCounts();
    m_owner->clearRoamingDocumentPaths();
}

void ZPluginRoamingHooks::dropMergedRoamingRecords()
{
    m_owner->dropMergedRoamingRecords();
}

void ZPluginRoamingHooks::clearLocalCloudInfo()
{
    m_owner->clearLocalCloudInfo();
}
