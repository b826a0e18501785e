/*
 * Turns account and upload events into calls on a cloud object that it is given by pointer and
 * does not own. A slow sign-in takes two steps: beginSignIn() signs the user in with an empty
 * cache path while a named mutex exists, and finishSignIn() signs the same user in again with the
 * path and closes the mutex. The static builders just fill item structs, which the announce
 * methods hand to the cloud object to be emitted.
 */
#include "zfakecloudaccount.h"

#include "winapi/zwinsync.h"
#include "zfakecloudsvrproxy.h"

namespace {

const char16_t kLoginStatusMutex[] = u"__#_TARN LOGIN STATUS KEY_#__";

} // namespace

ZFakeCloudAccountEvents::ZFakeCloudAccountEvents(ZFakeCloudSvrProxy *cloud)
    : m_cloud(cloud)
{
}

ZFakeCloudAccountEvents::~ZFakeCloudAccountEvents()
{
    if (m_loginMutex)
        zwin::CloseHandle(m_loginMutex);
}

void ZFakeCloudAccountEvents::beginSignIn(const QString &userId)
{
    // A second begin before the finish reuses the open handle and just replaces the pending user.
    // The mutex is created before signIn() so that slots run by its signals already find it.
    if (!m_loginMutex)
        m_loginMutex = zwin::CreateMutexW(nullptr, 0, kLoginStatusMutex);
    m_pendingUserId = userId;
    m_cloud->signIn(userId, QString());
}

void ZFakeCloudAccountEvents::finishSignIn(const QString &cachePath)
{
    // The path is announced while the mutex still exists; closing it first would leave a moment
    // with neither the mutex nor a path.
    m_cloud->signIn(m_pendingUserId, cachePath);
    if (m_loginMutex) {
        zwin::CloseHandle(m_loginMutex);
        m_loginMutex = nullptr;
    }
}

void ZFakeCloudAccountEvents::switchUser(const QString &userId, const QString &cachePath)
{
    m_cloud->signIn(userId, cachePath);
}

void ZFakeCloudAccountEvents::setRoamingMode(const QString &mode)
{
    // setValue() emits nothing itself, so the signal follows here, once the new mode can be read.
    m_cloud->setValue(QStringLiteral("roamingMode"), mode);
    emit m_cloud->userInfoChanged();
}

mira::tarn::CloudItem ZFakeCloudAccountEvents::folderRename(const QString &id, const QString &groupId,
                                                            const QString &newName, const QString &type,
                                                            int fileState)
{
    mira::tarn::CloudItem item;
    item.id = id.toStdString();
    item.groupId = groupId.toStdString();
    item.name = newName.toStdString();
    item.type = type.toStdString();
    item.fileState = fileState;
    return item;
}

void ZFakeCloudAccountEvents::announceFileStates(const std::vector<mira::tarn::CloudItem> &items)
{
    NotifyFileStateListArg arg;
    arg.items = items;
    m_cloud->emitFileStateChanged(arg);
}

mira::tarn::CloudItem ZFakeCloudAccountEvents::uploadItem(const QString &localId, const QString &targetPath,
                                                          int fileState, qint64 mtime, const QString &act,
                                                          int progress)
{
    mira::tarn::CloudItem item;
    item.id = localId.toStdString();
    // The other ids derive from the local one: "7" gives "File7" here and "Up7" as the upload
    // code.
    item.fileId = ("File" + localId).toStdString();
    item.groupId = "GroupUp";
    item.parentId = "ParentUp";
    item.fileState = fileState;
    item.mtime = mtime;
    item.progress = progress;
    // An empty value leaves its key out of the map, so a reader sees an absent parameter and not
    // an empty one.
    if (!targetPath.isEmpty())
        item.extraParam["targetPath"] = targetPath.toStdString();
    if (!act.isEmpty())
        item.extraParam["cloudItemActSource"] = act.toStdString();
    item.extraParam["upCode"] = "Up" + localId.toStdString();
    item.extraParam["cloudPath"] = "云文档\\Uploads\\" + localId.toStdString();
    return item;
}

void ZFakeCloudAccountEvents::announceUploads(const QVector<mira::tarn::CloudItem> &items)
{
    m_cloud->emitRecentFileStateChanged(items);
}
