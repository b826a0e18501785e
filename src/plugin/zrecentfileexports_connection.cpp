// The exports that reach the data handler's connection and loading
// operations, the clearing and checking of records, the cloud favourites,
// the roaming records and the host messages.

#include <exception>

#include <QMutexLocker>

#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"
#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"

namespace {

ZPluginRecentFile *plugin()
{
    return ZPluginRecentFile::hostInstance();
}

ZRecentFileDataHandler *handler()
{
    // Null covers two cases, no plug-in object and an object without a data handler, so the
    // exports below need only one test.
    ZPluginRecentFile *p = plugin();
    return p ? p->dataHandler() : nullptr;
}

// Runs one export's body; a failure thrown on its way to the service is
// logged and the export gives what it gives without an object.
template <class Result, class Body>
Result guarded(const char *exportName, Result noObject, Body &&body)
{
    try {
        // The body runs at once, inside this call. That is why the exports can capture their
        // arguments by reference, and why a failure in work queued for later would not be caught
        // here.
        return body();
    } catch (const std::exception &e) {
        // Both texts go into one arg call, which replaces the markers in a single pass. A "%2"
        // inside an exception's message is therefore logged as it stands.
        zrecentfile::logError(QStringLiteral("zrecentfile"),
                              QStringLiteral("%1: %2").arg(QLatin1String(exportName), QString::fromUtf8(e.what())));
    } catch (...) {
        zrecentfile::logError(QStringLiteral("zrecentfile"),
                              QStringLiteral("%1: failed").arg(QLatin1String(exportName)));
    }
    // Reached only after one of the handlers above, since the try block returns in every other
    // case.
    return noObject;
}

template <class Body>
void guardedVoid(const char *exportName, Body &&body)
{
    // guarded needs a result type, so the body is wrapped to give a 0 that is then dropped. An
    // export that returns nothing can thus share the same error handling.
    guarded(exportName, 0, [&] {
        body();
        return 0;
    });
}

} // namespace

void ActivateRecentFile()
{
    guardedVoid("ActivateRecentFile", [] {
        if (ZRecentFileDataHandler *h = handler())
            h->connectToServer();
    });
}

void CancelFavoriteItem(const QString &favoriteId, const QString &favoriteFileId, const QString &favoriteGroupId)
{
    guardedVoid("CancelFavoriteItem", [&] {
        if (ZRecentFileDataHandler *h = handler())
            h->cancelFavoriteRecord(favoriteId, favoriteFileId, favoriteGroupId);
    });
}

void CheckLocalRecordExist(RecordType type)
{
    guardedVoid("CheckLocalRecordExist", [&] {
        if (ZPluginRecentFile *p = plugin())
            p->checkLocalRecordExist(type);
    });
}

// The four types below return before the handler is even looked up; all other values are passed on
// to it.
void ClearInvalidRecords(RecordType type)
{
    // Cloud folders, roaming records and cloud favourites are never checked
    // on this device.
    switch (type) {
    case RecentCloudFolder:
    case RoamingFile:
    case CloudFavoriteFolder:
    case CloudFavoriteFile:
        return;
    default:
        break;
    }
    guardedVoid("ClearInvalidRecords", [&] {
        if (ZRecentFileDataHandler *h = handler())
            h->clearInvalidRecords(type);
    });
}

void DragDropFavoriteItem(const QString &dragFavId, const QString &dropPrevFavId, const QString &dropNextFavId)
{
    guardedVoid("DragDropFavoriteItem", [&] {
        if (ZRecentFileDataHandler *h = handler())
            h->dragDropFavoriteRecord(dragFavId, dropPrevFavId, dropNextFavId);
    });
}

void FetchMoreRecentRoamingFiles(const QString &source, int count, bool needSync)
{
    guardedVoid("FetchMoreRecentRoamingFiles", [&] {
        if (ZPluginRecentFile *p = plugin())
            p->fetchMoreRecentRoamingFiles(source, count, needSync);
    });
}

