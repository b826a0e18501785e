/*
 * Sorts a page of cloud items against the plug-in's store and works out what the host must be
 * told. The loop converts each supported item and files it into lists, dropping older copies as it
 * goes; the page itself is written afterwards, once a first page has cleared the old roaming
 * records. Signals follow the writing, because the window shown for a source is read back from the
 * store and the access-time index. The conflict and pinning checks are posted last and answer
 * through the plug-in's slots.
 */
#include "zroamingmerger.h"

#include <QFileInfo>
#include <QPair>

#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecordcheckers.h"
#include "zroamingfilesfixstatushandler.h"
#include "zroamingrecordconverter.h"
#include "zromaingconflictrecordshandler.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zvolitehelpers.h"

namespace {

const QString kMergeLogCategory = QStringLiteral("ZPluginRecentFile::onGetRoamingFileListFinished");

bool isRoamingSource(const RecordInfo &record)
{
    return record.fileSrcType.compare(QLatin1String("roaming"), Qt::CaseInsensitive) == 0;
}

} // namespace

ZRoamingMerger::ZRoamingMerger(ZPluginRecentFile *plugin)
    : m_plugin(plugin)
{
}

// Works on a copy of the stored record and writes it back only after the last refusal, so an early
// return changes nothing. The key is the lower-cased path, so a difference in letter case still
// finds the record.
bool ZRoamingMerger::mergeRoamingRecord(const RecordInfo &roaming, RecordInfo &local)
{
    if (roaming.localPath.isEmpty() || !isRoamingSource(roaming))
        return false;
    const QString key = roaming.localPath.toLower();
    RecordInfo found;
    if (!m_plugin->visibleRecord(key, found))
        return false;
    // With conflict handling on, an item whose file is missing still merges, and its existStatus
    // of false keeps it out of the page merge's changed and merged lists. With it off, such an
    // item is refused.
    found.existStatus = roaming.localFileExists;
    if (!m_plugin->isRoamingConflictEnabled() && !roaming.localFileExists)
        return false;
    // The same path on another device is another file. An empty oriDevId is let through as if it
    // were this device's.
    if (!roaming.oriDevId.isEmpty() && roaming.oriDevId != zvolite::deviceID())
        return false;
    ZRoamingRecordConverter::copyRoamingFields(found, roaming);
    m_plugin->updateCachedRecord(key, found);
    // copyRoamingFields has just replaced accessTime, and the index is keyed by its seconds, so
    // the entry has to follow or the record would keep its old place.
    m_plugin->moveAccessTime(key, zrecentfile::timeToSeconds(found.accessTime));
    local = found;
    m_plugin->insertMergedRoaming(roaming, true, false);
    return true;
}

void ZRoamingMerger::addOrChange(const RecordInfo &record, RecordInfoList &added, RecordInfoList &changed)
{
    RecordInfo stored;
    if (!m_plugin->visibleRecord(record.recordId.toLower(), stored))
        added.append(record);
    else if (ZRoamingRecordConverter::isRoamingRecordChanged(stored, record))
        changed.append(record);
}

