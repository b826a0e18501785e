/*
 * Brings the stored records of one kind into line with a newly loaded list. apply() hands a list
 * it can't compare to ZRecordStoreReactions; otherwise it lower-cases the list's keys, takes a
 * snapshot of the store through held(), and works from the differences between the two. Removals
 * run first, then additions and changes, which are collected along the way. The signals for those
 * two batches come last, so a listener that reads the store finds the whole list applied.
 */
#include "zrecordlistreload.h"

#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zrecentfilecommon.h"
#include "zrecordstorereactions.h"

using zrecentfile::timeToSeconds;

ZRecordListReload::ZRecordListReload(ZPluginRecentFile &plugin)
    : m_plugin(plugin)
{
}

void ZRecordListReload::apply(const QMap<QString, RecordInfo> &records, RecordType type)
{
    // These are exact comparisons, so a combined type such as 1 | 2 = 3 matches none of them and
    // goes to recordsArrived().
    const bool localKind = type == RecentFolder || type == RecentLocalFile || type == LocalFavoriteFile;
    if (!localKind || !m_plugin.isRecordLoaded(type)) {
        ZRecordStoreReactions(m_plugin).recordsArrived(records, type);
        return;
    }
    // Stores key these kinds by their lower-cased path.
    QMap<QString, RecordInfo> listed;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        // Entries of another kind are dropped. Keys that differ only in case become one entry and
        // the later in map order wins: "/A.docx" sorts before "/a.docx", so the value of "/a.docx"
        // is kept.
        if (it->recordType == type)
            listed.insert(it.key().toLower(), it.value());
    }
    // The snapshot is a separate map, so remove() can change the store while this loop runs
    // without upsetting the iterator. An empty list removes everything held of the kind.
    const QMap<QString, RecordInfo> before = held(type);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!listed.contains(it.key()))
            remove(it.key(), type);
    }
    RecordInfoList added;
    RecordInfoList changed;
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        const auto stored = before.constFind(it.key());
        RecordInfo record;
        if (stored == before.cend()) {
            add(it.key(), it.value(), type);
            added.append(it.value());
        } else if (takeListedState(it.key(), stored.value(), it.value(), type, record)) {
            changed.append(record);
        }
    }
    if (!added.isEmpty()) {
        emit m_plugin.sigRecentRecordsAdded(added);
        if (type == RecentLocalFile)
            emit m_plugin.sigRecentFileRecordsAdded(added, QString(), false, false);
    }
    if (!changed.isEmpty())
        emit m_plugin.sigRecentRecordsInfoChanged(changed);
    // Sent even when nothing differed, unlike the two batch signals above. Local favourites have
    // no list signal here.
    if (type == RecentLocalFile)
        emit m_plugin.sigRecentFileListChanged();
    else if (type == RecentFolder)
        emit m_plugin.sigRecentFoldersListChanged();
}

QMap<QString, RecordInfo> ZRecordListReload::held(RecordType type) const
{
    const QMap<QString, RecordInfo> all =
        type == LocalFavoriteFile ? m_plugin.favoriteRecordsStore() : m_plugin.records(true);
    QMap<QString, RecordInfo> out;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        // The stores hold several kinds side by side. Without this filter apply() would find the
        // other kinds missing from the list and remove them.
        if (it->recordType == type)
            out.insert(it.key(), it.value());
    }
    return out;
}

void ZRecordListReload::remove(const QString &key, RecordType type)
{
    // The removals of a notification: announced, not handed on.
    if (type == LocalFavoriteFile)
        m_plugin.removeFavoriteRecord(key, false);
    else
        m_plugin.removeRecentRecord(key, false, false);
}

void ZRecordListReload::add(const QString &key, const RecordInfo &record, RecordType type)
{
    // Stored as a first load stores them.
    if (type == LocalFavoriteFile) {
        ZPluginRecentFilePrivate::get(&m_plugin)->favorites.insert(key, record);
        return;
    }
    // A recent local file needs its entry in the access-time index as well as its record, both
    // under the same key. Folders are stored without one.
    m_plugin.setRecord(key, record);
    if (type == RecentLocalFile)
        m_plugin.insertAccessTime(timeToSeconds(record.accessTime), key);
}

// stored is a copy, so the store is written once, after all fields are set. The differences are
// worked out before any field is overwritten, because the index and the pinned-files map depend on
// them afterwards.
bool ZRecordListReload::takeListedState(const QString &key, RecordInfo stored, const RecordInfo &listed,
                                        RecordType type, RecordInfo &changed)
{
    // The list carries whole seconds; a time of this host that differs
    // below that is the same time.
    const bool timeDiffers = timeToSeconds(stored.accessTime) != timeToSeconds(listed.accessTime);
    const bool pinDiffers = stored.fixedStatus != listed.fixedStatus;
    // Local files carry no favourite position in a list.
    const bool favoritePosDiffers = type == RecentFolder && stored.favoritePos != listed.favoritePos;
    // With 10:00:05.300 stored and 10:00:05 listed, the seconds match. If the rest matches too,
    // the result is false and neither the store nor changed is touched.
    if (!timeDiffers && !pinDiffers && !favoritePosDiffers && stored.existStatus == listed.existStatus
        && stored.recentPos == listed.recentPos)
        return false;
    // If only the pin differs, the stored time keeps its fraction of a second.
    if (timeDiffers)
        stored.accessTime = listed.accessTime;
    // The pin time moves only together with the pin state. A different fixedTime alone counts as
    // no change and is not taken over.
    if (pinDiffers) {
        stored.fixedStatus = listed.fixedStatus;
        stored.fixedTime = listed.fixedTime;
    }
    if (favoritePosDiffers)
        stored.favoritePos = listed.favoritePos;
    stored.existStatus = listed.existStatus;
    stored.recentPos = listed.recentPos;
    if (type == LocalFavoriteFile) {
        m_plugin.replaceFavoriteRecord(key, stored);
    } else {
        // The record is written before the index entry moves to the new second. The pinned-files
        // map is given the record's own filePath, not the lower-cased store key.
        m_plugin.updateCachedRecord(key, stored);
        if (type == RecentLocalFile && timeDiffers)
            m_plugin.moveAccessTime(key, timeToSeconds(stored.accessTime));
        // The pinned-files map follows a recent file's pin, as when the
        // host pins it.
        if (type == RecentLocalFile && pinDiffers)
            m_plugin.updateFixedFileMap(stored.filePath, stored.fixedStatus, stored.appName, stored.fixedTime);
    }
    changed = stored;
    return true;
}
