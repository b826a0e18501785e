#pragma once

class ZPluginRecentFile;

// Store-wide changes of the roaming merge when the account's roaming mode
// or login changes: merge every stored roaming record into its local file
// again, turn the merged ones back into roaming records, drop the merges,
// and strip the cloud details from the recent local files.
class ZRoamingRemerger
{
public:
    explicit ZRoamingRemerger(ZPluginRecentFile *plugin);

    void mergeRoamingRecords();
    void unmergeRoamingRecords();
    void dropMergedRoamingRecords();
    void clearLocalCloudInfo();

private:
    // Strips the local records of the merged roaming records and reports
    // them changed; with `storeRoaming` the roaming records are stored and
    // reported again.
    void unmerge(bool storeRoaming);

    ZPluginRecentFile *m_plugin;
};
