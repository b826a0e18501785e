#pragma once

#include <QString>
#include <vector>

#include "zcallscope.h"
#include "zcloudhosttypes.h"

class ZPluginRecentFile;
class ZCloudSvrProxy;

// Fetches roaming records page by page and per roaming source from the
// host's cloud service object, up to 500 records per source; hands each page
// to the existence check and the merge, and tells the host what arrived.
// The replies and notifications reach the plug-in's slots, which pass them
// here.
class ZRoamingPages
{
public:
    using RecentFileItem = mira::tarn::RecentFileItem;

    // The most roaming records reported per source.
    static const int kSourceLimit = 500;

    explicit ZRoamingPages(ZPluginRecentFile *plugin);

    void updateRecentRoamingFiles(bool needSync, const QString &source, bool force);
    void fetchMoreRecentRoamingFiles(const QString &source, int count, bool needSync);

    void onGetRoamingFileListFinished(bool ok, const QString &text, const GetRecentFilesResult &result);
    void onFetchMoreRoamingFileListFinished(bool ok, const GetRecentFilesResult &result);
    void onNotifyRecentRoamingFilesFetched(const NotifyRecentFileFetchArg &arg);
    void onNotifyRecentRoamingFilesChanged(const NotifyRecentFileChangeArg &arg);

    void checkRoamingFiles(const std::vector<RecentFileItem> &items, const QString &source, bool fetchMore,
                           bool endOfList);
    void onRoamingFilesChecked(const std::vector<RecentFileItem> &items, const QString &source, bool fetchMore,
                               bool endOfList);
    void onInformFetchEndForRoamingFiles(const QString &source);

    static ZCloudSvrProxy *cloud();

private:
    // Whether the first page for `source` that a reply with `text` brings
    // may still write the store: the user who asked for it is still the
    // signed-in one.
    bool takeFirstPageRequest(const QString &source, const QString &text);

    ZPluginRecentFile *m_plugin;
    // The pages run as module code for as long as this object lives (one
    // call of the plug-in's): a host slot that ends the module while a page
    // is announced does not pull the object from under the rest of it.
    zrecentfile::ZCallScope m_scope;
};
