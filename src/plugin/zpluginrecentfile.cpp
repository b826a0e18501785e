#include "zpluginrecentfile.h"

#include <QCoreApplication>
#include <atomic>

#include "zrecentfileclientdatahandler.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfileservicedatahandler.h"
#include "zrecentfilethreadtaskposter.h"
#include "zrecordstorereactions.h"
#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

namespace {

// Host capability under which the module leaves the cloud alone.
constexpr quint64 kCapabilityNoCloud = 0x40000;

ZPluginRecentFile *g_hostInstance = nullptr;
ZPluginRecentFile *g_serviceInstance = nullptr;

// The service's initial loads are asked once per process.
std::atomic<bool> g_recentLocalFilesAsked{false};
std::atomic<bool> g_recentFoldersAsked{false};
std::atomic<bool> g_localFavoritesAsked{false};

} // namespace

void ZPluginRecentFile::createInstance(WorkMode mode)
{
    if (mode == ClientMode) {
        if (!g_hostInstance)
            g_hostInstance = new ZPluginRecentFile(ClientMode);
    } else if (mode == ServiceMode) {
        if (!g_serviceInstance)
            g_serviceInstance = new ZPluginRecentFile(ServiceMode);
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
    ZPluginRecentFile *instance = g_hostInstance;
    if (!instance)
        return;
    delete instance;
    g_hostInstance = nullptr;
}

ZPluginRecentFile::ZPluginRecentFile(WorkMode mode)
    : QObject(nullptr)
    , m_workMode(mode)
{
    zrecentfile::registerMetaTypes();
    if (!zvolite::isSupported(kCapabilityNoCloud))
        connectCloudService();
    init(mode);
    m_mainThreadId = QThread::currentThreadId();
}

void ZPluginRecentFile::connectCloudService()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZCloudSvrProxy *cloud = app ? app->cloudSvrProxy() : nullptr;
    if (!cloud)
        return;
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
    if (cloud->isLoginStatusSynced()) {
        m_userId = cloud->value(QStringLiteral("userID")).toString();
        m_cachePath = cloud->value(QStringLiteral("cachePath")).toString();
    }
}

void ZPluginRecentFile::init(WorkMode mode)
{
    if (mode == ClientMode) {
        auto *handler = new ZRecentFileClientDataHandler(this, this);
        connect(handler, SIGNAL(activated()), this, SIGNAL(sigInitFinished()));
        connect(handler, SIGNAL(sigLoadImmediateFinish(RecordType)), this, SIGNAL(sigLoadImmediateFinish(RecordType)));
        m_dataHandler = handler;
    } else if (mode == ServiceMode) {
        m_dataHandler = new ZRecentFileServiceDataHandler(this, this);
    }
    if (!m_dataHandler)
        return;
    connectDataHandler();

    // Only a host application object of ours gets the shut-down hook; the
    // destructor saves in every other case.
    if (ZCoreApplication *app = ZCoreApplication::zInstance())
        connect(app, SIGNAL(aboutToQuit()), this, SLOT(onAppAboutToQuit()));
}

void ZPluginRecentFile::connectDataHandler()
{
    connect(m_dataHandler, SIGNAL(sigRecordsArrived(const QMap<QString, RecordInfo> &, RecordType)), this,
            SLOT(onSigRecordsArrived(const QMap<QString, RecordInfo> &, RecordType)));
    connect(m_dataHandler, SIGNAL(clearInvalidRecordsFinished(const QStringList &)), this,
            SLOT(onClearInvalidRecordsFinished(const QStringList &)));
    connect(m_dataHandler, SIGNAL(shellNotifyFileCreate(const QString &)), this,
            SLOT(onShellNotifyFileCreate(const QString &)));
    connect(m_dataHandler, SIGNAL(shellNotifyFileDelete(const QString &)), this,
            SLOT(onShellNotifyFileDelete(const QString &)));
    connect(m_dataHandler, SIGNAL(shellNotifyFileRename(const QString &, const QString &)), this,
            SLOT(onShellNotifyFileRename(const QString &, const QString &)));
    connect(m_dataHandler, SIGNAL(shellNotifyDirDelete(const QString &)), this,
            SLOT(onShellNotifyDirDelete(const QString &)));
    connect(m_dataHandler, SIGNAL(shellNotifyDirRename(const QString &, const QString &)), this,
            SLOT(onShellNotifyDirRename(const QString &, const QString &)));
    connect(m_dataHandler, SIGNAL(recentLocalFileModifyRegistryFinished()), this,
            SLOT(onShellNotifyRecentLocalFileModifyRegistryFinished()));
}

