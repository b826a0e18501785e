#include "zrecentfileservicesprocess.h"
#include "zrecentfileservicesprocess_p.h"

#include <exception>

#include <QTimer>

#include "zrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfileprotocolfactory.h"
#include "zrecentfileservicecobhandler.h"
#include "zrecentfileservicemethods.h"
#include "zrecentfileserviceprotocolprocessor.h"
#include "zrecentrecordsanswers.h"
#include "zrecentrecordsource.h"
#include "zsignallistener.h"
#include "zvolite/zipcservertoclientchannel.h"
#include "zvolite/zlocalserver.h"

using apache::thrift::async::TAsyncProtocolProcessor;
using mira::recentfile::zrecentfileservicesAsyncProcessor;
using mira::recentfile::zrecentfileservicesCobClient;

namespace {

// Processes match named mutexes by exact spelling: with one character changed, whoever opens the
// old name no longer finds this mutex.
const zwin::WCHAR kInitMutexName[] = u"__#_MIRA_RECENTFILE_SERVER_INIT_KEY_#__";
const zwin::WCHAR kPinCacheMutexName[] = u"__#_MIRA_RECENTFILE_SERVER_SUPPORT_PIN_CACHE_#__";

// A local server whose connections are served by the owning process.
class ZRecentFileIPCServer : public ZLocalServer
{
public:
    ZRecentFileIPCServer(const QString &name, ZRecentFileServicesProcess *process)
        : ZLocalServer(name, process)
        , m_process(process)
    {
    }
    ~ZRecentFileIPCServer() override = default;

protected:
    std::shared_ptr<ZIPCServerConnection> createConnection(quintptr socketDescriptor) override
    {
        // The process's d is private and this class is not its friend, so the way in is the static
        // get().
        return ZRecentFileServicesProcessPrivate::get(m_process)->createConnection(socketDescriptor);
    }

private:
    ZRecentFileServicesProcess *m_process;
};

// Seconds since the epoch as an unsigned 32-bit value, all ones for an
// invalid time or one outside that range.
qint64 unsignedSeconds(const QDateTime &time)
{
    if (!time.isValid())
        return 0xFFFFFFFFLL;
    const qint64 seconds = time.toSecsSinceEpoch();
    // The largest value passed through is 0xFFFFFFFE (4294967294), which keeps 4294967295 free to
    // mean no usable time. One second before the epoch, -1, becomes 4294967295 too, not a negative
    // 64-bit number.
    if (seconds < 0 || seconds > 0xFFFFFFFELL)
        return 0xFFFFFFFFLL;
    return seconds;
}

} // namespace

// ---------------------------------------------------------------------------

ZRecentFileServicesCobClientWrap::ZRecentFileServicesCobClientWrap(
    std::shared_ptr<apache::thrift::async::TAsyncChannel> channel,
    apache::thrift::protocol::TProtocolFactory *protocolFactory)
    : QObject(nullptr)
    , zrecentfileservicesCobClient(std::move(channel), protocolFactory)
{
}

ZRecentFileServicesCobClientWrap::~ZRecentFileServicesCobClientWrap()
{
    // Reply completions use this client's buffers: none may run once they
    // are released.
    if (auto channel = std::dynamic_pointer_cast<ZIPCServerToClientChannel>(channel_))
        channel->shutdown();
    channel_.reset();
    itrans_.reset();
    otrans_.reset();
    piprot_.reset();
    poprot_.reset();
}

// ---------------------------------------------------------------------------

ZRecentFileServicesProcessPrivate::ZRecentFileServicesProcessPrivate(ZRecentFileServicesProcess *owner,
                                                                     ZRecentRecordSource *recordSource)
    : QObject(nullptr)
    , q(owner)
    , records(recordSource)
    , answers(std::make_shared<ZRecentRecordsAnswers>())
{
}

ZRecentFileServicesProcessPrivate::~ZRecentFileServicesProcessPrivate()
{
    // The servers go first: while they run they can call createConnection(), which fills the
    // tables cleared below.
    if (plainServer) {
        plainServer->stop();
        delete plainServer;
        plainServer = nullptr;
    }
    if (userServer) {
        userServer->stop();
        delete userServer;
        userServer = nullptr;
    }
    if (initMutex) {
        zwin::CloseHandle(initMutex);
        initMutex = nullptr;
    }
    if (pinCacheMutex) {
        zwin::CloseHandle(pinCacheMutex);
        pinCacheMutex = nullptr;
    }
    connections.clear();
    clients.clear();
    protocolFactories.clear();
    processors.clear();
}

