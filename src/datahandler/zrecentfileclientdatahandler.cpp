// The host-side data handler: construction, the requests to the service
// and local mode.

#include "zrecentfileclientdatahandler.h"

#include <exception>

#include "registry/zregistrystore.h"
#include "zcallscope.h"
#include "zpluginrecentfile.h"
#include "zrecentfileclientprocessproxy.h"
#include "zrecentfilecommon.h"
#include "zrecentfilepersistenthandler.h"
#include "zrt/zrtswitches.h"

using zrecentfile::qStringToUtf8;

namespace {

// Milliseconds between two looks at the registry store in local mode, so a change written by
// another process is picked up about two seconds later at worst while the event loop is free.
constexpr int kPollIntervalMs = 2000;

// Takes a plain Latin-1 literal. The switch is looked up at each call and nothing is cached here,
// so two calls can differ if the switch changes in between.
bool supports(const char *key)
{
    return zrt::zcmc::support(QLatin1String(key));
}

// Asks enable(), not support(): this is a different query from the one behind supports(), and the
// two are not interchangeable.
bool cloudDocsEnabled()
{
    return zrt::zcmc::enable(QStringLiteral("CloudDocs"));
}

// Local mode of adds and updates, and the poll that goes with it.
bool localStoreSwitch()
{
    // Given a proxy, this is the exact opposite of sendsAddsAndUpdates(): a host that does not
    // send its changes polls for those of others. The key text has to match the one used in the
    // sends...() methods letter for letter, because switches are found by string.
    return supports("PdfRecentFileClientDataHanlder") || !cloudDocsEnabled();
}

const QString kLogCategory = QStringLiteral("ZRecentFileClientDataHandler");

} // namespace

ZRecentFileClientDataHandler::ZRecentFileClientDataHandler(QObject *parent, ZPluginRecentFile *owner)
    : ZRecentFileDataHandler(parent, owner)
{
    // Creating the proxy makes the first connection attempt.
    m_proxy = new ZRecentFileClientProcessProxy(this);
    connect(m_proxy, SIGNAL(connected()), this, SIGNAL(activated()));
    connect(m_proxy, SIGNAL(connected()), this, SLOT(onProxyConnected()));
    connectProxy();

    m_persistence = new ZRecentFilePersistentHandler(this, owner);
    // A host's store holds only what it was sent: writing it back after a
    // load would replace the lists the service keeps.
    m_persistence->setRewriteAfterLoad(false);

    if (!localStoreSwitch())
        return;
    m_pollTimer = new QTimer(this);
    connect(m_pollTimer, &QTimer::timeout, this, [this] { onTimeoutLoadSettings(); });
    m_pollTimer->start(kPollIntervalMs);
    connect(m_persistence, SIGNAL(sigRecordsArrived(QMap<QString, RecordInfo>, RecordType)), this,
            SLOT(onSigRecordsArrived(QMap<QString, RecordInfo>, RecordType)), Qt::UniqueConnection);
}

// Nothing is deleted by hand: the proxy and the timer are QObject children of this handler and go
// with its base class.
ZRecentFileClientDataHandler::~ZRecentFileClientDataHandler() = default;

