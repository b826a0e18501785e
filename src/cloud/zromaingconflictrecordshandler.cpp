/*
 * Compares each pair's file time and cloud versions in runTask(), collects copies of the local
 * records whose state differs from the one they carry, and hands these out from finishTask().
 */
#include "zromaingconflictrecordshandler.h"

#include <QFileInfo>

ZRomaingConflictRecordsHandler::ZRomaingConflictRecordsHandler(const QList<QPair<RecordInfo, RecordInfo>> &pairs)
    : m_pairs(pairs)
{
}

ZRomaingConflictRecordsHandler::~ZRomaingConflictRecordsHandler() = default;

int ZRomaingConflictRecordsHandler::conflictState(const RecordInfo &local, const RecordInfo &roaming)
{
    if (!local.existStatus)
        return 2;
    // Without a source time and both versions nothing can be compared, so the pair counts as no
    // conflict.
    if (!roaming.srcMtime.isValid() || roaming.cacheFver == 0 || roaming.fver == 0)
        return 0;
    const QDateTime modified = QFileInfo(local.filePath).lastModified().toUTC();
    const bool cloudNewer = quint64(roaming.fver) > quint64(roaming.cacheFver);
    // With fver 7 and cacheFver 5, a file saved after srcMtime gives 3 and one saved exactly then
    // gives 1; with equal versions both give 0.
    if (roaming.srcMtime < modified)
        return cloudNewer ? 3 : 0;
    if (roaming.srcMtime == modified)
        return cloudNewer ? 1 : 0;
    return 0;
}

void ZRomaingConflictRecordsHandler::runTask()
{
    for (const auto &pair : qAsConst(m_pairs)) {
        const int state = conflictState(pair.first, pair.second);
        if (state == pair.first.conflictStatus)
            continue;
        RecordInfo changed = pair.first;
        changed.conflictStatus = state;
        changed.lastUserId = pair.second.lastUserId;
        changed.lastUserModifyTime = pair.second.lastUserModifyTime;
        m_result.append(changed);
    }
}

void ZRomaingConflictRecordsHandler::finishTask()
{
    // Sent even when no state changed, with an empty list.
    emit sigRoamingConflictRecords(m_result);
}
