#include "zrecentfileservicedatahandler.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include "winapi/zwinsync.h"
#include "zinvalidrecordscleaner.h"
#include "zlocalrecordsexistchecker.h"
#include "zpluginrecentfile.h"
#include "zpluginrecordsource.h"
#include "zrecentfilecommon.h"
#include "zrecentfilepersistenthandler.h"
#include "zrecentfilesavetimer.h"
#include "zrecentfileservicesprocess.h"
#include "zservicerequestcheck.h"
#include "zshellnotifyproxy.h"
#include "zvolite/zasynctask.h"
#include "zvolite/zcoreapplication.h"

// The record service structs under their plain names.
using namespace mira::recentfile;

using zrecentfile::qStringToUtf8;
using zrecentfile::utf8ToQString;

namespace {

const QString kCategory = QStringLiteral("zrecentfile");
constexpr int kFavoriteRetryMs = 500;
constexpr int kDelayedRenameMs = 300;

zvolite::ZAsyncScheduler *scheduler()
{
    return ZCoreApplication::taskScheduler();
}

// Whether the login-status mutex of the cloud account service exists.
bool loginStatusMutexExists()
{
    const QString name = QStringLiteral("__#_TARN LOGIN STATUS KEY_#__");
    zwin::HANDLE handle =
        zwin::OpenMutexW(zwin::SYNCHRONIZE, false, reinterpret_cast<const zwin::WCHAR *>(name.utf16()));
    if (!handle)
        return false;
    // An open handle keeps a mutex object alive in Windows. Without this close, the first
    // successful call would make every later one report the mutex as present, even after its owner
    // has gone.
    zwin::CloseHandle(handle);
    return true;
}

// A host's pin time: decimal milliseconds since the epoch; anything else
// (nothing, or text that is no number) is the time of the request.
qint64 pinTimeMs(const std::string &text, qint64 nowMs)
{
    if (text.empty())
        return nowMs;
    bool ok = false;
    const qint64 value = QString::fromStdString(text).trimmed().toLongLong(&ok);
    // "1700000000000" with blanks around it is taken as that number, and "0" is a valid time too
    // and stays 0; "abc" gives nowMs.
    return ok ? value : nowMs;
}

// Sends a notification that carries one path to every host.
template <typename Arg>
void broadcastPath(ZRecentFileServicesProcess *process, void (ZRecentFileServicesProcess::*send)(const Arg &),
                   const QString &path)
{
    if (!process)
        return;
    Arg arg;
    arg.path = qStringToUtf8(path);
    (process->*send)(arg);
}

// The same with the new and the old path of a rename.
template <typename Arg>
void broadcastRename(ZRecentFileServicesProcess *process, void (ZRecentFileServicesProcess::*send)(const Arg &),
                     const QString &newPath, const QString &oldPath)
{
    if (!process)
        return;
    Arg arg;
    arg.newPath = qStringToUtf8(newPath);
    arg.oldPath = qStringToUtf8(oldPath);
    (process->*send)(arg);
}

} // namespace

