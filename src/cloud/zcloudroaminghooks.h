#pragma once

// What the account changes ask of the roaming side: the cache check at
// sign-in, and at sign-out the reset of the page state, the withdrawal of
// merged roaming records and the clearing of cloud details from local
// records. The roaming part implements it; without one these steps are
// skipped.
class ZCloudRoamingHooks
{
public:
    virtual ~ZCloudRoamingHooks() = default;
    // Sign-in: the background check of the cloud cache files.
    virtual void checkCacheFiles() = 0;
    // Sign-out: merged roaming by path, the fetch counts per source and
    // the roaming document paths start empty again.
    virtual void clearRoamingFetchState() = 0;
    virtual void dropMergedRoamingRecords() = 0;
    virtual void clearLocalCloudInfo() = 0;
};
