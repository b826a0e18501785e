#include "zrecentfileservicecobhandler.h"

#include <cstring>

#include "zrecentfilecommon.h"
#include "zrecentfilehandlercob.h"
#include "zrecentfileservicesprocess.h"
#include "zrecentrecordsanswers.h"

namespace {

// Emits the process object's signal `method` on its thread with a copy of
// `arg` of the registered type `typeName`. Whether that could be queued is
// not looked at: the host gets its reply either way.
template <class Arg>
void queueSignal(ZRecentFileServicesProcess *process, const std::shared_ptr<ZRecentFileConnectionState> &order,
                 const char *method, const char *typeName, const Arg &arg)
{
    if (order)
        ++order->waitingOnMain;
    QMetaObject::invokeMethod(process, method, Qt::QueuedConnection, QGenericArgument(typeName, &arg));
    // Runs on the main thread right after the signal, in queue order.
    if (order)
        QMetaObject::invokeMethod(process, [order] { --order->waitingOnMain; }, Qt::QueuedConnection);
}

template <class Arg>
void beforeSignal(const char *, const Arg &)
{
}

void beforeSignal(const char *method, const mira::recentfile::LoadRecentRecordsArg &arg)
{
    if (std::strcmp(method, "loadRecentRecords") != 0)
        return;
    zrecentfile::perfStubBegin(zrecentfile::markServiceLoadRecentRecords(),
                               QStringLiteral("%1, type=%2")
                                   .arg(QStringLiteral("ZRecentFileServiceCobHandler::loadRecentRecords"))
                                   .arg(arg.type));
}

} // namespace

ZRecentFileServiceCobHandler::ZRecentFileServiceCobHandler(ZRecentFileServicesProcess *process,
                                                           quintptr socketDescriptor,
                                                           std::shared_ptr<ZRecentFileConnectionState> order)
    : m_process(process)
    , m_socketDescriptor(socketDescriptor)
    , m_order(std::move(order))
{
    Q_UNUSED(m_socketDescriptor);
}

ZRecentFileServiceCobHandler::~ZRecentFileServiceCobHandler() = default;

// Notifications go from the service to the hosts; one that reaches the
// service is left unanswered: its completion is dropped without a call.
#define ZRF_UNSERVED(method, ArgType) ZRF_DEFINE_UNSERVED(ZRecentFileServiceCobHandler, method, ArgType)
ZRF_SERVICE_NOTIFICATIONS(ZRF_UNSERVED)
#undef ZRF_UNSERVED

void ZRecentFileServiceCobHandler::applicationConnected(std::function<void()> cob, const ApplicationConnectedArg &)
{
    // The service keeps no record of the host's application, only that the
    // connection is a host's.
    if (m_order && !m_order->announced.exchange(true) && m_order->onAnnounced)
        m_order->onAnnounced();
    cob();
}

// Each signalled request: the signal of the same name, then the reply.
// The record load starts a timing mark, which the data handler ends.
#define ZRF_SIGNALLED(method, ArgType)                                                                     \
    void ZRecentFileServiceCobHandler::method(std::function<void()> cob, const ArgType &arg)               \
    {                                                                                                      \
        (void)&ZRecentFileServicesProcess::method; /* the signal exists */                                 \
        beforeSignal(#method, arg);                                                                        \
        queueSignal(m_process, m_order, #method, #ArgType, arg);                                           \
        cob();                                                                                             \
    }
ZRF_SERVICE_SIGNALLED_REQUESTS(ZRF_SIGNALLED)
#undef ZRF_SIGNALLED

void ZRecentFileServiceCobHandler::getRecentRecords(std::function<void(const GetRecentRecordsResult &)> cob,
                                                    const GetRecentRecordsArg &arg)
{
    const QString text = QStringLiteral("%1, type=%2")
                             .arg(QStringLiteral("ZRecentFileServiceCobHandler::getRecentRecords"))
                             .arg(arg.type);
    zrecentfile::perfStubBegin(zrecentfile::markServiceGetRecentRecords(), text);
    // Until its reply is written, later getRecentRecords calls of this
    // connection are not answered ahead of it.
    std::shared_ptr<ZRecentFileConnectionState> order = m_order;
    if (order)
        ++order->waitingOnMain;
    auto completion = [cob, order](const GetRecentRecordsResult &result) {
        struct Done
        {
            std::shared_ptr<ZRecentFileConnectionState> order;
            ~Done()
            {
                if (order)
                    --order->waitingOnMain;
            }
        } done{order};
        cob(result);
    };
    // Belongs to this (the IPC) thread, so the reply is written here once
    // the store has been read on the main thread.
    auto *holder = new ZRecentFileGetRecentRecordsCob(completion, arg);
    ZRecentFileIpcHandlerArgCob *asBase = holder;
    const bool queued = QMetaObject::invokeMethod(m_process, "getRecentRecordsImpl", Qt::QueuedConnection,
                                                  Q_ARG(ZRecentFileIpcHandlerArgCob *, asBase));
    if (!queued) {
        holder->result.type = arg.type;
        holder->result.itemList.clear();
        QMetaObject::invokeMethod(holder, "toInvoke", Qt::QueuedConnection);
        zrecentfile::perfStubEnd(zrecentfile::markServiceGetRecentRecords(), text);
    }
}

