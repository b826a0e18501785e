/*
 * Forwards each request to one client process object and re-emits that object's notifications, so
 * callers deal with a single QObject. Both directions are generated from the shared method lists:
 * the constructor connects the relays, then starts connecting, and the macro at the end defines
 * the request methods. On its way out, loadRecentRecords also starts a timing mark.
 */
#include "zrecentfileclientprocessproxy.h"

#include "zrecentfileclientprocess.h"
#include "zrecentfilecommon.h"

#include <cstring>

namespace {

// Taken for every argument type but LoadRecentRecordsArg, where overload resolution prefers the
// plain function below; this lets ZRF_FORWARD call it for any request.
template <class Arg>
void beforeRequest(const char *, const Arg &)
{
}

// Asking the service for a record type starts a timing mark.
void beforeRequest(const char *method, const mira::recentfile::LoadRecentRecordsArg &arg)
{
    // loadFavoriteRecords has the same argument type and lands here too, so only the name tells
    // them apart; it returns without a mark.
    if (std::strcmp(method, "loadRecentRecords") != 0)
        return;
    zrecentfile::perfStubBegin(zrecentfile::markLoadRecentRecords(),
                               QStringLiteral("%1, type=%2")
                                   .arg(QStringLiteral("ZRecentFileClientProcessProxy::loadRecentRecords"))
                                   .arg(arg.type));
}

} // namespace

ZRecentFileClientProcessProxy::ZRecentFileClientProcessProxy(QObject *parent)
    : QObject(parent)
{
    m_process = new ZRecentFileClientProcess(this);
    connect(m_process, SIGNAL(connected()), this, SIGNAL(connected()));
    // The client process's notifications and record-list reply under the
    // same names.
#define ZRF_RELAY_SIGNAL(method, ArgType)                                                                  \
    connect(m_process, &ZRecentFileClientProcess::method, this, &ZRecentFileClientProcessProxy::method);
    ZRF_SERVICE_NOTIFICATIONS(ZRF_RELAY_SIGNAL)
#undef ZRF_RELAY_SIGNAL
    connect(m_process, qOverload<const GetRecentRecordsResult &>(&ZRecentFileClientProcess::getRecentRecords), this,
            qOverload<const GetRecentRecordsResult &>(&ZRecentFileClientProcessProxy::getRecentRecords));
    // Must stay after the connects, or a signal emitted during this attempt would reach no one.
    m_process->connectToServer();
}

ZRecentFileClientProcessProxy::~ZRecentFileClientProcessProxy() = default;

bool ZRecentFileClientProcessProxy::isConnected() const
{
    return m_process && m_process->isConnected();
}

void ZRecentFileClientProcessProxy::connectToServer()
{
    if (m_process)
        m_process->connectToServer();
}

// The mark starts before the request is handed over, so it begins even when the client process
// then drops the request.
#define ZRF_FORWARD(method, ArgType)                                                                       \
    void ZRecentFileClientProcessProxy::method(const ArgType &arg)                                         \
    {                                                                                                      \
        if (!m_process)                                                                                    \
            return;                                                                                        \
        beforeRequest(#method, arg);                                                                       \
        m_process->method(arg);                                                                            \
    }
ZRF_SERVICE_SIGNALLED_REQUESTS(ZRF_FORWARD)
ZRF_FORWARD(getRecentRecords, GetRecentRecordsArg)
#undef ZRF_FORWARD