// Each server and mutex is made only while its pointer is still null, so the first name wins:
// listen("a") followed by listen("b") leaves both servers on the names made from "a", and the
// second call returns before the event is pulsed again.
void ZRecentFileServicesProcessPrivate::listen(const QString &name)
{
    if (plainServer && userServer)
        return;
    if (!plainServer) {
        plainServer = new ZRecentFileIPCServer(name, q);
        plainServer->serve(QString());
    }
    if (!userServer) {
        userServer = new ZRecentFileIPCServer(zrecentfile::localServerName(name), q);
        userServer->serve(QString());
    }
    // Created without being acquired (the 0). A named mutex exists as long as some handle to it is
    // open, so the handle is kept until the destructor.
    if (!initMutex)
        initMutex = zwin::CreateMutexW(nullptr, 0, kInitMutexName);
    if (!pinCacheMutex)
        pinCacheMutex = zwin::CreateMutexW(nullptr, 0, kPinCacheMutexName);
    if (zrecentfile::supportSetupSignal()) {
        // Both servers listen and the mutex exists: a host woken by this
        // pulse finds the service.
        const QString eventName = ZSignalListener::eventName(QStringLiteral("ZRECENTFILE_STARTUP"));
        // Manual reset (1) and not signalled (0). If a waiting host has already created the event,
        // this opens that same one.
        zwin::HANDLE event =
            zwin::CreateEventW(nullptr, 1, 0, reinterpret_cast<const zwin::WCHAR *>(eventName.utf16()));
        if (event) {
            // A pulse releases the threads waiting at this moment and leaves the event reset; a
            // host that starts to wait later is not woken by it.
            zwin::PulseEvent(event);
            zwin::CloseHandle(event);
        }
    }
}

std::shared_ptr<ZIPCServerConnection> ZRecentFileServicesProcessPrivate::createConnection(quintptr socketDescriptor)
{
    auto processorIt = processors.find(socketDescriptor);
    if (processorIt == processors.end() || !processorIt->second) {
        auto factory = std::make_shared<ZRecentFileProtocolFactory>();
        protocolFactories[socketDescriptor] = factory;
        auto order = std::make_shared<ZRecentFileConnectionState>();
        states[socketDescriptor] = order;
        auto handler = std::make_shared<ZRecentFileServiceCobHandler>(q, socketDescriptor, order);
        auto processor = std::make_shared<zrecentfileservicesAsyncProcessor>(handler);
        processors[socketDescriptor] =
            std::make_shared<ZRecentFileServiceProtocolProcessor>(processor, factory, answers, order, records);
    }
    std::shared_ptr<ZIPCServerConnection> connection =
        ZIPCServerConnection::create(processors[socketDescriptor], socketDescriptor);
    // An announced host keeps its place at the connection limit.
    if (const std::shared_ptr<ZRecentFileConnectionState> &state = states[socketDescriptor])
        state->onAnnounced = connection->identifiedCallback();
    QObject::connect(connection.get(), SIGNAL(connectionFinished()), q, SLOT(on_connectionFinished()));
    connections[socketDescriptor] = connection;
    createClientChannel(socketDescriptor);
    QTimer::singleShot(announceTimeoutMs, this, [this, socketDescriptor] { closeIfUnannounced(socketDescriptor); });
    return connections[socketDescriptor];
}

std::shared_ptr<ZRecentFileServicesCobClientWrap>
ZRecentFileServicesProcessPrivate::createClientChannel(quintptr socketDescriptor)
{
    auto connectionIt = connections.find(socketDescriptor);
    auto factoryIt = protocolFactories.find(socketDescriptor);
    if (connectionIt == connections.end() || !connectionIt->second || factoryIt == protocolFactories.end()
        || !factoryIt->second)
        return nullptr;
    // A reference into the table: a missing entry is inserted as null, and the assignment below
    // fills it in place. An existing client is returned unchanged.
    std::shared_ptr<ZRecentFileServicesCobClientWrap> &client = clients[socketDescriptor];
    if (!client) {
        // The channel gets a plain pointer, which passes no ownership of the connection; the
        // shared pointer in the table holds it.
        auto channel = std::make_shared<ZIPCServerToClientChannel>(connectionIt->second.get());
        client = std::make_shared<ZRecentFileServicesCobClientWrap>(channel, factoryIt->second.get());
    }
    return client;
}

