#pragma once

#include <QObject>

#include "zrecentfileipctypes.h"
#include "zrecentfileretrypolicy.h"
#include "zrecentfileservicemethods.h"

class ZRecentFileChildProcessPrivate;

// A host's connection to the service process: finds out whether the
// service runs, builds the host's protocol stack once, connects on the
// right server name, retries, announces the host, asks once for the recent
// local files, sends the host's requests and turns what the service sends
// into signals on this object's thread.
class ZRecentFileClientProcess : public QObject
{
    Q_OBJECT
public:
    ZRF_IPC_STRUCT_NAMES

    explicit ZRecentFileClientProcess(QObject *parent = nullptr);
    explicit ZRecentFileClientProcess(const ZRecentFileRetryPolicy &retry, QObject *parent = nullptr);
    ~ZRecentFileClientProcess() override;

    // Tries to connect now.
    void connectToServer();
    bool isConnected() const;

    // Requests. Each first tries to connect; sent while connected or
    // connecting, dropped while no service has been found.
#define ZRF_DECLARE_REQUEST(method, ArgType) void method(const ArgType &arg);
    ZRF_SERVICE_SIGNALLED_REQUESTS(ZRF_DECLARE_REQUEST)
#undef ZRF_DECLARE_REQUEST
    void getRecentRecords(const GetRecentRecordsArg &arg);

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
    void onConnectionLost();

private:
    friend class ZRecentFileChildProcessPrivate;
    int nextRetryInterval();
    // Starts the retry timer on its schedule unless it runs.
    void startRetryTimer();
    template <class Arg, class Method>
    void send(Method method, const Arg &arg);

    ZRecentFileChildProcessPrivate *d;
    bool m_loadRequested = false;
};
