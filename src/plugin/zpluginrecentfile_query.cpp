// Record queries: every list of records that leaves the plug-in is built
// here from a copy of a store, ordered, filtered by type and existence and
// cut to a count.

#include <algorithm>
#include <limits>
#include <vector>

#include "zmutexlocker.h"
#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zrecentfilecommon.h"
#include "zvolite/zvolitehelpers.h"

namespace {

// The folder kinds and the file kinds among the record types.
constexpr int kFolderKinds = RecentFolder | RecentCloudFolder | CloudFavoriteFolder;
constexpr int kFileKinds = RecentLocalFile | RoamingFile | CloudFavoriteFile | LocalFavoriteFile
                           | CloudFileNotUploaded;
constexpr int kCloudFavorites = CloudFavoriteFolder | CloudFavoriteFile;

// An empty string, "1.5" and a number too large for int all give 0.
int position(const QString &text)
{
    // Text that is no number counts as 0.
    return text.toInt(nullptr, 10);
}

bool qualifies(const RecordInfo &record, int mask, bool onlyExisting)
{
    return (!onlyExisting || record.existStatus) && (record.recordType & mask) != 0;
}

// -1: every qualifying record; a positive count: the first that many; any
// other count: none.
RecordInfoList select(const RecordInfoList &list, int mask, int count, bool onlyExisting)
{
    RecordInfoList out;
    if (count != -1 && count < 1)
        return out;
    for (const RecordInfo &record : list) {
        if (!qualifies(record, mask, onlyExisting))
            continue;
        out.append(record);
        if (count > 0 && out.size() >= count)
            break;
    }
    return out;
}

// What the orderings compare, taken from a record once: comparing local
// times directly converts both sides at every comparison, which dominates a
// sort of a few hundred records.
struct SortKey
{
    int recentPos = 0;
    int favoritePos = 0;
    bool folder = false;
    bool fixed = false;
    qint64 fixedMs = 0;  // an invalid time sorts before every valid one
    qint64 accessMs = 0;
};

// The orderings put the larger time first, so a record with an invalid time ends up last among
// records that are otherwise equal.
qint64 sortableMs(const QDateTime &time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

SortKey sortKey(const RecordInfo &r)
{
    SortKey k;
    k.recentPos = position(r.recentPos);
    k.favoritePos = position(r.favoritePos);
    k.folder = (r.recordType & kFolderKinds) != 0;
    k.fixed = r.fixedStatus;
    k.fixedMs = sortableMs(r.fixedTime);
    k.accessMs = sortableMs(r.accessTime);
    return k;
}

// Integer positions first, folders before files, pinned before unpinned
// (newest pin first), then the most recently used first.
bool listOrderLess(const SortKey &a, const SortKey &b)
{
    // Position outranks everything else: an unpinned file at 0 comes before a pinned folder at 2.
    if (a.recentPos != b.recentPos)
        return a.recentPos < b.recentPos;
    if (a.folder != b.folder)
        return a.folder;
    if (a.fixed != b.fixed)
        return a.fixed;
    // Both sides are equal in fixed by now, so testing a is enough. Two pinned records are
    // compared by pin time alone; with equal pin times they tie, whatever their access times.
    if (a.fixed)
        return a.fixedMs > b.fixedMs;
    return a.accessMs > b.accessMs;
}

bool recentPosLess(const SortKey &a, const SortKey &b)
{
    if (a.recentPos != b.recentPos)
        return a.recentPos < b.recentPos;
    return a.accessMs > b.accessMs;
}

bool favoritePosLess(const SortKey &a, const SortKey &b)
{
    return a.favoritePos < b.favoritePos;
}

// Sorts pairs of key and index, then copies the records across in that order, so the conversions
// run once per record. The sort is stable: records that tie keep the order they came in.
void sortStable(RecordInfoList &list, bool (*less)(const SortKey &, const SortKey &))
{
    std::vector<std::pair<SortKey, int>> keyed;
    keyed.reserve(static_cast<size_t>(list.size()));
    for (int i = 0; i < list.size(); ++i)
        keyed.emplace_back(sortKey(list.at(i)), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [less](const std::pair<SortKey, int> &a, const std::pair<SortKey, int> &b) {
                         return less(a.first, b.first);
                     });
    RecordInfoList sorted;
    sorted.reserve(list.size());
    for (const auto &entry : keyed)
        sorted.append(list.at(entry.second));
    list.swap(sorted);
}

} // namespace

bool ZPluginRecentFile::recordListOrderLess(const RecordInfo &a, const RecordInfo &b)
{
    return listOrderLess(sortKey(a), sortKey(b));
}

bool ZPluginRecentFile::recordRecentPosLess(const RecordInfo &a, const RecordInfo &b)
{
    return recentPosLess(sortKey(a), sortKey(b));
}

RecordInfoList ZPluginRecentFile::recentRecords(RecordType type, int count, bool onlyExisting, bool filter)
{
    const int mask = static_cast<int>(type);
    // Exact matches, not bit tests: a local favourite combined with another kind, or one cloud
    // kind by itself, goes on to the branches below. A mask with both file and folder kinds takes
    // the file branch, whose type test still accepts the folders.
    if (mask == LocalFavoriteFile || mask == kCloudFavorites)
        return favoriteRecords(mask, count, onlyExisting, true);
    if (mask & kFileKinds)
        return recentFileRecords(mask, count, onlyExisting, true, filter);
    if (mask & kFolderKinds)
        return recentFolderRecords(mask, count, onlyExisting, true);
    return RecordInfoList();
}

namespace {

// Clears the favourite-position check and tells whether it was set.
bool takeFavoritePosCheck(ZPluginRecentFilePrivate *d)
{
    // Reading and clearing happen under one lock, so of two threads asking at once only one gets
    // true and runs the sync.
    ZMutexLocker locker(&d->stateMutex);
    const bool set = d->favoritePosCheck;
    d->favoritePosCheck = false;
    return set;
}

} // namespace

RecordInfoList ZPluginRecentFile::favoriteRecords(int mask, int count, bool onlyExisting, bool sortAndSync)
{
    RecordInfoList list = d->favorites.values();
    if (sortAndSync && !list.isEmpty())
        sortStable(list, listOrderLess);

    // The flag is taken last, because taking it clears it: a call without sorting or with an empty
    // store leaves the check armed for a later one.
    if (sortAndSync && !list.isEmpty() && takeFavoritePosCheck(d.get())) {
        RecordInfoList byLocal;
        RecordInfoList byCloud;
        RecordInfoList others;
        for (const RecordInfo &record : qAsConst(list)) {
            if (record.recordType & kCloudFavorites) {
                // Cloud favourites enter both lists, which then show the same records in the two
                // orders to be reconciled, by recentPos and by favoritePos. Local favourites are
                // set aside and not synced.
                byLocal.append(record);
                byCloud.append(record);
            } else {
                others.append(record);
            }
        }
        sortStable(byLocal, recentPosLess);
        sortStable(byCloud, favoritePosLess);
        syncFavoritePositions(byCloud, byLocal);
        list = byCloud + others;
    }

    // Needed after a sync, which leaves the local favourites behind the cloud ones whatever their
    // positions. Without a sync the list is already in this order and the stable sort changes
    // nothing.
    if (sortAndSync && !list.isEmpty())
        sortStable(list, listOrderLess);
    return select(list, mask, count, onlyExisting);
}

RecordInfoList ZPluginRecentFile::recentFileRecords(int mask, int count, bool onlyExisting, bool sort,
                                                    bool filter) const
{
    const bool roamingAuto = isRoamingAuto();
    // One copy serves both the listing and the lookup of local records below, so the two cannot
    // disagree while the store changes.
    const QMap<QString, RecordInfo> copy = records(filter);
    RecordInfoList list = copy.values();
    if (sort && !list.isEmpty())
        sortStable(list, listOrderLess);

    RecordInfoList out;
    if (count != -1 && count < 1)
        return out;
    const QString device = zvolite::deviceID();
    int taken = 0;
    for (const RecordInfo &record : qAsConst(list)) {
        if (!qualifies(record, mask, onlyExisting))
            continue;
        // A roaming copy of a document that is listed as a local file is
        // shown through the local record only.
        bool hidden = false;
        if (zrecentfile::isRecentFileRule202005Enabled() && roamingAuto && (record.recordType & RoamingFile)
            && !record.localPath.isEmpty()
            && record.fileSrcType.compare(QLatin1String("roaming"), Qt::CaseInsensitive) == 0) {
            const auto local = copy.constFind(record.localPath.toLower());
            if (local != copy.constEnd()) {
                // An uncut list drops the roaming record only if it came from this device; a
                // counted one drops it whatever its device. With the local file present and
                // another device in oriDevId, a count of -1 shows the record and 10 hides it.
                if (count == -1)
                    hidden = !record.oriDevId.isEmpty() && record.oriDevId == device && local->existStatus;
                else
                    hidden = local->existStatus;
            }
        }
        // With a count of 3 and the second match hidden, two records come back; no fourth is taken
        // to fill the gap. Records that fail the type or existence test take no place.
        if (count > 0) {
            // A hidden record still takes its place in the count.
            if (taken >= count)
                break;
            ++taken;
        }
        if (!hidden)
            out.append(record);
    }
    return out;
}

RecordInfoList ZPluginRecentFile::recentFolderRecords(int mask, int count, bool onlyExisting, bool sort) const
{
    RecordInfoList list = records(true).values();
    if (sort && !list.isEmpty())
        sortStable(list, listOrderLess);
    return select(list, mask, count, onlyExisting);
}

QStringList ZPluginRecentFile::recentLocalFilePaths(const QString &appName) const
{
    RecordInfoList list = records(true).values();
    sortStable(list, listOrderLess);
    QStringList paths;
    for (const RecordInfo &record : qAsConst(list)) {
        // The type must match exactly, while the application name may differ in case. existStatus
        // is not tested, so records marked as missing are listed too.
        if (record.recordType == RecentLocalFile && record.appName.compare(appName, Qt::CaseInsensitive) == 0)
            paths.append(record.filePath);
    }
    return paths;
}

RecordInfoList ZPluginRecentFile::recentRoamingCloudRecords(int count) const
{
    RecordInfoList out;
    if (count != -1 && count < 1)
        return out;
    RecordInfoList list = records(true).values();
    sortStable(list, listOrderLess);
    for (const RecordInfo &record : qAsConst(list)) {
        // A local record with a localPath counts as roaming too. select() cannot express this,
        // since its mask looks at the type alone.
        const bool roaming = record.recordType == RoamingFile
                             || (record.recordType == RecentLocalFile && !record.localPath.isEmpty());
        if (!roaming)
            continue;
        out.append(record);
        if (count > 0 && out.size() >= count)
            break;
    }
    return out;
}

// The path is lower-cased to match the store's key, so its letter case does not matter. An empty
// path and a key without a visible record both give an empty string.
QString ZPluginRecentFile::recordFavoriteId(const QString &path) const
{
    if (path.isEmpty())
        return QString();
    RecordInfo record;
    return d->store.visibleRecord(path.toLower(), record) ? record.favoriteId : QString();
}

bool ZPluginRecentFile::recordStarTag(const QString &path) const
{
    if (path.isEmpty())
        return false;
    RecordInfo record;
    // The record is read only after visibleRecord() has found it; false therefore covers both an
    // unstarred record and one not found.
    return d->store.visibleRecord(path.toLower(), record) && record.starTagStatus;
}