ZRecentFileDataHandler *ZPluginRecentFile::replaceDataHandler(ZRecentFileDataHandler *handler)
{
    ZRecentFileDataHandler *previous = m_dataHandler;
    if (previous) {
        disconnect(previous, nullptr, this, nullptr);
        previous->setParent(nullptr);
    }
    m_dataHandler = handler;
    if (m_dataHandler) {
        m_dataHandler->setParent(this);
        connectDataHandler();
    }
    return previous;
}

ZPluginRecentFile::~ZPluginRecentFile()
{
    saveOnQuit();
    delete m_dataHandler;
    m_dataHandler = nullptr;
    if (g_hostInstance == this)
        g_hostInstance = nullptr;
}

ZRecentFileThreadTaskPoster *ZPluginRecentFile::taskPoster()
{
    if (!m_taskPoster && !m_quitting)
        m_taskPoster = new ZRecentFileThreadTaskPoster(this);
    return m_taskPoster;
}

void ZPluginRecentFile::loadRecentLocalFiles()
{
    if (g_recentLocalFilesAsked.exchange(true))
        return;
    zrecentfile::logInfo(QStringLiteral("zrecentfile"),
                         QStringLiteral("%1").arg(QStringLiteral("ZPluginRecentFile::loadRecentLocalFiles")));
    if (m_dataHandler)
        m_dataHandler->loadRecentFiles();
}

bool ZPluginRecentFile::isRecordLoaded(RecordType type) const
{
    return m_loadedFlags.value(type, false);
}

void ZPluginRecentFile::setRecordLoaded(RecordType type, bool loaded)
{
    m_loadedFlags[type] = loaded;
}

void ZPluginRecentFile::onInitService()
{
    if (!isRecordLoaded(RecentLocalFile))
        loadRecentLocalFiles();
    if (!isRecordLoaded(RecentFolder) && !g_recentFoldersAsked.exchange(true)) {
        if (m_dataHandler)
            m_dataHandler->loadRecentFolders();
    }
    if (isRecordLoaded(LocalFavoriteFile))
        return;
    if (!g_localFavoritesAsked.exchange(true)) {
        if (m_dataHandler)
            m_dataHandler->loadLocalFavoriteFiles();
    }
}

void ZPluginRecentFile::onAppAboutToQuit()
{
    saveOnQuit();
}

void ZPluginRecentFile::saveOnQuit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    if (m_dataHandler) {
        if (isRecordLoaded(RecentLocalFile))
            m_dataHandler->saveRecentFiles();
        if (isRecordLoaded(RecentFolder))
            m_dataHandler->saveRecentFolders();
        if (isRecordLoaded(RecordType(CloudFavoriteFolder | CloudFavoriteFile)))
            m_dataHandler->saveFavoriteItems(m_cloudFolderCacheFilePath, false);
    }
    // Cancels the encryption tasks still waiting.
    delete m_taskPoster;
    m_taskPoster = nullptr;
}

