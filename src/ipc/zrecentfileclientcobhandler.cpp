#include "zrecentfileclientcobhandler.h"

#include "zrecentfileclientprocess.h"
#include "zrecentfilecommon.h"

namespace {

// Runs the completion when the handler leaves, also when queuing threw, so
// the service always gets its reply.
class CompleteOnExit
{
public:
    explicit CompleteOnExit(std::function<void()> &cob)
        : m_cob(cob)
    {
    }
    ~CompleteOnExit()
    {
        try {
            if (m_cob)
                m_cob();
        } catch (...) {
            zrecentfile::logError(QStringLiteral("ZRecentFileClientCobHandler"),
                                  QStringLiteral("writing a reply failed"));
        }
    }
    CompleteOnExit(const CompleteOnExit &) = delete;
    CompleteOnExit &operator=(const CompleteOnExit &) = delete;

private:
    std::function<void()> &m_cob;
};

template <class Arg>
void relay(ZRecentFileClientProcess *process, std::function<void()> &cob, const char *method, const char *typeName,
           const Arg &arg)
{
    CompleteOnExit complete(cob);
    QMetaObject::invokeMethod(process, method, Qt::QueuedConnection, QGenericArgument(typeName, &arg));
}

} // namespace

ZRecentFileClientCobHandler::ZRecentFileClientCobHandler(ZRecentFileClientProcess *process)
    : m_process(process)
{
}

ZRecentFileClientCobHandler::~ZRecentFileClientCobHandler() = default;

// Each notification becomes the client process object's signal of the
// same name.
#define ZRF_RELAY(method, ArgType)                                                                         \
    void ZRecentFileClientCobHandler::method(std::function<void()> cob, const ArgType &arg)                \
    {                                                                                                      \
        (void)&ZRecentFileClientProcess::method; /* the signal exists */                                   \
        relay(m_process, cob, #method, #ArgType, arg);                                                     \
    }
ZRF_SERVICE_NOTIFICATIONS(ZRF_RELAY)
#undef ZRF_RELAY

// Requests go from the hosts to the service; one that reaches a host is
// left unanswered: its completion is dropped without a call.
#define ZRF_UNSERVED(method, ArgType) ZRF_DEFINE_UNSERVED(ZRecentFileClientCobHandler, method, ArgType)
ZRF_SERVICE_VOID_REQUESTS(ZRF_UNSERVED)
#undef ZRF_UNSERVED
void ZRecentFileClientCobHandler::getRecentRecords(std::function<void(const GetRecentRecordsResult &)>,
                                                   const GetRecentRecordsArg &)
{
}
