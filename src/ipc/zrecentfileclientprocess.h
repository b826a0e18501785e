#pragma once

#include <QObject>
#include <QTimer>

#include "zrecentfileipctypes.h"

class ZRecentFileChildProcessPrivate;
class ZSignalListener;

// A host's connection to the service process: finds out whether the
// service runs, builds the host's protocol stack once, connects on the
// right server name, retries, announces the host, asks once for the recent
// local files, sends the host's requests and turns what the service sends
// into signals on this object's thread.
class ZRecentFileClientProcess : public QObject
{
    Q_OBJECT
public:
    explicit ZRecentFileClientProcess(QObject *parent = nullptr);
    ~ZRecentFileClientProcess() override;

    // Tries to connect now.
    void connectToServer();
    bool isConnected() const;

    // Requests. Each first tries to connect; sent while connected or
    // connecting, dropped while no service has been found.
    void loadRecentRecords(const LoadRecentRecordsArg &arg);
    void loadFavoriteRecords(const LoadRecentRecordsArg &arg);
    void cancelFavoriteRecord(const FavoriteRecentRecordArg &arg);
    void dragDropFavoriteRecord(const DragDropFavoriteRecordArg &arg);
    void setFavoriteRecord(const FavoriteRecentRecordArg &arg);
    void getRecentRecords(const GetRecentRecordsArg &arg);
    void addRecentRecord(const AddRecentRecordArg &arg);
    void updateRecentRecord(const UpdateRecentRecordArg &arg);
    void removeRecentRecord(const RemoveRecentRecentArg &arg);
    void setRecentRecordPos(const SetRecentRecordPosArg &arg);
    void fixedRecentRecord(const FixedRecentRecordArg &arg);
    void clearInvalidRecords(const ClearInvalidRecordsArg &arg);
    void favoriteRecentRecord(const FavoriteRecentRecordArg &arg);
    void renameRecentRecord(const RenameRecentRecordArg &arg);

    // Test support: the retry timer and the start-up event listener.
    const QTimer *retryTimer() const { return &m_retryTimer; }
    const ZSignalListener *signalListener() const { return m_listener; }

signals:
    void connected();
    void disconnected();
    void error();
    void notifyRecentRecordsLoaded(const NotifyRecentRecordsLoadedArg &arg);
    void notifyAddRecentRecord(const NotifyAddRecentRecordArg &arg);
    void notifyUpdateRecentRecord(const NotifyUpdateRecentRecordArg &arg);
    void notifyRemoveRecentRecord(const NotifyRemoveRecentRecordArg &arg);
    void notifySetFavoriteFinished(const NotifySetFavoriteArg &arg);
    void notifyFixedRecentRecord(const NotifyFixedRecentRecordArg &arg);
    void notifyClearInvalidRecords(const NotifyClearInvalidRecordsArg &arg);
    void notifyRecentLocalFileModifyRegistryFinished(const NotifyRecentLocalFileModifyRegistryFinishedArg &arg);
    void notifyFavoriteRecentRecord(const NotifyFavoriteRecentRecordArg &arg);
    void notifyFileCreate(const NotifyFileCreateArg &arg);
    void notifyFileDelete(const NotifyFileDeleteArg &arg);
    void notifyFileRename(const NotifyFileRenameArg &arg);
    void notifyDirDelete(const NotifyDirDeleteArg &arg);
    void notifyDirRename(const NotifyDirRenameArg &arg);
    void getRecentRecords(const GetRecentRecordsResult &result);
    void notifyRecentForceSyncFinished(const NotifyRecentForceSyncFinishedArg &arg);

private slots:
    void onCheckConnectTimeout();
    void onDelayStartCheckConnect();
    void onConnected();

private:
    friend class ZRecentFileChildProcessPrivate;
    int nextRetryInterval();
    template <class Arg, class Method>
    void send(Method method, const Arg &arg);

    ZRecentFileChildProcessPrivate *d;
    QTimer m_retryTimer;
    ZSignalListener *m_listener = nullptr;
    bool m_loadRequested = false;
};
