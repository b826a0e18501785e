#pragma once

#include "zrecentfileipctypes.h"
#include "zrecentfileservices.h"

class ZRecentFileClientProcess;

// The host's side of the service's notifications: each one becomes the
// signal of the same name of the client process object, on that object's
// thread, and is then answered. The requests, which only the service
// serves, are never answered.
class ZRecentFileClientCobHandler : public mira::recentfile::zrecentfileservicesCobSvIf
{
public:
    explicit ZRecentFileClientCobHandler(ZRecentFileClientProcess *process);
    ~ZRecentFileClientCobHandler() override;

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
    ZRecentFileClientProcess *m_process;
};
