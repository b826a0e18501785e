#pragma once

// The roaming part of the stand-in cloud account: per roaming source a list
// of roaming records, newest first, served through "getRecentRoamingFiles"
// the way the module relies on. A first page answers up to `count` records
// in its reply and puts the source's cursor behind them; a further page
// (`autoOffset`) moves the cursor on and delivers its records through the
// fetched-items notification, while its reply only tells whether the list
// ended. `callFrom` is echoed in both. The scripted replies of the cloud
// object (queueReply, setReply) still go first, so delivery can be held,
// failed or dropped per call.

#include <QMap>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "zcloudhosttypes.h"

class ZFakeCloudSvrProxy;

// Builds the roaming items of fixtures.
class ZFakeRoamingItem
{
public:
    using RecentFileItem = mira::tarn::RecentFileItem;

    // A roaming record of a document "name" with the cloud file id `fileId`,
    // source type "roaming", application "mira".
    ZFakeRoamingItem(const QString &fileId, const QString &name);

    ZFakeRoamingItem &appType(const QString &app);
    // Origin device and the device that used it last.
    ZFakeRoamingItem &devices(const QString &originId, const QString &currentId);
    ZFakeRoamingItem &deviceNames(const QString &originName, const QString &currentName,
                                  const QString &currentType = QString());
    ZFakeRoamingItem &sourceType(const QString &type);
    // The document's path on the device that opened it.
    ZFakeRoamingItem &localPath(const QString &path);
    // The cloud folder ("云文档\Team", "\" separated).
    ZFakeRoamingItem &cloudPath(const QString &path);
    ZFakeRoamingItem &cachePath(const QString &folder);
    ZFakeRoamingItem &versions(qint64 fver, qint64 cacheFver);
    // Seconds since the epoch of the last use.
    ZFakeRoamingItem &mtime(qint64 seconds);
    // Milliseconds since the epoch of the source's modification.
    ZFakeRoamingItem &srcMtime(qint64 msecs);
    ZFakeRoamingItem &size(qint64 bytes);
    ZFakeRoamingItem &groupId(const QString &id);
    ZFakeRoamingItem &fileState(int state);
    ZFakeRoamingItem &lastUser(const QString &userId, qint64 modifyTime);
    // An extra parameter ("exist", "isSyncFolder", "pathEx", ...).
    ZFakeRoamingItem &extra(const QString &key, const QString &value);

    RecentFileItem item() const { return m_item; }
    operator RecentFileItem() const { return m_item; }

private:
    RecentFileItem m_item;
};

class ZFakeCloudRoaming
{
public:
    using RecentFileItem = mira::tarn::RecentFileItem;
    using GetRecentFilesArg = mira::tarn::GetRecentFilesArg;

    // Serves "getRecentRoamingFiles" of `cloud` from here (as its responder).
    explicit ZFakeCloudRoaming(ZFakeCloudSvrProxy &cloud);
    ~ZFakeCloudRoaming();

    // Adds a record to the source's list, keeping the list newest first
    // (by `mtime`; records of the same time keep their order).
    void addItem(const QString &source, const RecentFileItem &item);
    void setItems(const QString &source, const std::vector<RecentFileItem> &items);
    void clear();
    // The list of a source; the empty source lists every source's records,
    // newest first, unless it was given a list of its own.
    std::vector<RecentFileItem> items(const QString &source) const;
    QStringList sources() const;
    // How far further pages of the source have read.
    int cursor(const QString &source) const;

    // Pushes "the list of `source` changed" unasked.
    void pushChanged(const QString &source);
    // Pushes a page unasked through the fetched-items notification.
    void pushFetched(const QString &source, const std::vector<RecentFileItem> &items, bool endOfList);

    // The reply the cloud would give to `arg` (advances the cursor like a
    // real call; a further page also queues its notification).
    GetRecentFilesResult answer(const GetRecentFilesArg &arg);

private:
    ZFakeCloudSvrProxy &m_cloud;
    QMap<QString, std::vector<RecentFileItem>> m_lists;
    QMap<QString, int> m_cursors;
};
