// Adding records from property maps, and the small cloud tests that go
// with it.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

namespace {

// The root folder of the cloud documents: never a record of its own.
const QString &cloudDocumentRoot()
{
    static const QString root = QString::fromUtf8("\xe4\xba\x91\xe6\x96\x87\xe6\xa1\xa3");
    return root;
}

QDateTime validOrNow(const QDateTime &time)
{
    return time.isValid() ? time : QDateTime::currentDateTime();
}

// The pin of a folder or favourite: now when pinned, or the time the map
// carries in milliseconds.
void applyPinning(RecordInfo &record, const QMap<QString, QVariant> &map)
{
    if (map.value(QStringLiteral("fixedStatus")).toBool())
        record.fixedTime = QDateTime::currentDateTime();
    const QVariant fixedTime = map.value(QStringLiteral("fixedTime"));
    if (!fixedTime.toString().isEmpty())
        record.fixedTime = QDateTime::fromMSecsSinceEpoch(fixedTime.toLongLong());
}

RecordInfoList one(const RecordInfo &record)
{
    return RecordInfoList{record};
}

} // namespace

bool ZPluginRecentFile::isComponentAppName(const QString &appName)
{
    return appName.compare(QLatin1String("processon_flow"), Qt::CaseInsensitive) == 0
           || appName.compare(QLatin1String("processon_mind"), Qt::CaseInsensitive) == 0;
}

QString ZPluginRecentFile::componentFileKey(const QString &text)
{
    QString key = QString::fromLatin1(text.toUtf8().toBase64());
    key.replace(QLatin1Char('/'), QLatin1Char('$'));
    return key;
}

