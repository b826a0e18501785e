#include "zrecentfileclientprocess.h"
#include "zrecentfilechildprocess_p.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QStringBuilder>
#include <QStringList>
#include <QThread>

#include <exception>

#include <thrift/async/TAsyncProtocolProcessor.h>
#include <thrift/transport/TBufferTransports.h>

#include "winapi/zwinsync.h"
#include "zcallscope.h"
#include "zrecentfileclientcobhandler.h"
#include "zrecentfilecommon.h"
#include "zrecentfileprotocolfactory.h"
#include "zrecentrecordsreplyreader.h"
#include "zsignallistener.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zipcclientchannel.h"
#include "zvolite/zxloggerlite.h"

using apache::thrift::async::TAsyncProtocolProcessor;
using mira::recentfile::zrecentfileservicesAsyncProcessor;
using mira::recentfile::zrecentfileservicesCobClient;

namespace {

const zwin::WCHAR kInitMutexName[] = u"__#_MIRA_RECENTFILE_SERVER_INIT_KEY_#__";
const QString kLogCategory = QStringLiteral("ZRecentFileChildProcessPrivate");

void logInfo(const QString &text)
{
    zvolite::ZxLoggerLite::writeInfo(kLogCategory, text);
}

// Shared by every client process object of the process; main thread only.
int g_retryCount = 0;

// Runs one of the sends the connection makes by itself (the announcement,
// the first load): a failure in the protocol code is logged and that send
// dropped, as for every request of the host, so that nothing is thrown into
// the channel's callback or the event loop.
template <class Send>
void sendOrLog(const char *request, Send &&send)
{
    try {
        send();
    } catch (const std::exception &e) {
        zrecentfile::logError(kLogCategory,
                              QStringLiteral("%1: not sent: %2").arg(QLatin1String(request), QString::fromUtf8(e.what())));
    } catch (...) {
        zrecentfile::logError(kLogCategory, QStringLiteral("%1: not sent").arg(QLatin1String(request)));
    }
}

// Reads the reply waiting in `client`'s input buffer, without taking it
// from there; false when the buffer holds no reply that the direct reader
// takes.
bool readReplyBytes(const ZRecentFileHostCobClient &client, mira::recentfile::GetRecentRecordsResult &result)
{
    apache::thrift::transport::TMemoryBuffer *buffer = client.inputBuffer();
    if (!buffer)
        return false;
    uint8_t *data = nullptr;
    uint32_t size = 0;
    buffer->getBuffer(&data, &size);
    return ZRecentRecordsReplyReader::read(data, size, result);
}

} // namespace

// ---------------------------------------------------------------------------

ZRecentFileChildProcessPrivate::ZRecentFileChildProcessPrivate(ZRecentFileClientProcess *owner,
                                                               std::shared_ptr<ZRecentFileClientCobHandler> handler,
                                                               const ZRecentFileRetryPolicy &retry)
    : QObject(nullptr)
    , cobHandler(std::move(handler))
    , q(owner)
    , notifyHandler(std::make_shared<Handler>(this))
    , retryPolicy(retry)
{
    if (QCoreApplication::instance())
        applicationName = QCoreApplication::applicationName();
    // The relayed notifications and the reply travel to the owner's thread
    // under their plain names.
    zrecentfile::registerIpcMetaTypes();
}

ZRecentFileChildProcessPrivate::~ZRecentFileChildProcessPrivate()
{
    // The channel's callbacks use this object, the owner and the client's
    // buffers: stop them before anything goes.
    if (auto ch = channel())
        ch->shutdown();
    notifyHandler.reset();
    // Released outside stackLock: the last client takes its link's lock.
    std::shared_ptr<ZRecentFileHostCobClient> client;
    {
        std::lock_guard<std::mutex> lock(stackLock);
        client.swap(cobClient);
    }
    client.reset();
    cobHandler.reset();
}

