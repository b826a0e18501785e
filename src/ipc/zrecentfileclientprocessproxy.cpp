#include "zrecentfileclientprocessproxy.h"

#include "zrecentfileclientprocess.h"
#include "zrecentfilecommon.h"

ZRecentFileClientProcessProxy::ZRecentFileClientProcessProxy(QObject *parent)
    : QObject(parent)
{
    m_process = new ZRecentFileClientProcess(this);
    connect(m_process, SIGNAL(connected()), this, SIGNAL(connected()));
    connect(m_process, SIGNAL(notifyRecentRecordsLoaded(NotifyRecentRecordsLoadedArg)), this,
            SIGNAL(notifyRecentRecordsLoaded(NotifyRecentRecordsLoadedArg)));
    connect(m_process, SIGNAL(notifyAddRecentRecord(NotifyAddRecentRecordArg)), this,
            SIGNAL(notifyAddRecentRecord(NotifyAddRecentRecordArg)));
    connect(m_process, SIGNAL(notifyUpdateRecentRecord(NotifyUpdateRecentRecordArg)), this,
            SIGNAL(notifyUpdateRecentRecord(NotifyUpdateRecentRecordArg)));
    connect(m_process, SIGNAL(notifyRemoveRecentRecord(NotifyRemoveRecentRecordArg)), this,
            SIGNAL(notifyRemoveRecentRecord(NotifyRemoveRecentRecordArg)));
    connect(m_process, SIGNAL(notifySetFavoriteFinished(NotifySetFavoriteArg)), this,
            SIGNAL(notifySetFavoriteFinished(NotifySetFavoriteArg)));
    connect(m_process, SIGNAL(notifyFixedRecentRecord(NotifyFixedRecentRecordArg)), this,
            SIGNAL(notifyFixedRecentRecord(NotifyFixedRecentRecordArg)));
    connect(m_process, SIGNAL(notifyClearInvalidRecords(NotifyClearInvalidRecordsArg)), this,
            SIGNAL(notifyClearInvalidRecords(NotifyClearInvalidRecordsArg)));
    connect(m_process,
            SIGNAL(notifyRecentLocalFileModifyRegistryFinished(NotifyRecentLocalFileModifyRegistryFinishedArg)), this,
            SIGNAL(notifyRecentLocalFileModifyRegistryFinished(NotifyRecentLocalFileModifyRegistryFinishedArg)));
    connect(m_process, SIGNAL(notifyFavoriteRecentRecord(NotifyFavoriteRecentRecordArg)), this,
            SIGNAL(notifyFavoriteRecentRecord(NotifyFavoriteRecentRecordArg)));
    connect(m_process, SIGNAL(notifyFileCreate(NotifyFileCreateArg)), this,
            SIGNAL(notifyFileCreate(NotifyFileCreateArg)));
    connect(m_process, SIGNAL(notifyFileDelete(NotifyFileDeleteArg)), this,
            SIGNAL(notifyFileDelete(NotifyFileDeleteArg)));
    connect(m_process, SIGNAL(notifyFileRename(NotifyFileRenameArg)), this,
            SIGNAL(notifyFileRename(NotifyFileRenameArg)));
    connect(m_process, SIGNAL(notifyDirDelete(NotifyDirDeleteArg)), this,
            SIGNAL(notifyDirDelete(NotifyDirDeleteArg)));
    connect(m_process, SIGNAL(notifyDirRename(NotifyDirRenameArg)), this,
            SIGNAL(notifyDirRename(NotifyDirRenameArg)));
    connect(m_process, SIGNAL(getRecentRecords(GetRecentRecordsResult)), this,
            SIGNAL(getRecentRecords(GetRecentRecordsResult)));
    connect(m_process, SIGNAL(notifyRecentForceSyncFinished(NotifyRecentForceSyncFinishedArg)), this,
            SIGNAL(notifyRecentForceSyncFinished(NotifyRecentForceSyncFinishedArg)));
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

void ZRecentFileClientProcessProxy::loadRecentRecords(const LoadRecentRecordsArg &arg)
{
    if (!m_process)
        return;
    zrecentfile::perfStubBegin(zrecentfile::markLoadRecentRecords(),
                               QStringLiteral("%1, type=%2")
                                   .arg(QStringLiteral("ZRecentFileClientProcessProxy::loadRecentRecords"))
                                   .arg(arg.type));
    m_process->loadRecentRecords(arg);
}

#define ZRF_FORWARD(method, ArgType)                                                                       \
    void ZRecentFileClientProcessProxy::method(const ArgType &arg)                                         \
    {                                                                                                      \
        if (m_process)                                                                                     \
            m_process->method(arg);                                                                        \
    }

ZRF_FORWARD(loadFavoriteRecords, LoadRecentRecordsArg)
ZRF_FORWARD(cancelFavoriteRecord, FavoriteRecentRecordArg)
ZRF_FORWARD(dragDropFavoriteRecord, DragDropFavoriteRecordArg)
ZRF_FORWARD(setFavoriteRecord, FavoriteRecentRecordArg)
ZRF_FORWARD(getRecentRecords, GetRecentRecordsArg)
ZRF_FORWARD(addRecentRecord, AddRecentRecordArg)
ZRF_FORWARD(updateRecentRecord, UpdateRecentRecordArg)
ZRF_FORWARD(removeRecentRecord, RemoveRecentRecentArg)
ZRF_FORWARD(setRecentRecordPos, SetRecentRecordPosArg)
ZRF_FORWARD(fixedRecentRecord, FixedRecentRecordArg)
ZRF_FORWARD(clearInvalidRecords, ClearInvalidRecordsArg)
ZRF_FORWARD(favoriteRecentRecord, FavoriteRecentRecordArg)
ZRF_FORWARD(renameRecentRecord, RenameRecentRecordArg)

#undef ZRF_FORWARD
