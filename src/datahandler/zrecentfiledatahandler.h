/*
 * Declares the interface through which records are loaded, saved, changed and announced, with
 * results coming back as signals instead of return values. Apart from isConnected the operations
 * return nothing, so a caller connects to the signals before it asks for a load. The methods for a
 * single list sit behind loadRecentRecords and saveRecords, which choose among them by type. The
 * object refers to its plug-in through a guarded pointer and does not own it.
 */
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "zrecentfile.h"
#include "zrecentfileipctypes.h"

class ZPluginRecentFile;

// The plug-in's only way to storage and to the other processes: it hands
// every change, load, save and broadcast to its data handler, and learns of
// records read, invalid records and shell events through its signals.
class ZRecentFileDataHandler : public QObject
{
    Q_OBJECT
public:
    ZRF_IPC_STRUCT_NAMES

    ZRecentFileDataHandler(QObject *parent, ZPluginRecentFile *owner);
    ~ZRecentFileDataHandler() override;

    virtual bool isConnected();
    virtual void connectToServer();
    virtual void loadFavoriteRecords();
    virtual void cancelFavoriteRecord(const QString &favoriteId, const QString &favoriteFileId,
                                      const QString &favoriteGroupId);
    virtual void dragDropFavoriteRecord(const QString &dragFavId, const QString &dstLowId, const QString &dstHighId);
    // Every argument is a QString, so the compiler cannot catch a swapped pair; the third one
    // still has to be passed to keep the two destination ids in place.
    virtual void setFavoriteRecord(const QString &favoriteFileId, const QString &favoriteGroupId,
                                   const QString &unused, const QString &dstLowId, const QString &dstHighId);
    virtual void loadRecentRecords(RecordType type);
    virtual void loadRecentRecordsWithArgs(RecordType type, const QMap<QString, QVariant> &args);
    virtual void saveRecords(RecordType type);
    // From here to saveLocalFavoriteFiles, overriding one method is enough to support one list,
    // because the base dispatchers reach these through virtual calls.
    virtual void loadRecentFiles();
    virtual void saveRecentFiles();
    virtual void loadRecentFolders();
    virtual void saveRecentFolders();
    virtual void loadLocalFavoriteFiles();
    virtual void saveLocalFavoriteFiles();
    virtual void loadFavoriteItems(const QString &cacheFilePath);
    virtual void saveFavoriteItems(const QString &cacheFilePath, bool savePositions);
    virtual void notifyAddRecentRecord(const NotifyAddRecentRecordArg &arg);
    virtual void notifyRemoveRecentRecord(const NotifyRemoveRecentRecordArg &arg);
    virtual void notifyUpdateRecentRecord(const NotifyUpdateRecentRecordArg &arg);
    virtual void notifySetFavoriteFinished(const NotifySetFavoriteArg &arg);
    virtual void notifyRecentForceSyncFinished(const NotifyRecentForceSyncFinishedArg &arg);
    virtual void addRecentRecord(const QMap<QString, QVariant> &map);
    virtual void updateRecentRecord(const QMap<QString, QVariant> &map);
    virtual void removeRecentRecord(const QString &key, RecordType type);
    virtual void setRecentRecordPos(const QString &key, int pos, RecordType type);
    virtual void fixedRecentRecord(const QString &key, const QString &path, RecordType type, const QString &appName,
                                   bool fixed);
    virtual void clearInvalidRecords(RecordType type);
    virtual void favoriteRecentRecord(const QString &key, const QString &favoriteId, const QString &favoriteFileId,
                                      const QString &favoriteGroupId, bool favoriteFolder);
    // The new path comes first here and in both shell rename signals: a rename of a.doc to b.doc
    // is passed as (b.doc, a.doc).
    virtual void renameRecentRecord(const QString &newPath, const QString &oldPath);

signals:
    // A connection across threads queues copies of the arguments, so the map type has to be
    // registered with Qt's meta-type system before use.
    void sigRecordsArrived(const QMap<QString, RecordInfo> &records, RecordType type);
    void sigRecordsLoaded(bool loaded);
    void clearInvalidRecordsFinished(const QStringList &paths);
    void shellNotifyFileCreate(const QString &path);
    void shellNotifyFileDelete(const QString &path);
    void shellNotifyFileRename(const QString &newPath, const QString &oldPath);
    void shellNotifyDirDelete(const QString &path);
    void shellNotifyDirRename(const QString &newPath, const QString &oldPath);
    void recentLocalFileModifyRegistryFinished();

protected:
    // Null once the plug-in object is gone.
    ZPluginRecentFile *owner() const;

private:
    // Clears itself when the plug-in is destroyed, so test the result of owner() at each use
    // instead of keeping the raw pointer.
    QPointer<ZPluginRecentFile> m_owner;
};
