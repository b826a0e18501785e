#pragma once

#include <QString>
#include <vector>

#include "zcloudhosttypes.h"
#include "zrecentfile.h"

class ZPluginRecentFile;

// Folds a page of roaming records into the plug-in's store: each item
// becomes a roaming record, or, while the cloud roams automatically, is
// merged into the recent local file of the same document on this device.
// Reports the outcome through the plug-in's signals and starts the conflict
// and pinning checks.
class ZRoamingMerger
{
public:
    using RecentFileItem = mira::tarn::RecentFileItem;

    explicit ZRoamingMerger(ZPluginRecentFile *plugin);

    // Merges `roaming` into the recent local file under its local path;
    // `local` becomes the merged local record. False leaves the store as it
    // was.
    bool mergeRoamingRecord(const RecordInfo &roaming, RecordInfo &local);
    // The page merge; `skipped` counts the items that became no roaming
    // record. Returns whether any record was added.
    bool mergeRoamingFileList(const std::vector<RecentFileItem> &items, const QString &source, bool fetchMore,
                              bool endOfList, int &skipped);
    // What a page shows, in access-time order: the added roaming records
    // and the recent local files within the page's span. `mode` 0 first
    // page, 1 middle page, 2 last page.
    RecordInfoList roamingRecordsInWindow(const RecordInfoList &added, const RecordInfoList &page, int mode);

private:
    // Added when not stored yet, changed when stored and different.
    void addOrChange(const RecordInfo &record, RecordInfoList &added, RecordInfoList &changed);

    ZPluginRecentFile *m_plugin;
};
