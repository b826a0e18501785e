/*
 * Merges stored roaming records into the recent local files they point at, and undoes such merges,
 * through the plug-in's record store, its maps of merged roaming records and its signals. Merging
 * puts the cloud fields on the local record and moves the roaming record from the store into those
 * maps. Undoing a merge reads the maps back, strips the local records and, if asked, stores the
 * roaming ones again. unmerge() leaves the maps filled, so its two callers clear them afterwards,
 * each with its own flags.
 */
#include "zroamingremerger.h"

#include <QFileInfo>

#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zroamingrecordconverter.h"
#include "zvolite/zvolitehelpers.h"

ZRoamingRemerger::ZRoamingRemerger(ZPluginRecentFile *plugin)
    : m_plugin(plugin)
{
}

void ZRoamingRemerger::mergeRoamingRecords()
{
    zrecentfile::logCheckThread(QStringLiteral("ZPluginRecentFile::mergeRoamingRecords: current:0x%1, main: 0x%2"),
                                m_plugin->mainThreadId());
    // Held by value, so the loop can update and remove plug-in records without disturbing its own
    // iteration.
    const QMap<QString, RecordInfo> store = m_plugin->records(true);
    m_plugin->clearMergedRoaming(false, true);
    const QString deviceId = zvolite::deviceID();
    const bool conflictEnabled = m_plugin->isRoamingConflictEnabled();
    const bool pathRule = zrecentfile::isRecentFileRule202005Enabled();

    RecordInfoList changed;
    for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
        const RecordInfo &roaming = *it;
        // An empty oriDevId passes as if it were this device's id; a record from another device
        // keeps its own entry, as its local path means nothing here.
        if (roaming.recordType != RoamingFile || roaming.localPath.isEmpty()
            || roaming.fileSrcType.compare(QLatin1String("roaming"), Qt::CaseInsensitive) != 0
            || !(roaming.oriDevId.isEmpty() || roaming.oriDevId == deviceId))
            continue;
        // Local records are keyed by lower-cased path, so "C:\Docs\A.docx" is looked up as
        // "c:\docs\a.docx"; roaming ones are keyed by lower-cased record id, as unmerge() shows.
        const QString localKey = roaming.localPath.toLower();
        const auto found = store.constFind(localKey);
        // With conflicts enabled, a local record with existStatus unset is merged too;
        // conflictState() gives 2 for such a pair.
        if (found == store.constEnd() || found->recordType != RecentLocalFile
            || !(conflictEnabled || found->existStatus))
            continue;
        RecordInfo local = *found;
        ZRoamingRecordConverter::copyRoamingFields(local, roaming);
        if (pathRule) {
            // A network path counts as existing without a disk check, which could block for long
            // on an unreachable share.
            local.localFileExists =
                zvolite::isNetWorkPath(local.localPath) || QFileInfo::exists(local.localPath);
        }
        m_plugin->updateCachedRecord(localKey, local);
        // Reads the time after the copy above, so the time index agrees with the merged record.
        m_plugin->moveAccessTime(localKey, zrecentfile::timeToSeconds(local.accessTime));
        changed.append(local);
        m_plugin->insertMergedRoaming(roaming, true, true);
        m_plugin->removePosition(roaming.recordId);
        m_plugin->removeRecord(it.key());
    }
    const QMap<QString, RecordInfo> byId = m_plugin->mergedRoamingById();
    if (!byId.isEmpty())
        emit m_plugin->sigRecentRecordsRemoved(byId.values());
    if (!changed.isEmpty())
        emit m_plugin->sigRecentRecordsInfoChanged(changed);
}

void ZRoamingRemerger::unmerge(bool storeRoaming)
{
    const QMap<QString, RecordInfo> store = m_plugin->records(true);
    const QMap<QString, RecordInfo> byId = m_plugin->mergedRoamingById();
    RecordInfoList changed;
    for (const RecordInfo &roaming : byId) {
        // Runs before the local lookup, so a roaming record returns to the store even if its local
        // file has no record any more.
        if (storeRoaming) {
            m_plugin->setRecord(roaming.recordId.toLower(), roaming);
            m_plugin->insertAccessTime(zrecentfile::timeToSeconds(roaming.accessTime), roaming.recordId);
        }
        const QString localKey = roaming.localPath.toLower();
        const auto found = store.constFind(localKey);
        if (found == store.constEnd() || found->recordType != RecentLocalFile)
            continue;
        RecordInfo local = *found;
        ZRoamingRecordConverter::clearCloudInfo(local);
        changed.append(local);
        m_plugin->updateCachedRecord(localKey, local);
    }
    if (storeRoaming && !byId.isEmpty()) {
        const RecordInfoList roaming = byId.values();
        emit m_plugin->sigRecentRecordsAdded(roaming);
        emit m_plugin->sigRecentFileRecordsAdded(roaming, QString(), false, false);
    }
    if (!changed.isEmpty())
        emit m_plugin->sigRecentRecordsInfoChanged(changed);
}

void ZRoamingRemerger::unmergeRoamingRecords()
{
    unmerge(true);
    // The paths stay known as merged, so a later page does not report them
    // as merged again.
    m_plugin->clearMergedRoaming(true, false);
}

// Forgets the merged paths as well, so unlike after unmergeRoamingRecords() a later page can
// report them as merged again.
void ZRoamingRemerger::dropMergedRoamingRecords()
{
    unmerge(false);
    m_plugin->clearMergedRoaming(true, true);
}

// Covers the recent local records whether merged or not, and emits no change signal itself, unlike
// unmerge().
void ZRoamingRemerger::clearLocalCloudInfo()
{
    const QMap<QString, RecordInfo> store = m_plugin->records(true);
    for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
        if (it->recordType != RecentLocalFile)
            continue;
        RecordInfo local = *it;
        ZRoamingRecordConverter::clearCloudInfo(local);
        local.extendParams.clear();
        m_plugin->updateCachedRecord(it.key(), local);
    }
}
