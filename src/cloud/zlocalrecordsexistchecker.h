#pragma once

#include "zrecentfile.h"
#include "zvolite/zasynctask.h"

// Finds, off the plug-in's thread, the records whose file appeared or
// disappeared since the store last looked, and reports them with their new
// existence.
class ZLocalRecordsExistChecker : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    explicit ZLocalRecordsExistChecker(const RecordInfoList &records);
    ~ZLocalRecordsExistChecker() override;

signals:
    void sigExistChangedRecords(const RecordInfoList &records);

protected:
    void runTask() override;
    void finishTask() override;

private:
    RecordInfoList m_records;
};