// Called once, from the constructor. These connections are not unique, so a second call would run
// every slot twice per notification. The signatures are strings matched at run time: after
// renaming a signal, slot or argument type on one side only, the code still compiles but the
// connection fails with a warning.
void ZRecentFileClientDataHandler::connectProxy()
{
    // This notification says only that a list is ready; its slot then asks for the records, and
    // they come back through the getRecentRecords signal connected below.
    connect(m_proxy, SIGNAL(notifyRecentRecordsLoaded(NotifyRecentRecordsLoadedArg)), this,
            SLOT(onNotifyRecentRecordsLoaded(NotifyRecentRecordsLoadedArg)));
    connect(m_proxy, SIGNAL(notifyAddRecentRecord(NotifyAddRecentRecordArg)), this,
            SLOT(onNotifyAddRecentRecord(NotifyAddRecentRecordArg)));
    connect(m_proxy, SIGNAL(notifyUpdateRecentRecord(NotifyUpdateRecentRecordArg)), this,
            SLOT(onNotifyUpdateRecentRecord(NotifyUpdateRecentRecordArg)));
    connect(m_proxy, SIGNAL(notifyRemoveRecentRecord(NotifyRemoveRecentRecordArg)), this,
            SLOT(onNotifyRemoveRecentRecord(NotifyRemoveRecentRecordArg)));
    connect(m_proxy, SIGNAL(notifySetFavoriteFinished(NotifySetFavoriteArg)), this,
            SLOT(onNotifySetFavoriteFinished(NotifySetFavoriteArg)));
    connect(m_proxy, SIGNAL(notifyFixedRecentRecord(NotifyFixedRecentRecordArg)), this,
            SLOT(onNotifyFixedRecentRecord(NotifyFixedRecentRecordArg)));
    connect(m_proxy, SIGNAL(notifyClearInvalidRecords(NotifyClearInvalidRecordsArg)), this,
            SLOT(onNotifyClearInvalidRecords(NotifyClearInvalidRecordsArg)));
    connect(m_proxy,
            SIGNAL(notifyRecentLocalFileModifyRegistryFinished(NotifyRecentLocalFileModifyRegistryFinishedArg)), this,
            SLOT(onNotifyRecentLocalFileModifyRegistryFinished(NotifyRecentLocalFileModifyRegistryFinishedArg)));
    connect(m_proxy, SIGNAL(notifyFavoriteRecentRecord(NotifyFavoriteRecentRecordArg)), this,
            SLOT(onNotifyFavoriteRecentRecord(NotifyFavoriteRecentRecordArg)));
    connect(m_proxy, SIGNAL(notifyFileCreate(NotifyFileCreateArg)), this,
            SLOT(onNotifyFileCreate(NotifyFileCreateArg)));
    connect(m_proxy, SIGNAL(notifyFileDelete(NotifyFileDeleteArg)), this,
            SLOT(onNotifyFileDelete(NotifyFileDeleteArg)));
    connect(m_proxy, SIGNAL(notifyFileRename(NotifyFileRenameArg)), this,
            SLOT(onNotifyFileRename(NotifyFileRenameArg)));
    connect(m_proxy, SIGNAL(notifyDirDelete(NotifyDirDeleteArg)), this, SLOT(onNotifyDirDelete(NotifyDirDeleteArg)));
    connect(m_proxy, SIGNAL(notifyDirRename(NotifyDirRenameArg)), this, SLOT(onNotifyDirRename(NotifyDirRenameArg)));
    // The proxy has a request and a signal of this name, told apart by the argument type:
    // GetRecentRecordsArg goes out, GetRecentRecordsResult comes back.
    connect(m_proxy, SIGNAL(getRecentRecords(GetRecentRecordsResult)), this,
            SLOT(onGetRecentRecord(GetRecentRecordsResult)));
    connect(m_proxy, SIGNAL(notifyRecentForceSyncFinished(NotifyRecentForceSyncFinishedArg)), this,
            SLOT(onNotifyRecentForceSyncFinished(NotifyRecentForceSyncFinishedArg)));
}

// When this is false, changedPathToSend() saves the record type locally instead of giving a path
// to send.
bool ZRecentFileClientDataHandler::sendsAddsAndUpdates() const
{
    return !supports("PdfRecentFileClientDataHanlder") && m_proxy && cloudDocsEnabled();
}

// Looser than sendsAddsAndUpdates(): local loading takes both switches. With
// "PdfRecentFileClientDataHanlder" on and "RecentFileSplitSysUser" off, adds are saved locally
// while loads, those started by the poll included, still go to the service.
bool ZRecentFileClientDataHandler::sendsLoads() const
{
    return (!supports("PdfRecentFileClientDataHanlder") || !supports("RecentFileSplitSysUser")) && m_proxy
           && cloudDocsEnabled();
}

// Follows a switch of its own, so it can disagree with the two checks above: a host may send its
// adds and yet handle removals and positions locally.
bool ZRecentFileClientDataHandler::sendsRemovalsAndPositions() const
{
    return supports("PDFCloudDocsRecentFile") && m_proxy && cloudDocsEnabled();
}

// The template is defined in this source file, so it can only be used here; a call from another
// source file would not link. It returns nothing, so callers cannot tell a sent request from one
// dropped for want of a proxy or because of an exception.
template <class Send>
void ZRecentFileClientDataHandler::send(const char *request, Send &&sendRequest)
{
    if (!m_proxy)
        return;
    try {
        // Runs before send() returns. The callers rely on this: their lambdas capture a local
        // argument struct by reference, which would dangle if the call were queued.
        sendRequest(m_proxy);
    } catch (const std::exception &e) {
        // The two-argument form of arg() fills both places in one pass, so a "%1" inside the
        // exception text is left as it is.
        zrecentfile::logError(kLogCategory, QStringLiteral("%1: not sent: %2")
                                                .arg(QLatin1String(request), QString::fromUtf8(e.what())));
    } catch (...) {
        // Catches what is not derived from std::exception. Several requests start in slots, and Qt
        // does not support exceptions that leave a slot.
        zrecentfile::logError(kLogCategory, QStringLiteral("%1: not sent").arg(QLatin1String(request)));
    }
}