ZRecentFileServiceDataHandler::ZRecentFileServiceDataHandler(QObject *parent, ZPluginRecentFile *owner)
    : ZRecentFileDataHandler(parent, owner)
{
    m_saveTimer = new ZRecentFileSaveTimer(ZRecentFileSaveTimer::persistentInterval(), this,
                                           ZRecentFileSaveTimer::retrySchedule());
    connect(m_saveTimer, &ZRecentFileSaveTimer::saveAllDue, this, &ZRecentFileServiceDataHandler::saveAllRecords);
    connect(m_saveTimer, &ZRecentFileSaveTimer::saveChangedDue, this,
            &ZRecentFileServiceDataHandler::saveModifyRecords);

    m_recordSource.reset(new ZPluginRecordSource(owner));
    m_servicesProcess = new ZRecentFileServicesProcess(m_recordSource.get(), this);
    ZRecentFileServicesProcess *p = m_servicesProcess;
    connect(p, SIGNAL(loadRecentRecords(const LoadRecentRecordsArg &)), this,
            SLOT(onLoadRecentRecords(const LoadRecentRecordsArg &)));
    connect(p, SIGNAL(loadFavoriteRecords(const LoadRecentRecordsArg &)), this,
            SLOT(onLoadFavoriteRecords(const LoadRecentRecordsArg &)));
    connect(p, SIGNAL(cancelFavoriteRecord(const FavoriteRecentRecordArg &)), this,
            SLOT(onCancelFavoriteRecord(const FavoriteRecentRecordArg &)));
    connect(p, SIGNAL(dragDropFavoriteRecord(const DragDropFavoriteRecordArg &)), this,
            SLOT(onDragDropFavoriteRecord(const DragDropFavoriteRecordArg &)));
    connect(p, SIGNAL(setFavoriteRecord(const FavoriteRecentRecordArg &)), this,
            SLOT(onSetFavoriteRecord(const FavoriteRecentRecordArg &)));
    connect(p, SIGNAL(addRecentRecord(const AddRecentRecordArg &)), this,
            SLOT(onAddRecentRecord(const AddRecentRecordArg &)));
    connect(p, SIGNAL(updateRecentRecord(const UpdateRecentRecordArg &)), this,
            SLOT(onUpdateRecentRecord(const UpdateRecentRecordArg &)));
    connect(p, SIGNAL(removeRecentRecord(const RemoveRecentRecentArg &)), this,
            SLOT(onRemoveRecentRecord(const RemoveRecentRecentArg &)));
    connect(p, SIGNAL(setRecentRecordPos(const SetRecentRecordPosArg &)), this,
            SLOT(onSetRecentRecordPos(const SetRecentRecordPosArg &)));
    connect(p, SIGNAL(fixedRecentRecord(const FixedRecentRecordArg &)), this,
            SLOT(onFixedRecentRecord(const FixedRecentRecordArg &)));
    connect(p, SIGNAL(clearInvalidRecords(const ClearInvalidRecordsArg &)), this,
            SLOT(onClearInvalidRecords(const ClearInvalidRecordsArg &)));
    connect(p, SIGNAL(favoriteRecentRecord(const FavoriteRecentRecordArg &)), this,
            SLOT(onFavoriteRecentRecord(const FavoriteRecentRecordArg &)));
    connect(p, SIGNAL(renameRecentRecord(const RenameRecentRecordArg &)), this,
            SLOT(onRenameRecentRecord(const RenameRecentRecordArg &)));
    if (!m_servicesProcess->isListening())
        m_servicesProcess->listen(QStringLiteral("recentfile_server"));

    m_persistence = new ZRecentFilePersistentHandler(this, owner);
    connect(m_persistence, SIGNAL(sigRecordsArrived(const QMap<QString, RecordInfo> &, RecordType)), this,
            SLOT(onSigRecordsArrived(const QMap<QString, RecordInfo> &, RecordType)));
    connect(m_persistence, &ZRecentFilePersistentHandler::sigRecentLocalFilesWritten, this,
            &ZRecentFileServiceDataHandler::onRecentLocalFilesWritten);
    connect(m_persistence, &ZRecentFilePersistentHandler::sigSaveFailed, this,
            &ZRecentFileServiceDataHandler::onSaveFailed);
    connect(m_persistence, &ZRecentFilePersistentHandler::sigSaveStored, m_saveTimer,
            [this](RecordType type) { m_saveTimer->saveSucceeded(type); });

    if (!m_shellWatcher)
        m_shellWatcher = new ZShellNotifyProxy(this);
    m_shellWatcher->start();
    connect(m_shellWatcher, SIGNAL(fileCreate(const QString &)), this, SLOT(onShellNotifyFileCreate(const QString &)));
    connect(m_shellWatcher, SIGNAL(fileDelete(const QString &)), this, SLOT(onShellNotifyFileDelete(const QString &)));
    connect(m_shellWatcher, SIGNAL(fileRename(const QString &, const QString &)), this,
            SLOT(onShellNotifyFileRename(const QString &, const QString &)));
    connect(m_shellWatcher, SIGNAL(dirDelete(const QString &)), this, SLOT(onShellNotifyDirDelete(const QString &)));
    connect(m_shellWatcher, SIGNAL(dirRename(const QString &, const QString &)), this,
            SLOT(onShellNotifyDirRename(const QString &, const QString &)));
    connect(m_shellWatcher, &ZShellNotifyProxy::changesLost, this, &ZRecentFileServiceDataHandler::onShellChangesLost);

    startPersistentTimer();
}

// Saves nothing: the plug-in's exit save does.
ZRecentFileServiceDataHandler::~ZRecentFileServiceDataHandler() = default;

// ---- loads and saves ------------------------------------------------------

void ZRecentFileServiceDataHandler::loadRecentFiles()
{
    // Like the other load calls this only starts the work and returns no records; they come back
    // through onSigRecordsArrived(), which also tells the hosts.
    if (m_persistence)
        m_persistence->loadRecentLocalFiles();
}

void ZRecentFileServiceDataHandler::saveRecentFiles()
{
    trimRecentFiles();
    if (m_persistence)
        m_persistence->saveRecentLocalFiles();
}

void ZRecentFileServiceDataHandler::trimRecentFiles()
{
    // The store holds what the lists can keep: a file beyond its list's
    // maximum would be gone after a restart, so it goes now, with its pin
    // and its last-open time, and every host is told.
    ZPluginRecentFile *plugin = owner();
    if (!plugin || !plugin->isRecordLoaded(RecentLocalFile))
        return;
    ZCoreApplication *app = ZCoreApplication::zInstance();
    const RecordInfoList evicted = plugin->trimRecentLocalFiles(app ? app->getRecentFilesMaxCount() : 20);
    if (evicted.isEmpty())
        return;
    zrecentfile::logInfo(QStringLiteral("ZRecentFileServiceDataHandler::trimRecentFiles"),
                         QStringLiteral("%1 recent files beyond their list's maximum left the store")
                             .arg(evicted.size()));
    if (m_persistence)
        m_persistence->forgetRecentLocalFiles(evicted);
    for (const RecordInfo &record : evicted) {
        NotifyRemoveRecentRecordArg notify;
        notify.key = qStringToUtf8(record.filePath);
        notify.type = RecentLocalFile;
        notifyRemoveRecentRecord(notify);
    }
}

void ZRecentFileServiceDataHandler::loadRecentFolders()
{
    if (m_persistence)
        m_persistence->loadRecentLocalFolders();
}

