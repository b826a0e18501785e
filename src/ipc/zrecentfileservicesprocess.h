#pragma once

#include <QObject>
#include <QString>

#include "zrecentfilehandlercob.h"
#include "zrecentfileipctypes.h"

class ZRecentFileServicesProcessPrivate;
class RecordInfo;

// The deferred answer to getRecentRecords.
typedef ZRecentFileIpcHandlerArgCobT<GetRecentRecordsResult, GetRecentRecordsArg> ZRecentFileGetRecentRecordsCob;

// The service's end point of the record service: it listens on the plain
// and the per-user server name, keeps one protocol stack per connected host,
// turns the hosts' requests into its signals (on its own thread), answers
// record-list requests from the service-mode plug-in's store, and sends
// each notification to every connected host. While it listens it holds the
// service's named mutexes.
class ZRecentFileServicesProcess : public QObject
{
    Q_OBJECT
public:
    explicit ZRecentFileServicesProcess(QObject *parent = nullptr);
    ~ZRecentFileServicesProcess() override;

    // Listens on `name` and on the per-user name derived from it, creates
    // the named mutexes and pulses the start-up event. Does nothing once
    // both servers exist.
    void listen(const QString &name);
    bool isListening() const;

    // Each sends its notification to every connected host.
    void notifyRecentRecordsLoaded(const NotifyRecentRecordsLoadedArg &arg);
    void notifyAddRecentRecord(const NotifyAddRecentRecordArg &arg);
    void notifyUpdateRecentRecord(const NotifyUpdateRecentRecordArg &arg);
    void notifyRemoveRecentRecord(const NotifyRemoveRecentRecordArg &arg);
    void notifySetFavoriteFinished(const NotifySetFavoriteArg &arg);
    void notifyFixedRecentRecord(const NotifyFixedRecentRecordArg &arg);
    void notifyClearInvalidRecords(const NotifyClearInvalidRecordsArg &arg);
    void notifyRecentLocalFileModifyRegistryFinished(const NotifyRecentLocalFileModifyRegistryFinishedArg &arg);
    void notifyFavoriteRecentRecord(const NotifyFavoriteRecentRecordArg &arg);
    void notifyFileCreate(const NotifyFileCreateArg &arg);
    void notifyFileDelete(const NotifyFileDeleteArg &arg);
    void notifyFileRename(const NotifyFileRenameArg &arg);
    void notifyDirDelete(const NotifyDirDeleteArg &arg);
    void notifyDirRename(const NotifyDirRenameArg &arg);
    void notifyRecentForceSyncFinished(const NotifyRecentForceSyncFinishedArg &arg);

    // A record as it travels to the hosts.
    static RecentRecordItem toRecentRecordItem(const RecordInfo &record);

    // Test support: the connection tables.
    ZRecentFileServicesProcessPrivate *privatePart() const { return d; }

signals:
    void loadRecentRecords(const LoadRecentRecordsArg &arg);
    void loadFavoriteRecords(const LoadRecentRecordsArg &arg);
    void cancelFavoriteRecord(const FavoriteRecentRecordArg &arg);
    void dragDropFavoriteRecord(const DragDropFavoriteRecordArg &arg);
    void setFavoriteRecord(const FavoriteRecentRecordArg &arg);
    void addRecentRecord(const AddRecentRecordArg &arg);
    void updateRecentRecord(const UpdateRecentRecordArg &arg);
    void removeRecentRecord(const RemoveRecentRecentArg &arg);
    void setRecentRecordPos(const SetRecentRecordPosArg &arg);
    void fixedRecentRecord(const FixedRecentRecordArg &arg);
    void clearInvalidRecords(const ClearInvalidRecordsArg &arg);
    void favoriteRecentRecord(const FavoriteRecentRecordArg &arg);
    void renameRecentRecord(const RenameRecentRecordArg &arg);

private slots:
    void on_connectionFinished();
    void getRecentRecordsImpl(ZRecentFileIpcHandlerArgCob *holder);

private:
    ZRecentFileServicesProcessPrivate *d;
};