bool ZRecentFileClientDataHandler::isConnected()
{
    return m_proxy && m_proxy->isConnected();
}

// The outcome is not returned: success shows through activated() and isConnected(), and an
// exception is only logged.
void ZRecentFileClientDataHandler::connectToServer()
{
    send("connectToServer", [](ZRecentFileClientProcessProxy *p) { p->connectToServer(); });
}

// Sent in every mode, without asking sendsLoads(); there is no local counterpart.
void ZRecentFileClientDataHandler::loadFavoriteRecords()
{
    LoadRecentRecordsArg arg;
    arg.type = 0;
    send("loadFavoriteRecords", [&](ZRecentFileClientProcessProxy *p) { p->loadFavoriteRecords(arg); });
}

// Identifies the favourite by its three ids alone. The argument struct is shared with
// setFavoriteRecord() and favoriteRecentRecord(), which each fill a different part of it; the key
// and the neighbour ids keep their defaults here.
void ZRecentFileClientDataHandler::cancelFavoriteRecord(const QString &favoriteId, const QString &favoriteFileId,
                                                        const QString &favoriteGroupId)
{
    FavoriteRecentRecordArg arg;
    arg.favoriteId = qStringToUtf8(favoriteId);
    arg.favoriteFileId = qStringToUtf8(favoriteFileId);
    arg.favoriteGroupId = qStringToUtf8(favoriteGroupId);
    arg.favoriteFolder = false;
    send("cancelFavoriteRecord", [&](ZRecentFileClientProcessProxy *p) { p->cancelFavoriteRecord(arg); });
}

// The low id becomes the previous neighbour and the high id the next one. All three are plain
// strings, so swapping two of them would compile and send a different position.
void ZRecentFileClientDataHandler::dragDropFavoriteRecord(const QString &dragFavId, const QString &dstLowId,
                                                          const QString &dstHighId)
{
    DragDropFavoriteRecordArg arg;
    arg.dragFavId = qStringToUtf8(dragFavId);
    arg.dropPrevFavId = qStringToUtf8(dstLowId);
    arg.dropNextFavId = qStringToUtf8(dstHighId);
    send("dragDropFavoriteRecord", [&](ZRecentFileClientProcessProxy *p) { p->dragDropFavoriteRecord(arg); });
}

// The third parameter is ignored and favoriteId keeps its default in the request; the neighbour
// ids give the place in the list.
void ZRecentFileClientDataHandler::setFavoriteRecord(const QString &favoriteFileId, const QString &favoriteGroupId,
                                                     const QString &, const QString &dstLowId,
                                                     const QString &dstHighId)
{
    FavoriteRecentRecordArg arg;
    arg.favoriteFileId = qStringToUtf8(favoriteFileId);
    arg.favoriteGroupId = qStringToUtf8(favoriteGroupId);
    arg.favoriteFolder = false;
    arg.dstLowId = qStringToUtf8(dstLowId);
    arg.dstHighId = qStringToUtf8(dstHighId);
    send("setFavoriteRecord", [&](ZRecentFileClientProcessProxy *p) { p->setFavoriteRecord(arg); });
}

// Returns before any records are there. Through the service, the answer takes the path
// onNotifyRecentRecordsLoaded(), getRecentRecords, onGetRecentRecord() and ends in
// sigRecordsArrived. A local load ends in the coordinator's own signal of that name, handled by
// onSigRecordsArrived().
void ZRecentFileClientDataHandler::loadRecentRecords(RecordType type)
{
    if (sendsLoads()) {
        LoadRecentRecordsArg arg;
        arg.type = type;
        send("loadRecentRecords", [&](ZRecentFileClientProcessProxy *p) { p->loadRecentRecords(arg); });
        return;
    }
    loadLocally(type);
}

void ZRecentFileClientDataHandler::loadLocally(RecordType type)
{
    if (m_persistence)
        runLocalOperation(type, false);
}

