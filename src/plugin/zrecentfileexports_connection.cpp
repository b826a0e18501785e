// The exports that reach the data handler's connection and loading
// operations, the clearing and checking of records, the cloud favourites,
// the roaming records and the host messages.

#include <exception>

#include <QMutexLocker>

#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zhostcall.h"
#include "zrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"
#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"

namespace {

// Null covers both a missing object and an object without a handler, so exports need a single
// test. The pointer is covered by the caller's ZHostCall and must not be kept beyond it.
ZRecentFileDataHandler *handlerOf(const ZHostCall &call)
{
    ZPluginRecentFile *p = call.plugin();
    return p ? p->dataHandler() : nullptr;
}

// Runs one export's body; a failure thrown on its way to the service is
// logged and the export gives what it gives without an object.
template <class Result, class Body>
Result guarded(const char *exportName, Result noObject, Body &&body)
{
    try {
        // A normal result leaves from here. The return after the handlers is reached only when the
        // body threw, so noObject doubles as the failure value.
        return body();
    } catch (const std::exception &e) {
        // Both texts go into one arg() call, which replaces the markers in a single pass. With
        // chained calls, a "%2" inside the first text would be taken for a marker.
        zrecentfile::logError(QStringLiteral("zrecentfile"),
                              QStringLiteral("%1: %2").arg(QLatin1String(exportName), QString::fromUtf8(e.what())));
    } catch (...) {
        // Something thrown that is not a std::exception carries no text to log, so only the
        // export's name is given. This handler has to stay last, since C++ allows nothing after a
        // catch-all.
        zrecentfile::logError(QStringLiteral("zrecentfile"),
                              QStringLiteral("%1: failed").arg(QLatin1String(exportName)));
    }
    return noObject;
}

template <class Body>
void guardedVoid(const char *exportName, Body &&body)
{
    // A parameter can't have type void, so the 0 makes Result an int and the lambda returns a
    // matching 0 that is then dropped.
    guarded(exportName, 0, [&] {
        body();
        return 0;
    });
}

} // namespace

void ActivateRecentFile()
{
    // The hold is taken outside the guarded body, so it lasts through the body and through the
    // logging of a failure.
    const ZHostCall call;
    guardedVoid("ActivateRecentFile", [&] {
        if (ZRecentFileDataHandler *h = handlerOf(call))
            h->connectToServer();
    });
}

void CancelFavoriteItem(const QString &favoriteId, const QString &favoriteFileId, const QString &favoriteGroupId)
{
    const ZHostCall call;
    guardedVoid("CancelFavoriteItem", [&] {
        if (ZRecentFileDataHandler *h = handlerOf(call))
            h->cancelFavoriteRecord(favoriteId, favoriteFileId, favoriteGroupId);
    });
}

void CheckLocalRecordExist(RecordType type)
{
    const ZHostCall call;
    guardedVoid("CheckLocalRecordExist", [&] {
        if (ZPluginRecentFile *p = call.plugin())
            p->checkLocalRecordExist(type);
    });
}

void ClearInvalidRecords(RecordType type)
{
    // Cloud folders, roaming records and cloud favourites are never checked
    // on this device.
    switch (type) {
    // The kind is tested before the object is asked for, so these four return without a hold or a
    // request.
    case RecentCloudFolder:
    case RoamingFile:
    case CloudFavoriteFolder:
    case CloudFavoriteFile:
        return;
    default:
        break;
    }
    const ZHostCall call;
    guardedVoid("ClearInvalidRecords", [&] {
        if (ZRecentFileDataHandler *h = handlerOf(call))
            h->clearInvalidRecords(type);
    });
}

void DragDropFavoriteItem(const QString &dragFavId, const QString &dropPrevFavId, const QString &dropNextFavId)
{
    const ZHostCall call;
    guardedVoid("DragDropFavoriteItem", [&] {
        if (ZRecentFileDataHandler *h = handlerOf(call))
            h->dragDropFavoriteRecord(dragFavId, dropPrevFavId, dropNextFavId);
    });
}

void FetchMoreRecentRoamingFiles(const QString &source, int count, bool needSync)
{
    const ZHostCall call;
    guardedVoid("FetchMoreRecentRoamingFiles", [&] {
        if (ZPluginRecentFile *p = call.plugin())
            p->fetchMoreRecentRoamingFiles(source, count, needSync);
    });
}