void ZRecentFileServicesProcessPrivate::removeClient(quintptr socketDescriptor)
{
    // The connection may be the sender of the signal that got us here: its
    // shared pointer closes it now and deletes it later.
    connections.erase(socketDescriptor);
    // Erasing an absent key does nothing, so a second call for the same descriptor changes
    // nothing.
    clients.erase(socketDescriptor);
    processors.erase(socketDescriptor);
    protocolFactories.erase(socketDescriptor);
    states.erase(socketDescriptor);
}

void ZRecentFileServicesProcessPrivate::closeIfUnannounced(quintptr socketDescriptor)
{
    auto connection = connections.find(socketDescriptor);
    auto state = states.find(socketDescriptor);
    // A missing entry means the connection went away before its timer fired; there is nothing left
    // to close.
    if (connection == connections.end() || !connection->second || state == states.end() || !state->second
        || state->second->announced)
        return;
    zrecentfile::logWarn(QStringLiteral("ZRecentFileServicesProcess"),
                         QStringLiteral("closing connection %1: no announcement within %2 ms")
                             .arg(socketDescriptor)
                             .arg(announceTimeoutMs));
    connection->second->close();
    removeClient(socketDescriptor);
}

// ---------------------------------------------------------------------------

ZRecentFileServicesProcess::ZRecentFileServicesProcess(ZRecentRecordSource *records, QObject *parent)
    : QObject(parent)
    , d(new ZRecentFileServicesProcessPrivate(this, records))
{
    // The queued invocations of the request handlers need the structs and
    // the deferred-answer pointer under their plain names.
    zrecentfile::registerIpcMetaTypes();
}

ZRecentFileServicesProcess::~ZRecentFileServicesProcess()
{
    // Deleted in this body, while the QObject base is still whole, because the servers it stops
    // were given this object as their parent.
    delete d;
    d = nullptr;
}

void ZRecentFileServicesProcess::listen(const QString &name)
{
    d->listen(name);
}

void ZRecentFileServicesProcess::setAnnounceTimeout(int ms)
{
    // Read when a connection is created, so running timers keep their length: after a change from
    // 5000 to 1000, a host already connected still has its five seconds.
    d->announceTimeoutMs = ms;
}

void ZRecentFileServicesProcess::setConnectionLimit(int connections)
{
    // Both functions are static: the limit is not kept per service object and can be set before
    // one exists.
    ZLocalServer::setConnectionLimit(connections);
}

void ZRecentFileServicesProcess::setStallTimeout(int ms)
{
    ZLocalServer::setStallTimeout(ms);
}

bool ZRecentFileServicesProcess::isListening() const
{
    // True from the moment listen() has made the plain server, whether or not a host is connected.
    return d->plainServer != nullptr;
}

void ZRecentFileServicesProcess::on_connectionFinished()
{
    // sender() is null when the slot is called as a plain function; no connection can then be
    // identified and the tables stay as they are.
    auto *connection = qobject_cast<ZIPCServerConnection *>(sender());
    if (!connection)
        return;
    d->removeClient(connection->getSocketDescriptor());
}

mira::recentfile::RecentRecordItem ZRecentFileServicesProcess::toRecentRecordItem(const RecordInfo &record)
{
    RecentRecordItem item;
    item.type = record.recordType;
    item.appName = zrecentfile::qStringToUtf8(record.appName);
    item.fullPath = zrecentfile::qStringToUtf8(record.filePath);
    item.id = zrecentfile::qStringToUtf8(record.recordId);
    item.fileSize = record.fileSize;
    // Carries the access time in seconds. fixedTime below takes another conversion, timeToMSecs(),
    // so the two are not to be compared directly.
    item.fileTime = unsignedSeconds(record.accessTime);
    item.exist = record.existStatus;
    item.fixed = record.fixedStatus;
    item.fixedTime = zrecentfile::timeToMSecs(record.fixedTime);
    item.cloudPath = zrecentfile::qStringToUtf8(record.cloudPath);
    item.favoriteId = zrecentfile::qStringToUtf8(record.favoriteId);
    item.favoriteFileId = zrecentfile::qStringToUtf8(record.favoriteFileId);
    item.favoriteGroupId = zrecentfile::qStringToUtf8(record.favoriteGroupId);
    // Text that is not a decimal number, empty text included, gives 0, while "12" gives 12; a 0
    // therefore does not prove that a position was stored.
    item.recentPos = record.recentPos.toInt(nullptr, 10);
    item.favoritePos = record.favoritePos.toInt(nullptr, 10);
    // With the option off, both fields keep the defaults the item was constructed with.
    if (zrecentfile::isOptimizeLocalRecordEnabled()) {
        item.associatDevice = record.associateInfo.associateDevice();
        for (const QString &account : record.associateInfo.accounts())
            item.associateAccountList.push_back(zrecentfile::qStringToUtf8(account));
    }
    return item;
}