// Uses m_persistence unchecked: both callers, loadLocally() and saveRecords(), test it first.
void ZRecentFileClientDataHandler::runLocalOperation(RecordType type, bool save)
{
    using Operation = void (ZRecentFilePersistentHandler::*)();
    struct Kind
    {
        RecordType type;
        Operation load;
        Operation save;
    };
    // Each row ties a record type to its load and its save. isLocalKind() in the notification
    // source lists the same three types; a new row needs its counterpart there, or the records
    // delivered for it are ignored.
    static const Kind kinds[] = {
        {RecentFolder, &ZRecentFilePersistentHandler::loadRecentLocalFolders,
         &ZRecentFilePersistentHandler::saveRecentLocalFolders},
        {RecentLocalFile, &ZRecentFilePersistentHandler::loadRecentLocalFiles,
         &ZRecentFilePersistentHandler::saveRecentLocalFiles},
        {LocalFavoriteFile, &ZRecentFilePersistentHandler::loadRecentLocalFavoriteFiles,
         &ZRecentFilePersistentHandler::saveRecentLocalFavoriteFiles},
    };
    // Types are compared for equality, not as bits. A combined value such as 3 (1 and 2 together)
    // equals no row, so nothing is loaded or saved.
    for (const Kind &kind : kinds) {
        if (kind.type == type) {
            (m_persistence->*(save ? kind.save : kind.load))();
            return;
        }
    }
}

// A missing "immediateLocalFlag" reads as false and gives an ordinary load. With the flag set, the
// records are read locally even where sendsLoads() is true, merged into the plug-in's store, and
// sigLoadImmediateFinish is emitted.
void ZRecentFileClientDataHandler::loadRecentRecordsWithArgs(RecordType type, const QMap<QString, QVariant> &args)
{
    const QString where = QStringLiteral("ZRecentFileClientDataHandler::loadRecentRecordsWithArgs");
    const bool immediate = args.value(QStringLiteral("immediateLocalFlag")).toBool();
    if (!immediate) {
        zrecentfile::logInfo(QStringLiteral("zrecentfile"), QStringLiteral("%1, loadRecentRecords").arg(where));
        loadRecentRecords(type);
        return;
    }
    zrecentfile::logInfo(QStringLiteral("zrecentfile"), QStringLiteral("%1, loadRecordsFromLocal").arg(where));
    if (!m_persistence)
        return;
    // The slot is connected before the load starts, so a delivery made during the load call is not
    // missed. Each of these slots disconnects itself once its type has arrived.
    // Qt::UniqueConnection keeps two requests made before the delivery down to one connection, and
    // so to one merge.
    const char *signal = SIGNAL(sigRecordsArrived(QMap<QString, RecordInfo>, RecordType));
    switch (type) {
    case RecentLocalFile:
        connect(m_persistence, signal, this, SLOT(onImmediateLocalFileArrived(QMap<QString, RecordInfo>, RecordType)),
                Qt::UniqueConnection);
        break;
    case RecentFolder:
        connect(m_persistence, signal, this,
                SLOT(onImmediateLocalFolderArrived(QMap<QString, RecordInfo>, RecordType)), Qt::UniqueConnection);
        break;
    case LocalFavoriteFile:
        connect(m_persistence, signal, this,
                SLOT(onImmediateLocalFavoriteFileArrived(QMap<QString, RecordInfo>, RecordType)),
                Qt::UniqueConnection);
        break;
    // Other types have no local load: nothing is started and no sigLoadImmediateFinish follows.
    default:
        return;
    }
    // Calls loadLocally() directly, because loadRecentRecords() might choose the service.
    loadLocally(type);
}

void ZRecentFileClientDataHandler::saveRecords(RecordType type)
{
    if (!m_persistence)
        return;
    runLocalOperation(type, true);
}

// More than a lookup: for a host that keeps its own records this call does the saving, so call it
// once per change. The empty map is turned away first and causes no save. A map without
// "recordType" reads as type 0, which matches no local operation.
QString ZRecentFileClientDataHandler::changedPathToSend(const QMap<QString, QVariant> &map)
{
    if (map.isEmpty())
        return QString();
    if (!sendsAddsAndUpdates()) {
        saveRecords(RecordType(map.value(QStringLiteral("recordType")).toInt()));
        return QString();
    }
    return map.value(QStringLiteral("filePath")).toString();
}

