/*
 * Finds which roaming records are pinned. runTask reads the pinned files of each listed
 * application, looks up the records by appName and path, and collects the matches with their
 * pinning time; finishTask emits them together with the pinned files read.
 */
#include "zroamingfilesfixstatushandler.h"

#include "zrecentfilefixedstatusupdater.h"
#include "zroamingrecordconverter.h"

ZRoamingFilesFixStatusHandler::ZRoamingFilesFixStatusHandler(const RecordInfoList &records)
    : m_records(records)
{
}

ZRoamingFilesFixStatusHandler::~ZRoamingFilesFixStatusHandler() = default;

void ZRoamingFilesFixStatusHandler::runTask()
{
    static const char *const kAppIds[] = {"mira", "tabu", "pura", "pdf", "ofd", "processon_flow", "processon_mind"};
    for (const char *id : kAppIds) {
        const QString appId = QLatin1String(id);
        // The same reader the pin writer's own updates use, so both agree
        // on the stored order and on 64-bit pinning times.
        m_fixedFiles.insert(appId, ZRecentFileFixedStatusUpdater::readFixedFiles(appId));
    }
    // Each record is a copy, so m_records keeps its original status.
    for (RecordInfo record : qAsConst(m_records)) {
        // An appName outside kAppIds yields an empty value here, so its records are skipped like
        // those of an application with nothing pinned.
        const ZRecentFixedFiles pinned = m_fixedFiles.value(record.appName);
        if (pinned.isEmpty())
            continue;
        bool found = false;
        const ZRecentFixedFileItem item = pinned.find(ZRoamingRecordConverter::fixedFilePath(record), found);
        if (!found)
            continue;
        record.fixedStatus = true;
        record.fixedTime = item.fixedTime;
        m_result.append(record);
    }
}

void ZRoamingFilesFixStatusHandler::finishTask()
{
    emit sigRoamingFixedFiles(m_result, m_fixedFiles);
}
