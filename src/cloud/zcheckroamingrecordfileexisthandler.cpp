/*
 * Tests in runTask() which roaming items have their document on disk, working on copies taken by
 * the constructor, and hands the list on from finishTask(). The signal is emitted even when
 * nothing was marked, with the source and paging flags passed through unchanged.
 */
#include "zcheckroamingrecordfileexisthandler.h"

#include <QDir>
#include <QFileInfo>

#include "zrecentfilecommon.h"
#include "zvolite/zvolitehelpers.h"

ZCheckRoamingRecordFileExistHandler::ZCheckRoamingRecordFileExistHandler(
    const std::vector<RecentFileItem> &items, const QString &source, bool fetchMore, bool endOfList,
    const QMap<QString, RecordInfo> &records, const QString &deviceId)
    : m_items(items)
    , m_source(source)
    , m_fetchMore(fetchMore)
    , m_endOfList(endOfList)
    , m_records(records)
    , m_deviceId(deviceId)
{
}

ZCheckRoamingRecordFileExistHandler::~ZCheckRoamingRecordFileExistHandler() = default;

void ZCheckRoamingRecordFileExistHandler::runTask()
{
    // The records serve only for this test: without any, no item gets a mark.
    if (m_items.empty() || m_records.isEmpty())
        return;
    for (RecentFileItem &item : m_items) {
        const QString path = QDir::toNativeSeparators(zrecentfile::utf8ToQString(item.path));
        if (path.isEmpty())
            continue;
        // Only an item of this device on a local path can turn this to false.
        bool exists = true;
        // A network path is never touched: it may hang on a dead server.
        if (!zvolite::isNetWorkPath(path) && zrecentfile::utf8ToQString(item.oriDevId) == m_deviceId)
            exists = QFileInfo(path).exists();
        if (exists) {
            item.extraParam["exist"] = "true";
            item.__isset.extraParam = true;
        }
    }
}

void ZCheckRoamingRecordFileExistHandler::finishTask()
{
    emit sigCheckRoamingFiles(m_items, m_source, m_fetchMore, m_endOfList);
}