void ZRecentFileServiceDataHandler::saveRecentFolders()
{
    if (m_persistence)
        m_persistence->saveRecentLocalFolders();
}

void ZRecentFileServiceDataHandler::loadLocalFavoriteFiles()
{
    if (m_persistence)
        m_persistence->loadRecentLocalFavoriteFiles();
}

void ZRecentFileServiceDataHandler::saveLocalFavoriteFiles()
{
    if (m_persistence)
        m_persistence->saveRecentLocalFavoriteFiles();
}

void ZRecentFileServiceDataHandler::loadFavoriteItems(const QString &cacheFilePath)
{
    if (m_persistence)
        m_persistence->loadFavoriteItems(cacheFilePath);
}

// The timed saves in saveLoadedType() pass false for savePositions; a caller that wants the
// positions written has to ask for it here.
void ZRecentFileServiceDataHandler::saveFavoriteItems(const QString &cacheFilePath, bool savePositions)
{
    if (m_persistence)
        m_persistence->saveFavoriteItems(cacheFilePath, savePositions);
}

// ---- broadcasts -----------------------------------------------------------

void ZRecentFileServiceDataHandler::notifyAddRecentRecord(const NotifyAddRecentRecordArg &arg)
{
    // The notify functions only send to the hosts. They change no record and mark nothing for
    // saving, so a caller has to do that separately.
    if (m_servicesProcess)
        m_servicesProcess->notifyAddRecentRecord(arg);
}

void ZRecentFileServiceDataHandler::notifyRemoveRecentRecord(const NotifyRemoveRecentRecordArg &arg)
{
    if (m_servicesProcess)
        m_servicesProcess->notifyRemoveRecentRecord(arg);
}

void ZRecentFileServiceDataHandler::notifyUpdateRecentRecord(const NotifyUpdateRecentRecordArg &arg)
{
    if (m_servicesProcess)
        m_servicesProcess->notifyUpdateRecentRecord(arg);
}

void ZRecentFileServiceDataHandler::notifySetFavoriteFinished(const NotifySetFavoriteArg &arg)
{
    if (m_servicesProcess)
        m_servicesProcess->notifySetFavoriteFinished(arg);
}

void ZRecentFileServiceDataHandler::notifyRecentForceSyncFinished(const NotifyRecentForceSyncFinishedArg &arg)
{
    if (m_servicesProcess)
        m_servicesProcess->notifyRecentForceSyncFinished(arg);
}

// The new path comes first here and in all the rename functions below. Both are plain strings, so
// the compiler does not notice when they are swapped.
void ZRecentFileServiceDataHandler::notifyDirRename(const QString &newPath, const QString &oldPath)
{
    broadcastRename(m_servicesProcess, &ZRecentFileServicesProcess::notifyDirRename, newPath, oldPath);
}

void ZRecentFileServiceDataHandler::notifyFileRename(const QString &newPath, const QString &oldPath)
{
    broadcastRename(m_servicesProcess, &ZRecentFileServicesProcess::notifyFileRename, newPath, oldPath);
}

// ---- the plug-in's own changes --------------------------------------------

void ZRecentFileServiceDataHandler::addRecentRecord(const QMap<QString, QVariant> &map)
{
    if (m_persistence)
        updateRecentRecord(map);
    // A map without "recordType" gives 0. The burst timer still starts, but changedSaveTargets()
    // drops the 0, so nothing is written for it.
    markChanged(map.value(QStringLiteral("recordType")).toInt());
}

// Hands the open time of one path to the persistence handler straight away, without waiting for
// the timer. It does not mark the type as changed: addRecentRecord() does that itself after
// calling this, and any other caller that needs the list saved must do the same.
void ZRecentFileServiceDataHandler::updateRecentRecord(const QMap<QString, QVariant> &map)
{
    if (!m_persistence)
        return;
    const QString appName = map.value(QStringLiteral("appName")).toString();
    const QString path = map.value(QStringLiteral("filePath")).toString();
    // Converted to UTC before it is passed on, so that times given in local time and in UTC
    // compare as the same instants.
    const QDateTime time = map.value(QStringLiteral("accessTime")).toDateTime().toUTC();
    if (!path.isEmpty())
        m_persistence->updateRecentLocalFile(appName, path, time);
}

void ZRecentFileServiceDataHandler::removeRecentRecord(const QString &key, RecordType type)
{
    if (type == RecentLocalFile)
        zrecentfile::logInfo(kCategory, QStringLiteral("ZRecentFileServiceDataHandler::removeRecentRecord, %1")
                                            .arg(zrecentfile::pathForLog(key)));
    if (m_persistence)
        m_persistence->checkRemovedDefaultFolder(key);
    // A recent file that left the store takes its pin along: otherwise the
    // stored pin would come back with the file's next add after a restart.
    // One that another account still uses keeps it.
    ZPluginRecentFile *plugin = owner();
    if (type == RecentLocalFile && m_persistence && plugin && !plugin->records(false).contains(key.toLower()))
        m_persistence->forgetFixedFile(key);
    markChanged(type);
}

// Key and position are not needed: a save writes the whole list of a type, so the type alone says
// what has to be written.
void ZRecentFileServiceDataHandler::setRecentRecordPos(const QString &, int, RecordType type)
{
    markChanged(type);
}

