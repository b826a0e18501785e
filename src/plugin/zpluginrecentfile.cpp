#include "zpluginrecentfile.h"

#include <QCoreApplication>
#include <atomic>

#include "zcallscope.h"
#include "zcloudhosttypes.h"
#include "zhostcall.h"
#include "zmutexlocker.h"
#include "zpluginrecentfile_p.h"
#include "zrecentfileclientdatahandler.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfileservicedatahandler.h"
#include "zrecentfilethreadtaskposter.h"
#include "zrecordlistreload.h"
#include "zrecordstorereactions.h"
#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

namespace {

// Host capability under which the module leaves the cloud alone.
constexpr quint64 kCapabilityNoCloud = 0x40000;

// Read by the exports on any thread.
std::atomic<ZPluginRecentFile *> g_hostInstance{nullptr};
ZPluginRecentFile *g_serviceInstance = nullptr;

// The service's initial loads are asked once per process.
std::atomic<bool> g_recentLocalFilesAsked{false};
// These flags belong to the process, not to an object, so a plug-in object created later does not
// ask again. They record the request; whether records have arrived is a separate state, read
// through isRecordLoaded().
std::atomic<bool> g_recentFoldersAsked{false};
std::atomic<bool> g_localFavoritesAsked{false};

// The handler of the work mode.
ZRecentFileDataHandler *modeDataHandler(ZPluginRecentFile *owner, WorkMode mode)
{
    if (mode == ClientMode)
        return new ZRecentFileClientDataHandler(owner, owner);
    if (mode == ServiceMode)
        return new ZRecentFileServiceDataHandler(owner, owner);
    // Any other mode gets no handler, and init() then stops before it connects anything.
    return nullptr;
}

ZPluginRecentFile::DataHandlerFactory &defaultFactory()
{
    // Built on first use and empty until a default is set. The reference lets the setter below
    // assign to the same object that createInstance() reads.
    static ZPluginRecentFile::DataHandlerFactory factory;
    return factory;
}

} // namespace

ZPluginRecentFilePrivate::ZPluginRecentFilePrivate(ZPluginRecentFile *q, WorkMode mode)
    : q(q)
    , workMode(mode)
    , ownerThread(QThread::currentThread())
{
}

void ZPluginRecentFilePrivate::toDataHandler(const std::function<void(ZRecentFileDataHandler *)> &call)
{
    if (onOwnerThread()) {
        if (dataHandler)
            call(dataHandler);
        return;
    }
    ZPluginRecentFile *plugin = q;
    QMetaObject::invokeMethod(
        plugin,
        [plugin, call] {
            const CallScope scope(plugin);
            if (ZRecentFileDataHandler *handler = plugin->d->dataHandler)
                call(handler);
        },
        Qt::QueuedConnection);
}

void ZPluginRecentFilePrivate::setDefaultDataHandlerFactory(const ZPluginRecentFile::DataHandlerFactory &factory)
{
    defaultFactory() = factory;
}

ZPluginRecentFile::DataHandlerFactory ZPluginRecentFilePrivate::defaultDataHandlerFactory()
{
    return defaultFactory();
}

void ZPluginRecentFile::createInstance(WorkMode mode, const DataHandlerFactory &dataHandlerFactory)
{
    // The caller's factory wins over the process default. Both may be empty, in which case init()
    // picks the handler of the work mode. If the instance already exists, the call changes nothing
    // and its factory is ignored.
    const DataHandlerFactory factory = dataHandlerFactory ? dataHandlerFactory : defaultFactory();
    if (mode == ClientMode) {
        if (!g_hostInstance)
            g_hostInstance = new ZPluginRecentFile(ClientMode, factory);
    } else if (mode == ServiceMode) {
        if (!g_serviceInstance)
            g_serviceInstance = new ZPluginRecentFile(ServiceMode, factory);
    }
}

ZPluginRecentFile *ZPluginRecentFile::hostInstance()
{
    return g_hostInstance;
}

ZPluginRecentFile *ZPluginRecentFile::serviceInstance()
{
    return g_serviceInstance;
}

