#include "zrecentrecordxmlhanlder.h"

#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>

#include "winapi/zwinreg.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfilethreadtaskposter.h"
#include "zrecentpersistentutil.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zasynctask.h"
#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

namespace {

constexpr quint64 kCapabilityNoCloud = 0x40000;

const QString kEncryptSuffix = QStringLiteral("Encrypt.xml");

// Position of the last separator of a path; cloud paths use "\", local
// ones "/".
int lastSeparator(const QString &path)
{
    // Gives -1 when there is no separator; callers add 1 and so start at the first character.
    return qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

QString lastComponent(const QString &path)
{
    QString p = path;
    // Trailing separators go first, or "A\B\" would give an empty name instead of "B". The size
    // test leaves a lone separator in place, for which the result is empty.
    while (p.size() > 1 && (p.endsWith(QLatin1Char('\\')) || p.endsWith(QLatin1Char('/'))))
        p.chop(1);
    return p.mid(lastSeparator(p) + 1);
}

bool isCloudRoot(const QString &path)
{
    // Only these two exact paths count as roots; a path below them, or one with a trailing
    // separator, does not match.
    return path == QStringLiteral("MIRA云文档") || path == QStringLiteral("MIRA云文档\\我的云文档");
}

// XML 1.0 allows tab, line feed, carriage return and the characters from
// U+0020 up, without the surrogate range (except as pairs) and U+FFFE and
// U+FFFF. Anything else would make the file unreadable.
QString xmlSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (c.isHighSurrogate()) {
            // A valid pair is copied whole and the index moves past its second half; otherwise the
            // next round would take that half for a stray one and drop it. A high surrogate
            // without its partner is left out.
            if (i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                out.append(c);
                out.append(text.at(++i));
            }
            continue;
        }
        if (c.isLowSurrogate())
            continue;
        if (u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u != 0xFFFE && u != 0xFFFF))
            out.append(c);
    }
    return out;
}

// Reads one list element's items; false when the list is missing or an item
// could not be read.
bool parseList(const QDomElement &list, QMap<QString, RecordInfo> &records)
{
    if (list.isNull())
        return false;
    bool ok = true;
    for (QDomElement item = list.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
        QString path;
        if (item.hasAttribute(QStringLiteral("path"))) {
            path = item.attribute(QStringLiteral("path"));
        } else if (item.hasAttribute(QStringLiteral("pathEncrypt"))) {
            // A path that cannot be decrypted costs only this item. The false result still reaches
            // readAll, which then tries the plain-named file.
            if (!decryptRecordPath(item.attribute(QStringLiteral("pathEncrypt")), path)) {
                ok = false;
                continue;
            }
        }
        // A root is no favourite of its own, so it counts as an unreadable item and makes the list
        // report failure. An item with neither path attribute gets past this test with an empty
        // path and is kept.
        if (isCloudRoot(path)) {
            ok = false;
            continue;
        }
        RecordInfo record;
        record.cloudPath = path;
        record.fileName = lastComponent(path);
        // Seconds here, milliseconds for fixedTime, as writeCacheFile stores them. A missing or
        // malformed number becomes 0, which is the start of 1970.
        record.accessTime = QDateTime::fromSecsSinceEpoch(item.attribute(QStringLiteral("accessTime")).toUInt(), Qt::UTC);
        record.fixedStatus = item.attribute(QStringLiteral("fixedStatus")).toInt() != 0;
        record.fixedTime = QDateTime::fromMSecsSinceEpoch(item.attribute(QStringLiteral("fixedTime")).toLongLong(), Qt::UTC);
        record.recordId = item.attribute(QStringLiteral("id"));
        record.recordType =
            item.attribute(QStringLiteral("favoriteFolder")).toInt() != 0 ? CloudFavoriteFolder : CloudFavoriteFile;
        record.originFileType = item.attribute(QStringLiteral("fileType"));
        record.favoriteId = item.attribute(QStringLiteral("favoriteId"));
        record.favoriteGroupId = item.attribute(QStringLiteral("favoriteGroupId"));
        record.favoriteFileId = item.attribute(QStringLiteral("favoriteFileId"));
        // Only a missing attribute gives "-1"; one that is present but empty stays empty.
        record.recentPos = item.attribute(QStringLiteral("recentPos"), QStringLiteral("-1"));
        // The same key that insertCloudItem uses for favourites. Both lists fill one map, so of
        // two items with equal ids the later one stays.
        records.insert(zrecentfile::joinKey(record.favoriteFileId, record.favoriteGroupId), record);
    }
    return ok;
}

} // namespace

