// The host-side data handler: what the service tells every host, the
// record lists it answers, and the merge of records read locally. Every
// change applied here carries "initiative" false (removals and setters
// their hand-on flags false), so nothing goes back to the service.

#include "zrecentfileclientdatahandler.h"

#include "zcallscope.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfilepersistenthandler.h"
#include "zrecentrecorditemconverter.h"

using zrecentfile::utf8ToQString;

namespace {

// The records last delivered by the persistence coordinator per type, so
// that a local-mode delivery is compared with the previous one.
QMap<int, QMap<QString, RecordInfo>> &lastReadSets()
{
    // One set serves the whole process, so two handlers living at once would compare with the same
    // previous deliveries. It is built on the first call and lasts until the process ends.
    static QMap<int, QMap<QString, RecordInfo>> sets{
        {RecentLocalFile, {}}, {RecentFolder, {}}, {LocalFavoriteFile, {}}};
    return sets;
}

// The two merge entry points, mergeLocalRecords and onSigRecordsArrived, return at once for any
// kind that is not named here.
bool isLocalKind(RecordType type)
{
    return type == RecentFolder || type == RecentLocalFile || type == LocalFavoriteFile;
}

// Six fields decide. Two records that differ only in pin state, pin time, access time or favourite
// ids count as the same, so such a difference alone makes applyDifferences pass nothing on. A
// field added here makes local merges send more updates.
bool sameRecord(const RecordInfo &a, const RecordInfo &b)
{
    return a.recordType == b.recordType && a.appName == b.appName && a.fileName == b.fileName
           && a.filePath == b.filePath && a.favoritePos == b.favoritePos && a.recentPos == b.recentPos;
}

bool sameRecords(const QMap<QString, RecordInfo> &a, const QMap<QString, RecordInfo> &b)
{
    // The loop tests only the end of `a`. Equal sizes are what keeps `j` from running past the end
    // of `b`.
    if (a.size() != b.size())
        return false;
    // QMap walks its keys in ascending order, so equal maps agree pair by pair. With keys {a, b}
    // against {a, c} the first pair matches and the second ends the comparison.
    for (auto i = a.cbegin(), j = b.cbegin(); i != a.cend(); ++i, ++j) {
        if (i.key() != j.key() || !sameRecord(i.value(), j.value()))
            return false;
    }
    return true;
}

} // namespace

// Builds the named values that the plug-in's addRecentRecord and updateRecentRecord take, so a
// record read locally enters through the same calls as one sent by the service.
QMap<QString, QVariant> ZRecentFileClientDataHandler::recordToVariantMap(const RecordInfo &record)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("recordType"), record.recordType);
    map.insert(QStringLiteral("originFileType"), record.originFileType);
    map.insert(QStringLiteral("appName"), record.appName);
    map.insert(QStringLiteral("filePath"), record.filePath);
    map.insert(QStringLiteral("favoriteId"), record.favoriteId);
    map.insert(QStringLiteral("favoriteGroupId"), record.favoriteGroupId);
    map.insert(QStringLiteral("favoriteFileId"), record.favoriteFileId);
    map.insert(QStringLiteral("accessTime"), record.accessTime);
    map.insert(QStringLiteral("initiative"), false);
    map.insert(QStringLiteral("fixedStatus"), record.fixedStatus);
    // The pin time is converted here, while the access time above goes in as the record holds it.
    map.insert(QStringLiteral("fixedTime"), zrecentfile::timeToMSecs(record.fixedTime));
    map.insert(QStringLiteral("favoritePos"), record.favoritePos);
    map.insert(QStringLiteral("recentPos"), record.recentPos);
    return map;
}