void ZPluginRecentFile::destroyHostInstance()
{
    ZPluginRecentFile *instance = g_hostInstance.exchange(nullptr);
    if (!instance)
        return;
    // Called from a host slot of one of the object's signals, the module
    // code that emitted is still on this thread's stack: the object goes
    // when the outermost of it returns. Exports running on other threads
    // finish with the object first.
    zrecentfile::ZCallScope::whenIdle([instance] {
        ZHostCall::waitUntilReleased();
        delete instance;
    });
}

ZPluginRecentFile::ZPluginRecentFile(WorkMode mode, const DataHandlerFactory &dataHandlerFactory)
    : QObject(nullptr)
    , d(new ZPluginRecentFilePrivate(this, mode))
{
    // Comes before any connect: Qt can carry an argument through a queued connection only if its
    // type is registered.
    zrecentfile::registerMetaTypes();
    createCloudParts();
    if (!zvolite::isSupported(kCapabilityNoCloud))
        connectCloudService();
    init(mode, dataHandlerFactory);
    d->mainThreadId = QThread::currentThreadId();
}

WorkMode ZPluginRecentFile::workMode() const
{
    return d->workMode;
}

ZRecentFileDataHandler *ZPluginRecentFile::dataHandler() const
{
    return d->dataHandler;
}

void ZPluginRecentFile::connectCloudService()
{
    // Without our application object or its cloud proxy, the plug-in runs with no cloud
    // connections.
    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZCloudSvrProxy *cloud = app ? app->cloudSvrProxy() : nullptr;
    if (!cloud)
        return;
    // String-based connects are matched at run time by signature text. Renaming a slot or changing
    // its parameter types still compiles, but the connection fails with just a warning.
    connect(cloud, SIGNAL(loginStatusChanged()), this, SLOT(onLoginStatusChange()));
    connect(cloud, SIGNAL(userInfoChanged()), this, SLOT(onUserInfoChange()));
    if (QObject *events = cloud->tarnEventObject()) {
        connect(events, SIGNAL(signal_notifyRecentFileItemsChanged(const NotifyRecentFileChangeArg &)), this,
                SLOT(onNotifyRecentRoamingFilesChanged(const NotifyRecentFileChangeArg &)));
        connect(events, SIGNAL(signal_notifyRecentFileItemsFetched(const NotifyRecentFileFetchArg &)), this,
                SLOT(onNotifyRecentRoamingFilesFetched(const NotifyRecentFileFetchArg &)));
        connect(events, SIGNAL(signal_notifyFileStateChanged(const NotifyFileStateListArg &)), this,
                SLOT(onNotifyFileStateChanged(const NotifyFileStateListArg &)));
        connect(events, SIGNAL(signal_notifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &)), this,
                SLOT(onNotifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &)));
        connect(events, SIGNAL(signal_notifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem>&)), this,
                SLOT(onNotifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem>&)));
    }
    // A sign-in completed before the connects above sends this object no signal, so the current
    // user and cache path are read directly.
    if (cloud->isLoginStatusSynced()) {
        d->store.setUserId(cloud->value(QStringLiteral("userID")).toString());
        ZMutexLocker locker(&d->stateMutex);
        d->cachePath = cloud->value(QStringLiteral("cachePath")).toString();
    }
}

void ZPluginRecentFile::init(WorkMode mode, const DataHandlerFactory &dataHandlerFactory)
{
    d->dataHandler = dataHandlerFactory ? dataHandlerFactory(this, mode) : modeDataHandler(this, mode);
    if (!d->dataHandler)
        return;
    if (!d->dataHandler->parent())
        d->dataHandler->setParent(this);
    if (mode == ClientMode) {
        if (auto *client = qobject_cast<ZRecentFileClientDataHandler *>(d->dataHandler)) {
            connect(client, SIGNAL(activated()), this, SIGNAL(sigInitFinished()));
            connect(client, SIGNAL(sigLoadImmediateFinish(RecordType)), this,
                    SIGNAL(sigLoadImmediateFinish(RecordType)));
        }
    }
    connectDataHandler();

    // Whatever the application object's class: the service-mode object is
    // never destroyed, so its exit save runs only from here.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, SIGNAL(aboutToQuit()), this, SLOT(onAppAboutToQuit()));
}