void ZRecentFileServiceDataHandler::fixedRecentRecord(const QString &key, const QString &, RecordType type,
                                                      const QString &appName, bool fixed)
{
    if (type == RecentLocalFile) {
        // The pin list is written on its own; the recent files need no save.
        if (m_persistence)
            m_persistence->updateFixedStatus(key, appName, fixed);
        return;
    }
    // Of the remaining types only folders lead to a save when they are pinned. A pin on any other
    // type ends here without touching the timer.
    if (type & (RecentFolder | RecentCloudFolder | CloudFavoriteFolder))
        markChanged(type);
}

void ZRecentFileServiceDataHandler::favoriteRecentRecord(const QString &, const QString &, const QString &,
                                                         const QString &, bool)
{
    // Both cloud favourite types are marked in one value, because they are kept in one cache file
    // and a change to either means writing that file.
    markChanged(CloudFavoriteFolder | CloudFavoriteFile);
}

// ---- the save timer -------------------------------------------------------

int ZRecentFileServiceDataHandler::persistentInterval() const
{
    return m_saveTimer->interval();
}

void ZRecentFileServiceDataHandler::startPersistentTimer()
{
    m_saveTimer->start();
}

void ZRecentFileServiceDataHandler::markChanged(int type)
{
    m_saveTimer->markChanged(type);
}

void ZRecentFileServiceDataHandler::saveLoadedType(int type, const QString &caller)
{
    ZPluginRecentFile *plugin = owner();
    // A type that was never loaded is skipped. Memory then does not hold its stored records, and
    // saving could replace them with a shorter or empty list.
    if (!plugin || !plugin->isRecordLoaded(RecordType(type)))
        return;
    switch (type) {
    case RecentLocalFile:
        saveRecentFiles();
        break;
    case RecentFolder:
        saveRecentFolders();
        break;
    case LocalFavoriteFile:
        saveLocalFavoriteFiles();
        break;
    // The two callers pass only the targets of the save timer, so the cloud favourites are what
    // ends up here. The cache path is asked for at every save, since it may become known only
    // after sign-in. While it is empty nothing is written, and the next full save tries again.
    default: {
        const QString path = plugin->cloudFolderCachePath();
        if (!path.isEmpty())
            saveFavoriteItems(path, false);
        else
            zrecentfile::logInfo(QStringLiteral("cloudFolderCachePath get cache empty!"), caller);
        break;
    }
    }
}

// Saves all loaded types, changed or not, and leaves the set of changed types alone. A type kept
// there after a failed save is thus written here and once more with the next save of changed
// types.
void ZRecentFileServiceDataHandler::saveAllRecords()
{
    if (!owner())
        return;
    for (int type : ZRecentFileSaveTimer::fullSaveOrder())
        saveLoadedType(type, QStringLiteral("ZRecentFileServiceDataHandler::saveAllRecords"));
    refreshWatchedFolders();
}

void ZRecentFileServiceDataHandler::saveModifyRecords()
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin)
        return;
    // The set is emptied before the first save starts. A change that arrives meanwhile, or a save
    // that fails and is put back by onSaveFailed(), lands in the fresh set and is not lost when
    // this loop ends. Without a plug-in the function has already returned, and the set stays as it
    // was.
    for (int type : ZRecentFileSaveTimer::changedSaveTargets(m_saveTimer->takeChangedTypes())) {
        // Repeats the loaded test of saveLoadedType() so that only a write that is really asked
        // for is counted. The count goes up before the save call, so it is already right if the
        // write is reported during that call.
        if (type == RecentLocalFile && plugin->isRecordLoaded(RecentLocalFile)) {
            zrecentfile::logInfo(kCategory, QStringLiteral("start saveModifyRecords"));
            // The hosts hear of it once its registry write has run.
            ++m_registryWritesOwed;
        }
        saveLoadedType(type, QStringLiteral("ZRecentFileServiceDataHandler::saveModifyRecords"));
    }
    refreshWatchedFolders();
}

// Tells the hosts about registry writes that came from a save of changed types. Such a save raises
// the count from 0 to 1, and this call takes it back to 0 and broadcasts. After a full save with
// nothing owed the count is 0, and the hosts hear nothing.
void ZRecentFileServiceDataHandler::onRecentLocalFilesWritten()
{
    if (m_registryWritesOwed <= 0 || !m_servicesProcess)
        return;
    --m_registryWritesOwed;
    m_servicesProcess->notifyRecentLocalFileModifyRegistryFinished(NotifyRecentLocalFileModifyRegistryFinishedArg());
}

// Uses keepChanged() and not markChanged(), which would cut the timer to 200 ms and so repeat the
// attempt at that pace for as long as the store stays locked.
void ZRecentFileServiceDataHandler::onSaveFailed(RecordType type)
{
    // Not stored (the registry stayed locked, the disk is full, ...): tried
    // again on the retry schedule until it is.
    m_saveTimer->keepChanged(type);
}