bool ZPluginRecentFile::isFavoriteFolderKind(const QString &kind)
{
    static const char *const folderKinds[] = {"folder", "linkFolder", "group", "shareFolder"};
    for (const char *folderKind : folderKinds) {
        if (kind.compare(QLatin1String(folderKind), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool ZPluginRecentFile::isInSyncFolders(const QString &path)
{
    if (path.isEmpty() || !QCoreApplication::instance())
        return false;
    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZCloudSvrProxy *cloud = app ? app->cloudSvrProxy() : nullptr;
    if (!cloud)
        return false;
    const QString nativePath = QDir::toNativeSeparators(path);
    ZCloudUserInfo info;
    cloud->userInfo(info);
    for (const QString &folder : qAsConst(info.syncFolders)) {
        if (folder.isEmpty())
            continue;
        QString entry = QDir::toNativeSeparators(folder);
        if (nativePath.compare(entry, Qt::CaseInsensitive) == 0)
            return true;
        if (!entry.endsWith(QDir::separator()))
            entry += QDir::separator();
        // Inside the folder means below it: the folder followed by a
        // separator starts the path.
        if (nativePath.startsWith(entry, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool ZPluginRecentFile::isCloudFileOutsideSyncFolders(const QString &path)
{
    return zvolite::checkIsCloudFile(path) && !isInSyncFolders(path);
}

bool ZPluginRecentFile::addRecentRecord(const QMap<QString, QVariant> &map)
{
    if (map.isEmpty())
        return false;
    const int type = map.value(QStringLiteral("recordType")).toInt();
    switch (type) {
    case RecentFolder:
    case RecentCloudFolder:
        return addFolderRecord(map);
    case RecentLocalFile: {
        const QString appName = map.value(QStringLiteral("appName")).toString();
        if (appName.isEmpty())
            return false;
        if (isComponentAppName(appName))
            return addComponentFile(map);
        return addRecentLocalFile(map);
    }
    case CloudFavoriteFolder:
    case CloudFavoriteFile:
        addCloudFavoriteRecord(map);
        return true;
    case LocalFavoriteFile:
        return addLocalFavoriteRecord(map);
    default:
        return false;
    }
}

void ZPluginRecentFile::handOnAdd(const QMap<QString, QVariant> &map)
{
    if (m_dataHandler && map.value(QStringLiteral("initiative")).toBool())
        m_dataHandler->addRecentRecord(map);
}

bool ZPluginRecentFile::addRecentLocalFile(const QMap<QString, QVariant> &map)
{
    const QMap<QString, RecordInfo> visible = records(true);
    QString path = map.value(QStringLiteral("filePath")).toString();
    if (path.isEmpty() || zvolite::checkIsCloudFile(path))
        return false;
    path = zvolite::toNativeSeparators(path);

    RecordInfo record;
    record.recordType = RecentLocalFile;
    record.appName = map.value(QStringLiteral("appName")).toString();
    const QFileInfo info(path);
    record.fileName = info.fileName();
    record.folderPath = zvolite::toNativeSeparators(info.absolutePath());
    record.filePath = path;
    record.accessTime = validOrNow(map.value(QStringLiteral("accessTime")).toDateTime());
    record.isNetworkPath = zvolite::isNetWorkPath(path);
    if (!record.isNetworkPath)
        record.fileSize = info.size();

    // The duplicate test looks for the key the record is stored under.
    const QString key = storeKey(record);
    if (visible.contains(key))
        return false;
    record.addCurrentUser();

    const bool wasStored = storeRecord(key, record);
    enterAccessTime(key, zrecentfile::timeToSeconds(record.accessTime), wasStored);

    handOnAdd(map);
    emit sigRecentRecordsAdded(one(record));
    emit sigRecentFileRecordsAdded(one(record), QString(), false, false);
    return true;
}

bool ZPluginRecentFile::addComponentFile(const QMap<QString, QVariant> &map)
{
    const QMap<QString, RecordInfo> visible = records(true);
    const QString key = componentFileKey(map.value(QStringLiteral("filePath")).toString());
    const QString nameKey = componentFileKey(map.value(QStringLiteral("fileName")).toString());
    if (key.isEmpty() || nameKey.isEmpty())
        return false;

    RecordInfo record;
    record.recordType = RecentLocalFile;
    record.appName = map.value(QStringLiteral("appName")).toString();
    record.fileName = nameKey;
    record.folderPath = key;
    record.filePath = key;
    record.accessTime = validOrNow(map.value(QStringLiteral("accessTime")).toDateTime());
    record.isNetworkPath = true;

    const QString storedKey = storeKey(record);
    if (visible.contains(storedKey))
        return false;
    // Diagram records belong to the account that opened them, as recent
    // local files do; without it they would be hidden from every filtered
    // read while per-account visibility is on.
    record.addCurrentUser();

    const bool wasStored = storeRecord(storedKey, record);
    enterAccessTime(storedKey, zrecentfile::timeToSeconds(record.accessTime), wasStored);

    handOnAdd(map);
    emit sigRecentRecordsAdded(one(record));
    emit sigRecentFileRecordsAdded(one(record), QString(), false, false);
    return true;
}

bool ZPluginRecentFile::addFolderRecord(const QMap<QString, QVariant> &map)
{
    const QMap<QString, RecordInfo> visible = records(true);
    QString path = map.value(QStringLiteral("filePath")).toString();
    if (path.isEmpty() || path == cloudDocumentRoot())
        return false;
    path = zvolite::toNativeSeparators(path);

    RecordInfo record;
    record.recordType = map.value(QStringLiteral("recordType")).toInt();
    record.fileName = QDir(path).dirName();
    record.isNetworkPath = zvolite::isNetWorkPath(path);
    record.accessTime = QDateTime::currentDateTime();
    record.fixedStatus = map.value(QStringLiteral("fixedStatus")).toBool();
    record.favoriteId = map.value(QStringLiteral("favoriteId")).toString();
    record.favoriteGroupId = map.value(QStringLiteral("favoriteGroupId")).toString();
    record.favoriteFileId = map.value(QStringLiteral("favoriteFileId")).toString();
    record.starTagStatus = map.value(QStringLiteral("starTagStatus")).toBool();

    if (record.recordType == RecentFolder) {
        record.folderPath = path;
        record.filePath = path;
        const QString recordId = map.value(QStringLiteral("recordId")).toString();
        if (zrt::zcmc::support(QStringLiteral("IntranetVersion")) && !recordId.isEmpty()) {
            record.recordId = recordId;
            record.cloudPath = path;
        }
    } else {
        QString id = map.value(QStringLiteral("recordId")).toString();
        zvolite::transCloudInfo(path, id);
        record.recordId = id;
        record.cloudPath = path;
    }
    const QString key = storeKey(record);
    // A cloud folder without an id has no key to be found under again.
    if (key.isEmpty())
        return false;
    // A recent folder is refused when its key is held; a cloud folder held
    // under its id is replaced and reported as changed.
    if (record.recordType == RecentFolder && visible.contains(key))
        return false;

    applyPinning(record, map);
    zrecentfile::fillFolderDisplayName(record);

    const bool replaced = visible.contains(key);
    storeRecord(key, record);
    if (replaced)
        emit sigRecentRecordsInfoChanged(one(record));
    else
        emit sigRecentRecordsAdded(one(record));
    handOnAdd(map);
    return true;
}

bool ZPluginRecentFile::addLocalFavoriteRecord(const QMap<QString, QVariant> &map)
{
    const QString path = map.value(QStringLiteral("filePath")).toString();
    if (path.isEmpty())
        return false;

    RecordInfo record;
    const QFileInfo info(path);
    record.filePath = path;
    record.fileName = info.fileName();
    record.folderPath = info.absolutePath();
    record.isNetworkPath = zvolite::isNetWorkPath(path);
    record.recordType = map.value(QStringLiteral("recordType")).toInt();
    record.appName = map.value(QStringLiteral("appName")).toString();
    record.originFileType = map.value(QStringLiteral("originFileType")).toString();
    record.fileSize = map.value(QStringLiteral("fileSize")).toLongLong();
    record.fixedStatus = map.value(QStringLiteral("fixedStatus")).toBool();
    record.starTagStatus = map.value(QStringLiteral("starTagStatus")).toBool();
    record.existStatus = map.value(QStringLiteral("existStatus")).toBool();
    record.favoritePos = QString::number(map.value(QStringLiteral("favoritePos")).toInt());
    record.recentPos = QString::number(map.value(QStringLiteral("recentPos")).toInt());
    record.accessTime = validOrNow(map.value(QStringLiteral("accessTime")).toDateTime());
    applyPinning(record, map);

    const QString key = storeKey(record);
    if (m_favoriteRecords.contains(key))
        return false;
    m_favoriteRecords.insert(key, record);

    const bool initiative = map.value(QStringLiteral("initiative")).toBool();
    trimLocalFavorites(initiative);
    // A record older than every kept favourite was evicted again at once:
    // nobody hears of it.
    if (!m_favoriteRecords.contains(key))
        return false;
    emit sigRecentRecordsAdded(one(record));
    handOnAdd(map);
    return true;
}

void ZPluginRecentFile::addCloudFavoriteRecord(const QMap<QString, QVariant> &map)
{
    const QString path = map.value(QStringLiteral("filePath")).toString();
    if (path.isEmpty() || path == cloudDocumentRoot())
        return;

    RecordInfo record;
    record.recordType = map.value(QStringLiteral("recordType")).toInt();
    if (record.recordType == CloudFavoriteFile)
        record.appName = map.value(QStringLiteral("appName")).toString();
    record.originFileType = map.value(QStringLiteral("originFileType")).toString();
    record.fileName = QDir(path).dirName();
    record.isNetworkPath = zvolite::isNetWorkPath(path);
    record.fixedStatus = map.value(QStringLiteral("fixedStatus")).toBool();
    record.favoriteId = map.value(QStringLiteral("favoriteId")).toString();
    record.favoriteGroupId = map.value(QStringLiteral("favoriteGroupId")).toString();
    record.favoriteFileId = map.value(QStringLiteral("favoriteFileId")).toString();
    record.starTagStatus = map.value(QStringLiteral("starTagStatus")).toBool();
    record.favoritePos = QString::number(map.value(QStringLiteral("favoritePos")).toInt());
    record.recordId = map.value(QStringLiteral("recordId")).toString();
    record.cloudPath = path;
    record.accessTime = validOrNow(map.value(QStringLiteral("accessTime")).toDateTime());
    applyPinning(record, map);
    zrecentfile::fillFolderDisplayName(record);

    const QString key = storeKey(record);
    auto it = m_favoriteRecords.find(key);
    if (it != m_favoriteRecords.end()) {
        record.recentPos = it->recentPos;
        *it = record;
        emit sigRecentRecordsInfoChanged(one(record));
        return;
    }

    record.recentPos = map.value(QStringLiteral("recentPos")).toString();
    m_favoriteRecords.insert(key, record);
    trimCloudFavorites(map.value(QStringLiteral("initiative")).toBool());
    if (!m_favoriteRecords.contains(key))
        return;
    emit sigRecentRecordsAdded(one(record));
    handOnAdd(map);
}
