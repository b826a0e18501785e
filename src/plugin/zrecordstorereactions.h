#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include "zrecentfile.h"
#include "zrecentfixedfiles.h"

class ZPluginRecentFile;

// How results that come back to the plug-in reach its record store: records
// loaded by the data handler, invalid records, the shell changes the
// service watched and the background checks' results. Each applies the
// result to the store and tells the host through the plug-in's signals;
// main thread only.
class ZRecordStoreReactions
{
public:
    explicit ZRecordStoreReactions(ZPluginRecentFile &plugin);

    // Whether `path` lies inside `folder`: a prefix ending at a separator,
    // ignoring letter case ("/a/Docs" holds "/a/docs/x", not "/a/Docs2/x").
    static bool isUnderFolder(const QString &path, const QString &folder);
    static bool hasRecentFileUnder(const ZPluginRecentFile &plugin, const QString &folder);

    void recordsArrived(const QMap<QString, RecordInfo> &records, RecordType type);
    void recordsLoaded(bool folders);
    void invalidRecordsCleared(const QStringList &paths);
    void fileCreated(const QString &path);
    void fileDeleted(const QString &path);
    void fileRenamed(const QString &newPath, const QString &oldPath);
    void dirDeleted(const QString &path);
    void dirRenamed(const QString &newPath, const QString &oldPath);
    void cacheFilesFound(const QStringList &keys);
    void existenceChanged(const RecordInfoList &records);
    void roamingConflictsFound(const RecordInfoList &records);
    void roamingPinsFound(const RecordInfoList &records, const RecentFixedFileMap &fixedFiles);
    void userInfoChanged();

private:
    // Marks the recent files under `folder` missing (and, while the path
    // rule is on, the roaming records they are merged with).
    void markMissingUnder(const QString &folder, const QString &renamedTo);
    // Takes `key` out of the store and its access-time index.
    void removeStored(const QString &key, const RecordInfo &stored, RecordInfoList &removed);

    ZPluginRecentFile &m_plugin;
};
