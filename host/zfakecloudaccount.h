#pragma once

// Account events of the stand-in cloud beyond a plain sign-in: a sign-in
// that first reports an empty cache path while the login-status mutex is
// held, a switch to another user without signing out, roaming-mode changes,
// and the file states the cloud announces (folder renames and uploads).

#include <QString>
#include <QStringList>
#include <QVector>

#include "zcloudhosttypes.h"

class ZFakeCloudSvrProxy;

class ZFakeCloudAccountEvents
{
public:
    explicit ZFakeCloudAccountEvents(ZFakeCloudSvrProxy *cloud);
    ~ZFakeCloudAccountEvents();

    // The first phase of a slow sign-in: the user is signed in but the
    // cache path is still empty, and the login-status mutex exists.
    void beginSignIn(const QString &userId);
    // The second phase: the cache path is known; the mutex goes.
    void finishSignIn(const QString &cachePath);
    bool isLoginStatusMutexHeld() const { return m_loginMutex != nullptr; }
    // Another user signs in without the first signing out.
    void switchUser(const QString &userId, const QString &cachePath);
    // "roamingMode" becomes `mode` ("auto" or anything else) and the cloud
    // announces userInfoChanged().
    void setRoamingMode(const QString &mode);

    // ---- file states ----
    // A cloud folder renamed: file state 11, type "folder".
    static mira::tarn::CloudItem folderRename(const QString &id, const QString &groupId, const QString &newName,
                                              const QString &type = QStringLiteral("folder"), int fileState = 11);
    void announceFileStates(const std::vector<mira::tarn::CloudItem> &items);

    // An upload-state item for the local file `targetPath`; `act` goes to
    // "cloudItemActSource" when given.
    static mira::tarn::CloudItem uploadItem(const QString &localId, const QString &targetPath, int fileState,
                                            qint64 mtime, const QString &act = QString(), int progress = -1);
    void announceUploads(const QVector<mira::tarn::CloudItem> &items);

private:
    ZFakeCloudSvrProxy *m_cloud;
    QString m_pendingUserId;
    void *m_loginMutex = nullptr;
};