void ZRecentFileServicesProcess::getRecentRecordsImpl(ZRecentFileIpcHandlerArgCob *holder)
{
    auto *cob = dynamic_cast<ZRecentFileGetRecentRecordsCob *>(holder);
    if (!cob)
        return;
    cob->result.type = cob->arg.type;
    cob->result.itemList.clear();
    // Read before the records: a change made meanwhile makes this answer
    // stale at once.
    const quint64 generation = d->records ? d->records->generation() : 0;
    // A number that is no record type names no records.
    RecordType type = RecordType(0);
    const bool known = zrecentfile::recordTypeFromWire(cob->arg.type, &type);
    if (d->records && known) {
        const RecordInfoList records = d->records->recordsForHosts(type, cob->arg.count);
        cob->result.itemList.reserve(static_cast<size_t>(records.size()));
        for (const RecordInfo &record : records)
            cob->result.itemList.push_back(toRecentRecordItem(record));
    }
    if (!d->records || !known || d->records->answersMayBeKept(type))
        d->answers->store(cob->arg.type, cob->arg.count, generation, cob->result);
    zrecentfile::perfStubEnd(zrecentfile::markServiceGetRecentRecords(),
                             QStringLiteral("%1, type=%2, size=%3")
                                 .arg(QStringLiteral("ZRecentFileServicesProcess::getRecentRecordsImpl"))
                                 .arg(cob->result.type)
                                 .arg(cob->result.itemList.size()));
    QMetaObject::invokeMethod(cob, "toInvoke", Qt::QueuedConnection);
}

// A broadcast: the notification to every connected host in ascending order
// of connection id; a host whose send throws a standard exception is logged
// and skipped. The message is written once, by the first host's client, and
// the same bytes go to every host's channel (each channel takes a copy).
#define ZRF_BROADCAST(method, ArgType)                                                                     \
    void ZRecentFileServicesProcess::method(const ArgType &arg)                                            \
    {                                                                                                      \
        const auto clients = d->clients;                                                                   \
        std::shared_ptr<ZRecentFileServicesCobClientWrap> writer;                                          \
        std::unique_lock<std::mutex> writerLock;                                                           \
        for (const auto &entry : clients) {                                                                \
            const std::shared_ptr<ZRecentFileServicesCobClientWrap> &client = entry.second;                \
            if (!client || !client->getChannel() || !client->getChannel()->good())                        \
                continue;                                                                                  \
            try {                                                                                          \
                std::unique_lock<std::mutex> lock(client->sendLock);                                       \
                if (!writer) {                                                                             \
                    client->send_##method(arg);                                                            \
                    writer = client;                                                                       \
                    writerLock = std::move(lock);                                                          \
                }                                                                                          \
                client->getChannel()->sendAndRecvMessage([] {}, writer->outputBuffer(), client->inputBuffer()); \
            } catch (const std::exception &e) {                                                            \
                zrecentfile::logError(QStringLiteral("ZRecentFileServicesProcess::" #method),              \
                                      QString::fromUtf8(e.what()));                                        \
            }                                                                                              \
        }                                                                                                  \
    }

// Makes one method per entry of the list the header declares them from, so declarations and
// definitions stay matched. Each loops over a copy of the client table, which a removal cannot
// disturb. With hosts 3, 5 and 8, where 3 is not good, 5 serialises the message and the bytes go
// to 5 and 8; the lock of 5 is held to the end, because its buffer is read for each later host. If
// serialising throws, the next host tries to be the writer.
ZRF_SERVICE_NOTIFICATIONS(ZRF_BROADCAST)

#undef ZRF_BROADCAST