// Bodies that come with the record reactions, the cloud and the shell
// watcher.
void ZPluginRecentFile::onSigRecordsArrived(const QMap<QString, RecordInfo> &records, RecordType type)
{
    ZRecordStoreReactions(*this).recordsArrived(records, type);
}
void ZPluginRecentFile::onSigRecordsLoaded(bool loaded)
{
    ZRecordStoreReactions(*this).recordsLoaded(loaded);
}
void ZPluginRecentFile::onSigCacheFiles(const QStringList &paths)
{
    ZRecordStoreReactions(*this).cacheFilesFound(paths);
}
void ZPluginRecentFile::onSigExistChangedRecords(const RecordInfoList &records)
{
    ZRecordStoreReactions(*this).existenceChanged(records);
}
void ZPluginRecentFile::onSigRoamingConflictRecords(const RecordInfoList &records)
{
    ZRecordStoreReactions(*this).roamingConflictsFound(records);
}
void ZPluginRecentFile::onSigRoamingFixedFiles(const RecordInfoList &records, const RecentFixedFileMap &fixedFiles)
{
    ZRecordStoreReactions(*this).roamingPinsFound(records, fixedFiles);
}
void ZPluginRecentFile::onSigRoamingFilesCheckFinished(const std::vector<RecentFileItem> &items,
                                                       const QString &source, bool fetchMore, bool endOfList)
{
    onRoamingFilesChecked(items, source, fetchMore, endOfList);
}
void ZPluginRecentFile::onClearInvalidRecordsFinished(const QStringList &paths)
{
    ZRecordStoreReactions(*this).invalidRecordsCleared(paths);
}
void ZPluginRecentFile::onInformFetchEndForRoamingFiles(const QString &) {}
void ZPluginRecentFile::onLoginStatusChange() {}
void ZPluginRecentFile::onUserInfoChange()
{
    ZRecordStoreReactions(*this).userInfoChanged();
}
void ZPluginRecentFile::onNotifyRecentRoamingFilesChanged(const NotifyRecentFileChangeArg &) {}
void ZPluginRecentFile::onNotifyRecentRoamingFilesFetched(const NotifyRecentFileFetchArg &) {}
void ZPluginRecentFile::onNotifyFileStateChanged(const NotifyFileStateListArg &) {}
void ZPluginRecentFile::onNotifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &) {}
void ZPluginRecentFile::onGetRoamingFileListFinished(bool, const QString &, const GetRecentFilesResult &) {}
void ZPluginRecentFile::onFetchMoreRoamingFileListFinished(bool, const QString &, const GetRecentFilesResult &) {}
void ZPluginRecentFile::onGetFavoriteList(bool, const QString &, const GetFavoriteListResult &) {}
void ZPluginRecentFile::onCancelFavoriteItem(bool, const QString &, const CancelFavoriteItemResult &) {}
void ZPluginRecentFile::onDragDropFavoriteItem(bool, const QString &, const DragDropFavoriteItemResult &) {}
void ZPluginRecentFile::onSetFavoriteItem(bool, const QString &, const SetFavoriteItemResult &) {}
void ZPluginRecentFile::onGetCloudFileNotUploaded(bool, const QString &, const TarnIpcResult &) {}
void ZPluginRecentFile::onNotifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem> &) {}
void ZPluginRecentFile::onInitCloudFileNotUploaded(const QVector<mira::tarn::CloudItem> &) {}
void ZPluginRecentFile::onShellNotifyFileCreate(const QString &path)
{
    ZRecordStoreReactions(*this).fileCreated(path);
}
void ZPluginRecentFile::onShellNotifyFileDelete(const QString &path)
{
    ZRecordStoreReactions(*this).fileDeleted(path);
}
void ZPluginRecentFile::onShellNotifyFileRename(const QString &newPath, const QString &oldPath)
{
    ZRecordStoreReactions(*this).fileRenamed(newPath, oldPath);
}
void ZPluginRecentFile::onShellNotifyDirDelete(const QString &path)
{
    ZRecordStoreReactions(*this).dirDeleted(path);
}
void ZPluginRecentFile::onShellNotifyDirRename(const QString &newPath, const QString &oldPath)
{
    ZRecordStoreReactions(*this).dirRenamed(newPath, oldPath);
}

bool ZPluginRecentFile::hasRecentFileUnder(const QString &folder) const
{
    return ZRecordStoreReactions::hasRecentFileUnder(*this, folder);
}

void ZPluginRecentFile::onShellNotifyRecentLocalFileModifyRegistryFinished()
{
    emit sigRecentLocalFileModifyRegistryFinished();
}