void ZRecentFileClientDataHandler::onGetRecentRecord(const GetRecentRecordsResult &result)
{
    const zrecentfile::ZCallScope scope;
    zrecentfile::perfStubEnd(zrecentfile::markGetRecentRecords(),
                             QStringLiteral("%1, type=%2, count=%3")
                                 .arg(QStringLiteral("ZRecentFileClientDataHandler::onGetRecentRecord"))
                                 .arg(result.type)
                                 .arg(result.itemList.size()));
    // The service may answer with more than was asked for; only as many as
    // asked are taken.
    RecordType type;
    // `type` has no value until this call succeeds, so the return has to stay ahead of its first
    // use.
    if (!zrecentfile::recordTypeFromWire(result.type, &type))
        return;
    const QMap<QString, RecordInfo> records =
        ZRecentRecordItemConverter::recordsFromItems(result.itemList, kRecordListCount);
    // Any answer for the type settles the request mark, whether or not it turns out to be a
    // reload.
    m_reloadAsked.remove(type);
    // Removing the mark also tells whether it was set, so one reload request is matched by one
    // answer. A marked answer goes straight to reloadRecords and skips the signal. If the plug-in
    // is gone, it falls through and is signalled like an ordinary answer.
    if (m_reloading.remove(type)) {
        if (ZPluginRecentFile *plugin = owner()) {
            plugin->reloadRecords(records, type);
            return;
        }
    }
    emit sigRecordsArrived(records, type);
}

void ZRecentFileClientDataHandler::onNotifyAddRecentRecord(const NotifyAddRecentRecordArg &arg)
{
    const zrecentfile::ZCallScope scope;
    if (ZPluginRecentFile *plugin = owner())
        plugin->addRecentRecord(ZRecentRecordItemConverter::addMap(arg.item));
}

void ZRecentFileClientDataHandler::onNotifyUpdateRecentRecord(const NotifyUpdateRecentRecordArg &arg)
{
    const zrecentfile::ZCallScope scope;
    // A true result from updateRecentRecord ends the work here. Only a false one leads on to the
    // question of whether the list must be loaded again.
    ZPluginRecentFile *plugin = owner();
    if (!plugin || plugin->updateRecentRecord(ZRecentRecordItemConverter::updateMap(arg.item)))
        return;
    // The service holds a record this host lacks (past the list it loaded,
    // or missed while it was disconnected) and it is in use again: the
    // host loads the list again, which brings it with its pin state.
    const int type = arg.item.type;
    // All the conditions must hold: one of the two recent local kinds, a path, a list already
    // loaded, and a path the plug-in really lacks. An update that failed for a record the plug-in
    // does hold therefore causes no reload, and neither does one for a list not loaded yet.
    const QString path = utf8ToQString(arg.item.fullPath);
    if ((type == RecentLocalFile || type == RecentFolder) && !path.isEmpty()
        && plugin->isRecordLoaded(RecordType(type)) && !plugin->hasRecord(path))
        reloadFromService(RecordType(type));
}

// The type only chooses the road: the three favourite kinds go to removeFavoriteRecord and
// everything else to removeRecentRecord. An empty key is dropped before either is called.
void ZRecentFileClientDataHandler::removeLocally(const QString &key, RecordType type)
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin || key.isEmpty())
        return;
    if (type == CloudFavoriteFolder || type == CloudFavoriteFile || type == LocalFavoriteFile)
        plugin->removeFavoriteRecord(key, false);
    else
        plugin->removeRecentRecord(key, false, false);
}

void ZRecentFileClientDataHandler::onNotifyRemoveRecentRecord(const NotifyRemoveRecentRecordArg &arg)
{
    const zrecentfile::ZCallScope scope;
    // A number that is no record type removes as any other type does.
    RecordType type = RecordType(0);
    // The result is ignored on purpose, because `type` was given a value first and is defined even
    // if the call leaves it alone.
    zrecentfile::recordTypeFromWire(arg.type, &type);
    removeLocally(utf8ToQString(arg.key), type);
}

void ZRecentFileClientDataHandler::onNotifyFixedRecentRecord(const NotifyFixedRecentRecordArg &arg)
{
    const zrecentfile::ZCallScope scope;
    ZPluginRecentFile *plugin = owner();
    // Pin changes for local favourites are not applied; for the other types the plug-in finds the
    // record by its key.
    if (plugin && arg.type != LocalFavoriteFile)
        plugin->setRecordFixed(utf8ToQString(arg.key), arg.fixedStatus, false);
}

void ZRecentFileClientDataHandler::onNotifyFavoriteRecentRecord(const NotifyFavoriteRecentRecordArg &arg)
{
    const zrecentfile::ZCallScope scope;
    if (ZPluginRecentFile *plugin = owner()) {
        plugin->setRecordFavoriteStatus(utf8ToQString(arg.key), utf8ToQString(arg.favoriteId),
                                        utf8ToQString(arg.favoriteFileId), utf8ToQString(arg.favoriteGroupId),
                                        arg.favoriteFolder, false);
    }
}

