#pragma once

#include <QStringList>

#include "zrecentfile.h"
#include "zvolite/zasynctask.h"

// After the shell watcher lost events: which records' files vanished and
// which came back, compared with the existence the store holds.
class ZRecordExistenceRecheck : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    explicit ZRecordExistenceRecheck(const RecordInfoList &records);
    ~ZRecordExistenceRecheck() override;

signals:
    void sigExistenceChanged(const QStringList &missing, const QStringList &present);

protected:
    void runTask() override;
    void finishTask() override;

private:
    RecordInfoList m_records;
    QStringList m_missing;
    QStringList m_present;
};
