/*
 * Compares each record's stored existence with the disk in runTask and keeps only those that
 * differ, with the new value; finishTask then emits what is left, even an empty list.
 */
#include "zlocalrecordsexistchecker.h"

#include <QFile>

ZLocalRecordsExistChecker::ZLocalRecordsExistChecker(const RecordInfoList &records)
    : m_records(records)
{
}

ZLocalRecordsExistChecker::~ZLocalRecordsExistChecker() = default;

void ZLocalRecordsExistChecker::runTask()
{
    for (auto it = m_records.begin(); it != m_records.end();) {
        const bool exists = QFile::exists(it->filePath);
        if (it->existStatus == exists) {
            it = m_records.erase(it);
        } else {
            it->existStatus = exists;
            ++it;
        }
    }
}

void ZLocalRecordsExistChecker::finishTask()
{
    emit sigExistChangedRecords(m_records);
}