ZRecentCloudFolderReader::ZRecentCloudFolderReader(const QString &filePath)
    : m_filePath(filePath)
{
}

QString ZRecentCloudFolderReader::encryptedFileName(const QString &cachePath)
{
    const int nameStart = lastSeparator(cachePath) + 1;
    const QString name = cachePath.mid(nameStart);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot gives -1 and ".xml" gives 0, so both are refused, as is any extension
    // other than xml in either case.
    if (dot < 1 || name.mid(dot + 1).compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0)
        return QString();
    // For "C:/a/fav.xml" the name starts at 5 and its dot is at 3, so the first 8 characters,
    // "C:/a/fav", are kept and the result is "C:/a/favEncrypt.xml".
    return cachePath.left(nameStart + dot) + kEncryptSuffix;
}

bool ZRecentCloudFolderReader::read(const QString &filePath, QMap<QString, RecordInfo> &records)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QDomDocument doc;
    if (!doc.setContent(&file))
        return false;
    const QDomElement root = doc.firstChildElement(QStringLiteral("root"));
    if (root.isNull())
        return false;
    // Both lists are read before the results are combined. Calling parseList inside the && would
    // skip the files whenever the folder list is missing or has a bad item.
    const bool folders = parseList(root.firstChildElement(QStringLiteral("folderList")), records);
    const bool files = parseList(root.firstChildElement(QStringLiteral("fileList")), records);
    return folders && files;
}

void ZRecentCloudFolderReader::readAll()
{
    // A plain name has nothing to fall back to, so the suffix test ends the work there even if
    // reading failed.
    if (read(m_filePath, m_records) || !m_filePath.contains(kEncryptSuffix))
        return;
    QString legacy = m_filePath;
    // Turns "favEncrypt.xml" back into "fav.xml". Only the last match is replaced, so a directory
    // whose name holds the same text is left alone.
    legacy.replace(legacy.lastIndexOf(kEncryptSuffix), kEncryptSuffix.size(), QStringLiteral(".xml"));
    // Records already taken from the encrypted file stay in m_records; those of the plain file are
    // added, and win where the keys are equal.
    if (QFile::exists(legacy))
        read(legacy, m_records);
}

void ZRecentCloudFolderReader::runTask()
{
    readAll();
}

void ZRecentCloudFolderReader::finishTask()
{
    // Emitted after a failed read too, then with whatever was read, possibly an empty map.
    emit sigRecentCloudFoldersRead(m_records, RecordType(CloudFavoriteFolder | CloudFavoriteFile));
}

ZRecentRecordXmlHanlder::ZRecentRecordXmlHanlder(QObject *parent, ZPluginRecentFile *owner)
    : QObject(parent)
    , m_owner(owner)
{
    // Without cloud support the login signal is not connected, and m_userId stays empty.
    if (zvolite::isSupported(kCapabilityNoCloud))
        return;
    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZCloudSvrProxy *cloud = app ? app->cloudSvrProxy() : nullptr;
    if (!cloud)
        return;
    connect(cloud, SIGNAL(loginStatusChanged()), this, SLOT(onLoginStatusChange()));
    // A status synced before this object existed may bring no further signal, so the slot is
    // called once by hand. The zero timer delays that until the event loop runs, after the
    // constructor has returned.
    if (cloud->isLoginStatusSynced())
        QTimer::singleShot(0, this, SLOT(onLoginStatusChange()));
}

void ZRecentRecordXmlHanlder::onLoginStatusChange()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZCloudSvrProxy *cloud = app ? app->cloudSvrProxy() : nullptr;
    // While the status is not synced, the user id already held is kept.
    if (!cloud || !cloud->isLoginStatusSynced())
        return;
    ZCloudUserInfo info;
    cloud->userInfo(info);
    m_userId = info.userId;
}

