// The module's exported functions. Each acts on the host-mode plug-in
// object and does nothing useful while none exists. They may be called
// from any thread: the stores are guarded, changes for the data handler
// are carried to the object's thread, and each export holds the object
// until it returns.

#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zrecentfile.h"
#include "zhostcall.h"
#include "zrecentfiledatahandler.h"
#include "zrt/zrtswitches.h"

// A second call while the object exists leaves that object as it is, and the mode passed then has
// no effect. A host that wants another mode calls UninitRecentFile() first.
void InitRecentFile(WorkMode mode)
{
    if (!ZPluginRecentFile::hostInstance())
        ZPluginRecentFile::createInstance(mode);
}

void UninitRecentFile()
{
    ZPluginRecentFile::destroyHostInstance();
}

// The pointer goes out without a ZHostCall to hold it, so it is good only until
// UninitRecentFile(). It is null before InitRecentFile(), and a host connects its signals after
// that call.
QObject *RecentFileEventObject()
{
    return ZPluginRecentFile::hostInstance();
}

// Records: adding, updating, removing, setting and querying.

bool AddRecentRecord(const QMap<QString, QVariant> &map)
{
    // The ZHostCall must be a named local. It holds the object until the closing brace, whereas a
    // temporary would let go at the end of its own statement and leave the plugin pointer below
    // unprotected.
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    return plugin && plugin->addRecentRecord(map);
}

bool ContainsRecord(const QString &path)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    if (!plugin || path.isEmpty())
        return false;
    return plugin->hasRecord(path);
}

QStringList GetRecentLocalFiles(const QString &appName)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    return plugin ? plugin->recentLocalFilePaths(appName) : QStringList();
}

bool IsRecordLoaded(RecordType type)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    return plugin && plugin->isRecordLoaded(type);
}

QList<RecordInfo> RecentRecords(RecordType type, int count)
{
    return RecentRecords(type, count, false);
}

// An empty list has three possible causes that the caller can't tell apart: no object, the host's
// switch, or no matching records. The two-argument form comes through here as well, with flag
// false, so the switch covers both.
QList<RecordInfo> RecentRecords(RecordType type, int count, bool flag)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    if (!plugin)
        return QList<RecordInfo>();
    // The host's switch hides the lists from the application only; the
    // store and everything that saves or sends it are not affected.
    if (zrt::zcmc::support(QStringLiteral("RecentRecordHide")))
        return QList<RecordInfo>();
    return plugin->recentRecords(type, count, flag, true);
}

QList<RecordInfo> RecentRoamingCloudRecords(int count)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    return plugin ? plugin->recentRoamingCloudRecords(count) : QList<RecordInfo>();
}

QString RecordFavoriteFileIdStatus(const QString &path)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    if (!plugin || path.isEmpty())
        return QString();
    return plugin->favoriteRecord(path).favoriteFileId;
}

bool RecordFavoriteFolderStatus(const QString &path)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    // The presence test comes before the type is read, so a path with no favourite is answered
    // here and not judged by whatever favoriteRecord() gives for it.
    if (!plugin || path.isEmpty() || !plugin->hasFavoriteRecord(path))
        return false;
    // An exact comparison, not a bit test: a cloud favourite file (32) or a local favourite file
    // (64) gives false, and only a cloud folder (16) gives true.
    return plugin->favoriteRecord(path).recordType == CloudFavoriteFolder;
}

QString RecordFavoriteGroupIdStatus(const QString &path)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    if (!plugin || path.isEmpty())
        return QString();
    return plugin->favoriteRecord(path).favoriteGroupId;
}

QString RecordFavoriteIdStatus(const QString &path)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    return plugin ? plugin->recordFavoriteId(path) : QString();
}

bool RecordFixedStatus(const QString &path)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    if (!plugin || path.isEmpty())
        return false;
    RecordInfo record;
    // The lookup key is the lower-cased path, so "/Home/A.docx" is searched as "/home/a.docx". The
    // order of the && matters: record is filled by the lookup, and its fixedStatus means something
    // only once that has succeeded.
    return plugin->visibleRecord(path.toLower(), record) && record.fixedStatus;
}

bool RecordStarTagStatus(const QString &path)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    return plugin && plugin->recordStarTag(path);
}

bool RemoveFavoriteRecord(const QString &key)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    // The true marks a removal that starts with the host and is to be handed on to the data
    // handler. ZRecordListReload passes false for a removal that came from the service, which
    // would otherwise be sent back to it.
    return plugin && plugin->removeFavoriteRecord(key, true);
}

void RemoveRecentRecord(const QString &key, bool recentfiles, bool forceRemove)
{
    const ZHostCall call;
    if (ZPluginRecentFile *plugin = call.plugin())
        plugin->removeRecentRecord(key, recentfiles, forceRemove);
}

void RenameRecentRecord(const QString &newPath, const QString &oldPath)
{
    const ZHostCall call;
    if (ZPluginRecentFile *plugin = call.plugin()) {
        // The lambda copies both paths because it may run on the object's thread after this export
        // has returned, when references to the caller's strings could dangle. The new path comes
        // first, here and in the handler's method.
        ZPluginRecentFilePrivate::get(plugin)->toDataHandler(
            [=](ZRecentFileDataHandler *handler) { handler->renameRecentRecord(newPath, oldPath); });
    }
}

void SetRecentRecordPos(const QString &key, int pos)
{
    const ZHostCall call;
    if (ZPluginRecentFile *plugin = call.plugin())
        plugin->setRecentRecordPos(key, pos);
}

void SetRecordFavoriteStatus(const QString &key, const QString &favoriteId, const QString &favoriteFileId,
                             const QString &favoriteGroupId, bool favoriteFolder, bool initiative)
{
    const ZHostCall call;
    if (ZPluginRecentFile *plugin = call.plugin())
        plugin->setRecordFavoriteStatus(key, favoriteId, favoriteFileId, favoriteGroupId, favoriteFolder, initiative);
}

void SetRecordFixed(const QString &key, bool fixed, bool flag)
{
    const ZHostCall call;
    if (ZPluginRecentFile *plugin = call.plugin())
        plugin->setRecordFixed(key, fixed, flag);
}

void SetRecordStarTag(const QString &key, bool starTag)
{
    const ZHostCall call;
    if (ZPluginRecentFile *plugin = call.plugin())
        plugin->setRecordStarTag(key, starTag);
}

bool UpdateRecentRecord(const QMap<QString, QVariant> &map)
{
    const ZHostCall call;
    ZPluginRecentFile *plugin = call.plugin();
    // False means either that no object exists or that the plug-in did not take the update. The &&
    // also keeps a null plugin from being called.
    return plugin && plugin->updateRecentRecord(map);
}
