/*
 * Brings the plug-in's records in line with the cloud account when the login status changes.
 * Signing in stores the user id and cache paths, reads the saved favorite positions and, if that
 * option is on, ties this device's files to the account. Signing out saves the cloud favorites,
 * forgets the account and then removes the cloud's records. The records and paths live in the
 * owning plug-in, while the roaming hooks are optional and tested before each use.
 */
#include "zcloudaccountchanges.h"

#include <QDir>

#include "zcloudfavorites.h"
#include "zcloudroaminghooks.h"
#include "zcloudservice.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zcloudsvrproxy.h"

namespace {

// Created when the library is loaded.
const QString g_cacheFileName = QStringLiteral("recentcloudfolder.xml");

// Record kinds are bits, so a single & tests for a whole group. The timed kinds are those whose
// access times outlast a sign-out.
constexpr int kCloudKinds = RecentCloudFolder | RoamingFile | CloudFavoriteFolder | CloudFavoriteFile;
constexpr int kTimedKinds = RecentFolder | RecentLocalFile | LocalFavoriteFile;

} // namespace

ZCloudAccountChanges::ZCloudAccountChanges(ZPluginRecentFile *owner, ZCloudFavorites *favorites)
    : m_owner(owner)
    , m_favorites(favorites)
{
}

QString ZCloudAccountChanges::cacheFileName()
{
    return g_cacheFileName;
}

void ZCloudAccountChanges::onLoginStatusChange()
{
    ZCloudSvrProxy *cloud = zcloud::cloudService();
    if (!cloud)
        return;
    if (cloud->isLoginStatusSynced())
        signedIn();
    else
        signedOut();
}

void ZCloudAccountChanges::signedIn()
{
    // Not tested for null: the caller must have found the service first, as onLoginStatusChange()
    // does.
    ZCloudSvrProxy *cloud = zcloud::cloudService();
    if (m_roaming)
        m_roaming->checkCacheFiles();

    const QString userId = cloud->value(QStringLiteral("userID")).toString();
    const QString cachePath = cloud->value(QStringLiteral("cachePath")).toString();
    // Compared before setUserId() replaces the old id. A repeated notification for the same user
    // therefore leaves the favorites' requests alone.
    if (userId != m_owner->userId())
        m_favorites->resetRequests();
    m_owner->setUserId(userId);
    m_owner->setCachePath(cachePath);
    if (cachePath.isEmpty())
        zrecentfile::logInfo(QStringLiteral("userCachePath empty!"),
                             QStringLiteral("ZPluginRecentFile::onLoginStatusChange"));
    else
        m_owner->setCloudFolderCacheFilePath(QDir(cachePath).filePath(g_cacheFileName));

    // An empty or odd id would name another group (or all of them).
    if (!zrecentfile::isValidUserId(userId))
        return;
    readSavedPositions(userId);
    if (zrecentfile::isOptimizeLocalRecordEnabled())
        joinDeviceRecords(userId);
}

void ZCloudAccountChanges::readSavedPositions(const QString &userId)
{
    zrt::ZCommonSettings settings(0);
    settings.beginGroup(QStringLiteral("FileDialog"));
    settings.beginGroup(QStringLiteral("CloudFavoritePos"));
    settings.beginGroup(userId);
    QMap<QString, int> positions;
    const QStringList keys = settings.allKeys();
    // A value that is not a number is kept as position 0, not skipped.
    for (const QString &key : keys)
        positions.insert(key, settings.value(key).toInt());
    m_favorites->insertSavedPositions(positions);
}

void ZCloudAccountChanges::joinDeviceRecords(const QString &userId)
{
    // The recent files of this device without an account become the
    // signed-in account's too.
    const bool changed = m_owner->editRecords([&userId](RecordInfo &record) {
        // Skipping records that already list the account lets a repeated sign-in report no change,
        // so nothing is saved again.
        if (record.recordType != RecentLocalFile || !record.associateInfo.associateDevice()
            || record.associateInfo.accounts().contains(userId))
            return false;
        record.associateInfo.insertAccount(userId);
        return true;
    });
    if (changed) {
        if (ZRecentFileDataHandler *handler = m_owner->dataHandler())
            handler->saveRecentFiles();
    }
}

