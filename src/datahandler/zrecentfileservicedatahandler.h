#pragma once

#include <memory>
#include <QSet>
#include <QStringList>

#include "zrecentfiledatahandler.h"

class ZRecentFilePersistentHandler;
class ZRecentFileSaveTimer;
class ZRecentFileServicesProcess;
class ZRecentRecordSource;
class ZShellNotifyProxy;

// The service process's data handler: applies every host's requests to the
// authoritative store, persists it (changed types about 200 ms after the
// first change of a burst, everything loaded at the persistent interval),
// follows the shell's renames and deletions of what the store holds, and
// tells every host.
class ZRecentFileServiceDataHandler : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    ZRecentFileServiceDataHandler(QObject *parent, ZPluginRecentFile *owner);
    ~ZRecentFileServiceDataHandler() override;

    // The end point every host connects to; a child of this handler.
    ZRecentFileServicesProcess *servicesProcess() const { return m_servicesProcess; }
    ZRecentFilePersistentHandler *persistentHandler() const { return m_persistence; }
    ZShellNotifyProxy *shellNotifyProxy() const { return m_shellWatcher; }
    ZRecentFileSaveTimer *saveTimer() const { return m_saveTimer; }

    void loadRecentFiles() override;
    void saveRecentFiles() override;
    void loadRecentFolders() override;
    void saveRecentFolders() override;
    void loadLocalFavoriteFiles() override;
    void saveLocalFavoriteFiles() override;
    void loadFavoriteItems(const QString &cacheFilePath) override;
    void saveFavoriteItems(const QString &cacheFilePath, bool savePositions) override;
    void notifyAddRecentRecord(const NotifyAddRecentRecordArg &arg) override;
    void notifyRemoveRecentRecord(const NotifyRemoveRecentRecordArg &arg) override;
    void notifyUpdateRecentRecord(const NotifyUpdateRecentRecordArg &arg) override;
    void notifySetFavoriteFinished(const NotifySetFavoriteArg &arg) override;
    void notifyRecentForceSyncFinished(const NotifyRecentForceSyncFinishedArg &arg) override;
    void addRecentRecord(const QMap<QString, QVariant> &map) override;
    void updateRecentRecord(const QMap<QString, QVariant> &map) override;
    void removeRecentRecord(const QString &key, RecordType type) override;
    void setRecentRecordPos(const QString &key, int pos, RecordType type) override;
    void fixedRecentRecord(const QString &key, const QString &path, RecordType type, const QString &appName,
                           bool fixed) override;
    void favoriteRecentRecord(const QString &key, const QString &favoriteId, const QString &favoriteFileId,
                              const QString &favoriteGroupId, bool favoriteFolder) override;

    int persistentInterval() const;
    void startPersistentTimer();
    void saveAllRecords();
    void saveModifyRecords();
    void notifyDirRename(const QString &newPath, const QString &oldPath);
    void notifyFileRename(const QString &newPath, const QString &oldPath);

    // Points the shell watcher at the folders of the stored local records
    // and at their parents (so that renaming or removing such a folder is
    // seen too).
    void refreshWatchedFolders();

private slots:
    void onSigRecordsArrived(const QMap<QString, RecordInfo> &records, RecordType type);
    void onInvalidRecordsArrived(const QStringList &paths);
    void onLoadRecentRecords(const LoadRecentRecordsArg &arg);
    void onLoadFavoriteRecords(const LoadRecentRecordsArg &arg);
    void onCancelFavoriteRecord(const FavoriteRecentRecordArg &arg);
    void onDragDropFavoriteRecord(const DragDropFavoriteRecordArg &arg);
    void onSetFavoriteRecord(const FavoriteRecentRecordArg &arg);
    void onAddRecentRecord(const AddRecentRecordArg &arg);
    void onUpdateRecentRecord(const UpdateRecentRecordArg &arg);
    void onRemoveRecentRecord(const RemoveRecentRecentArg &arg);
    void onSetRecentRecordPos(const SetRecentRecordPosArg &arg);
    void onFixedRecentRecord(const FixedRecentRecordArg &arg);
    void onClearInvalidRecords(const ClearInvalidRecordsArg &arg);
    void onFavoriteRecentRecord(const FavoriteRecentRecordArg &arg);
    void onRenameRecentRecord(const RenameRecentRecordArg &arg);
    void onShellNotifyFileCreate(const QString &path);
    void onShellNotifyFileDelete(const QString &path);
    void onShellNotifyFileRename(const QString &newPath, const QString &oldPath);
    void onShellNotifyDirDelete(const QString &path);
    void onShellNotifyDirRename(const QString &newPath, const QString &oldPath);
    void onDelayLoadFavorite();
    void onRecentLocalFilesWritten();
    void onSaveFailed(RecordType type);
    void onShellChangesLost();
    // The recent files whose existence differs from what the store holds.
    void onExistenceRechecked(const RecordInfoList &changed);

private:
    std::unique_ptr<ZRecentRecordSource> m_recordSource;
    void markChanged(int type);
    // Holds the recent local files to what their lists keep.
    void trimRecentFiles();
    void loadFavorites();
    // Saves `type` (48 for the cloud favourites) when it is loaded.
    void saveLoadedType(int type, const QString &caller);

    ZRecentFileServicesProcess *m_servicesProcess = nullptr;
    ZRecentFilePersistentHandler *m_persistence = nullptr;
    ZShellNotifyProxy *m_shellWatcher = nullptr;
    ZRecentFileSaveTimer *m_saveTimer = nullptr;
    // Saves of changed recent files whose registry write the hosts have not
    // heard of yet.
    int m_registryWritesOwed = 0;
};