// Builds the list of folders to watch from the local files and folders on record. For
// "/home/a/docs/x.txt" these are "/home/a/docs" and "/home/a"; a folder record "/home/a/docs"
// gives the same two. The parent is included because renaming or deleting a folder is a change in
// the folder above it.
void ZRecentFileServiceDataHandler::refreshWatchedFolders()
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin || !m_shellWatcher)
        return;
    QStringList folders;
    // Many files share a folder, so the set makes the duplicate test cheap while the list keeps
    // the order in which folders were first met.
    QSet<QString> seen;
    const QMap<QString, RecordInfo> records = plugin->records(false);
    for (const RecordInfo &record : records) {
        if (record.recordType != RecentLocalFile && record.recordType != RecentFolder)
            continue;
        // Only absolute paths starting with a slash can be watched as folders here; records with
        // any other form of path are passed over.
        if (!record.filePath.startsWith(QLatin1Char('/')))
            continue;
        const QString folder =
            record.recordType == RecentFolder ? record.filePath : QFileInfo(record.filePath).absolutePath();
        for (const QString &f : {folder, QFileInfo(folder).absolutePath()}) {
            if (!seen.contains(f)) {
                seen.insert(f);
                folders.append(f);
            }
        }
    }
    // The complete list is handed over every time, also when it is empty, so folders whose records
    // are gone are no longer in it.
    m_shellWatcher->setWatchedFolders(folders);
}

// ---- loaded records and invalid paths -------------------------------------

void ZRecentFileServiceDataHandler::onSigRecordsArrived(const QMap<QString, RecordInfo> &records, RecordType type)
{
    // Emitted first, so that a directly connected receiver has taken the records before the hosts
    // are told they are loaded and before refreshWatchedFolders() reads them back from the
    // plug-in. The hosts get only the type, not the records.
    emit sigRecordsArrived(records, type);
    if (m_servicesProcess) {
        NotifyRecentRecordsLoadedArg arg;
        arg.type = type;
        m_servicesProcess->notifyRecentRecordsLoaded(arg);
    }
    refreshWatchedFolders();
}

void ZRecentFileServiceDataHandler::onInvalidRecordsArrived(const QStringList &paths)
{
    // A check that found nothing invalid ends here, without a broadcast and without starting a
    // save.
    if (paths.isEmpty())
        return;
    emit clearInvalidRecordsFinished(paths);
    if (m_servicesProcess) {
        NotifyClearInvalidRecordsArg arg;
        arg.records = zrecentfile::qStringListToUtf8List(paths);
        m_servicesProcess->notifyClearInvalidRecords(arg);
    }
    markChanged(RecentLocalFile);
}

// ---- requests -------------------------------------------------------------

void ZRecentFileServiceDataHandler::onLoadRecentRecords(const LoadRecentRecordsArg &arg)
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin || !zservicerequest::check(arg))
        return;
    if (plugin->isRecordLoaded(RecordType(arg.type))) {
        if (m_servicesProcess) {
            NotifyRecentRecordsLoadedArg loaded;
            loaded.type = arg.type;
            m_servicesProcess->notifyRecentRecordsLoaded(loaded);
        }
        zrecentfile::perfStubEnd(zrecentfile::markServiceLoadRecentRecords(),
                                 QStringLiteral("%1, type=%2")
                                     .arg(QStringLiteral("ZRecentFileServiceDataHandler::onLoadRecentRecords"))
                                     .arg(arg.type));
        return;
    }
    if (!m_persistence)
        return;
    switch (arg.type) {
    case RecentFolder:
        m_persistence->loadRecentLocalFolders();
        break;
    case RecentLocalFile:
        m_persistence->loadRecentLocalFiles();
        break;
    case LocalFavoriteFile:
        m_persistence->loadRecentLocalFavoriteFiles();
        break;
    // One cache file holds files and folders alike, so asking for either type, or for both
    // together, starts the same load.
    case CloudFavoriteFolder:
    case CloudFavoriteFile:
    case CloudFavoriteFolder | CloudFavoriteFile:
        loadFavorites();
        break;
    // Types without a load of their own are ignored, and the host gets no notice for them.
    default:
        break;
    }
}

// Has three outcomes: with a known cache path the load starts; without one, but with the login
// mutex present, the function is run again after 500 ms; without either it gives up with a log
// line. The retry comes back through here, so it goes on until the path is known or the mutex has
// gone, and a later request starts afresh.
void ZRecentFileServiceDataHandler::loadFavorites()
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin)
        return;
    const QString path = plugin->cloudFolderCachePath();
    if (!path.isEmpty()) {
        if (m_persistence)
            m_persistence->loadFavoriteItems(path);
        return;
    }
    // The account service is still signing in: its cache folder comes soon.
    const QString category = QStringLiteral("ZRecentFileServiceDataHandler::loadFavorites");
    if (loginStatusMutexExists()) {
        zrecentfile::logInfo(category, QStringLiteral("cloud cache path not known yet, retrying"));
        // Bound to this object, so a pending retry is dropped when the handler is destroyed.
        QTimer::singleShot(kFavoriteRetryMs, this, SLOT(onDelayLoadFavorite()));
        return;
    }
    zrecentfile::logInfo(category, QStringLiteral("cloud cache path not known, favourites not loaded"));
}

void ZRecentFileServiceDataHandler::onDelayLoadFavorite()
{
    loadFavorites();
}

// The type in the request plays no part: the plug-in is asked for its whole favourite list, and
// nothing is broadcast from here.
void ZRecentFileServiceDataHandler::onLoadFavoriteRecords(const LoadRecentRecordsArg &)
{
    if (ZPluginRecentFile *plugin = owner())
        plugin->getFavoriteList();
}

