/*
 * Tests each record's path on disk in runTask() and reports the missing ones from finishTask(),
 * with an empty list if all files exist.
 */
#include "zinvalidrecordscleaner.h"

#include <QFile>

ZInvalidRecordsCleaner::ZInvalidRecordsCleaner(const RecordInfoList &records)
    : m_records(records)
{
}

ZInvalidRecordsCleaner::~ZInvalidRecordsCleaner() = default;

void ZInvalidRecordsCleaner::runTask()
{
    for (const RecordInfo &record : m_records) {
        if (!QFile::exists(record.filePath))
            m_invalidPaths.append(record.filePath);
    }
}

void ZInvalidRecordsCleaner::finishTask()
{
    emit sigInvalidRecordsArrived(QStringList(m_invalidPaths));
}
