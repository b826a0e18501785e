/*
 * Turns cloud items about pending uploads into records, held both in m_records and in the owner's
 * store under the lower-cased target path. onNotifyRecentFileStateChanged sorts the items:
 * announcements are collected for onInitCloudFileNotUploaded, withdrawals go through drop, and
 * state changes update records already held. Both handlers collect their changes in lists and emit
 * signals only after their loop has finished. A key added or removed here has to change in both
 * places.
 */
#include "zcloudnotuploadedrecords.h"

#include <QFileInfo>

#include "zcloudtime.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zvolite/zvolitehelpers.h"

namespace {

QString extra(const mira::tarn::CloudItem &item, const char *key)
{
    const auto it = item.extraParam.find(key);
    return it == item.extraParam.end() ? QString() : QString::fromStdString(it->second);
}

// The fields every upload state carries.
void applyUploadFields(RecordInfo &record, const mira::tarn::CloudItem &item)
{
    // A missing parameter is stored as an empty string, so an update without errorMsg clears the
    // message of an earlier state.
    record.extendParams.insert(QStringLiteral("extend_upCode"), extra(item, "upCode"));
    record.extendParams.insert(QStringLiteral("extend_errorMsg"), extra(item, "errorMsg"));
    record.extendParams.insert(QStringLiteral("extend_pathEx"), extra(item, "cloudPath"));
    record.favoriteGroupId = QString::fromStdString(item.groupId);
    record.recordId = QString::fromStdString(item.fileId);
    record.extendParams.insert(QStringLiteral("extend_parentId"), QString::fromStdString(item.parentId));
    record.extendParams.insert(QStringLiteral("extend_localId"), QString::fromStdString(item.id));
    record.taskId = QString::fromStdString(item.id);
    // accessTime is built from the low 32 bits of mtime, while lastUserModifyTime takes the value
    // as it came.
    record.accessTime = zcloud::cloudSecondsTime(item.mtime);
    record.lastUserModifyTime = item.mtime;
}

} // namespace

ZCloudNotUploadedRecords::ZCloudNotUploadedRecords(ZPluginRecentFile *owner)
    : m_owner(owner)
{
}

QString ZCloudNotUploadedRecords::targetPath(const mira::tarn::CloudItem &item)
{
    return zvolite::toNativeSeparators(extra(item, "targetPath"));
}

RecordInfo ZCloudNotUploadedRecords::buildRecord(const mira::tarn::CloudItem &item, const QString &targetPath)
{
    RecordInfo record;
    record.recordType = CloudFileNotUploaded;
    const QFileInfo info(targetPath);
    record.fileName = info.fileName();
    record.folderPath = targetPath;
    record.filePath = targetPath;
    record.existStatus = info.exists();
    record.isNetworkPath = zvolite::isNetWorkPath(targetPath);
    // A network path keeps the default fileSize of RecordInfo.
    if (!record.isNetworkPath)
        record.fileSize = info.size();
    record.fileState = item.fileState;
    applyUploadFields(record, item);
    // A new record starts at "0" whatever item.progress says; later state changes overwrite it.
    record.extendParams.insert(QStringLiteral("extend_progress"), QStringLiteral("0"));
    return record;
}

// `reported` is what listeners will see and may differ from the held record, as when the caller
// has already set a new state on a copy. The caller emits the removal signal itself.
void ZCloudNotUploadedRecords::drop(const QString &key, const RecordInfo &reported, RecordInfoList &removed)
{
    removed.append(reported);
    m_records.remove(key);
    m_owner->removeRecord(key);
    m_owner->removePosition(key);
}

void ZCloudNotUploadedRecords::onInitCloudFileNotUploaded(const QVector<mira::tarn::CloudItem> &items)
{
    RecordInfoList added;
    RecordInfoList changed;
    RecordInfoList removed;
    for (const mira::tarn::CloudItem &item : items) {
        const QString target = targetPath(item);
        if (target.isEmpty() || !zvolite::checkIsCloudFile(target))
            continue;
        const QString key = target.toLower();
        const RecordInfo record = buildRecord(item, target);
        if (!record.existStatus) {
            // Only a record held as not uploaded goes; a recent file of the
            // same path is not this notification's to remove.
            if (m_records.contains(key))
                drop(key, m_records.value(key), removed);
            continue;
        }
        RecordInfo stored;
        // An unknown path is added; a known one is replaced only by a newer item. With a stored
        // time of 1000 seconds, an item with mtime 1000 changes nothing and one with 1001 replaces
        // the record, so a repeated announcement stays silent.
        if (!m_owner->visibleRecord(key, stored)) {
            m_records.insert(key, record);
            m_owner->setRecord(key, record);
            // The time comes first here, but the key comes first in moveAccessTime.
            m_owner->insertAccessTime(item.mtime, key);
            added.append(record);
        } else if (zrecentfile::timeToSeconds(stored.accessTime) < item.mtime) {
            m_records.insert(key, record);
            m_owner->setRecord(key, record);
            m_owner->moveAccessTime(key, item.mtime);
            changed.append(record);
        }
    }
    if (!added.isEmpty()) {
        emit m_owner->sigRecentRecordsAdded(added);
        emit m_owner->sigRecentFileRecordsAdded(added, QString(), false, false);
    }
    if (!changed.isEmpty())
        emit m_owner->sigRecentRecordsInfoChanged(changed);
    if (!removed.isEmpty())
        emit m_owner->sigRecentRecordsRemoved(removed);
}

void ZCloudNotUploadedRecords::onNotifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem> &items)
{
    // Announcements wait until the loop is over, so withdrawals and updates of the same
    // notification are applied before them, whatever their place in the list.
    QVector<mira::tarn::CloudItem> announced;
    RecordInfoList changed;
    RecordInfoList removed;
    for (const mira::tarn::CloudItem &item : items) {
        const QString target = targetPath(item);
        if (target.isEmpty())
            continue;
        const QString key = target.toLower();
        const QString act = extra(item, "cloudItemActSource");
        if (act == QLatin1String("initCloudFileNotUploaded")) {
            announced.append(item);
            continue;
        }
        if (act == QLatin1String("removeCloudFileNotUploaded")) {
            if (m_records.contains(key))
                drop(key, m_records.value(key), removed);
            continue;
        }
        const auto held = m_records.constFind(key);
        // A state change never creates a record: a path not held here is skipped.
        if (held == m_records.constEnd() || held->recordType != CloudFileNotUploaded)
            continue;
        // Work on a copy, because drop and insert alter the map that `held` points into.
        RecordInfo copy = *held;
        copy.fileState = item.fileState;
        switch (item.fileState) {
        case 8:
            // Listeners get the copy with the new state, not the record as it was held.
            drop(key, copy, removed);
            break;
        case 3:
        case 7:
        case 16:
            applyUploadFields(copy, item);
            copy.extendParams.insert(QStringLiteral("extend_progress"), QString::number(item.progress));
            changed.append(copy);
            m_records.insert(key, copy);
            // The set, the store and the time order are updated together, so a later lookup in
            // either place finds the same fields.
            m_owner->updateCachedRecord(key, copy);
            m_owner->moveAccessTime(key, item.mtime);
            break;
        // Other states leave the held record untouched, since the copy with the new state is
        // discarded.
        default:
            break;
        }
    }
    if (!announced.isEmpty())
        onInitCloudFileNotUploaded(announced);
    if (!removed.isEmpty())
        emit m_owner->sigRecentRecordsRemoved(removed);
    if (!changed.isEmpty())
        emit m_owner->sigRecentRecordsInfoChanged(changed);
}