void ZRecentFileServiceDataHandler::onCancelFavoriteRecord(const FavoriteRecentRecordArg &arg)
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin)
        return;
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("favoriteId"), utf8ToQString(arg.favoriteId));
    map.insert(QStringLiteral("favoriteFileId"), utf8ToQString(arg.favoriteFileId));
    map.insert(QStringLiteral("favoriteGroupId"), utf8ToQString(arg.favoriteGroupId));
    plugin->cancelFavoriteItem(map);
}

void ZRecentFileServiceDataHandler::onDragDropFavoriteRecord(const DragDropFavoriteRecordArg &arg)
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin)
        return;
    // The host's names are mapped to the plug-in's: the item before the drop place becomes the low
    // id, the one after it the high id. Both ways below take them in the order dragged, low, high.
    const QString drag = utf8ToQString(arg.dragFavId);
    const QString low = utf8ToQString(arg.dropPrevFavId);
    const QString high = utf8ToQString(arg.dropNextFavId);
    // While earlier drags are still waiting, this one is added to them instead of being carried
    // out at once. Otherwise it could overtake them and be placed relative to items that have not
    // moved yet.
    if (plugin->hasPendingDragDropFavorites()) {
        plugin->appendPendingDragDropFavorite(drag, low, high);
        return;
    }
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("dragFavId"), drag);
    map.insert(QStringLiteral("favDstLowId"), low);
    map.insert(QStringLiteral("favDstHighId"), high);
    plugin->dragDropFavoriteItem(map);
}

void ZRecentFileServiceDataHandler::onSetFavoriteRecord(const FavoriteRecentRecordArg &arg)
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin)
        return;
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("favoriteFileId"), utf8ToQString(arg.favoriteFileId));
    map.insert(QStringLiteral("favoriteGroupId"), utf8ToQString(arg.favoriteGroupId));
    map.insert(QStringLiteral("favDstLowId"), utf8ToQString(arg.dstLowId));
    map.insert(QStringLiteral("favDstHighId"), utf8ToQString(arg.dstHighId));
    plugin->setFavoriteItem(map);
}

// Stores a record reported by a host and announces it to all hosts. The time is taken once, here
// in the service, and used for both the stored record and the notice, so the two agree. The notice
// goes out even when there is no plug-in to store the record.
void ZRecentFileServiceDataHandler::onAddRecentRecord(const AddRecentRecordArg &arg)
{
    if (!zservicerequest::check(arg))
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 pinMs = pinTimeMs(arg.fixedCTime, now.toMSecsSinceEpoch());
    if (ZPluginRecentFile *plugin = owner()) {
        QMap<QString, QVariant> map;
        map.insert(QStringLiteral("recordType"), arg.type);
        map.insert(QStringLiteral("originFileType"), utf8ToQString(arg.originFileType));
        map.insert(QStringLiteral("appName"), utf8ToQString(arg.appName));
        map.insert(QStringLiteral("filePath"), utf8ToQString(arg.path));
        map.insert(QStringLiteral("accessTime"), now);
        map.insert(QStringLiteral("fixedStatus"), arg.fixedStatus);
        map.insert(QStringLiteral("recordId"), utf8ToQString(arg.id));
        map.insert(QStringLiteral("initiative"), true);
        map.insert(QStringLiteral("favoriteId"), utf8ToQString(arg.favoriteId));
        map.insert(QStringLiteral("favoriteGroupId"), utf8ToQString(arg.favoriteGroupId));
        map.insert(QStringLiteral("favoriteFileId"), utf8ToQString(arg.favoriteFileId));
        map.insert(QStringLiteral("favoritePos"), arg.favoritePos);
        // Set without looking at the disk: a file that a host has just reported is taken to exist
        // until a shell event or a check says otherwise.
        map.insert(QStringLiteral("existStatus"), true);
        // The plug-in gets the pin time as text, while the notice below carries the same value as
        // a number.
        map.insert(QStringLiteral("fixedTime"), QString::number(pinMs));
        plugin->addRecentRecord(map);
    }
    NotifyAddRecentRecordArg notify;
    RecentRecordItem &item = notify.item;
    item.type = arg.type;
    item.appName = arg.appName;
    item.fullPath = arg.path;
    item.id = arg.id;
    // File times are sent in seconds, pin times in milliseconds. A request at 1700000000123
    // without a pin time of its own gives fileTime 1700000000 and fixedTime 1700000000123.
    item.fileTime = now.toSecsSinceEpoch();
    item.fixed = arg.fixedStatus;
    item.fixedTime = pinMs;
    item.favoriteId = arg.favoriteId;
    item.favoriteGroupId = arg.favoriteGroupId;
    item.favoriteFileId = arg.favoriteFileId;
    item.originFileType = arg.originFileType;
    item.favoritePos = arg.favoritePos;
    notifyAddRecentRecord(notify);
}