std::shared_ptr<ZIPCClientChannel> ZRecentFileChildProcessPrivate::channel() const
{
    std::lock_guard<std::mutex> lock(stackLock);
    if (!cobClient)
        return nullptr;
    return std::dynamic_pointer_cast<ZIPCClientChannel>(cobClient->getChannel());
}

std::shared_ptr<ZRecentFileHostCobClient> ZRecentFileChildProcessPrivate::client()
{
    tryConnectToServer();
    std::lock_guard<std::mutex> lock(stackLock);
    return cobClient;
}

void ZRecentFileChildProcessPrivate::createChannel()
{
    {
        std::lock_guard<std::mutex> lock(stackLock);
        if (cobClient)
            return;
    }
    // Built without stackLock: the channel takes its link's lock, which the
    // IPC thread holds while it reports a connection to onConnected(), and
    // that takes stackLock.
    auto factory = std::make_shared<ZRecentFileProtocolFactory>();
    auto processor = std::make_shared<zrecentfileservicesAsyncProcessor>(cobHandler);
    auto protocolProcessor = std::make_shared<TAsyncProtocolProcessor>(processor, factory);
    // Served on the owner's thread: a message to the host wakes only the
    // thread that emits its signals.
    auto channel = std::make_shared<ZIPCClientChannel>(notifyHandler, q->thread());
    channel->setServiceProcessor(protocolProcessor);
    auto built = std::make_shared<ZRecentFileHostCobClient>(channel, factory.get());
    std::lock_guard<std::mutex> lock(stackLock);
    // A caller on another thread may have got here first; its client stays.
    if (!cobClient)
        cobClient = std::move(built);
}

void ZRecentFileChildProcessPrivate::tryConnectToServer()
{
    if (connected)
        return;
    zwin::HANDLE mutex = zwin::OpenMutexW(zwin::SYNCHRONIZE, 0, kInitMutexName);
    if (!mutex) {
        logInfo(QStringLiteral("server not init."));
        return;
    }
    zwin::CloseHandle(mutex);

    zrecentfile::perfStubBegin(zrecentfile::markTryConnect(),
                               QStringLiteral("ZRecentFileChildProcessPrivate::tryConnectToServer"));
    createChannel();
    std::shared_ptr<ZIPCClientChannel> ch = channel();
    if (!ch) {
        logInfo(QStringLiteral("ZIPCClientChannel is null"));
        return;
    }
    const QLocalSocket::LocalSocketState state = ch->state();
    if (state == QLocalSocket::ConnectedState) {
        onConnected();
        return;
    }
    if (state == QLocalSocket::ConnectingState)
        return;
    logInfo(QStringLiteral("connectToServer."));
    const QString name = (useNewServer || zrecentfile::readSupportAlwaysUseUserServer())
                             ? zrecentfile::localServerName(QString())
                             : QStringLiteral("recentfile_server");
    ch->connectToServer(name.toStdWString(), 3000);
}

void ZRecentFileChildProcessPrivate::onConnected()
{
    // Whoever gets here first announces the host; a second caller (the
    // channel's callback racing an attempt that found it connected) does
    // nothing.
    if (connected.exchange(true))
        return;
    zrecentfile::perfStubEnd(zrecentfile::markTryConnect(),
                             QStringLiteral("ZRecentFileChildProcessPrivate::onConnected"));
    logInfo(QStringLiteral("onConnected, useNewServer:%1").arg(useNewServer ? 1 : 0));
    // The announcement goes out before anything a slot of connected()
    // sends (the first record-list load among them), in every run.
    std::shared_ptr<zrecentfileservicesCobClient> c;
    {
        std::lock_guard<std::mutex> lock(stackLock);
        c = cobClient;
    }
    if (c && c->getChannel() && c->getChannel()->good()) {
        mira::recentfile::ApplicationConnectedArg arg;
        arg.appName = zrecentfile::qStringToUtf8(applicationName);
        sendOrLog("applicationConnected", [&] {
            std::lock_guard<std::mutex> lock(sendLock);
            c->applicationConnected([](zrecentfileservicesCobClient *) {}, arg);
        });
    }
    emit q->connected();
}

