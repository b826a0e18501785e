#pragma once

#include <QDateTime>
#include <QMap>
#include <QMultiMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>

#include "zfavoritemove.h"
#include "zrecentfile.h"
#include "zrecentfixedfiles.h"

class ZCloudRoamingHooks;
class ZCommandLineParser;
class ZRecentFileDataHandler;
class ZRecentFileThreadTaskPoster;
class ZRecordStore;
class ZPluginRecentFilePrivate;

// The cloud types that the cloud slots receive; only the cloud code needs
// their definitions.
namespace mira {
namespace tarn {
class CloudItem;
class DragDropFavoriteItemResult;
class GetFavoriteListResult;
class RecentFileItem;
} // namespace tarn
} // namespace mira
struct CancelFavoriteItemResult;
struct GetRecentFilesResult;
struct NotifyFileStateListArg;
struct NotifyLoadFavoriteArg;
struct NotifyRecentFileChangeArg;
struct NotifyRecentFileFetchArg;
struct SetFavoriteItemResult;
struct TarnIpcResult;

// The plug-in object: the facade of the module in one process. It orders
// the steps of every record operation over the parts it owns (the record
// store, the favourites store, the converters, the data handler) and emits
// the signals; in host mode it is the event object whose signals the host
// connects to. At most one instance per work mode exists in a process.
class ZPluginRecentFile : public QObject
{
    Q_OBJECT
    // The cloud types under the plain names that their signal and slot
    // signatures use.
    using DragDropFavoriteItemResult = mira::tarn::DragDropFavoriteItemResult;
    using GetFavoriteListResult = mira::tarn::GetFavoriteListResult;
    using RecentFileItem = mira::tarn::RecentFileItem;

public:
    // Makes the data handler of a new plug-in object (the object is its
    // parent and owner); null for none. An empty factory gives the handler
    // of the work mode: the host-side one in host mode, the service-side one
    // in service mode.
    using DataHandlerFactory = std::function<ZRecentFileDataHandler *(ZPluginRecentFile *owner, WorkMode mode)>;

    explicit ZPluginRecentFile(WorkMode mode, const DataHandlerFactory &dataHandlerFactory = DataHandlerFactory());
    ~ZPluginRecentFile() override;

    static void createInstance(WorkMode mode, const DataHandlerFactory &dataHandlerFactory = DataHandlerFactory());
    static ZPluginRecentFile *hostInstance();
    static ZPluginRecentFile *serviceInstance();
    // Deletes the host-mode instance (the export UninitRecentFile). Called
    // while one of the object's own operations is emitting (from a slot the
    // host connected to a record signal), the object goes when that
    // operation returns.
    static void destroyHostInstance();

    // Host messages (the export AcceptHostMessage).
    static int acceptHostMessage(void *, void *, const char16_t *message, void *, ZHostMessageReply *reply);
    static int dispatchHostMessage(const ZCommandLineParser &parser, ZHostMessageReply *reply);

    WorkMode workMode() const;
    ZRecentFileDataHandler *dataHandler() const;
    // Changes with every change of the record or the favourites store; read
    // on any thread.
    quint64 recordGeneration() const;

    // The encryption worker, created on first use unless shutting down.
    ZRecentFileThreadTaskPoster *taskPoster();

    // Asks the data handler once per process for the recent local files.
    void loadRecentLocalFiles();
    // A list of `type` loaded again from the service replaces what the
    // store holds of that kind (zrecordlistreload.h).
    void reloadRecords(const QMap<QString, RecordInfo> &records, RecordType type);

    // Whether records of `type` have arrived at least once.
    bool isRecordLoaded(RecordType type) const;
    void setRecordLoaded(RecordType type, bool loaded);

    // Record store (ZRecordStore): every record except favourites, under
    // the key that storeKey() gives, guarded by the record mutex.
    static QString storeKey(const RecordInfo &record);

    // A copy of the store; with `filter`, while per-account visibility is
    // on, without the recent local files that the signed-in user may not
    // see.
    void records(QMap<QString, RecordInfo> &out, bool filter) const;
    QMap<QString, RecordInfo> records(bool filter) const;
    // The record under `key` when the filtered copy would hold it, without
    // copying the store.
    bool visibleRecord(const QString &key, RecordInfo &out) const;
    // Inserts or replaces; a recent local file keeps the accounts of the
    // record it replaces.
    void setRecord(const QString &key, const RecordInfo &record);
    // Replaces a stored record and ties it to the signed-in account; an
    // absent key stays absent.
    void updateCachedRecord(const QString &key, const RecordInfo &record);
    // Removes the record, or with per-account visibility only the signed-in
    // account from it. Returns whether the key is gone from the store.
    bool removeRecord(const QString &key);
    bool hasRecord(const QString &path) const;
    RecordInfo getRecord(const QString &path) const;

