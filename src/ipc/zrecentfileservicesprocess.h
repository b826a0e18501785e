#pragma once

#include <QObject>
#include <QString>

#include "zrecentfilehandlercob.h"
#include "zrecentfileipctypes.h"
#include "zrecentfileservicemethods.h"

class ZRecentFileServicesProcessPrivate;
class ZRecentRecordSource;
class RecordInfo;

// The deferred answer to getRecentRecords.
typedef ZRecentFileIpcHandlerArgCobT<mira::recentfile::GetRecentRecordsResult, mira::recentfile::GetRecentRecordsArg>
    ZRecentFileGetRecentRecordsCob;

// The service's end point of the record service: it listens on the plain
// and the per-user server name, keeps one protocol stack per connected host,
// turns the hosts' requests into its signals (on its own thread), answers
// record-list requests from the record source it is given, and sends each
// notification to every connected host. While it listens it holds the
// service's named mutexes.
class ZRecentFileServicesProcess : public QObject
{
    Q_OBJECT
public:
    ZRF_IPC_STRUCT_NAMES

    // `records` (not owned, may be null: every list is then empty) answers
    // getRecentRecords; it must outlive this object.
    explicit ZRecentFileServicesProcess(ZRecentRecordSource *records, QObject *parent = nullptr);
    ~ZRecentFileServicesProcess() override;

    // Listens on `name` and on the per-user name derived from it, creates
    // the named mutexes and pulses the start-up event. Does nothing once
    // both servers exist.
    void listen(const QString &name);
    bool isListening() const;

    // A connection whose host has not announced itself (applicationConnected)
    // within `ms` of connecting is closed and logged; 5000 unless set.
    void setAnnounceTimeout(int ms);
    // How many host connections may be open at once. At the limit a new
    // connection takes the place of the oldest one whose host has not
    // announced itself yet; without one it is closed when it comes. Either
    // is logged. 512 unless set.
    static void setConnectionLimit(int connections);
    // How long a host connection with more than 8 MiB unsent (or 32,768
    // notifications unanswered) may go without its host taking anything
    // before it is closed and logged. 5000 unless set.
    static void setStallTimeout(int ms);

    // Each sends its notification to every connected host.
#define ZRF_DECLARE_BROADCAST(method, ArgType) void method(const ArgType &arg);
    ZRF_SERVICE_NOTIFICATIONS(ZRF_DECLARE_BROADCAST)
#undef ZRF_DECLARE_BROADCAST

    // A record as it travels to the hosts.
    static mira::recentfile::RecentRecordItem toRecentRecordItem(const RecordInfo &record);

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
    friend class ZRecentFileServicesProcessPrivate;
    ZRecentFileServicesProcessPrivate *d;
};
