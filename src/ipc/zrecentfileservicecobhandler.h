#pragma once

#include <QtGlobal>

#include "zrecentfileipctypes.h"
#include "zrecentfileservices.h"

class ZRecentFileServicesProcess;

// The service's side of one host's requests: each request becomes a signal
// of the service process object on its thread and is answered at once;
// getRecentRecords is answered later from the service's record store. The
// notifications, which only hosts serve, are never answered.
class ZRecentFileServiceCobHandler : public mira::recentfile::zrecentfileservicesCobSvIf
{
public:
    ZRecentFileServiceCobHandler(ZRecentFileServicesProcess *process, quintptr socketDescriptor);
    ~ZRecentFileServiceCobHandler() override;

    void notifyRecentRecordsLoaded(std::function<void()> cob, const NotifyRecentRecordsLoadedArg &arg) override;
    void notifyAddRecentRecord(std::function<void()> cob, const NotifyAddRecentRecordArg &arg) override;
    void notifyUpdateRecentRecord(std::function<void()> cob, const NotifyUpdateRecentRecordArg &arg) override;
    void notifyRemoveRecentRecord(std::function<void()> cob, const NotifyRemoveRecentRecordArg &arg) override;
    void notifySetFavoriteFinished(std::function<void()> cob, const NotifySetFavoriteArg &arg) override;
    void notifyFixedRecentRecord(std::function<void()> cob, const NotifyFixedRecentRecordArg &arg) override;
    void notifyClearInvalidRecords(std::function<void()> cob, const NotifyClearInvalidRecordsArg &arg) override;
    void notifyRecentLocalFileModifyRegistryFinished(std::function<void()> cob,
                                                     const NotifyRecentLocalFileModifyRegistryFinishedArg &arg) override;
    void notifyFavoriteRecentRecord(std::function<void()> cob, const NotifyFavoriteRecentRecordArg &arg) override;
    void notifyFileCreate(std::function<void()> cob, const NotifyFileCreateArg &arg) override;
    void notifyFileDelete(std::function<void()> cob, const NotifyFileDeleteArg &arg) override;
    void notifyFileRename(std::function<void()> cob, const NotifyFileRenameArg &arg) override;
    void notifyDirDelete(std::function<void()> cob, const NotifyDirDeleteArg &arg) override;
    void notifyDirRename(std::function<void()> cob, const NotifyDirRenameArg &arg) override;
    void notifyRecentForceSyncFinished(std::function<void()> cob, const NotifyRecentForceSyncFinishedArg &arg) override;
    void applicationConnected(std::function<void()> cob, const ApplicationConnectedArg &arg) override;
    void loadRecentRecords(std::function<void()> cob, const LoadRecentRecordsArg &arg) override;
    void loadFavoriteRecords(std::function<void()> cob, const LoadRecentRecordsArg &arg) override;
    void cancelFavoriteRecord(std::function<void()> cob, const FavoriteRecentRecordArg &arg) override;
    void dragDropFavoriteRecord(std::function<void()> cob, const DragDropFavoriteRecordArg &arg) override;
    void setFavoriteRecord(std::function<void()> cob, const FavoriteRecentRecordArg &arg) override;
    void getRecentRecords(std::function<void(const GetRecentRecordsResult &)> cob,
                          const GetRecentRecordsArg &arg) override;
    void addRecentRecord(std::function<void()> cob, const AddRecentRecordArg &arg) override;
    void updateRecentRecord(std::function<void()> cob, const UpdateRecentRecordArg &arg) override;
    void removeRecentRecord(std::function<void()> cob, const RemoveRecentRecentArg &arg) override;
    void setRecentRecordPos(std::function<void()> cob, const SetRecentRecordPosArg &arg) override;
    void fixedRecentRecord(std::function<void()> cob, const FixedRecentRecordArg &arg) override;
    void clearInvalidRecords(std::function<void()> cob, const ClearInvalidRecordsArg &arg) override;
    void favoriteRecentRecord(std::function<void()> cob, const FavoriteRecentRecordArg &arg) override;
    void renameRecentRecord(std::function<void()> cob, const RenameRecentRecordArg &arg) override;

private:
    ZRecentFileServicesProcess *m_process;
    quintptr m_socketDescriptor;
};