    // Access-time index: seconds since the epoch -> lower-cased key. Times
    // below 1 ("no time") are never entered.
    void insertAccessTime(qint64 time, const QString &path);
    void moveAccessTime(const QString &path, qint64 time);
    void removePosition(const QString &path);
    QMultiMap<qint64, QString> accessTimeIndex() const;

    // Favourites store (cloud favourites and local favourite files).
    QMap<QString, RecordInfo> favoriteRecordsStore() const;
    bool hasFavoriteRecord(const QString &key) const;
    RecordInfo favoriteRecord(const QString &key) const;

    // Pinned files per application id.
    RecentFixedFileMap fixedFiles() const;
    void updateFixedFileMap(const QString &path, bool fixed, const QString &appName, const QDateTime &fixedTime);

    void setUserId(const QString &userId);

    // Adding.
    bool addRecentRecord(const QMap<QString, QVariant> &map);
    static QString componentFileKey(const QString &text);
    static bool isFavoriteFolderKind(const QString &kind);
    static bool isInSyncFolders(const QString &path);
    static bool isCloudFileOutsideSyncFolders(const QString &path);
    static bool isComponentAppName(const QString &appName);

    // Queries. None of them changes a record.
    RecordInfoList recentRecords(RecordType type, int count, bool onlyExisting, bool filter);
    RecordInfoList favoriteRecords(int mask, int count, bool onlyExisting, bool sortAndSync);
    RecordInfoList recentFileRecords(int mask, int count, bool onlyExisting, bool sort, bool filter) const;
    RecordInfoList recentFolderRecords(int mask, int count, bool onlyExisting, bool sort) const;
    QStringList recentLocalFilePaths(const QString &appName) const;
    RecordInfoList recentRoamingCloudRecords(int count) const;
    QString recordFavoriteId(const QString &path) const;
    bool recordStarTag(const QString &path) const;
    static bool recordListOrderLess(const RecordInfo &a, const RecordInfo &b);
    static bool recordRecentPosLess(const RecordInfo &a, const RecordInfo &b);
    // Whether the cloud roams automatically ("roamingMode" is "auto").
    static bool isRoamingAuto();

    // Updating.
    bool updateRecentRecord(const QMap<QString, QVariant> &map);
    bool updateLocalFileRecord(const QMap<QString, QVariant> &map);
    bool updateComponentFile(const QMap<QString, QVariant> &map);
    bool updateComponentRecord(const QMap<QString, QVariant> &map);
    bool updateFolderRecord(const QMap<QString, QVariant> &map);
    bool updateRoamingRecord(const QMap<QString, QVariant> &map);
    bool updateFavoriteRecord(const QMap<QString, QVariant> &map);
    bool updateLocalFavoriteRecord(const QMap<QString, QVariant> &map);
    bool mergeRoamingRecordAt(const QString &path, RecordInfo &out);

    // Removing, trimming and setting. `handOn` tells whether the change is
    // this process's own (passed on to the data handler) or one applied
    // from the other side (a notification, a merge or a loaded list).
    void clearRecords(int mask);
    void removeRecentRecord(const QString &key, bool recentfiles, bool forceRemove);
    bool removeFavoriteRecord(const QString &key, bool handOn);
    void trimCloudFavorites(bool handOn);
    void trimLocalFavorites(bool handOn);
    // Holds each application's recent local files to the `maxPerApp` first
    // of its list (over every account): the others leave the store for
    // every account and are announced removed. The data handler is not
    // told; the caller gets them.
    RecordInfoList trimRecentLocalFiles(int maxPerApp);
    void notifyRecordsOlderThan(int mask, const QDateTime &time, bool onlyExisting);
    void setRecentRecordPos(const QString &key, int pos);
    void setRecordFavoriteStatus(const QString &key, const QString &favoriteId, const QString &favoriteFileId,
                                 const QString &favoriteGroupId, bool favoriteFolder, bool initiative);
    void setRecordFixed(const QString &key, bool fixed, bool initiative);
    void setRecordStarTag(const QString &key, bool starTag);

    // Whether a recent local file lies inside `folder` (the service asks
    // before it passes a folder event on).
    bool hasRecentFileUnder(const QString &folder) const;