void ZPluginRecentFile::connectDataHandler()
{
    connect(d->dataHandler, SIGNAL(sigRecordsArrived(const QMap<QString, RecordInfo> &, RecordType)), this,
            SLOT(onSigRecordsArrived(const QMap<QString, RecordInfo> &, RecordType)));
    connect(d->dataHandler, SIGNAL(clearInvalidRecordsFinished(const QStringList &)), this,
            SLOT(onClearInvalidRecordsFinished(const QStringList &)));
    connect(d->dataHandler, SIGNAL(shellNotifyFileCreate(const QString &)), this,
            SLOT(onShellNotifyFileCreate(const QString &)));
    connect(d->dataHandler, SIGNAL(shellNotifyFileDelete(const QString &)), this,
            SLOT(onShellNotifyFileDelete(const QString &)));
    // Both rename slots take the new path first. The two arguments have the same type, so no
    // connect would notice a swapped order.
    connect(d->dataHandler, SIGNAL(shellNotifyFileRename(const QString &, const QString &)), this,
            SLOT(onShellNotifyFileRename(const QString &, const QString &)));
    connect(d->dataHandler, SIGNAL(shellNotifyDirDelete(const QString &)), this,
            SLOT(onShellNotifyDirDelete(const QString &)));
    connect(d->dataHandler, SIGNAL(shellNotifyDirRename(const QString &, const QString &)), this,
            SLOT(onShellNotifyDirRename(const QString &, const QString &)));
    connect(d->dataHandler, SIGNAL(recentLocalFileModifyRegistryFinished()), this,
            SLOT(onShellNotifyRecentLocalFileModifyRegistryFinished()));
}

ZPluginRecentFile::~ZPluginRecentFile()
{
    // The save goes through the handler, so it has to come before the deletion. The handler is
    // deleted here and not left to QObject's child clean-up, which runs only after d has been
    // destroyed.
    saveOnQuit();
    delete d->dataHandler;
    d->dataHandler = nullptr;
    // After destroyHostInstance() the pointer may already name a newer instance; the comparison
    // keeps that one in place.
    if (g_hostInstance == this)
        g_hostInstance = nullptr;
}

ZRecentFileThreadTaskPoster *ZPluginRecentFile::taskPoster()
{
    Q_ASSERT(d->onOwnerThread());
    // Returns null once shut-down has begun, so callers must check the result. Otherwise a late
    // request would create a worker after saveOnQuit() had removed it.
    if (!d->taskPoster && !d->quitting)
        d->taskPoster = new ZRecentFileThreadTaskPoster(this);
    return d->taskPoster;
}

void ZPluginRecentFile::loadRecentLocalFiles()
{
    // exchange() returns the previous value, so of several callers only the first gets past this
    // line.
    if (g_recentLocalFilesAsked.exchange(true))
        return;
    zrecentfile::logInfo(QStringLiteral("zrecentfile"),
                         QStringLiteral("%1").arg(QStringLiteral("ZPluginRecentFile::loadRecentLocalFiles")));
    if (d->dataHandler)
        d->dataHandler->loadRecentFiles();
}

bool ZPluginRecentFile::isRecordLoaded(RecordType type) const
{
    return d->store.isRecordLoaded(type);
}

void ZPluginRecentFile::setRecordLoaded(RecordType type, bool loaded)
{
    d->store.setRecordLoaded(type, loaded);
}

void ZPluginRecentFile::onInitService()
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    Q_ASSERT(d->onOwnerThread());
    if (!isRecordLoaded(RecentLocalFile))
        loadRecentLocalFiles();
    if (!isRecordLoaded(RecentFolder) && !g_recentFoldersAsked.exchange(true)) {
        if (d->dataHandler)
            d->dataHandler->loadRecentFolders();
    }
    if (isRecordLoaded(LocalFavoriteFile))
        return;
    if (!g_localFavoritesAsked.exchange(true)) {
        if (d->dataHandler)
            d->dataHandler->loadLocalFavoriteFiles();
    }
}