bool IsRecentFileActive()
{
    const ZHostCall call;
    // The false fixes Result as bool and is also the answer after an exception, so a failed check
    // reads as not active.
    return guarded("IsRecentFileActive", false, [&] {
        ZRecentFileDataHandler *h = handlerOf(call);
        return h && h->isConnected();
    });
}

bool IsRoamingDocument(const QString &path)
{
    const ZHostCall call;
    ZPluginRecentFile *p = call.plugin();
    if (!p)
        return false;
    ZPluginRecentFilePrivate *d = ZPluginRecentFilePrivate::get(p);
    // Declared after the ZHostCall, the lock is destroyed before it. The mutex belongs to the
    // object, so it must be released while the object is still held.
    QMutexLocker lock(&d->stateMutex);
    // The set is searched with the lower-cased path, so whatever fills it has to store lower-cased
    // paths too.
    return d->roamingDocumentPaths.contains(path.toLower());
}

void LoadCloudFavoriteItems()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZCloudSvrProxy *cloud = app ? app->cloudSvrProxy() : nullptr;
    // Without an application, a cloud proxy or a synced login the call ends quietly, and nothing
    // is queued for later. The host has to call again once the login status is known.
    if (!cloud || !cloud->isLoginStatusSynced())
        return;
    const ZHostCall call;
    guardedVoid("LoadCloudFavoriteItems", [&] {
        ZPluginRecentFile *p = call.plugin();
        ZRecentFileDataHandler *h = handlerOf(call);
        // A handler can only come from an existing object, so this one test also proves p non-null
        // for the use below.
        if (!h)
            return;
        // The two kinds are bits of one value, 16 | 32 = 48, so both are asked about and loaded
        // together. The cast brings the combined number back to RecordType.
        const RecordType favorites = RecordType(CloudFavoriteFolder | CloudFavoriteFile);
        // Once the favourites are loaded, a repeat call goes to loadFavoriteRecords(). Before
        // that, they take the same loading path as LoadRecentRecords().
        if (p->isRecordLoaded(favorites))
            h->loadFavoriteRecords();
        else
            h->loadRecentRecords(favorites);
    });
}

void LoadRecentRecords(RecordType type)
{
    const ZHostCall call;
    guardedVoid("LoadRecentRecords", [&] {
        if (ZRecentFileDataHandler *h = handlerOf(call))
            h->loadRecentRecords(type);
    });
}

void LoadRecentRecordsWithArgs(RecordType type, const QMap<QString, QVariant> &args)
{
    const ZHostCall call;
    guardedVoid("LoadRecentRecordsWithArgs", [&] {
        if (ZRecentFileDataHandler *h = handlerOf(call))
            h->loadRecentRecordsWithArgs(type, args);
    });
}

void SetFavoriteItem(const QString &favoriteFileId, const QString &favoriteGroupId, const QString &unused,
                     const QString &dstLowId, const QString &dstHighId)
{
    const ZHostCall call;
    guardedVoid("SetFavoriteItem", [&] {
        // The parameter named unused is still passed on in its place, so the arguments must keep
        // this order.
        if (ZRecentFileDataHandler *h = handlerOf(call))
            h->setFavoriteRecord(favoriteFileId, favoriteGroupId, unused, dstLowId, dstHighId);
    });
}

void SetRoamingConflictEnabled(bool enabled)
{
    const ZHostCall call;
    if (ZPluginRecentFile *p = call.plugin())
        p->setRoamingConflictEnabled(enabled);
}

void UpdateRecentRoamingFiles(const QString &source, bool needSync, bool force)
{
    const ZHostCall call;
    guardedVoid("UpdateRecentRoamingFiles", [&] {
        // The plug-in's method takes needSync before source, the reverse of this export.
        if (ZPluginRecentFile *p = call.plugin())
            p->updateRecentRoamingFiles(needSync, source, force);
    });
}

void UpdateRecentRoamingFiles(bool needSync, const QString &source)
{
    // Three arguments select the overload above, which takes the hold and guards the call, so
    // neither is repeated here. This form never forces.
    UpdateRecentRoamingFiles(source, needSync, false);
}

int AcceptHostMessage(void *a, void *b, const char16_t *message, void *d, ZHostMessageReply *reply)
{
    // A static call that needs no object, so no ZHostCall is taken here. The arguments and the
    // result pass through unchanged.
    return ZPluginRecentFile::acceptHostMessage(a, b, message, d, reply);
}
