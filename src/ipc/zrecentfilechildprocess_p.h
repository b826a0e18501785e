#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

#include "zrecentfileclientprocess.h"
#include "zrecentfileglobal.h"
#include "zrecentfileretrypolicy.h"
#include "zrecentfileservices.h"
#include "zvolite/zchannelnotifyhandler.h"

// This header is not part of the module's interface: the host connection's
// state, for the connection itself and its autotests.

class ZIPCClientChannel;
class ZRecentFileClientCobHandler;
class ZSignalListener;

// The host's generated client, with its reply buffer in reach: the reply
// of getRecentRecords is read from its bytes there.
class ZRecentFileHostCobClient : public mira::recentfile::zrecentfileservicesCobClient
{
public:
    using zrecentfileservicesCobClient::zrecentfileservicesCobClient;
    apache::thrift::transport::TMemoryBuffer *inputBuffer() const { return itrans_.get(); }
};

// The host's protocol stack, connection flags, retry timer and start-up
// event listener. The channel calls back on the IPC thread, so the flags it
// writes are atomic.
class ZRF_AUTOTEST_EXPORT ZRecentFileChildProcessPrivate : public QObject
{
public:
    ZRecentFileChildProcessPrivate(ZRecentFileClientProcess *owner,
                                   std::shared_ptr<ZRecentFileClientCobHandler> cobHandler,
                                   const ZRecentFileRetryPolicy &retry);
    ~ZRecentFileChildProcessPrivate() override;

    static ZRecentFileChildProcessPrivate *get(ZRecentFileClientProcess *process) { return process->d; }

    void createChannel();
    void tryConnectToServer();
    void onConnected();
    void onError(int code);
    // Tries to connect, then returns the generated client (null while no
    // stack exists).
    std::shared_ptr<ZRecentFileHostCobClient> client();

    class Handler : public ZChannelNotifyHandler
    {
    public:
        explicit Handler(ZRecentFileChildProcessPrivate *d)
            : m_d(d)
        {
        }
        ~Handler() override;
        void onConnected() override;
        void onDisconnected() override;
        void onError(int code) override;

    private:
        ZRecentFileChildProcessPrivate *m_d;
    };

    std::shared_ptr<ZRecentFileClientCobHandler> cobHandler;
    std::shared_ptr<ZRecentFileHostCobClient> cobClient;
    ZRecentFileClientProcess *q;
    std::atomic<bool> connected{false};
    bool fastRetry = true; // main thread only
    std::atomic<bool> useNewServer{true};
    // An established connection was lost: once connected again the host
    // loads its lists again, as it may have missed notifications meanwhile.
    std::atomic<bool> reloadOnConnect{false};
    std::shared_ptr<Handler> notifyHandler;

    // Calls on the generated client write into its one output buffer; the
    // host sends from its main thread and from the IPC thread, so every
    // call is made under this lock.
    std::mutex sendLock;
    // Guards cobClient, which the IPC thread reads.
    mutable std::mutex stackLock;
    // Read once on the main thread; the announcement may go out elsewhere.
    QString applicationName;

    // The connection's thread only: the record-list reply is read into
    // this result and emitted from it, so that one reply reuses the storage
    // of the one before; while a slot of that reply still runs (in a nested
    // event loop), the next is read into a result of its own.
    mira::recentfile::GetRecentRecordsResult reply;
    bool replyInUse = false;

    // Main thread only.
    const ZRecentFileRetryPolicy retryPolicy;
    QTimer retryTimer;
    ZSignalListener *listener = nullptr;

private:
    std::shared_ptr<ZIPCClientChannel> channel() const;
};