bool ZRoamingMerger::mergeRoamingFileList(const std::vector<RecentFileItem> &items, const QString &source,
                                          bool fetchMore, bool endOfList, int &skipped)
{
    // An empty first page means the cloud lists nothing, so the roaming records go; an empty
    // further page leaves them alone.
    if (items.empty()) {
        if (!fetchMore)
            m_plugin->clearRecords(RoamingFile);
        return false;
    }

    const bool automatic = ZPluginRecentFile::isRoamingAuto();
    const bool pathRule = zrecentfile::isRecentFileRule202005Enabled();
    const bool conflictEnabled = m_plugin->isRoamingConflictEnabled();
    const QString deviceId = zvolite::deviceID();
    const RecentFixedFileMap fixedFiles = m_plugin->fixedFiles();

    skipped = 0;
    QDateTime earliest;
    RecordInfoList added, changed, page, removed, merged, shownInstead;
    QList<QPair<RecordInfo, RecordInfo>> pairs;

    // With the switch off no item is looked at: skipped stays 0, so a first page still clears the
    // roaming records below and stores nothing.
    const bool online = zrt::zcmc::enable(QStringLiteral("CloudDocOnline"));
    for (std::size_t i = 0; online && i < items.size(); ++i) {
        const RecentFileItem &item = items[i];
        const QString name = zrecentfile::utf8ToQString(item.name);
        if (!zvolite::checkIsMiraVodiruSupport(QStringLiteral("tarn"), QFileInfo(name).suffix())) {
            ++skipped;
            continue;
        }
        RecordInfo roaming;
        ZRoamingRecordConverter::fromRecentFileItem(roaming, name, item, fixedFiles);

        // Whether the item takes part in the page steps: stored anew as a
        // roaming record (store), only taken out of the store (remove only),
        // or neither.
        enum { Store, RemoveOnly, Neither } pageStep = Store;
        RecordInfo local;
        if (!automatic) {
            zrecentfile::logInfo(kMergeLogCategory,
                                 QStringLiteral("ZPluginRecentFile::roamingSwitch status closed: add cloud file %1")
                                     .arg(roaming.fileName));
            addOrChange(roaming, added, changed);
        } else if (!mergeRoamingRecord(roaming, local)) {
            RecordInfo stored, localRecord;
            const bool hasStored = m_plugin->visibleRecord(roaming.recordId.toLower(), stored);
            const bool hasLocal =
                !roaming.localPath.isEmpty() && m_plugin->visibleRecord(roaming.localPath.toLower(), localRecord);
            // While this device has an id, an item without oriDevId counts as another device's
            // here, although mergeRoamingRecord lets it pass.
            const bool otherDevice = roaming.oriDevId != deviceId;
            if (isRoamingSource(roaming)) {
                if (hasStored) {
                    // Example: the record is stored, no local record has its path, the path rule
                    // is off, it comes from this device and localFileExists is false. It is then
                    // reported removed. If any one of these differs, it stays and is only compared
                    // for changes.
                    if (!hasLocal && !pathRule && !otherDevice && !roaming.localFileExists) {
                        removed.append(roaming);
                        // Reported removed: storing it again would bring
                        // back what the host was just told is gone.
                        pageStep = RemoveOnly;
                    } else if (ZRoamingRecordConverter::isRoamingRecordChanged(stored, roaming)) {
                        changed.append(roaming);
                    }
                } else if (hasLocal) {
                    if (otherDevice)
                        added.append(roaming);
                } else if (otherDevice || roaming.localFileExists || pathRule) {
                    added.append(roaming);
                } else {
                    ++skipped;
                }
            } else if (!hasStored && hasLocal) {
                // A document of another source shows in place of the local
                // record, which loses its cloud details.
                removed.append(localRecord);
                shownInstead.append(roaming);
                // The removed list already holds a copy with the cloud ids; clearing first would
                // send the removal without its recordId. The store key comes from the roaming
                // record because localPath is emptied here.
                ZRoamingRecordConverter::clearCloudInfo(localRecord);
                m_plugin->updateCachedRecord(roaming.localPath.toLower(), localRecord);
            } else if (!hasStored) {
                added.append(roaming);
            } else if (ZRoamingRecordConverter::isRoamingRecordChanged(stored, roaming)) {
                changed.append(roaming);
            }
        } else {
            if (local.existStatus)
                changed.append(local);
            if (!m_plugin->mergedRoamingByPath().contains(roaming.localPath)) {
                if (local.existStatus) {
                    zrecentfile::logInfo(kMergeLogCategory,
                                         QStringLiteral("ZPluginRecentFile::merge file %1").arg(roaming.fileName));
                    merged.append(local);
                    m_plugin->insertMergedRoaming(roaming, false, true);
                }
                ++skipped;
            }
            if (conflictEnabled)
                pairs.append(qMakePair(local, roaming));
            // With the path rule the roaming record is stored beside the local one. It is
            // announced only if the local file is missing, since otherwise the local record has
            // been reported as changed above.
            if (pathRule) {
                if (!local.existStatus)
                    addOrChange(roaming, added, changed);
            } else {
                // Merged into the local record: no roaming record of its own.
                pageStep = Neither;
            }
        }

        if (pageStep == Neither)
            continue;
        if (pageStep == Store) {
            // Invalid times are passed over, so an item without a time cannot spoil the minimum:
            // 300, none, 100 gives 100.
            if (roaming.accessTime.isValid() && (!earliest.isValid() || earliest > roaming.accessTime))
                earliest = roaming.accessTime;
            page.append(roaming);
        }
        // Only a stored record has an index entry to drop; looking for one
        // that is not there walks the whole index.
        const QString key = roaming.recordId.toLower();
        RecordInfo before;
        if (m_plugin->visibleRecord(key, before)) {
            // Record and index entry go together. The page loop below inserts both afresh, so an
            // entry left here could keep the old access time beside the new one.
            m_plugin->removeRecord(key);
            m_plugin->removePosition(roaming.recordId);
        }
    }

    // A first page replaces the list unless it was skipped whole: of 40 items, 40 skipped keep the
    // old records, 39 skipped clear them. Clearing has to come before the page is stored, or it
    // would take the new records too.
    if (!fetchMore && skipped != int(items.size())) {
        m_plugin->clearRecords(RoamingFile);
        if (earliest.isValid() && !source.isEmpty())
            m_plugin->notifyRecordsOlderThan(RecentLocalFile, earliest, true);
    }

    for (const RecordInfo &record : qAsConst(page)) {
        m_plugin->setRecord(record.recordId.toLower(), record);
        m_plugin->insertAccessTime(zrecentfile::timeToSeconds(record.accessTime), record.recordId);
    }

    const QMap<QString, int> counts = m_plugin->roamingFetchCounts();
    if (!added.isEmpty()) {
        emit m_plugin->sigRecentRecordsAdded(added);
        if (source.isEmpty()) {
            emit m_plugin->sigRecentFileRecordsAdded(added, QString(), false, false);
        } else {
            // A first page stays mode 0 even when it also ends the list.
            const int mode = !fetchMore ? 0 : (endOfList ? 2 : 1);
            const RecordInfoList window = roamingRecordsInWindow(added, page, mode);
            const auto listed = counts.constFind(source);
            // The count grows by the window's size, local files included, and fetching more
            // measures it against the source limit. A further window of 25 on a count of 40 gives
            // 65; a first page starts over.
            m_plugin->setRoamingFetchCount(source, listed != counts.constEnd() && fetchMore ? *listed + window.size()
                                                                                       : window.size());
            emit m_plugin->sigRecentFileRecordsAdded(window, source, fetchMore, endOfList);
        }
    }
    if (!merged.isEmpty())
        emit m_plugin->sigRoamingMergeRecordsAdded(merged);
    if (!changed.isEmpty())
        emit m_plugin->sigRecentRecordsInfoChanged(changed);
    if (!removed.isEmpty())
        emit m_plugin->sigRecentRecordsRemoved(removed);
    if (!shownInstead.isEmpty()) {
        emit m_plugin->sigRecentRecordsAdded(shownInstead);
        emit m_plugin->sigRecentFileRecordsAdded(shownInstead, QString(), false, false);
        // This call will return true, so onRoamingFilesChecked does not register the source.
        // Without the 0 set here, fetching more would be refused for it.
        if (!source.isEmpty() && !counts.contains(source) && added.isEmpty())
            m_plugin->setRoamingFetchCount(source, 0);
    }

    if (!pairs.isEmpty() && ZRecordCheckers::scheduler()) {
        auto *task = new ZRomaingConflictRecordsHandler(pairs);
        QObject::connect(task, SIGNAL(sigRoamingConflictRecords(RecordInfoList)), m_plugin,
                         SLOT(onSigRoamingConflictRecords(RecordInfoList)));
        ZRecordCheckers::post(task);
    }
    // The fixedStatus values were worked out before the pinned files arrived, so the task reads
    // those files and reports which of the page's records are pinned.
    if (!m_plugin->isFixedFilesReceived() && !page.isEmpty() && ZRecordCheckers::scheduler()) {
        auto *task = new ZRoamingFilesFixStatusHandler(page);
        QObject::connect(task, SIGNAL(sigRoamingFixedFiles(RecordInfoList, RecentFixedFileMap)), m_plugin,
                         SLOT(onSigRoamingFixedFiles(RecordInfoList, RecentFixedFileMap)));
        ZRecordCheckers::post(task);
    }
    return !added.isEmpty() || !shownInstead.isEmpty();
}