// Works like onAddRecentRecord() but passes on only type, application, path and time. The other
// fields of the notice keep their defaults, so a receiver should not read pin or favourite data
// from it.
void ZRecentFileServiceDataHandler::onUpdateRecentRecord(const UpdateRecentRecordArg &arg)
{
    if (!zservicerequest::check(arg))
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (ZPluginRecentFile *plugin = owner()) {
        QMap<QString, QVariant> map;
        map.insert(QStringLiteral("recordType"), arg.type);
        map.insert(QStringLiteral("appName"), utf8ToQString(arg.appName));
        map.insert(QStringLiteral("filePath"), utf8ToQString(arg.path));
        map.insert(QStringLiteral("accessTime"), now);
        map.insert(QStringLiteral("initiative"), true);
        plugin->updateRecentRecord(map);
    }
    NotifyUpdateRecentRecordArg notify;
    notify.item.type = arg.type;
    notify.item.appName = arg.appName;
    notify.item.fullPath = arg.path;
    notify.item.fileTime = now.toSecsSinceEpoch();
    notifyUpdateRecentRecord(notify);
}

void ZRecentFileServiceDataHandler::onRemoveRecentRecord(const RemoveRecentRecentArg &arg)
{
    if (!zservicerequest::check(arg))
        return;
    if (ZPluginRecentFile *plugin = owner()) {
        const QString key = utf8ToQString(arg.key);
        // Favourites and recent records are removed through different plug-in calls, so the type
        // in the request decides which list loses the key. The notice below is sent in both cases,
        // whether or not the key was on record.
        if (arg.type == CloudFavoriteFolder || arg.type == CloudFavoriteFile || arg.type == LocalFavoriteFile)
            plugin->removeFavoriteRecord(key, true);
        else
            plugin->removeRecentRecord(key, true, false);
    }
    NotifyRemoveRecentRecordArg notify;
    notify.key = arg.key;
    notify.type = arg.type;
    notifyRemoveRecentRecord(notify);
}

void ZRecentFileServiceDataHandler::onSetRecentRecordPos(const SetRecentRecordPosArg &arg)
{
    if (!zservicerequest::check(arg))
        return;
    // Nothing is broadcast from here, so the other hosts do not learn of the new position through
    // this request.
    if (ZPluginRecentFile *plugin = owner())
        plugin->setRecentRecordPos(utf8ToQString(arg.key), arg.pos);
}

void ZRecentFileServiceDataHandler::onFixedRecentRecord(const FixedRecentRecordArg &arg)
{
    if (!zservicerequest::check(arg))
        return;
    if (ZPluginRecentFile *plugin = owner()) {
        // A local favourite is not handed to the plug-in for pinning, but the notice to the hosts
        // is still sent for it.
        if (arg.type != LocalFavoriteFile)
            plugin->setRecordFixed(utf8ToQString(arg.key), arg.fixedStatus, true);
    }
    if (m_servicesProcess) {
        NotifyFixedRecentRecordArg notify;
        notify.key = arg.key;
        notify.fixedStatus = arg.fixedStatus;
        notify.type = arg.type;
        m_servicesProcess->notifyFixedRecentRecord(notify);
    }
}

void ZRecentFileServiceDataHandler::onClearInvalidRecords(const ClearInvalidRecordsArg &arg)
{
    if (!zservicerequest::check(arg))
        return;
    // Requests for these types end quietly: no check is started and the hosts receive no list of
    // cleared records.
    if (arg.type == RecentCloudFolder || arg.type == RoamingFile || arg.type == CloudFavoriteFolder
        || arg.type == CloudFavoriteFile)
        return;
    ZPluginRecentFile *plugin = owner();
    if (!plugin)
        return;
    const RecordInfoList records = plugin->recentRecords(RecordType(arg.type), -1, false, true);
    if (records.isEmpty())
        return;
    // Looked up before the cleaner is created, because without a scheduler nothing would run the
    // task or take it over.
    zvolite::ZAsyncScheduler *s = scheduler();
    if (!s)
        return;
    auto *cleaner = new ZInvalidRecordsCleaner(records);
    // Connected before post(), since the task may finish on another thread at any moment after it.
    // With this object as receiver, a signal from another thread is queued to the handler's own
    // thread, so the slot needs no lock.
    connect(cleaner, SIGNAL(sigInvalidRecordsArrived(const QStringList &)), this,
            SLOT(onInvalidRecordsArrived(const QStringList &)));
    // The pointer is not used again after this line; the task may already have run by the time
    // post() returns.
    s->post(cleaner);
}

void ZRecentFileServiceDataHandler::onFavoriteRecentRecord(const FavoriteRecentRecordArg &arg)
{
    if (ZPluginRecentFile *plugin = owner())
        plugin->setRecordFavoriteStatus(utf8ToQString(arg.key), utf8ToQString(arg.favoriteId),
                                        utf8ToQString(arg.favoriteFileId), utf8ToQString(arg.favoriteGroupId),
                                        arg.favoriteFolder, true);
    if (m_servicesProcess) {
        NotifyFavoriteRecentRecordArg notify;
        notify.key = arg.key;
        notify.favoriteId = arg.favoriteId;
        notify.favoriteFileId = arg.favoriteFileId;
        notify.favoriteGroupId = arg.favoriteGroupId;
        notify.favoriteFolder = arg.favoriteFolder;
        m_servicesProcess->notifyFavoriteRecentRecord(notify);
    }
}