    // Roaming records: pages, merge, re-merge and the background checks
    // (the classes of src/cloud do the work).
    void updateRecentRoamingFiles(bool needSync, const QString &source, bool force);
    void fetchMoreRecentRoamingFiles(const QString &source, int count, bool needSync);
    bool mergeRoamingFileList(const std::vector<RecentFileItem> &items, const QString &source, bool fetchMore,
                              bool endOfList, int &skipped);
    void mergeRoamingRecords();
    void unmergeRoamingRecords();
    void dropMergedRoamingRecords();
    void clearLocalCloudInfo();
    static void clearCloudInfo(RecordInfo &record);
    void checkLocalRecordExist(RecordType type);
    void checkCacheFiles();
    void setRoamingConflictEnabled(bool enabled);
    bool isRoamingConflictEnabled() const;
    bool isFixedFilesReceived() const;
    // Roaming state, used on the owning thread: records reported per
    // roaming source (a source is listed while it has an entry), and the
    // roaming records merged into local records, by record id and by local
    // path.
    QMap<QString, int> roamingFetchCounts() const;
    void setRoamingFetchCount(const QString &source, int count);
    void clearRoamingFetchCounts();
    QMap<QString, RecordInfo> mergedRoamingById() const;
    QMap<QString, RecordInfo> mergedRoamingByPath() const;
    void insertMergedRoaming(const RecordInfo &roaming, bool byId, bool byPath);
    void clearMergedRoaming(bool byId, bool byPath);
    // The cloud user of each first-page request in flight, per source in
    // the order of the requests, with the marker the cloud returned for
    // it: a reply writes the store only for the user who asked. Requests
    // of every login stay, so that each reply meets its own.
    void addRoamingRequestUser(const QString &source, const QString &marker, const QString &userId);
    bool takeRoamingRequestUser(const QString &source, const QString &replyText, QString &userId);

    // Cloud favourites: calls to the cloud object (the service makes them
    // on the hosts' behalf) and the queue of moves waiting for a reply.
    void cancelFavoriteItem(const QMap<QString, QVariant> &map);
    void dragDropFavoriteItem(const QMap<QString, QVariant> &map);
    void setFavoriteItem(const QMap<QString, QVariant> &map);
    void getFavoriteList();
    void appendPendingDragDropFavorite(const QString &dragFavId, const QString &favDstLowId,
                                       const QString &favDstHighId);
    bool hasPendingDragDropFavorites() const;
    QList<ZFavoriteMove> pendingDragDropFavorites() const;
    QString pendingFavoriteListRequest() const;
    void notifyFavoriteItemsLimit();
    void notifyRecentForceSyncFinished(int successCounts, int failedCounts);
    // The cloud-favourites cache file of the signed-in user; may be empty.
    QString cloudFolderCachePath();
    // The records held as cloud files not yet uploaded.
    QMap<QString, RecordInfo> notUploadedRecords() const;
    // The roaming side's sign-in and sign-out steps; null restores the
    // plug-in's own.
    void setCloudRoamingHooks(ZCloudRoamingHooks *hooks);
    void clearRoamingDocumentPaths();

    // State the cloud parts read and write.
    void setCachePath(const QString &path);
    QString cloudFolderCacheFilePath() const;
    void setCloudFolderCacheFilePath(const QString &path);
    void setFavoritePositionCheck(bool on);
    bool favoritePositionCheck() const;
    QMap<int, bool> loadedFlags() const;
    // The favourites store entry under `key`, when present: its local
    // position, its replacement, its removal (no signal, no hand-on).
    void setFavoriteRecentPos(const QString &key, const QString &pos);
    void replaceFavoriteRecord(const QString &key, const RecordInfo &record);
    bool takeFavoriteRecord(const QString &key, RecordInfo &out);
    // Runs `edit` on every stored record under the record mutex; tells
    // whether any edit returned true (changed its record).
    bool editRecords(const std::function<bool(RecordInfo &)> &edit);