// The content of the notification is not looked at. Its arrival alone makes the plug-in announce
// the limit.
void ZRecentFileClientDataHandler::onNotifySetFavoriteFinished(const NotifySetFavoriteArg &)
{
    const zrecentfile::ZCallScope scope;
    if (ZPluginRecentFile *plugin = owner())
        emit plugin->sigFavoriteItemsLimit();
}

void ZRecentFileClientDataHandler::onNotifyRecentForceSyncFinished(const NotifyRecentForceSyncFinishedArg &arg)
{
    const zrecentfile::ZCallScope scope;
    // The signal belongs to the plug-in and not to this handler, so listeners connect there, and
    // nothing goes out once the plug-in is gone.
    if (ZPluginRecentFile *plugin = owner())
        emit plugin->sigRecentForceSyncFinished(arg.successCounts, arg.failedCounts);
}

void ZRecentFileClientDataHandler::onNotifyClearInvalidRecords(const NotifyClearInvalidRecordsArg &arg)
{
    const zrecentfile::ZCallScope scope;
    // An empty list emits nothing, so a listener cannot take this signal as the end mark of every
    // clearing run.
    if (!arg.records.empty())
        emit clearInvalidRecordsFinished(zrecentfile::utf8ListToQStringList(arg.records));
}

void ZRecentFileClientDataHandler::onNotifyRecentLocalFileModifyRegistryFinished(
    const NotifyRecentLocalFileModifyRegistryFinishedArg &)
{
    const zrecentfile::ZCallScope scope;
    emit recentLocalFileModifyRegistryFinished();
}

void ZRecentFileClientDataHandler::onNotifyFileCreate(const NotifyFileCreateArg &arg)
{
    const zrecentfile::ZCallScope scope;
    // The shell signals are this handler's own. They need no plug-in and go out without asking for
    // one.
    emit shellNotifyFileCreate(utf8ToQString(arg.path));
}

void ZRecentFileClientDataHandler::onNotifyFileDelete(const NotifyFileDeleteArg &arg)
{
    const zrecentfile::ZCallScope scope;
    emit shellNotifyFileDelete(utf8ToQString(arg.path));
}

void ZRecentFileClientDataHandler::onNotifyFileRename(const NotifyFileRenameArg &arg)
{
    const zrecentfile::ZCallScope scope;
    // The new path comes first and the old one second. Both are strings, so swapping them would
    // still compile; the directory signal below keeps the same order.
    emit shellNotifyFileRename(utf8ToQString(arg.newPath), utf8ToQString(arg.oldPath));
}

void ZRecentFileClientDataHandler::onNotifyDirDelete(const NotifyDirDeleteArg &arg)
{
    const zrecentfile::ZCallScope scope;
    emit shellNotifyDirDelete(utf8ToQString(arg.path));
}

void ZRecentFileClientDataHandler::onNotifyDirRename(const NotifyDirRenameArg &arg)
{
    const zrecentfile::ZCallScope scope;
    emit shellNotifyDirRename(utf8ToQString(arg.newPath), utf8ToQString(arg.oldPath));
}

// Turns the step from one list to another into single plug-in calls. With `before` {a, b} and
// `after` {b, c}, a is removed, b is updated if its compared fields differ, and c is added. Both
// maps must be keyed by path, because the key is also what gets removed.
void ZRecentFileClientDataHandler::applyDifferences(const QMap<QString, RecordInfo> &before,
                                                    const QMap<QString, RecordInfo> &after, RecordType type)
{
    QStringList keys = before.keys();
    // Only keys missing from `before` are appended, so a key present on both sides is handled
    // once.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            keys << it.key();
    }
    // The appended keys sit behind the old ones until this sort, which makes the calls follow path
    // order whichever side a key came from.
    std::sort(keys.begin(), keys.end());
    for (const QString &key : qAsConst(keys)) {
        const auto was = before.constFind(key);
        const auto now = after.constFind(key);
        // The owner is asked for again at each key, because the calls below run plug-in code. Once
        // there is none, the remaining differences are left unapplied.
        ZPluginRecentFile *plugin = owner();
        if (!plugin)
            return;
        if (was != before.cend() && now != after.cend()) {
            if (!sameRecord(was.value(), now.value()))
                plugin->updateRecentRecord(recordToVariantMap(now.value()));
        } else if (was != before.cend()) {
            removeLocally(key, type);
        } else {
            plugin->addRecentRecord(recordToVariantMap(now.value()));
        }
    }
}