void ZRecentFileChildProcessPrivate::onError(int code)
{
    logInfo(QStringLiteral("onError: %1").arg(code));
    if (code == QLocalSocket::ServerNotFoundError)
        useNewServer = false;
    connected = false;
    emit q->error();
}

ZRecentFileChildProcessPrivate::Handler::~Handler() = default;

void ZRecentFileChildProcessPrivate::Handler::onConnected()
{
    const zrecentfile::ZCallScope scope;
    m_d->onConnected();
}

void ZRecentFileChildProcessPrivate::Handler::onDisconnected()
{
    logInfo(QStringLiteral("onDisconnected"));
    m_d->connected = false;
    m_d->reloadOnConnect = true;
    // Reconnecting is the owner's, on its thread.
    QMetaObject::invokeMethod(m_d->q, "onConnectionLost", Qt::QueuedConnection);
    emit m_d->q->disconnected();
}

void ZRecentFileChildProcessPrivate::Handler::onError(int code)
{
    m_d->onError(code);
}

// ---------------------------------------------------------------------------

ZRecentFileClientProcess::ZRecentFileClientProcess(QObject *parent)
    : ZRecentFileClientProcess(ZRecentFileRetryPolicy(), parent)
{
}

ZRecentFileClientProcess::ZRecentFileClientProcess(const ZRecentFileRetryPolicy &retry, QObject *parent)
    : QObject(parent)
{
    auto cobHandler = std::make_shared<ZRecentFileClientCobHandler>(this);
    d = new ZRecentFileChildProcessPrivate(this, cobHandler, retry);

    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZThreadTiming *timing = app ? app->getThreadTiming() : nullptr;
    if (timing && !timing->isThreadTimingFinished())
        connect(timing, SIGNAL(threadTiming()), this, SLOT(onDelayStartCheckConnect()), Qt::QueuedConnection);
    else
        onDelayStartCheckConnect();
    connect(this, SIGNAL(connected()), this, SLOT(onConnected()));
}

ZRecentFileClientProcess::~ZRecentFileClientProcess()
{
    ZSignalListener *listener = d->listener;
    if (listener)
        listener->stop();
    d->retryTimer.stop();
    delete d;
    d = nullptr;
    delete listener;
}

void ZRecentFileClientProcess::connectToServer()
{
    d->tryConnectToServer();
}

bool ZRecentFileClientProcess::isConnected() const
{
    return d->connected;
}

int ZRecentFileClientProcess::nextRetryInterval()
{
    const ZRecentFileRetryPolicy &schedule = d->retryPolicy;
    if (!d->fastRetry)
        return schedule.slowMs;
    const int old = g_retryCount++;
    if (old >= schedule.fastTicks) {
        d->fastRetry = false;
        g_retryCount = 0;
        return schedule.slowMs;
    }
    return schedule.fastMs;
}

void ZRecentFileClientProcess::onDelayStartCheckConnect()
{
    if (zrecentfile::supportSetupSignal()) {
        QMetaObject::invokeMethod(this, "onCheckConnectTimeout", Qt::QueuedConnection);
        return;
    }
    startRetryTimer();
}

void ZRecentFileClientProcess::startRetryTimer()
{
    if (d->retryTimer.isActive())
        return;
    connect(&d->retryTimer, SIGNAL(timeout()), this, SLOT(onCheckConnectTimeout()), Qt::UniqueConnection);
    d->retryTimer.setInterval(nextRetryInterval());
    d->retryTimer.start();
}

void ZRecentFileClientProcess::onCheckConnectTimeout()
{
    const bool setupSignal = zrecentfile::supportSetupSignal();
    // The retry timer follows its schedule; the start-up event's pulses
    // take no tick of it.
    if (!setupSignal || sender() == &d->retryTimer)
        d->retryTimer.setInterval(nextRetryInterval());
    if (setupSignal && !d->listener) {
        // No polling in this mode: the first attempt follows started(), the
        // next ones each pulse of the service's start-up event.
        d->listener = new ZSignalListener(QStringLiteral("ZRECENTFILE_STARTUP"));
        connect(d->listener, SIGNAL(started()), this, SLOT(onCheckConnectTimeout()));
        connect(d->listener, SIGNAL(triggered()), this, SLOT(onCheckConnectTimeout()));
        d->listener->start();
        return;
    }
    if (d->connected) {
        d->retryTimer.stop();
        return;
    }
    d->tryConnectToServer();
}