    QString userId() const;
    QString cachePath() const;
    Qt::HANDLE mainThreadId() const;
    bool isQuitting() const;

signals:
    void sigRecentRecordsAdded(const RecordInfoList &records);
    void sigRecentFileRecordsAdded(const RecordInfoList &records, const QString &source, bool fetchMore,
                                   bool endOfList);
    void sigRecentFileRecordsUpdated(const QString &source, bool fetchMore, bool endOfList);
    void sigRecentFileRecordsProcessed(bool merged, const QString &source, bool fetchMore, bool endOfList);
    void sigRecentForceSyncFinished(int successCounts, int failedCounts);
    void sigLocalFavoriteItemsAdded(const RecordInfoList &records);
    void sigRecentRecordsRemoved(const RecordInfoList &records);
    void sigRecentRecordsInfoChanged(const RecordInfoList &records);
    void sigRoamingMergeRecordsAdded(const RecordInfoList &records);
    void sigRecentFileListChanged();
    void sigRecentFoldersListChanged();
    void sigInitFinished();
    void sigLocalRecords(const QString &appName, const RecordInfoList &records);
    void sigRecentRecordsRoamingInfoChanged(const RecordInfoList &records);
    void sigFavoriteItemsLimit();
    void sigRecentCloudRecordsIsEmpty();
    void sigRecentLocalFileModifyRegistryFinished();
    void sigLoadImmediateFinish(RecordType type);

private slots:
    void onInitService();
    void onSigRecordsArrived(const QMap<QString, RecordInfo> &records, RecordType type);
    void onSigRecordsLoaded(bool loaded);
    void onSigCacheFiles(const QStringList &paths);
    void onSigExistChangedRecords(const RecordInfoList &records);
    void onSigRoamingConflictRecords(const RecordInfoList &records);
    void onSigRoamingFixedFiles(const RecordInfoList &records, const RecentFixedFileMap &fixedFiles);
    void onSigRoamingFilesCheckFinished(const std::vector<RecentFileItem> &items, const QString &source,
                                        bool fetchMore, bool endOfList);
    void onClearInvalidRecordsFinished(const QStringList &paths);
    void onInformFetchEndForRoamingFiles(const QString &source);
    void onAppAboutToQuit();
    void onLoginStatusChange();
    void onUserInfoChange();
    void onNotifyRecentRoamingFilesChanged(const NotifyRecentFileChangeArg &arg);
    void onNotifyRecentRoamingFilesFetched(const NotifyRecentFileFetchArg &arg);
    void onNotifyFileStateChanged(const NotifyFileStateListArg &arg);
    void onNotifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &arg);
    void onGetRoamingFileListFinished(bool ok, const QString &text, const GetRecentFilesResult &result);
    void onFetchMoreRoamingFileListFinished(bool ok, const QString &text, const GetRecentFilesResult &result);
    void onGetFavoriteList(bool ok, const QString &text, const GetFavoriteListResult &result);
    void onCancelFavoriteItem(bool ok, const QString &text, const CancelFavoriteItemResult &result);
    void onDragDropFavoriteItem(bool ok, const QString &text, const DragDropFavoriteItemResult &result);
    void onSetFavoriteItem(bool ok, const QString &text, const SetFavoriteItemResult &result);
    void onGetCloudFileNotUploaded(bool ok, const QString &text, const TarnIpcResult &result);
    void onNotifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem> &items);
    void onInitCloudFileNotUploaded(const QVector<mira::tarn::CloudItem> &items);
    void onShellNotifyFileCreate(const QString &path);
    void onShellNotifyFileDelete(const QString &path);
    void onShellNotifyFileRename(const QString &newPath, const QString &oldPath);
    void onShellNotifyDirDelete(const QString &path);
    void onShellNotifyDirRename(const QString &newPath, const QString &oldPath);
    void onShellNotifyRecentLocalFileModifyRegistryFinished();

private:
    friend class ZPluginRecentFilePrivate;

    void init(WorkMode mode, const DataHandlerFactory &dataHandlerFactory);
    void connectDataHandler();
    void connectCloudService();
    // The shut-down save; runs once.
    void saveOnQuit();

    bool addRecentLocalFile(const QMap<QString, QVariant> &map);
    bool addComponentFile(const QMap<QString, QVariant> &map);
    bool addFolderRecord(const QMap<QString, QVariant> &map);
    bool addLocalFavoriteRecord(const QMap<QString, QVariant> &map);
    void addCloudFavoriteRecord(const QMap<QString, QVariant> &map);
    void handOnAdd(const QMap<QString, QVariant> &map);

    // A recent local file leaves the store: the roaming record merged into
    // it comes back as a record of its own (or is marked gone).
    void unmergeRemovedLocalFile(const RecordInfo &record);

    // The steps of updateComponentFile.
    void applyLocalFileUpdate(const QString &key, RecordInfo record, const QMap<QString, QVariant> &map);
    void renameLocalFile(const QString &path, const RecordInfo &record, const QString &newName,
                         const QMap<QString, QVariant> &map);

    // The roaming merge of one roaming record into its local record, and
    // the synchronisation of the cloud favourites' two orders (byCloud is
    // ordered by favoritePos, byLocal by recentPos): both hand over to the
    // cloud parts made by createCloudParts().
    bool mergeRoamingRecord(const RecordInfo &roaming, RecordInfo &local);
    void syncFavoritePositions(RecordInfoList &byCloud, RecordInfoList &byLocal);
    void createCloudParts();

    std::unique_ptr<ZPluginRecentFilePrivate> d;
};
