#pragma once

#include "zrecentfile.h"
#include "zrecentfixedfiles.h"
#include "zvolite/zasynctask.h"

// Reads the pinned files of every application off the plug-in's thread and
// reports the roaming records among them with their pinning time, together
// with the pinned files read.
class ZRoamingFilesFixStatusHandler : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    explicit ZRoamingFilesFixStatusHandler(const RecordInfoList &records);
    ~ZRoamingFilesFixStatusHandler() override;

signals:
    void sigRoamingFixedFiles(const RecordInfoList &records, const RecentFixedFileMap &fixedFiles);

protected:
    void runTask() override;
    void finishTask() override;

private:
    RecordInfoList m_records;
    RecordInfoList m_result;
    RecentFixedFileMap m_fixedFiles;
};