void ZCloudAccountChanges::signedOut()
{
    ZRecentFileDataHandler *handler = m_owner->dataHandler();
    // Must come before the paths are cleared below, since the file name is read from the owner.
    // Favorites that were never loaded are not saved, which keeps an empty list from replacing the
    // stored one.
    if (handler && m_owner->isRecordLoaded(RecordType(CloudFavoriteFolder | CloudFavoriteFile)))
        handler->saveFavoriteItems(m_owner->cloudFolderCacheFilePath(), true);

    m_owner->setUserId(QString());
    m_favorites->resetRequests();
    m_owner->setCloudFolderCacheFilePath(QString());
    m_owner->setCachePath(QString());

    if (m_roaming)
        m_roaming->clearRoamingFetchState();
    pruneAccessTimeIndex();
    if (m_roaming)
        m_roaming->dropMergedRoamingRecords();
    clearCloudLoadedFlags();
    m_owner->clearRecords(RoamingFile);
    if (m_roaming)
        m_roaming->clearLocalCloudInfo();
    m_owner->clearRecords(RecentCloudFolder);
    m_owner->clearRecords(CloudFileNotUploaded);
    clearCloudFavorites();
}

void ZCloudAccountChanges::pruneAccessTimeIndex()
{
    // Against every stored record, not only those this device may see now:
    // the recent files of the account that just left keep their times for
    // its next sign-in.
    const QMap<QString, RecordInfo> stored = m_owner->records(false);
    // A copy, so that removePosition() can change the owner's index while this loop runs.
    const QMultiMap<qint64, QString> index = m_owner->accessTimeIndex();
    for (auto it = index.constBegin(); it != index.constEnd(); ++it) {
        // The lookup uses the lower-case path, but the removal passes the spelling held in the
        // index: Docs/A.txt is looked up as docs/a.txt. An entry goes when it has no record or its
        // record has none of the timed kinds.
        const auto record = stored.constFind(it.value().toLower());
        if (record == stored.constEnd() || !(record->recordType & kTimedKinds))
            m_owner->removePosition(it.value());
    }
}

void ZCloudAccountChanges::clearCloudLoadedFlags()
{
    const QMap<int, bool> flags = m_owner->loadedFlags();
    for (auto it = flags.constBegin(); it != flags.constEnd(); ++it) {
        // A key may combine several kinds, as the favorites' one in signedOut() does; one cloud
        // bit is enough to reset it.
        if (it.key() & kCloudKinds)
            m_owner->setRecordLoaded(RecordType(it.key()), false);
    }
}

void ZCloudAccountChanges::clearCloudFavorites()
{
    const QMap<QString, RecordInfo> favorites = m_owner->favoriteRecordsStore();
    RecordInfoList removed;
    for (auto it = favorites.constBegin(); it != favorites.constEnd(); ++it) {
        // Compared for equality, not as a mask: only a purely local favorite stays, and one that
        // carries a further kind is taken out.
        if (it->recordType == LocalFavoriteFile)
            continue;
        RecordInfo record;
        if (m_owner->takeFavoriteRecord(it.key(), record))
            removed.append(record);
    }
    // One signal carries the whole batch, and it lists only the records that were really taken
    // out.
    if (!removed.isEmpty())
        emit m_owner->sigRecentRecordsRemoved(removed);
}

// Fills in the path on demand when it is asked for before a sign-in has stored it: a cache path of
// /home/u/cache gives /home/u/cache/recentcloudfolder.xml. The result is empty when none is stored
// and there is no service, no signed-in user or no cache path, so callers must allow for that.
QString ZCloudAccountChanges::cloudFolderCachePath()
{
    ZCloudSvrProxy *cloud = zcloud::cloudService();
    if (m_owner->cloudFolderCacheFilePath().isEmpty() && cloud && cloud->isLoginStatusSynced()) {
        const QString cachePath = cloud->value(QStringLiteral("cachePath")).toString();
        if (cachePath.isEmpty())
            zrecentfile::logInfo(QStringLiteral("cloudFolderCachePath get userCachePath empty!"),
                                 QStringLiteral("ZPluginRecentFile::cloudFolderCachePath"));
        else
            m_owner->setCloudFolderCacheFilePath(QDir(cachePath).filePath(g_cacheFileName));
    }
    return m_owner->cloudFolderCacheFilePath();
}