void ZPluginRecentFile::onAppAboutToQuit()
{
    saveOnQuit();
}

void ZPluginRecentFile::saveOnQuit()
{
    Q_ASSERT(d->onOwnerThread());
    if (d->quitting.exchange(true))
        return;
    // First the saves still under way: their encryption tasks finish at
    // once as the poster goes and write what they were given, so that the
    // exit saves below, which encrypt on this thread while quitting, write
    // the newest lists last.
    delete d->taskPoster;
    d->taskPoster = nullptr;
    if (d->dataHandler) {
        if (isRecordLoaded(RecentLocalFile))
            d->dataHandler->saveRecentFiles();
        if (isRecordLoaded(RecentFolder))
            d->dataHandler->saveRecentFolders();
        if (isRecordLoaded(RecordType(CloudFavoriteFolder | CloudFavoriteFile)))
            d->dataHandler->saveFavoriteItems(d->cloudFolderCacheFilePath, false);
    }
}

// Bodies that come with the record reactions, the cloud and the shell
// watcher.
void ZPluginRecentFile::onSigRecordsArrived(const QMap<QString, RecordInfo> &records, RecordType type)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).recordsArrived(records, type);
}

void ZPluginRecentFile::reloadRecords(const QMap<QString, RecordInfo> &records, RecordType type)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordListReload(*this).apply(records, type);
}
void ZPluginRecentFile::onSigRecordsLoaded(bool loaded)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).recordsLoaded(loaded);
}
void ZPluginRecentFile::onSigCacheFiles(const QStringList &paths)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).cacheFilesFound(paths);
}
void ZPluginRecentFile::onSigExistChangedRecords(const RecordInfoList &records)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).existenceChanged(records);
}
void ZPluginRecentFile::onSigRoamingConflictRecords(const RecordInfoList &records)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).roamingConflictsFound(records);
}
void ZPluginRecentFile::onSigRoamingFixedFiles(const RecordInfoList &records, const RecentFixedFileMap &fixedFiles)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).roamingPinsFound(records, fixedFiles);
}
void ZPluginRecentFile::onClearInvalidRecordsFinished(const QStringList &paths)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).invalidRecordsCleared(paths);
}
void ZPluginRecentFile::onUserInfoChange()
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).userInfoChanged();
}
void ZPluginRecentFile::onCancelFavoriteItem(bool, const QString &, const CancelFavoriteItemResult &) {}
void ZPluginRecentFile::onGetCloudFileNotUploaded(bool, const QString &, const TarnIpcResult &) {}
void ZPluginRecentFile::onShellNotifyFileCreate(const QString &path)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).fileCreated(path);
}
void ZPluginRecentFile::onShellNotifyFileDelete(const QString &path)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).fileDeleted(path);
}
void ZPluginRecentFile::onShellNotifyFileRename(const QString &newPath, const QString &oldPath)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).fileRenamed(newPath, oldPath);
}
void ZPluginRecentFile::onShellNotifyDirDelete(const QString &path)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).dirDeleted(path);
}
void ZPluginRecentFile::onShellNotifyDirRename(const QString &newPath, const QString &oldPath)
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    ZRecordStoreReactions(*this).dirRenamed(newPath, oldPath);
}

bool ZPluginRecentFile::hasRecentFileUnder(const QString &folder) const
{
    // A static query on the const plug-in, so asking this needs no reactions object.
    return ZRecordStoreReactions::hasRecentFileUnder(*this, folder);
}

void ZPluginRecentFile::onShellNotifyRecentLocalFileModifyRegistryFinished()
{
    ZPluginRecentFilePrivate::CallScope scope(this);
    emit sigRecentLocalFileModifyRegistryFinished();
}

// The slots above take cloud types that the header only declares; their
// meta-object code is compiled here, beside the definitions.
#include "moc_zpluginrecentfile.cpp"
