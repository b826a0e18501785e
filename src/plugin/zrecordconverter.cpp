/*
 * Builds RecordInfo values from property maps and applies later maps to records that already
 * exist. Each builder fills a local record and assigns it to the output only at the end, so a
 * false result leaves the caller's record untouched. The key functions give the text by which a
 * record is found, and the apply functions then change that record in place. The only state is a
 * few constants; an absent map entry reads as empty text, false or zero unless the code tests for
 * it.
 */
#include "zrecordconverter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegExp>

#include "zcloudpath.h"
#include "zrecentfilecommon.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zvolitehelpers.h"

namespace {

QDateTime validOrNow(const QDateTime &time)
{
    // An absent or unreadable time becomes the current one, so a record built with this always has
    // a valid time. Valid times are converted to UTC, which keeps the same instant.
    return time.isValid() ? time.toUTC() : QDateTime::currentDateTimeUtc();
}

QString text(const ZRecordConverter::PropertyMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

bool flag(const ZRecordConverter::PropertyMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toBool();
}

// Positions are stored as the decimal text of the map's integer, so an
// absent key gives "0".
QString position(const ZRecordConverter::PropertyMap &map, const char *key)
{
    // Text that is not a number gives "0" too: "7" stays "7", but "abc" becomes "0".
    return QString::number(map.value(QLatin1String(key)).toInt());
}

// The pin of a folder or favourite: now when pinned, or the time the map
// carries in milliseconds.
void applyPinning(RecordInfo &record, const ZRecordConverter::PropertyMap &map)
{
    if (flag(map, "fixedStatus"))
        record.fixedTime = QDateTime::currentDateTimeUtc();
    // This runs second, so a time in the map wins over the current time set above. With
    // fixedStatus true and fixedTime "1000" the pin is one second after the start of 1970 in UTC.
    // The text is tested because "0" is a given time, while an absent or empty entry leaves
    // fixedTime alone.
    const QVariant fixedTime = map.value(QStringLiteral("fixedTime"));
    if (!fixedTime.toString().isEmpty())
        record.fixedTime = QDateTime::fromMSecsSinceEpoch(fixedTime.toLongLong(), Qt::UTC);
}

} // namespace

bool ZRecordConverter::isComponentAppName(const QString &appName)
{
    return appName.compare(QLatin1String("processon_flow"), Qt::CaseInsensitive) == 0
           || appName.compare(QLatin1String("processon_mind"), Qt::CaseInsensitive) == 0;
}

QString ZRecordConverter::componentFileKey(const QString &text)
{
    QString key = QString::fromLatin1(text.toUtf8().toBase64());
    key.replace(QLatin1Char('/'), QLatin1Char('$'));
    return key;
}

bool ZRecordConverter::isFavoriteFolderKind(const QString &kind)
{
    static const char *const folderKinds[] = {"folder", "linkFolder", "group", "shareFolder"};
    for (const char *folderKind : folderKinds) {
        // The whole word must match, in any case: "LINKFOLDER" is a folder kind, "folders" is not.
        if (kind.compare(QLatin1String(folderKind), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

const QString &ZRecordConverter::cloudDocumentRoot()
{
    // The name is spelled as UTF-8 bytes, so it does not depend on the encoding of the source. The
    // folder and cloud favourite builders refuse a path equal to it, since the root itself is not
    // kept as a record.
    static const QString root = QString::fromUtf8("\xe4\xba\x91\xe6\x96\x87\xe6\xa1\xa3");
    return root;
}

bool ZRecordConverter::localFileFromMap(const PropertyMap &map, RecordInfo &out)
{
    QString path = text(map, "filePath");
    if (path.isEmpty() || zvolite::checkIsCloudFile(path))
        return false;
    // Separators are converted before anything is derived from the path, so the name, the folder
    // and the full path agree in form.
    path = zvolite::toNativeSeparators(path);

    RecordInfo record;
    record.recordType = RecentLocalFile;
    record.appName = text(map, "appName");
    const QFileInfo info(path);
    record.fileName = info.fileName();
    record.folderPath = zvolite::toNativeSeparators(info.absolutePath());
    record.filePath = path;
    record.accessTime = validOrNow(map.value(QStringLiteral("accessTime")).toDateTime());
    record.isNetworkPath = zvolite::isNetWorkPath(path);
    // Asking for the size would mean going out to the network, so for a network path fileSize
    // keeps its default. A local file that does not exist gives 0.
    if (!record.isNetworkPath)
        record.fileSize = info.size();
    out = record;
    return true;
}

bool ZRecordConverter::componentFileFromMap(const PropertyMap &map, RecordInfo &out)
{
    const QString key = componentFileKey(text(map, "filePath"));
    const QString nameKey = componentFileKey(text(map, "fileName"));
    // The encoding of an empty text is empty, so this refuses a map that lacks either the path or
    // the name.
    if (key.isEmpty() || nameKey.isEmpty())
        return false;

    RecordInfo record;
    record.recordType = RecentLocalFile;
    record.appName = text(map, "appName");
    record.fileName = nameKey;
    // The key is not a place on disk, so no folder can be split from it and no file is looked up.
    // It serves as both folder and path.
    record.folderPath = key;
    record.filePath = key;
    record.accessTime = validOrNow(map.value(QStringLiteral("accessTime")).toDateTime());
    record.isNetworkPath = true;
    out = record;
    return true;
}

bool ZRecordConverter::folderFromMap(const PropertyMap &map, RecordInfo &out)
{
    QString path = text(map, "filePath");
    if (path.isEmpty() || path == cloudDocumentRoot())
        return false;
    path = zvolite::toNativeSeparators(path);

    RecordInfo record;
    // An absent type reads as 0. Whatever is not RecentFolder takes the cloud branch below and
    // needs an id.
    record.recordType = map.value(QStringLiteral("recordType")).toInt();
    record.fileName = QDir(path).dirName();
    record.isNetworkPath = zvolite::isNetWorkPath(path);
    record.accessTime = QDateTime::currentDateTimeUtc();
    record.fixedStatus = flag(map, "fixedStatus");
    record.favoriteId = text(map, "favoriteId");
    record.favoriteGroupId = text(map, "favoriteGroupId");
    record.favoriteFileId = text(map, "favoriteFileId");
    record.starTagStatus = flag(map, "starTagStatus");

    if (record.recordType == RecentFolder) {
        record.folderPath = path;
        record.filePath = path;
        const QString recordId = text(map, "recordId");
        // A local folder keeps its id and a cloud path only when this switch is on and the map
        // brings an id. Otherwise both stay at their defaults and the folder is known by its path
        // alone.
        if (zrt::zcmc::support(QStringLiteral("IntranetVersion")) && !recordId.isEmpty()) {
            record.recordId = recordId;
            record.cloudPath = path;
        }
    } else {
        QString id = text(map, "recordId");
        // The id is tested after this call and not before, and the path stored below is the one
        // that stands once it has returned.
        zvolite::transCloudInfo(path, id);
        // A cloud folder without an id has no key to be found under again.
        if (id.isEmpty())
            return false;
        record.recordId = id;
        record.cloudPath = path;
        // A cloud path keeps "\" as its separator on every platform.
        record.fileName = zcloud::cloudFileName(path);
    }
    applyPinning(record, map);
    // The display name is filled in last, when the type, names and paths it may draw on are all
    // set.
    zrecentfile::fillFolderDisplayName(record);
    out = record;
    return true;
}

bool ZRecordConverter::localFavoriteFromMap(const PropertyMap &map, RecordInfo &out)
{
    const QString path = text(map, "filePath");
    if (path.isEmpty())
        return false;

    RecordInfo record;
    const QFileInfo info(path);
    // The path is stored as the map spells it, without converting separators as localFileFromMap
    // does.
    record.filePath = path;
    record.fileName = info.fileName();
    record.folderPath = info.absolutePath();
    record.isNetworkPath = zvolite::isNetWorkPath(path);
    record.recordType = map.value(QStringLiteral("recordType")).toInt();
    record.appName = text(map, "appName");
    record.originFileType = text(map, "originFileType");
    // Size and existence come from the map and not from the disk, so a favourite can be built
    // while its file is out of reach.
    record.fileSize = map.value(QStringLiteral("fileSize")).toLongLong();
    record.fixedStatus = flag(map, "fixedStatus");
    record.starTagStatus = flag(map, "starTagStatus");
    record.existStatus = flag(map, "existStatus");
    record.favoritePos = position(map, "favoritePos");
    record.recentPos = position(map, "recentPos");
    record.accessTime = validOrNow(map.value(QStringLiteral("accessTime")).toDateTime());
    applyPinning(record, map);
    out = record;
    return true;
}

bool ZRecordConverter::cloudFavoriteFromMap(const PropertyMap &map, RecordInfo &out)
{
    const QString path = text(map, "filePath");
    if (path.isEmpty() || path == cloudDocumentRoot())
        return false;

    RecordInfo record;
    record.recordType = map.value(QStringLiteral("recordType")).toInt();
    // Only a favourite file takes an application name; for a favourite folder it stays empty even
    // if the map has one.
    if (record.recordType == CloudFavoriteFile)
        record.appName = text(map, "appName");
    record.originFileType = text(map, "originFileType");
    record.fileName = zcloud::cloudFileName(path);
    record.isNetworkPath = zvolite::isNetWorkPath(path);
    record.fixedStatus = flag(map, "fixedStatus");
    record.favoriteId = text(map, "favoriteId");
    record.favoriteGroupId = text(map, "favoriteGroupId");
    record.favoriteFileId = text(map, "favoriteFileId");
    record.starTagStatus = flag(map, "starTagStatus");
    record.favoritePos = position(map, "favoritePos");
    record.recordId = text(map, "recordId");
    // The map's filePath goes into cloudPath here, and this function leaves the record's own
    // filePath unset.
    record.cloudPath = path;
    record.accessTime = validOrNow(map.value(QStringLiteral("accessTime")).toDateTime());
    applyPinning(record, map);
    zrecentfile::fillFolderDisplayName(record);
    out = record;
    return true;
}

QString ZRecordConverter::folderUpdateKey(const PropertyMap &map)
{
    // Without a type it is unknown which field identifies the record, so the key is empty. A local
    // folder is found by its path and any other type by its id, both in lower case: a recordId of
    // "AB12" gives "ab12".
    if (!map.contains(QStringLiteral("recordType")))
        return QString();
    if (map.value(QStringLiteral("recordType")).toInt() == RecentFolder)
        return zvolite::toNativeSeparators(text(map, "filePath")).toLower();
    return zvolite::toNativeSeparators(text(map, "recordId").toLower());
}

void ZRecordConverter::applyFolderUpdate(RecordInfo &record, const PropertyMap &map)
{
    // The time is taken from the clock, even if the map has an accessTime. The position is always
    // overwritten, so a map without recentPos sets it to "0".
    record.accessTime = QDateTime::currentDateTimeUtc();
    record.recentPos = position(map, "recentPos");
}

void ZRecordConverter::applyLocalFavoriteUpdate(RecordInfo &record, const PropertyMap &map)
{
    record.accessTime = updateTime(map);
    // The map must carry the full set of these fields: a missing originFileType clears the stored
    // one.
    record.originFileType = text(map, "originFileType");
    record.recentPos = position(map, "recentPos");
}

QString ZRecordConverter::favoriteUpdateKey(const PropertyMap &map)
{
    return zrecentfile::joinKey(text(map, "favoriteFileId"), text(map, "favoriteGroupId"));
}

void ZRecordConverter::applyFavoriteUpdate(RecordInfo &record, const PropertyMap &map)
{
    record.accessTime = updateTime(map);
    // These fields are replaced without a test, so an entry missing from the map empties the
    // stored text or sets the position to "0".
    record.favoriteId = text(map, "favoriteId");
    record.cloudPath = text(map, "filePath");
    record.recordId = text(map, "recordId");
    record.originFileType = text(map, "originFileType");
    record.favoritePos = position(map, "favoritePos");
    record.recentPos = position(map, "recentPos");
    // Either slash separates here, and the last piece is the name: "Team\Docs\a.docx" gives
    // "a.docx".
    static const QRegExp separators(QStringLiteral("\\\\|/"));
    const QString name = record.cloudPath.section(separators, -1);
    if (name != record.fileName)
        record.fileName = name;
}

bool ZRecordConverter::isAcceptableFileName(const QString &name)
{
    // "x..docx" and "Notes...txt" are names; only the two names of the
    // folders themselves, and a text that would reach into another folder,
    // are not.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QString ZRecordConverter::renamedPath(const QString &path, const QString &newName)
{
    // Only the last part of the path changes: "/home/a/x.txt" with "y.txt" gives "/home/a/y.txt".
    // The new name is not checked here. It must be a plain name, as isAcceptableFileName tests,
    // because an absolute one would replace the whole path.
    return zvolite::toNativeSeparators(QFileInfo(path).dir().filePath(newName));
}

QString ZRecordConverter::newFileName(const PropertyMap &map)
{
    return text(map, "fileName");
}

void ZRecordConverter::applyRoamingRename(RecordInfo &record, const PropertyMap &map, const QString &newName)
{
    record.fileName = newName;
    // An empty path is left empty; renaming it would produce a path in the current directory. The
    // local copy's path follows only when the map marks the file as roaming.
    if (!record.filePath.isEmpty())
        record.filePath = renamedPath(record.filePath, newName);
    if (flag(map, "isRoamingFile") && !record.localPath.isEmpty())
        record.localPath = renamedPath(record.localPath, newName);
}

bool ZRecordConverter::applyLocalFileChanges(RecordInfo &record, const PropertyMap &map, const QString &path)
{
    // A map with a fileName is a rename, for which the size is not read again. Network paths are
    // left out as in localFileFromMap.
    if (!map.contains(QStringLiteral("fileName")) && !zvolite::isNetWorkPath(path))
        record.fileSize = QFileInfo(path).size();
    bool timeChanged = false;
    // Here an absent entry keeps the stored value, unlike in applyFavoriteUpdate. An accessTime
    // that is present but invalid still counts as a change and sets the current time.
    if (map.contains(QStringLiteral("accessTime"))) {
        record.accessTime = updateTime(map);
        timeChanged = true;
    }
    if (map.contains(QStringLiteral("existStatus")))
        record.existStatus = flag(map, "existStatus");
    if (map.contains(QStringLiteral("conflictStatus")))
        record.conflictStatus = map.value(QStringLiteral("conflictStatus")).toInt();
    // Only a new access time is reported; changes of size or status alone give false.
    return timeChanged;
}

RecordInfo ZRecordConverter::renamedLocalFile(const RecordInfo &record, const PropertyMap &map, const QString &path,
                                              const QString &newName)
{
    // The change is made on a copy, so the caller still has the old record and its old path. The
    // new path is built from the path argument, not from record.filePath.
    RecordInfo renamed = record;
    renamed.fileName = newName;
    renamed.filePath = renamedPath(path, newName);
    // With mergedStatus set, the local path follows the rename; otherwise the copy keeps the old
    // one.
    if (flag(map, "mergedStatus"))
        renamed.localPath = renamed.filePath;
    return renamed;
}

QDateTime ZRecordConverter::updateTime(const PropertyMap &map)
{
    return validOrNow(map.value(QStringLiteral("accessTime")).toDateTime());
}