void ZRecentRecordXmlHanlder::loadFavoriteItems(const QString &cachePath)
{
    zvolite::ZAsyncScheduler *scheduler = ZCoreApplication::taskScheduler();
    if (cachePath.isEmpty() || !scheduler)
        return;
    const QString name =
        zrecentfile::plainTextEnableEncryptionV2() ? ZRecentCloudFolderReader::encryptedFileName(cachePath) : cachePath;
    if (name.isEmpty()) {
        zrecentfile::logInfo(QStringLiteral("ZRecentRecordXmlHanlder::loadFavoriteItems"),
                             QStringLiteral("strCacheXmlPath isEmpty()"));
        return;
    }
    auto *reader = new ZRecentCloudFolderReader(name);
    connect(reader, &ZRecentCloudFolderReader::sigRecentCloudFoldersRead, this,
            &ZRecentRecordXmlHanlder::sigRecentFoldersRead);
    scheduler->post(reader);
}

void ZRecentRecordXmlHanlder::saveFavoriteItems(const QString &cachePath, bool savePositions)
{
    ZPluginRecentFile *owner = m_owner.data();
    if (cachePath.isEmpty() || !owner)
        return;
    const RecordInfoList records =
        owner->recentRecords(RecordType(CloudFavoriteFolder | CloudFavoriteFile), kMaxFavorites, false, true);
    // The positions are written with the file, and belong to the user signed
    // in when the save is asked (a sign-in may come before an encryption
    // task completes).
    const QString positionsUserId = savePositions ? m_userId : QString();
    const bool plainTextSave = zrecentfile::plainTextSave();

    const bool encryptionOn = zrecentfile::plainTextEnableEncryptionV2();
    if (!encryptionOn) {
        writeCacheFile(cachePath, {}, records, false, plainTextSave, positionsUserId);
        return;
    }
    const QString name = ZRecentCloudFolderReader::encryptedFileName(cachePath);
    if (name.isEmpty()) {
        zrecentfile::logInfo(QStringLiteral("ZRecentRecordXmlHanlder::saveFavoriteItems"),
                             QStringLiteral("strCachePath isEmpty()"));
        return;
    }
    RecordPathEncryptInfoMap map;
    for (const RecordInfo &record : records)
        map.insert(record.cloudPath, RecordPathEncryptInfo{record.filePath, QString(), record.cloudPath, QString()});
    if (map.isEmpty()) {
        writeCacheFile(name, map, records, true, plainTextSave, positionsUserId);
        return;
    }
    ZRecentFileThreadTaskPoster *poster = owner->taskPoster();
    if (owner->isQuitting() || !poster) {
        // Nothing runs after the exit save: encrypt and write right here.
        processPathEncryptInfoMap(map, RecentEncryptionEncrypt);
        writeCacheFile(name, map, records, true, plainTextSave, positionsUserId);
        return;
    }
    auto *task = new ZRecentRecordsEncryptDecryptAsyncTask(poster, map, RecentEncryptionEncrypt,
                                                           RecordType(CloudFavoriteFolder | CloudFavoriteFile),
                                                           records, name);
    connect(task, &ZRecentRecordsEncryptDecryptAsyncTask::sigRunComplete, this,
            [plainTextSave, positionsUserId](const RecordPathEncryptInfoMap &done, RecordType,
                                             const RecordInfoList &doneRecords, const QString &text) {
                writeCacheFile(text, done, doneRecords, true, plainTextSave, positionsUserId);
            });
    task->execute();
}