bool IsRecentFileActive()
{
    // False can mean no object, no handler, no connection, or a failure that was thrown and logged
    // while asking.
    return guarded("IsRecentFileActive", false, [] {
        ZRecentFileDataHandler *h = handler();
        return h && h->isConnected();
    });
}

bool IsRoamingDocument(const QString &path)
{
    ZPluginRecentFile *p = plugin();
    if (!p)
        return false;
    ZPluginRecentFilePrivate *d = ZPluginRecentFilePrivate::get(p);
    // The set is shared with other threads, so the lock is held until the lookup has given its
    // result. The path is lowered first, so a match needs the set's entries to be in lower case.
    QMutexLocker lock(&d->stateMutex);
    return d->roamingDocumentPaths.contains(path.toLower());
}

void LoadCloudFavoriteItems()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZCloudSvrProxy *cloud = app ? app->cloudSvrProxy() : nullptr;
    // Nothing is loaded until the application and its cloud proxy exist and the login status is
    // synced. A call made too early is dropped, not remembered, so it has to be repeated once the
    // login is known.
    if (!cloud || !cloud->isLoginStatusSynced())
        return;
    guardedVoid("LoadCloudFavoriteItems", [] {
        ZPluginRecentFile *p = plugin();
        ZRecentFileDataHandler *h = handler();
        // Testing h covers p as well, since handler() looks up the plug-in object itself and gives
        // null without one.
        if (!h)
            return;
        // The types are bits that can be combined. Joining two of them gives an integer, so the
        // result is cast back to RecordType.
        const RecordType favorites = RecordType(CloudFavoriteFolder | CloudFavoriteFile);
        // Once both favourite types count as loaded, only the favourites operation is called;
        // before that, the general load has to bring them in.
        if (p->isRecordLoaded(favorites))
            h->loadFavoriteRecords();
        else
            h->loadRecentRecords(favorites);
    });
}

void LoadRecentRecords(RecordType type)
{
    guardedVoid("LoadRecentRecords", [&] {
        if (ZRecentFileDataHandler *h = handler())
            h->loadRecentRecords(type);
    });
}

void LoadRecentRecordsWithArgs(RecordType type, const QMap<QString, QVariant> &args)
{
    guardedVoid("LoadRecentRecordsWithArgs", [&] {
        if (ZRecentFileDataHandler *h = handler())
            h->loadRecentRecordsWithArgs(type, args);
    });
}

void SetFavoriteItem(const QString &favoriteFileId, const QString &favoriteGroupId, const QString &unused,
                     const QString &dstLowId, const QString &dstHighId)
{
    guardedVoid("SetFavoriteItem", [&] {
        // Despite its name, the third argument is handed on to the handler in its own position.
        if (ZRecentFileDataHandler *h = handler())
            h->setFavoriteRecord(favoriteFileId, favoriteGroupId, unused, dstLowId, dstHighId);
    });
}

void SetRoamingConflictEnabled(bool enabled)
{
    if (ZPluginRecentFile *p = plugin())
        p->setRoamingConflictEnabled(enabled);
}

void UpdateRecentRoamingFiles(const QString &source, bool needSync, bool force)
{
    guardedVoid("UpdateRecentRoamingFiles", [&] {
        // The plug-in's method takes needSync before source, the reverse of this export's order.
        if (ZPluginRecentFile *p = plugin())
            p->updateRecentRoamingFiles(needSync, source, force);
    });
}

// The shorter form takes its arguments in the other order and never forces the update.
void UpdateRecentRoamingFiles(bool needSync, const QString &source)
{
    UpdateRecentRoamingFiles(source, needSync, false);
}

int AcceptHostMessage(void *a, void *b, const char16_t *message, void *d, ZHostMessageReply *reply)
{
    // This goes to a static function, so it is reached even while no plug-in object exists. The
    // arguments and the result pass through unchanged.
    return ZPluginRecentFile::acceptHostMessage(a, b, message, d, reply);
}