// Compares with what the plug-in holds at this moment, whereas onSigRecordsArrived compares with
// the previous delivery.
void ZRecentFileClientDataHandler::mergeLocalRecords(const QMap<QString, RecordInfo> &records, RecordType type)
{
    const zrecentfile::ZCallScope scope;
    ZPluginRecentFile *plugin = owner();
    if (!isLocalKind(type) || !plugin)
        return;
    QMap<QString, RecordInfo> old;
    // Keyed by file path to match the delivered map. Two records with one path would fall together
    // into the later one.
    for (const RecordInfo &r : plugin->recentRecords(type, -1, false, true))
        old.insert(r.filePath, r);
    // The signal goes out even when `records` is empty too, so a first load that finds nothing is
    // still announced.
    if (old.isEmpty())
        emit sigRecordsArrived(records, type);
    if (sameRecords(old, records))
        return;
    applyDifferences(old, records, type);
}

// The yardstick is the last delivery and not the plug-in's present list. A path that is the same
// in two deliveries is left alone, even if the plug-in has changed or dropped it in between.
void ZRecentFileClientDataHandler::onSigRecordsArrived(const QMap<QString, RecordInfo> &records, RecordType type)
{
    const zrecentfile::ZCallScope scope;
    if (!isLocalKind(type))
        return;
    // This has to be a reference, since the assignment at the end stores the new delivery through
    // it.
    QMap<QString, RecordInfo> &prev = lastReadSets()[type];
    if (prev.isEmpty())
        emit sigRecordsArrived(records, type);
    if (sameRecords(prev, records))
        return;
    applyDifferences(prev, records, type);
    // Stored only after the differences are applied. Set any earlier, `prev` would equal `records`
    // and there would be nothing left to apply.
    prev = records;
}

// Shared body of the three one-time slots below. `own` is the kind the calling slot waits for; a
// delivery of another kind returns early and leaves the connection standing. `slot` is the SLOT()
// text, which disconnect needs to find that one connection.
void ZRecentFileClientDataHandler::onImmediateLocalArrived(const QMap<QString, RecordInfo> &records,
                                                           RecordType type, RecordType own, const char *slot)
{
    const zrecentfile::ZCallScope scope;
    if (!m_persistence || type != own)
        return;
    // Cut before merging, so that one slot handles one delivery and later ones of the same kind
    // are not merged by this road.
    disconnect(m_persistence, SIGNAL(sigRecordsArrived(QMap<QString, RecordInfo>, RecordType)), this, slot);
    mergeLocalRecords(records, type);
    // Sent even when the merge found nothing to change, so whoever waits for the immediate load
    // gets an answer.
    emit sigLoadImmediateFinish(type);
}

void ZRecentFileClientDataHandler::onImmediateLocalFileArrived(const QMap<QString, RecordInfo> &records,
                                                               RecordType type)
{
    const zrecentfile::ZCallScope scope;
    // The SLOT text is matched at run time. Renaming this slot, or either of the two below,
    // without changing its text would still compile, but the disconnect would no longer find the
    // connection.
    onImmediateLocalArrived(records, type, RecentLocalFile,
                            SLOT(onImmediateLocalFileArrived(QMap<QString, RecordInfo>, RecordType)));
}

void ZRecentFileClientDataHandler::onImmediateLocalFolderArrived(const QMap<QString, RecordInfo> &records,
                                                                 RecordType type)
{
    const zrecentfile::ZCallScope scope;
    onImmediateLocalArrived(records, type, RecentFolder,
                            SLOT(onImmediateLocalFolderArrived(QMap<QString, RecordInfo>, RecordType)));
}

void ZRecentFileClientDataHandler::onImmediateLocalFavoriteFileArrived(const QMap<QString, RecordInfo> &records,
                                                                       RecordType type)
{
    const zrecentfile::ZCallScope scope;
    onImmediateLocalArrived(records, type, LocalFavoriteFile,
                            SLOT(onImmediateLocalFavoriteFileArrived(QMap<QString, RecordInfo>, RecordType)));
}
