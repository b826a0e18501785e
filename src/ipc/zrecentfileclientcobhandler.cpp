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

#define ZRF_RELAY(method, ArgType)                                                                         \
    void ZRecentFileClientCobHandler::method(std::function<void()> cob, const ArgType &arg)                \
    {                                                                                                      \
        relay(m_process, cob, #method, #ArgType, arg);                                                     \
    }

ZRF_RELAY(notifyRecentRecordsLoaded, NotifyRecentRecordsLoadedArg)
ZRF_RELAY(notifyAddRecentRecord, NotifyAddRecentRecordArg)
ZRF_RELAY(notifyUpdateRecentRecord, NotifyUpdateRecentRecordArg)
ZRF_RELAY(notifyRemoveRecentRecord, NotifyRemoveRecentRecordArg)
ZRF_RELAY(notifySetFavoriteFinished, NotifySetFavoriteArg)
ZRF_RELAY(notifyFixedRecentRecord, NotifyFixedRecentRecordArg)
ZRF_RELAY(notifyClearInvalidRecords, NotifyClearInvalidRecordsArg)
ZRF_RELAY(notifyRecentLocalFileModifyRegistryFinished, NotifyRecentLocalFileModifyRegistryFinishedArg)
ZRF_RELAY(notifyFavoriteRecentRecord, NotifyFavoriteRecentRecordArg)
ZRF_RELAY(notifyFileCreate, NotifyFileCreateArg)
ZRF_RELAY(notifyFileDelete, NotifyFileDeleteArg)
ZRF_RELAY(notifyFileRename, NotifyFileRenameArg)
ZRF_RELAY(notifyDirDelete, NotifyDirDeleteArg)
ZRF_RELAY(notifyDirRename, NotifyDirRenameArg)
ZRF_RELAY(notifyRecentForceSyncFinished, NotifyRecentForceSyncFinishedArg)

#undef ZRF_RELAY

// Requests go from the hosts to the service; one that reaches a host is
// left unanswered: its completion is dropped without a call.
void ZRecentFileClientCobHandler::applicationConnected(std::function<void()>, const ApplicationConnectedArg &) {}
void ZRecentFileClientCobHandler::loadRecentRecords(std::function<void()>, const LoadRecentRecordsArg &) {}
void ZRecentFileClientCobHandler::loadFavoriteRecords(std::function<void()>, const LoadRecentRecordsArg &) {}
void ZRecentFileClientCobHandler::cancelFavoriteRecord(std::function<void()>, const FavoriteRecentRecordArg &) {}
void ZRecentFileClientCobHandler::dragDropFavoriteRecord(std::function<void()>, const DragDropFavoriteRecordArg &) {}
void ZRecentFileClientCobHandler::setFavoriteRecord(std::function<void()>, const FavoriteRecentRecordArg &) {}
void ZRecentFileClientCobHandler::getRecentRecords(std::function<void(const GetRecentRecordsResult &)>,
                                                   const GetRecentRecordsArg &)
{
}
void ZRecentFileClientCobHandler::addRecentRecord(std::function<void()>, const AddRecentRecordArg &) {}
void ZRecentFileClientCobHandler::updateRecentRecord(std::function<void()>, const UpdateRecentRecordArg &) {}
void ZRecentFileClientCobHandler::removeRecentRecord(std::function<void()>, const RemoveRecentRecentArg &) {}
void ZRecentFileClientCobHandler::setRecentRecordPos(std::function<void()>, const SetRecentRecordPosArg &) {}
void ZRecentFileClientCobHandler::fixedRecentRecord(std::function<void()>, const FixedRecentRecordArg &) {}
void ZRecentFileClientCobHandler::clearInvalidRecords(std::function<void()>, const ClearInvalidRecordsArg &) {}
void ZRecentFileClientCobHandler::favoriteRecentRecord(std::function<void()>, const FavoriteRecentRecordArg &) {}
void ZRecentFileClientCobHandler::renameRecentRecord(std::function<void()>, const RenameRecentRecordArg &) {}
