/*
 * Carries folder renames announced by the cloud into the stored records. onNotifyFileStateChanged
 * turns the items into a map through folderRenames, then runs applyCloudFolderRenames over the
 * recent cloud folders and again over the cloud favourite folders. Both passes append to one list,
 * so listeners get a single change signal covering both kinds.
 */
#include "zcloudfolderrenames.h"

#include "zcloudpath.h"
#include "zcloudservice.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"

namespace {

constexpr int kRenamedState = 11;

} // namespace

ZCloudFolderRenames::ZCloudFolderRenames(ZPluginRecentFile *owner)
    : m_owner(owner)
{
}

QMap<QString, QString> ZCloudFolderRenames::folderRenames(const std::vector<mira::tarn::CloudItem> &items)
{
    QMap<QString, QString> renames;
    for (const mira::tarn::CloudItem &item : items) {
        if (item.fileState != kRenamedState || item.type != "folder")
            continue;
        const QString name = QString::fromStdString(item.name);
        // The name becomes one segment of a cloud path. A separator inside it would turn into two
        // segments at the next split, and the positions would no longer match those in recordId.
        if (name.isEmpty() || name.contains(zcloud::cloudPathSeparator()) || name.contains(QLatin1Char('/'))) {
            zrecentfile::logWarn(QStringLiteral("ZPluginRecentFile::onNotifyFileStateChanged"),
                                 QStringLiteral("folder rename without a usable name skipped"));
            continue;
        }
        // An item with id "12" in group "7" gives the key "12@7", the form in which
        // applyCloudFolderRenames looks for it among the components of recordId.
        renames.insert(QString::fromStdString(item.id) + QLatin1Char('@') + QString::fromStdString(item.groupId),
                       name);
    }
    return renames;
}

void ZCloudFolderRenames::onNotifyFileStateChanged(const NotifyFileStateListArg &arg)
{
    if (arg.items.empty())
        return;
    // A rename for an account that is not signed in here is not ours.
    if (!zcloud::isLoginSynced()) {
        zrecentfile::logInfo(QStringLiteral("ZPluginRecentFile::onNotifyFileStateChanged"),
                             QStringLiteral("login status not synced"));
        return;
    }
    const QMap<QString, QString> renames = folderRenames(arg.items);
    if (renames.isEmpty())
        return;
    RecordInfoList changed;
    applyCloudFolderRenames(renames, RecentCloudFolder,
                            changed, m_owner->recentFolderRecords(RecentCloudFolder, -1, false, true));
    // Cloud favourite folders live in the favourites store.
    applyCloudFolderRenames(renames, CloudFavoriteFolder, changed,
                            m_owner->favoriteRecords(CloudFavoriteFolder, -1, false, false));
    if (!changed.isEmpty())
        emit m_owner->sigRecentRecordsInfoChanged(changed);
}

void ZCloudFolderRenames::applyCloudFolderRenames(const QMap<QString, QString> &renames, int type,
                                                  RecordInfoList &changed, RecordInfoList records)
{
    const QMap<QString, RecordInfo> stored = m_owner->records(true);
    // `records` is a copy, so edits reach the stores only through the owner calls below.
    for (RecordInfo &r : records) {
        if (r.recordType != type)
            continue;
        for (auto rename = renames.constBegin(); rename != renames.constEnd(); ++rename) {
            const QStringList ids = zcloud::splitCloudPath(r.recordId);
            const int i = ids.indexOf(rename.key());
            if (i < 0)
                continue;
            // The position in recordId is also the position in cloudPath, hence the kept empty
            // parts. With recordId "1@7\12@7", cloudPath "Team\Old" and "12@7" renamed to "Plans",
            // i is 1 and the path becomes "Team\Plans".
            QStringList segments = zcloud::splitCloudPath(r.cloudPath, true);
            if (segments.size() <= i)
                continue;
            segments[i] = rename.value();
            r.cloudPath = zcloud::joinCloudPath(segments);
            r.fileName = zcloud::cloudFileName(r.cloudPath);
            // Edits accumulate in r: a record below two renamed folders is appended twice, the
            // second time with both names.
            changed.append(r);
            if (type == CloudFavoriteFolder) {
                m_owner->replaceFavoriteRecord(ZPluginRecentFile::storeKey(r), r);
                continue;
            }
            const QString key = r.recordId.toLower();
            // A record the store does not hold under this key is still reported, but not written.
            if (stored.contains(key))
                m_owner->updateCachedRecord(key, r);
        }
    }
}