void ZRecentRecordXmlHanlder::saveFavoritePositions(const QString &userId, const RecordInfoList &records)
{
    if (!zrecentfile::isValidUserId(userId))
        return;
    zwin::ZRegTransaction tx;
    zrt::ZCommonSettings settings;
    settings.beginGroup(QStringLiteral("FileDialog"));
    settings.beginGroup(QStringLiteral("CloudFavoritePos"));
    settings.beginGroup(userId);
    // Clears the user's group before the new values go in, so a favourite that has since been
    // removed leaves no position behind.
    settings.remove(QString());
    int written = 0;
    for (const RecordInfo &record : records) {
        if (written >= kMaxFavorites)
            break;
        if (record.recordType != CloudFavoriteFolder && record.recordType != CloudFavoriteFile)
            continue;
        // Counted before the id is looked at, so a favourite without an id uses a place as well.
        // The limit thus covers the same first 40 favourites here and in writeCacheFile; records
        // of other types use none.
        ++written;
        // An empty id would name the group itself.
        if (!record.favoriteId.isEmpty())
            settings.setValue(record.favoriteId, record.recentPos);
    }
    settings.endGroup();
    settings.endGroup();
    settings.endGroup();
    tx.commit();
}

bool ZRecentRecordXmlHanlder::writeCacheFile(const QString &path, const QMap<QString, RecordPathEncryptInfo> &encryptInfo,
                                             const RecordInfoList &records, bool encryptionOn, bool plainTextSave,
                                             const QString &positionsUserId)
{
    if (path.isEmpty())
        return false;
    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = doc.createElement(QStringLiteral("root"));
    doc.appendChild(root);
    QDomElement folderList = doc.createElement(QStringLiteral("folderList"));
    QDomElement fileList = doc.createElement(QStringLiteral("fileList"));
    root.appendChild(folderList);
    root.appendChild(fileList);

    int written = 0;
    for (const RecordInfo &record : records) {
        if (written >= kMaxFavorites)
            break;
        if (record.recordType != CloudFavoriteFolder && record.recordType != CloudFavoriteFile)
            continue;
        ++written;
        QDomElement item = doc.createElement(QStringLiteral("file"));
        const QString cipher = encryptionOn ? encryptInfo.value(record.cloudPath).secondPathEncrypt : QString();
        if (!cipher.isEmpty()) {
            item.setAttribute(QStringLiteral("pathEncrypt"), cipher);
        } else {
            // Without its cipher a favourite keeps its plain path where
            // plain-text saving allows it; otherwise it could only be dropped
            // or exposed, so the file stays as it is.
            if (encryptionOn && !record.cloudPath.isEmpty() && !plainTextSave) {
                zrecentfile::logWarn(QStringLiteral("ZRecentRecordXmlHanlder::saveFavoriteItems"),
                                     QStringLiteral("no cipher for a favourite; the cache file is kept"));
                return false;
            }
            item.setAttribute(QStringLiteral("path"), xmlSafe(record.cloudPath));
        }
        item.setAttribute(QStringLiteral("accessTime"), QString::number(zrecentpersist::storedSeconds(record.accessTime)));
        item.setAttribute(QStringLiteral("fixedStatus"), record.fixedStatus ? QStringLiteral("1") : QStringLiteral("0"));
        item.setAttribute(QStringLiteral("fixedTime"), QString::number(zrecentpersist::storedMSecs(record.fixedTime)));
        item.setAttribute(QStringLiteral("id"), xmlSafe(record.recordId));
        item.setAttribute(QStringLiteral("favoriteFolder"),
                          record.recordType == CloudFavoriteFolder ? QStringLiteral("1") : QStringLiteral("0"));
        item.setAttribute(QStringLiteral("fileType"), xmlSafe(record.originFileType));
        item.setAttribute(QStringLiteral("favoriteId"), xmlSafe(record.favoriteId));
        item.setAttribute(QStringLiteral("favoriteGroupId"), xmlSafe(record.favoriteGroupId));
        item.setAttribute(QStringLiteral("favoriteFileId"), xmlSafe(record.favoriteFileId));
        item.setAttribute(QStringLiteral("recentPos"), xmlSafe(record.recentPos));
        (record.recordType == CloudFavoriteFolder ? folderList : fileList).appendChild(item);
    }
    saveFavoritePositions(positionsUserId, records);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    // With encryption off the file holds paths: it is the user's alone,
    // like the registry store.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTextStream stream(&file);
    stream.setCodec("utf-8");
    doc.save(stream, 2, QDomNode::EncodingFromTextStream);
    stream.flush();
    return file.commit();
}
