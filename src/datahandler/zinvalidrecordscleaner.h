#pragma once

#include <QStringList>

#include "zrecentfile.h"
#include "zvolite/zasynctask.h"

// Finds, off the main thread, the records whose file no longer exists.
class ZInvalidRecordsCleaner : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    explicit ZInvalidRecordsCleaner(const RecordInfoList &records);
    ~ZInvalidRecordsCleaner() override;

signals:
    void sigInvalidRecordsArrived(const QStringList &paths);

protected:
    void runTask() override;
    void finishTask() override;

private:
    RecordInfoList m_records;
    QStringList m_invalidPaths;
};