// Derives a time span from the page and walks the index across it, oldest first. The page must be
// stored before the call, since records are read back by key.
RecordInfoList ZRoamingMerger::roamingRecordsInWindow(const RecordInfoList &added, const RecordInfoList &page,
                                                      int mode)
{
    QStringList ids;
    for (const RecordInfo &record : added) {
        if (record.recordType == RoamingFile)
            ids.append(record.recordId);
    }

    const QDateTime yearAhead = QDateTime::currentDateTimeUtc().addYears(1);
    QDateTime low = yearAhead;
    QDateTime high = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // For times 100, 200 and 300, mode 0 spans 100 to a year ahead, mode 1 spans 100 to 300 and
    // mode 2 spans 0 to 300. Local files newer than the first page or older than the last thus
    // fall inside.
    for (const RecordInfo &record : page) {
        if (mode != 2 && record.accessTime < low)
            low = record.accessTime;
        if (mode != 0 && record.accessTime > high)
            high = record.accessTime;
    }
    const qint64 lowerBound = mode == 2 ? 0 : low.toSecsSinceEpoch();
    qint64 upperBound = mode == 0 ? yearAhead.toSecsSinceEpoch() : high.toSecsSinceEpoch();

    const QMultiMap<qint64, QString> index = m_plugin->accessTimeIndex();
    auto isLocalFile = [this](const QString &key) {
        RecordInfo record;
        return m_plugin->visibleRecord(key, record) && record.recordType == RecentLocalFile;
    };

    auto begin = index.constBegin();
    // If no entry has exactly this second, the walk starts at the oldest entry and the range check
    // in the loop drops what lies outside.
    if (mode != 2) {
        const auto at = index.constFind(lowerBound);
        if (at != index.constEnd())
            begin = at;
    }
    auto end = index.constEnd();
    if (mode != 0) {
        // Example: the page's newest record is at 300, local files follow at 310 and 320, a
        // roaming record at 330. The upper bound moves to 320 and the walk stops before 330.
        auto at = index.constFind(upperBound);
        if (at != index.constEnd()) {
            // The span reaches over the recent local files that directly
            // follow the page's newest record.
            for (++at; at != index.constEnd() && isLocalFile(at.value().toLower()); ++at)
                upperBound = at.key();
            end = at;
        }
    }

    RecordInfoList window;
    for (auto it = begin; it != end; ++it) {
        if (it.key() < lowerBound || it.key() > upperBound)
            continue;
        RecordInfo record;
        if (!m_plugin->visibleRecord(it.value().toLower(), record) || !record.existStatus)
            continue;
        if (record.recordType == RecentLocalFile) {
            window.append(record);
        } else if (ids.removeOne(record.recordId)) {
            // removeOne uses the id up, so a second index entry for the same record does not show
            // it again. Roaming records that this page did not add are passed over.
            window.append(record);
        }
    }
    return window;
}
