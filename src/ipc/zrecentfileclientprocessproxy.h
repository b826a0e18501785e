/*
 * Gives host code one QObject for sending record requests and hearing back from the service.
 * Request methods return nothing; getRecentRecords gets its answer later, through the signal
 * overload that carries a GetRecentRecordsResult.
 */
#pragma once

#include <QObject>

#include "zrecentfileipctypes.h"
#include "zrecentfileservicemethods.h"

class ZRecentFileClientProcess;

// The host-side data handler's way to the service: forwards requests to
// the client process object it creates and relays that object's signals
// under the same names. Creating it makes the first connection attempt.
class ZRecentFileClientProcessProxy : public QObject
{
    Q_OBJECT
public:
    // Lets the signatures below spell the structs without their namespace, matching the names they
    // are registered under for queued calls.
    ZRF_IPC_STRUCT_NAMES

    explicit ZRecentFileClientProcessProxy(QObject *parent = nullptr);
    ~ZRecentFileClientProcessProxy() override;

    bool isConnected() const;
    void connectToServer();

#define ZRF_DECLARE_REQUEST(method, ArgType) void method(const ArgType &arg);
    ZRF_SERVICE_SIGNALLED_REQUESTS(ZRF_DECLARE_REQUEST)
#undef ZRF_DECLARE_REQUEST
    void getRecentRecords(const GetRecentRecordsArg &arg);

    // Still owned by this object as its child; a caller that deletes it leaves m_process dangling.
    ZRecentFileClientProcess *clientProcess() const { return m_process; }

signals:
    // The client process's disconnected() and error() are not relayed; connect to clientProcess()
    // for those.
    void connected();
    // One signal is needed here for each entry of ZRF_SERVICE_NOTIFICATIONS, since the constructor
    // connects them by name and a missing one breaks the build.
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

private:
    ZRecentFileClientProcess *m_process = nullptr;
};
