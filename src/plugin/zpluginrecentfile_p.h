#pragma once

//
// Internal to the module: the plug-in object's state behind its d-pointer.
// Tests reach it through get(); nothing outside src/plugin and the tests
// includes this file.
//

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "zcloudrequestqueue.h"
#include "zfavoriterecordstore.h"
#include "zpluginrecentfile.h"
#include "zrecentfileglobal.h"
#include "zrecordstore.h"
#include "zcallscope.h"

struct ZCloudParts;

class ZRF_AUTOTEST_EXPORT ZPluginRecentFilePrivate
{
public:
    ZPluginRecentFilePrivate(ZPluginRecentFile *q, WorkMode mode);

    static ZPluginRecentFilePrivate *get(ZPluginRecentFile *plugin) { return plugin->d.get(); }

    // The factory that createInstance() uses when it is given none, for
    // tests that create the objects through the exports; an empty factory
    // restores the handlers of the work modes.
    static void setDefaultDataHandlerFactory(const ZPluginRecentFile::DataHandlerFactory &factory);
    static ZPluginRecentFile::DataHandlerFactory defaultDataHandlerFactory();

    // Marks one of the object's operations or slots as running, so that a
    // host slot that ends the object while it emits does not pull the
    // object from under it (see ZPluginRecentFile::destroyHostInstance).
    class CallScope
    {
    public:
        explicit CallScope(ZPluginRecentFile *) {}
        CallScope(const CallScope &) = delete;
        CallScope &operator=(const CallScope &) = delete;

    private:
        zrecentfile::ZCallScope m_scope;
    };

    bool onOwnerThread() const { return QThread::currentThread() == ownerThread; }

    // Hands a change to the data handler. The handler and the connections
    // it drives live on the owning thread: a call from another thread (an
    // export called there) is queued to it, in order, and dropped if the
    // object is gone by then. Nothing waits for it, so a busy or blocked
    // owning thread never blocks the caller.
    void toDataHandler(const std::function<void(ZRecentFileDataHandler *)> &call);

    ZPluginRecentFile *const q;
    const WorkMode workMode;
    QThread *const ownerThread;

    ZRecentFileThreadTaskPoster *taskPoster = nullptr;
    ZRecentFileDataHandler *dataHandler = nullptr;
    ZRecordStore store;
    ZFavoriteRecordStore favorites;
    // Favourites and their positions, account changes, folder renames and
    // files not yet uploaded (src/cloud).
    std::shared_ptr<ZCloudParts> cloud;

    // The state below is guarded by stateMutex (held only for the access
    // itself); the cloud code fills most of it. The favourites' requests,
    // saved positions and queued moves, and the records of files not yet
    // uploaded, are kept by the cloud parts.
    mutable QMutex stateMutex;
    QMap<QString, int> roamingFetchCounts;
    QString cloudFolderCacheFilePath;
    QString cachePath;
    bool fixedFilesReceived = false;
    RecentFixedFileMap fixedFiles;
    bool roamingConflictEnabled = false;
    bool favoritePosCheck = false;
    QMap<QString, RecordInfo> mergedRoamingById;
    QMap<QString, RecordInfo> mergedRoamingByPath;
    QMap<QString, ZCloudRequestQueue> roamingRequests;
    QStringList roamingDocumentPaths;

    std::atomic<bool> quitting{false};
    Qt::HANDLE mainThreadId = nullptr;
};
