#pragma once

#include <QList>
#include <QPair>

#include "zrecentfile.h"
#include "zvolite/zasynctask.h"

// Works out, off the plug-in's thread, whether each merged roaming record
// conflicts with its local file, and reports the local records whose
// conflict state changed.
//   0 no conflict, 1 cloud is newer and the local file was saved at the
//   cloud's source time, 2 local file missing, 3 local file changed after
//   the cloud's source time while the cloud is newer than the cache.
class ZRomaingConflictRecordsHandler : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    // Pairs of (local record, roaming record).
    explicit ZRomaingConflictRecordsHandler(const QList<QPair<RecordInfo, RecordInfo>> &pairs);
    ~ZRomaingConflictRecordsHandler() override;

    // The conflict state of one pair.
    static int conflictState(const RecordInfo &local, const RecordInfo &roaming);

signals:
    void sigRoamingConflictRecords(const RecordInfoList &records);

protected:
    void runTask() override;
    void finishTask() override;

private:
    QList<QPair<RecordInfo, RecordInfo>> m_pairs;
    RecordInfoList m_result;
};
