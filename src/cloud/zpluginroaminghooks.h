#pragma once

// The roaming side's sign-in and sign-out steps as the plug-in object
// performs them.

#include "zcloudroaminghooks.h"

class ZPluginRecentFile;

class ZPluginRoamingHooks : public ZCloudRoamingHooks
{
public:
    explicit ZPluginRoamingHooks(ZPluginRecentFile *owner) : m_owner(owner) {}

    void checkCacheFiles() override;
    void clearRoamingFetchState() override;
    void dropMergedRoamingRecords() override;
    void clearLocalCloudInfo() override;

private:
    ZPluginRecentFile *m_owner;
};
