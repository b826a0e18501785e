#pragma once

#include <QSet>
#include <QTimer>

#include "zrecentfiledatahandler.h"

class ZRecentFileClientProcessProxy;
class ZRecentFilePersistentHandler;

// The host process's data handler: turns the host's own changes into
// requests to the service and applies what the service tells every host
// with "initiative" false, so nothing goes back. Where the host's feature
// switches say so it works in local mode instead: it saves and reads the
// record type itself through its persistence coordinator and polls the
// registry store for changes made by other processes.
class ZRecentFileClientDataHandler : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    ZRecentFileClientDataHandler(QObject *parent, ZPluginRecentFile *owner);
    ~ZRecentFileClientDataHandler() override;

    // How many records of one type a host asks the service for.
    static constexpr int kRecordListCount = 40;

    // The host's way to the service; a child of this handler.
    ZRecentFileClientProcessProxy *proxy() const { return m_proxy; }
    ZRecentFilePersistentHandler *persistence() const { return m_persistence; }
    // The registry poll of local mode; null while the host works through
    // the service.
    QTimer *pollTimer() const { return m_pollTimer; }

    bool isConnected() override;
    void connectToServer() override;
    void loadFavoriteRecords() override;
    void cancelFavoriteRecord(const QString &favoriteId, const QString &favoriteFileId,
                              const QString &favoriteGroupId) override;
    void dragDropFavoriteRecord(const QString &dragFavId, const QString &dstLowId, const QString &dstHighId) override;
    void setFavoriteRecord(const QString &favoriteFileId, const QString &favoriteGroupId, const QString &unused,
                           const QString &dstLowId, const QString &dstHighId) override;
    void loadRecentRecords(RecordType type) override;
    void loadRecentRecordsWithArgs(RecordType type, const QMap<QString, QVariant> &args) override;
    void saveRecords(RecordType type) override;
    void addRecentRecord(const QMap<QString, QVariant> &map) override;
    void updateRecentRecord(const QMap<QString, QVariant> &map) override;
    void removeRecentRecord(const QString &key, RecordType type) override;
    void setRecentRecordPos(const QString &key, int pos, RecordType type) override;
    void fixedRecentRecord(const QString &key, const QString &path, RecordType type, const QString &appName,
                           bool fixed) override;
    void clearInvalidRecords(RecordType type) override;
    void favoriteRecentRecord(const QString &key, const QString &favoriteId, const QString &favoriteFileId,
                              const QString &favoriteGroupId, bool favoriteFolder) override;
    void renameRecentRecord(const QString &newPath, const QString &oldPath) override;

    // Applies freshly read local records to the plug-in's store: only the
    // entries that differ from the store are updated, removed or added.
    void mergeLocalRecords(const QMap<QString, RecordInfo> &records, RecordType type);
    // The property map of a record as the adding and updating converters
    // read it, with "initiative" false.
    static QMap<QString, QVariant> recordToVariantMap(const RecordInfo &record);

signals:
    void activated();
    void sigLoadImmediateFinish(RecordType type);

private slots:
    void onNotifyRecentRecordsLoaded(const NotifyRecentRecordsLoadedArg &arg);
    void onNotifyAddRecentRecord(const NotifyAddRecentRecordArg &arg);
    void onNotifyUpdateRecentRecord(const NotifyUpdateRecentRecordArg &arg);
    void onNotifyRemoveRecentRecord(const NotifyRemoveRecentRecordArg &arg);
    void onNotifySetFavoriteFinished(const NotifySetFavoriteArg &arg);
    void onNotifyFixedRecentRecord(const NotifyFixedRecentRecordArg &arg);
    void onNotifyClearInvalidRecords(const NotifyClearInvalidRecordsArg &arg);
    void onNotifyRecentLocalFileModifyRegistryFinished(const NotifyRecentLocalFileModifyRegistryFinishedArg &arg);
    void onNotifyFavoriteRecentRecord(const NotifyFavoriteRecentRecordArg &arg);
    void onNotifyFileCreate(const NotifyFileCreateArg &arg);
    void onNotifyFileDelete(const NotifyFileDeleteArg &arg);
    void onNotifyFileRename(const NotifyFileRenameArg &arg);
    void onNotifyDirDelete(const NotifyDirDeleteArg &arg);
    void onNotifyDirRename(const NotifyDirRenameArg &arg);
    void onGetRecentRecord(const GetRecentRecordsResult &result);
    void onNotifyRecentForceSyncFinished(const NotifyRecentForceSyncFinishedArg &arg);
    void onTimeoutLoadSettings();
    void onSigRecordsArrived(const QMap<QString, RecordInfo> &records, RecordType type);
    void onImmediateLocalFileArrived(const QMap<QString, RecordInfo> &records, RecordType type);
    void onImmediateLocalFolderArrived(const QMap<QString, RecordInfo> &records, RecordType type);
    void onImmediateLocalFavoriteFileArrived(const QMap<QString, RecordInfo> &records, RecordType type);
    void onServerConnected();
    void onProxyConnected();

private:
    // Which requests go to the service; each is asked again at every call.
    bool sendsAddsAndUpdates() const;
    bool sendsLoads() const;
    bool sendsRemovalsAndPositions() const;

    // Hands one request to the proxy. A failure of the protocol code is
    // logged and the request dropped: it never reaches the export or the
    // slot that made it.
    template <class Send>
    void send(const char *request, Send &&sendRequest);

    // The path of an add or update to send; empty when nothing is sent (an
    // empty map, no path, or a host that saves adds and updates itself, which
    // it has then done).
    QString changedPathToSend(const QMap<QString, QVariant> &map);

    void connectProxy();
    void loadLocally(RecordType type);
    // The coordinator's load or save of a local kind (1, 2, 64); other
    // kinds have none.
    void runLocalOperation(RecordType type, bool save);
    void onImmediateLocalArrived(const QMap<QString, RecordInfo> &records, RecordType type, RecordType own,
                                 const char *slot);
    // Walks the keys whose records differ between `before` and `after` and
    // applies each difference to the plug-in's store.
    void applyDifferences(const QMap<QString, RecordInfo> &before, const QMap<QString, RecordInfo> &after,
                          RecordType type);
    void removeLocally(const QString &key, RecordType type);
    // Asks the service for the list of `type` again; the answer replaces
    // what the host holds of it.
    void reloadFromService(RecordType type);

    ZRecentFileClientProcessProxy *m_proxy = nullptr;
    ZRecentFilePersistentHandler *m_persistence = nullptr;
    QTimer *m_pollTimer = nullptr;
    // Whether the host has been connected before: a later connection
    // follows a loss.
    bool m_connectedBefore = false;
    // The types whose next record list replaces what the host holds, and
    // those of them whose list this host has asked for itself.
    QSet<int> m_reloading;
    QSet<int> m_reloadAsked;
};