// Only "filePath" is required. Any other missing property is sent as its empty value, so the
// service cannot tell a missing "favoritePos" from a real 0, or a missing "fixedStatus" from
// false.
void ZRecentFileClientDataHandler::addRecentRecord(const QMap<QString, QVariant> &map)
{
    const QString path = changedPathToSend(map);
    if (path.isEmpty())
        return;
    AddRecentRecordArg arg;
    arg.type = map.value(QStringLiteral("recordType")).toInt();
    arg.path = qStringToUtf8(path);
    arg.appName = qStringToUtf8(map.value(QStringLiteral("appName")).toString());
    arg.id = qStringToUtf8(map.value(QStringLiteral("recordId")).toString());
    arg.fixedStatus = map.value(QStringLiteral("fixedStatus")).toBool();
    arg.favoriteId = qStringToUtf8(map.value(QStringLiteral("favoriteId")).toString());
    arg.favoriteGroupId = qStringToUtf8(map.value(QStringLiteral("favoriteGroupId")).toString());
    arg.favoriteFileId = qStringToUtf8(map.value(QStringLiteral("favoriteFileId")).toString());
    // A count of milliseconds travels as its decimal text.
    arg.fixedCTime = qStringToUtf8(map.value(QStringLiteral("fixedTime")).toString());
    arg.originFileType = qStringToUtf8(map.value(QStringLiteral("originFileType")).toString());
    arg.favoritePos = map.value(QStringLiteral("favoritePos")).toInt();
    send("addRecentRecord", [&](ZRecentFileClientProcessProxy *p) { p->addRecentRecord(arg); });
}

// Sends only type, path and application name; other properties in the map are dropped. A pin or a
// favourite change has its own request, fixedRecentRecord() or favoriteRecentRecord().
void ZRecentFileClientDataHandler::updateRecentRecord(const QMap<QString, QVariant> &map)
{
    const QString path = changedPathToSend(map);
    if (path.isEmpty())
        return;
    UpdateRecentRecordArg arg;
    arg.type = map.value(QStringLiteral("recordType")).toInt();
    arg.path = qStringToUtf8(path);
    arg.appName = qStringToUtf8(map.value(QStringLiteral("appName")).toString());
    send("updateRecentRecord", [&](ZRecentFileClientProcessProxy *p) { p->updateRecentRecord(arg); });
}

void ZRecentFileClientDataHandler::removeRecentRecord(const QString &key, RecordType type)
{
    if (key.isEmpty())
        return;
    // The store is not touched on this path; a removal reported by the service is applied in
    // onNotifyRemoveRecentRecord().
    if (sendsRemovalsAndPositions()) {
        RemoveRecentRecentArg arg;
        arg.key = qStringToUtf8(key);
        arg.type = type;
        send("removeRecentRecord", [&](ZRecentFileClientProcessProxy *p) { p->removeRecentRecord(arg); });
        return;
    }
    saveRecords(type);
    // Removes with the hand-on flags false, so the plug-in does not pass the removal back to this
    // handler.
    removeLocally(key, type);
}

// The type matters only for the local save; the request itself carries just the key and the
// position.
void ZRecentFileClientDataHandler::setRecentRecordPos(const QString &key, int pos, RecordType type)
{
    if (key.isEmpty())
        return;
    if (!sendsRemovalsAndPositions()) {
        saveRecords(type);
        return;
    }
    SetRecentRecordPosArg arg;
    arg.key = qStringToUtf8(key);
    arg.pos = pos;
    send("setRecentRecordPos", [&](ZRecentFileClientProcessProxy *p) { p->setRecentRecordPos(arg); });
}

// Two independent steps, and both may run. A roaming record with a path but no key sends nothing
// and is still pinned locally; a record of another type with a key is only sent.
void ZRecentFileClientDataHandler::fixedRecentRecord(const QString &key, const QString &path, RecordType type,
                                                     const QString &appName, bool fixed)
{
    if (!key.isEmpty()) {
        FixedRecentRecordArg arg;
        arg.key = qStringToUtf8(key);
        arg.fixedStatus = fixed;
        arg.type = type;
        send("fixedRecentRecord", [&](ZRecentFileClientProcessProxy *p) { p->fixedRecentRecord(arg); });
    }
    // Roaming records are pinned in this host's own pinned-file list.
    if (type == RoamingFile && !path.isEmpty() && m_persistence)
        m_persistence->updateFixedStatus(path, appName, fixed);
}

// Sent in every mode. The keys come back in a notification, which onNotifyClearInvalidRecords()
// turns into clearInvalidRecordsFinished.
void ZRecentFileClientDataHandler::clearInvalidRecords(RecordType type)
{
    ClearInvalidRecordsArg arg;
    arg.type = type;
    send("clearInvalidRecords", [&](ZRecentFileClientProcessProxy *p) { p->clearInvalidRecords(arg); });
}