void ZRecentFileServiceDataHandler::onRenameRecentRecord(const RenameRecentRecordArg &arg)
{
    if (!zservicerequest::check(arg))
        return;
    // Both paths are copied out of the request, as the lambda runs long after the reference to it
    // has ended.
    const QString newPath = utf8ToQString(arg.newPath);
    const QString oldPath = utf8ToQString(arg.oldPath);
    // The shell reports the rename itself a little later; this makes sure
    // the store follows even where it does not.
    QPointer<ZRecentFileServiceDataHandler> self(this);
    QTimer::singleShot(kDelayedRenameMs, this, [self, newPath, oldPath] {
        if (self)
            self->onShellNotifyFileRename(newPath, oldPath);
    });
}

// ---- shell events ---------------------------------------------------------

void ZRecentFileServiceDataHandler::onShellNotifyFileCreate(const QString &path)
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin || path.isEmpty() || !plugin->hasRecord(path))
        return;
    emit shellNotifyFileCreate(path);
    broadcastPath(m_servicesProcess, &ZRecentFileServicesProcess::notifyFileCreate, path);
}

void ZRecentFileServiceDataHandler::onShellNotifyFileDelete(const QString &path)
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin || path.isEmpty() || !plugin->hasRecord(path))
        return;
    emit shellNotifyFileDelete(path);
    broadcastPath(m_servicesProcess, &ZRecentFileServicesProcess::notifyFileDelete, path);
}

void ZRecentFileServiceDataHandler::onShellNotifyFileRename(const QString &newPath, const QString &oldPath)
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin || newPath.isEmpty() || oldPath.isEmpty())
        return;
    // A record under either path is enough. If the plug-in has already moved it, only the new path
    // is known, and the delayed call from onRenameRecentRecord() still goes through after the
    // shell's own report.
    if (!plugin->hasRecord(newPath) && !plugin->hasRecord(oldPath))
        return;
    // The plug-in moves the record to the new path at once.
    emit shellNotifyFileRename(newPath, oldPath);
    notifyFileRename(newPath, oldPath);
    // Read only after the signal above, which moves the record; before it, a lookup by the new
    // path would usually find nothing. An empty path means there is no such record, and the store
    // is left alone.
    const RecordInfo record = plugin->getRecord(newPath);
    if (record.filePath.isEmpty() || !m_persistence)
        return;
    // The entry under the old path is taken out before the new one is written, so that the store
    // does not list the file under both names.
    if (zrecentfile::isRecentFileRule202005Enabled())
        m_persistence->removeRecentLocalFileSequence(record.appName, oldPath);
    // The record's own access time is passed on, not the current one: a rename does not count as
    // opening the file and should not move it to the top of the list.
    m_persistence->updateRecentLocalFile(record.appName, record.filePath, record.accessTime);
    markChanged(RecentLocalFile);
}

// A folder event matters when at least one recent file lies below the folder, even if the folder
// itself is not on record.
void ZRecentFileServiceDataHandler::onShellNotifyDirDelete(const QString &path)
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin || path.isEmpty() || !plugin->hasRecentFileUnder(path))
        return;
    emit shellNotifyDirDelete(path);
    broadcastPath(m_servicesProcess, &ZRecentFileServicesProcess::notifyDirDelete, path);
}

void ZRecentFileServiceDataHandler::onShellNotifyDirRename(const QString &newPath, const QString &oldPath)
{
    ZPluginRecentFile *plugin = owner();
    if (!plugin || newPath.isEmpty() || oldPath.isEmpty())
        return;
    if (!plugin->hasRecentFileUnder(newPath) && !plugin->hasRecentFileUnder(oldPath))
        return;
    // Unlike a file rename, this handler does not touch the store or the save timer itself; it
    // only emits the change and passes it to the hosts.
    emit shellNotifyDirRename(newPath, oldPath);
    notifyDirRename(newPath, oldPath);
}

void ZRecentFileServiceDataHandler::onShellChangesLost()
{
    // Events were lost: compare every recent file with the disk instead, and
    // report what changed as the shell would have.
    ZPluginRecentFile *plugin = owner();
    zvolite::ZAsyncScheduler *s = scheduler();
    if (!plugin || !s)
        return;
    zrecentfile::logWarn(QStringLiteral("ZRecentFileServiceDataHandler::onShellChangesLost"),
                         QStringLiteral("shell events were lost, checking the recent files"));
    // The check works on the list of local files as it is now. Records may come and go while it
    // runs, which the handlers called from onExistenceRechecked() allow for.
    auto *check = new ZLocalRecordsExistChecker(plugin->recentRecords(RecentLocalFile, -1, false, false));
    connect(check, &ZLocalRecordsExistChecker::sigExistChangedRecords, this,
            &ZRecentFileServiceDataHandler::onExistenceRechecked);
    s->post(check);
}

void ZRecentFileServiceDataHandler::onExistenceRechecked(const RecordInfoList &changed)
{
    // Each change goes through the normal shell handlers, so a record removed since the check
    // began fails their hasRecord() test and is not reported. Files that are back count as
    // created, missing ones as deleted.
    for (const RecordInfo &record : changed) {
        if (record.existStatus)
            onShellNotifyFileCreate(record.filePath);
        else
            onShellNotifyFileDelete(record.filePath);
    }
    // Comes after the loop so that the folders are taken from the records as the handled events
    // have left them.
    refreshWatchedFolders();
}