void ZRecentFileClientProcess::onConnectionLost()
{
    if (d->connected)
        return;
    // The service that closed the connection is still there, and no
    // start-up pulse will come for it: the host polls on its retry
    // schedule until it is connected again, with or without the start-up
    // event.
    startRetryTimer();
}

void ZRecentFileClientProcess::onConnected()
{
    const bool reload = d->reloadOnConnect.exchange(false);
    if (m_loadRequested && !reload)
        return;
    m_loadRequested = true;
    LoadRecentRecordsArg arg;
    arg.type = 2;
    sendOrLog("loadRecentRecords", [&] { loadRecentRecords(arg); });
}

template <class Arg, class Method>
void ZRecentFileClientProcess::send(Method method, const Arg &arg)
{
    const std::shared_ptr<ZRecentFileHostCobClient> client = d->client();
    if (!client)
        return;
    std::lock_guard<std::mutex> lock(d->sendLock);
    ((*client).*method)([](zrecentfileservicesCobClient *) {}, arg);
}

#define ZRF_SEND(method, ArgType)                                                                          \
    void ZRecentFileClientProcess::method(const ArgType &arg)                                              \
    {                                                                                                      \
        send(&zrecentfileservicesCobClient::method, arg);                                                  \
    }
ZRF_SERVICE_SIGNALLED_REQUESTS(ZRF_SEND)
#undef ZRF_SEND

void ZRecentFileClientProcess::getRecentRecords(const GetRecentRecordsArg &arg)
{
    const std::shared_ptr<ZRecentFileHostCobClient> client = d->client();
    if (!client)
        return;
    // Built in one go: the mark is logged with every request.
    zrecentfile::perfStubBegin(zrecentfile::markGetRecentRecords(),
                               QStringLiteral("ZRecentFileClientProcess::getRecentRecords, type=")
                                   % QString::number(arg.type) % QStringLiteral(", count=")
                                   % QString::number(arg.count));
    // Runs on the connection's thread with the reply in the client's input
    // buffer.
    auto completion = [this](zrecentfileservicesCobClient *) {
        // The reply's signal reaches the host's slots from inside this
        // completion: the module goes, if one of them ends it, only after
        // the completion is done with this object.
        const zrecentfile::ZCallScope scope;
        try {
            std::shared_ptr<ZRecentFileHostCobClient> reader = d->client();
            if (!reader)
                return;
            GetRecentRecordsResult own;
            const bool reuse = !d->replyInUse;
            GetRecentRecordsResult &result = reuse ? d->reply : own;
            // The usual reply straight from its bytes; the generated reader
            // takes whatever that leaves, into a new result.
            if (!readReplyBytes(*reader, result)) {
                result = GetRecentRecordsResult();
                reader->recv_getRecentRecords(result);
            }
            // The connection is served on this object's thread: the signal
            // goes out from here, after the completion is done with the
            // client's buffers (elsewhere it is queued to this thread, as a
            // copy).
            if (QThread::currentThread() == thread()) {
                reader.reset();
                if (reuse)
                    d->replyInUse = true;
                const auto release = qScopeGuard([this, reuse] {
                    if (reuse)
                        d->replyInUse = false;
                });
                emit getRecentRecords(result);
            } else {
                QMetaObject::invokeMethod(this, "getRecentRecords", Qt::QueuedConnection,
                                          Q_ARG(GetRecentRecordsResult, result));
            }
        } catch (...) {
            // An unreadable or failed reply is no answer at all.
        }
    };
    std::lock_guard<std::mutex> lock(d->sendLock);
    client->getRecentRecords(completion, arg);
}
