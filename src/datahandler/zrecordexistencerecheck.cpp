/*
 * Compares each record's existStatus with the disk in runTask, skipping empty paths, and collects
 * only the differences, which finishTask then emits even if both lists are empty.
 */
#include "zrecordexistencerecheck.h"

#include <QFileInfo>

ZRecordExistenceRecheck::ZRecordExistenceRecheck(const RecordInfoList &records)
    : m_records(records)
{
}

ZRecordExistenceRecheck::~ZRecordExistenceRecheck() = default;

void ZRecordExistenceRecheck::runTask()
{
    for (const RecordInfo &record : m_records) {
        if (record.filePath.isEmpty())
            continue;
        const bool exists = QFileInfo::exists(record.filePath);
        if (exists != record.existStatus)
            (exists ? m_present : m_missing).append(record.filePath);
    }
}

void ZRecordExistenceRecheck::finishTask()
{
    emit sigExistenceChanged(m_missing, m_present);
}