// Works on an existing record, so unlike setFavoriteRecord() it needs a key; the neighbour ids are
// left at their defaults.
void ZRecentFileClientDataHandler::favoriteRecentRecord(const QString &key, const QString &favoriteId,
                                                        const QString &favoriteFileId,
                                                        const QString &favoriteGroupId, bool favoriteFolder)
{
    if (key.isEmpty())
        return;
    FavoriteRecentRecordArg arg;
    arg.key = qStringToUtf8(key);
    arg.favoriteId = qStringToUtf8(favoriteId);
    arg.favoriteFileId = qStringToUtf8(favoriteFileId);
    arg.favoriteGroupId = qStringToUtf8(favoriteGroupId);
    arg.favoriteFolder = favoriteFolder;
    send("favoriteRecentRecord", [&](ZRecentFileClientProcessProxy *p) { p->favoriteRecentRecord(arg); });
}

// The new path comes first and the old one second, as in the rename signals. Both must be given,
// and the request goes out in every mode.
void ZRecentFileClientDataHandler::renameRecentRecord(const QString &newPath, const QString &oldPath)
{
    if (newPath.isEmpty() || oldPath.isEmpty())
        return;
    RenameRecentRecordArg arg;
    arg.newPath = qStringToUtf8(newPath);
    arg.oldPath = qStringToUtf8(oldPath);
    send("renameRecentRecord", [&](ZRecentFileClientProcessProxy *p) { p->renameRecentRecord(arg); });
}

void ZRecentFileClientDataHandler::onTimeoutLoadSettings()
{
    const zrecentfile::ZCallScope scope;
    // The registry store's change stamp tells who wrote last: a change of
    // this process (its own local saves) never makes it reload.
    static qint64 lastSeenSerial = -1;
    const zreg::ZRegistryStore::ChangeStamp stamp = zreg::ZRegistryStore::instance().changeStamp();
    if (stamp.serial == lastSeenSerial)
        return;
    lastSeenSerial = stamp.serial;
    if (stamp.pid == zreg::ZRegistryStore::currentProcessId())
        return;
    loadRecentRecords(RecentFolder);
    loadRecentRecords(LocalFavoriteFile);
    loadRecentRecords(RecentLocalFile);
}

void ZRecentFileClientDataHandler::onServerConnected() {}

void ZRecentFileClientDataHandler::onProxyConnected()
{
    if (!m_connectedBefore) {
        m_connectedBefore = true;
        return;
    }
    // Back after a lost connection, the host may have missed changes: the
    // lists it loads again (the connection asks for the recent local files
    // itself, the application for what it shows) replace what it holds.
    // What was asked on the lost connection is not answered any more.
    m_reloadAsked.clear();
    ZPluginRecentFile *plugin = owner();
    if (!plugin)
        return;
    for (RecordType type : {RecentFolder, RecentLocalFile, LocalFavoriteFile}) {
        if (plugin->isRecordLoaded(type))
            m_reloading.insert(type);
    }
}

void ZRecentFileClientDataHandler::reloadFromService(RecordType type)
{
    // One list at a time: an answer on its way holds every change made
    // before it was asked for.
    if (!m_proxy || m_reloadAsked.contains(type))
        return;
    m_reloadAsked.insert(type);
    m_reloading.insert(type);
    GetRecentRecordsArg ask;
    ask.type = type;
    ask.count = kRecordListCount;
    send("getRecentRecords", [&](ZRecentFileClientProcessProxy *p) { p->getRecentRecords(ask); });
}

void ZRecentFileClientDataHandler::onNotifyRecentRecordsLoaded(const NotifyRecentRecordsLoadedArg &arg)
{
    const zrecentfile::ZCallScope scope;
    if (!m_proxy)
        return;
    zrecentfile::perfStubEnd(zrecentfile::markLoadRecentRecords(),
                             QStringLiteral("%1, type=%2")
                                 .arg(QStringLiteral("ZRecentFileClientDataHandler::onNotifyRecentRecordsLoaded"))
                                 .arg(arg.type));
    GetRecentRecordsArg ask;
    ask.type = arg.type;
    ask.count = kRecordListCount;
    send("getRecentRecords", [&](ZRecentFileClientProcessProxy *p) { p->getRecentRecords(ask); });
}
