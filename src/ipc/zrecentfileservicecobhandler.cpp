#include "zrecentfileservicecobhandler.h"

#include "zrecentfilecommon.h"
#include "zrecentfilehandlercob.h"
#include "zrecentfileservicesprocess.h"

namespace {

// Emits the process object's signal `method` on its thread with a copy of
// `arg` of the registered type `typeName`. Whether that could be queued is
// not looked at: the host gets its reply either way.
template <class Arg>
void queueSignal(ZRecentFileServicesProcess *process, const char *method, const char *typeName, const Arg &arg)
{
    QMetaObject::invokeMethod(process, method, Qt::QueuedConnection, QGenericArgument(typeName, &arg));
}

} // namespace

ZRecentFileServiceCobHandler::ZRecentFileServiceCobHandler(ZRecentFileServicesProcess *process,
                                                           quintptr socketDescriptor)
    : m_process(process)
    , m_socketDescriptor(socketDescriptor)
{
    Q_UNUSED(m_socketDescriptor);
}

ZRecentFileServiceCobHandler::~ZRecentFileServiceCobHandler() = default;

// Notifications go from the service to the hosts; one that reaches the
// service is left unanswered: its completion is dropped without a call.
void ZRecentFileServiceCobHandler::notifyRecentRecordsLoaded(std::function<void()>, const NotifyRecentRecordsLoadedArg &) {}
void ZRecentFileServiceCobHandler::notifyAddRecentRecord(std::function<void()>, const NotifyAddRecentRecordArg &) {}
void ZRecentFileServiceCobHandler::notifyUpdateRecentRecord(std::function<void()>, const NotifyUpdateRecentRecordArg &) {}
void ZRecentFileServiceCobHandler::notifyRemoveRecentRecord(std::function<void()>, const NotifyRemoveRecentRecordArg &) {}
void ZRecentFileServiceCobHandler::notifySetFavoriteFinished(std::function<void()>, const NotifySetFavoriteArg &) {}
void ZRecentFileServiceCobHandler::notifyFixedRecentRecord(std::function<void()>, const NotifyFixedRecentRecordArg &) {}
void ZRecentFileServiceCobHandler::notifyClearInvalidRecords(std::function<void()>, const NotifyClearInvalidRecordsArg &) {}
void ZRecentFileServiceCobHandler::notifyRecentLocalFileModifyRegistryFinished(
    std::function<void()>, const NotifyRecentLocalFileModifyRegistryFinishedArg &)
{
}
void ZRecentFileServiceCobHandler::notifyFavoriteRecentRecord(std::function<void()>, const NotifyFavoriteRecentRecordArg &) {}
void ZRecentFileServiceCobHandler::notifyFileCreate(std::function<void()>, const NotifyFileCreateArg &) {}
void ZRecentFileServiceCobHandler::notifyFileDelete(std::function<void()>, const NotifyFileDeleteArg &) {}
void ZRecentFileServiceCobHandler::notifyFileRename(std::function<void()>, const NotifyFileRenameArg &) {}
void ZRecentFileServiceCobHandler::notifyDirDelete(std::function<void()>, const NotifyDirDeleteArg &) {}
void ZRecentFileServiceCobHandler::notifyDirRename(std::function<void()>, const NotifyDirRenameArg &) {}
void ZRecentFileServiceCobHandler::notifyRecentForceSyncFinished(std::function<void()>,
                                                                 const NotifyRecentForceSyncFinishedArg &)
{
}

void ZRecentFileServiceCobHandler::applicationConnected(std::function<void()> cob, const ApplicationConnectedArg &)
{
    // The service keeps no record of the host's application.
    cob();
}

void ZRecentFileServiceCobHandler::loadRecentRecords(std::function<void()> cob, const LoadRecentRecordsArg &arg)
{
    zrecentfile::perfStubBegin(zrecentfile::markServiceLoadRecentRecords(),
                               QStringLiteral("%1, type=%2")
                                   .arg(QStringLiteral("ZRecentFileServiceCobHandler::loadRecentRecords"))
                                   .arg(arg.type));
    queueSignal(m_process, "loadRecentRecords", "LoadRecentRecordsArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::loadFavoriteRecords(std::function<void()> cob, const LoadRecentRecordsArg &arg)
{
    queueSignal(m_process, "loadFavoriteRecords", "LoadRecentRecordsArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::cancelFavoriteRecord(std::function<void()> cob, const FavoriteRecentRecordArg &arg)
{
    queueSignal(m_process, "cancelFavoriteRecord", "FavoriteRecentRecordArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::dragDropFavoriteRecord(std::function<void()> cob,
                                                          const DragDropFavoriteRecordArg &arg)
{
    queueSignal(m_process, "dragDropFavoriteRecord", "DragDropFavoriteRecordArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::setFavoriteRecord(std::function<void()> cob, const FavoriteRecentRecordArg &arg)
{
    queueSignal(m_process, "setFavoriteRecord", "FavoriteRecentRecordArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::getRecentRecords(std::function<void(const GetRecentRecordsResult &)> cob,
                                                    const GetRecentRecordsArg &arg)
{
    const QString text = QStringLiteral("%1, type=%2")
                             .arg(QStringLiteral("ZRecentFileServiceCobHandler::getRecentRecords"))
                             .arg(arg.type);
    zrecentfile::perfStubBegin(zrecentfile::markServiceGetRecentRecords(), text);
    // Belongs to this (the IPC) thread, so the reply is written here once
    // the store has been read on the main thread.
    auto *holder = new ZRecentFileGetRecentRecordsCob(cob, arg);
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

void ZRecentFileServiceCobHandler::addRecentRecord(std::function<void()> cob, const AddRecentRecordArg &arg)
{
    queueSignal(m_process, "addRecentRecord", "AddRecentRecordArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::updateRecentRecord(std::function<void()> cob, const UpdateRecentRecordArg &arg)
{
    queueSignal(m_process, "updateRecentRecord", "UpdateRecentRecordArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::removeRecentRecord(std::function<void()> cob, const RemoveRecentRecentArg &arg)
{
    queueSignal(m_process, "removeRecentRecord", "RemoveRecentRecentArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::setRecentRecordPos(std::function<void()> cob, const SetRecentRecordPosArg &arg)
{
    queueSignal(m_process, "setRecentRecordPos", "SetRecentRecordPosArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::fixedRecentRecord(std::function<void()> cob, const FixedRecentRecordArg &arg)
{
    queueSignal(m_process, "fixedRecentRecord", "FixedRecentRecordArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::clearInvalidRecords(std::function<void()> cob, const ClearInvalidRecordsArg &arg)
{
    queueSignal(m_process, "clearInvalidRecords", "ClearInvalidRecordsArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::favoriteRecentRecord(std::function<void()> cob, const FavoriteRecentRecordArg &arg)
{
    queueSignal(m_process, "favoriteRecentRecord", "FavoriteRecentRecordArg", arg);
    cob();
}

void ZRecentFileServiceCobHandler::renameRecentRecord(std::function<void()> cob, const RenameRecentRecordArg &arg)
{
    queueSignal(m_process, "renameRecentRecord", "RenameRecentRecordArg", arg);
    cob();
}
