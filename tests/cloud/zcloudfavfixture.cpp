/*
 * Runs the recent-file plug-in against fake cloud services and logs the handler calls it makes
 * instead of carrying them out. The fixture installs the fakes in the application object, then
 * creates the plug-in with the logging handler. A test typically signs in, loads favorites and
 * waits for the queued replies, then inspects the log or the plug-in's favorites store. Teardown
 * goes the other way: plug-in first, fakes last.
 */
#include "zcloudfavfixture.h"

#include <QtTest>

#include "ztestsupport.h"
#include "zvolite/zcoreapplication.h"

namespace ztest {

ZCloudHandlerLog::ZCloudHandlerLog(ZPluginRecentFile *owner)
    : ZRecentFileDataHandler(owner, owner)
{
}

// Matches the logged name, which can be shorter than the method's: notifyAddRecentRecord() is
// logged as "notifyAdd". Calls come back in the order made, and an unknown name gives an empty
// list.
QList<ZHandlerCall> ZCloudHandlerLog::callsOf(const QString &name) const
{
    QList<ZHandlerCall> out;
    for (const ZHandlerCall &call : calls) {
        if (call.name == name)
            out.append(call);
    }
    return out;
}

QStringList ZCloudHandlerLog::names() const
{
    QStringList out;
    for (const ZHandlerCall &call : calls)
        out.append(call.name);
    return out;
}

// args holds the few values that are easy to compare, item the whole record; callers without a
// record leave item at its default.
void ZCloudHandlerLog::record(const QString &name, const QVariantList &args,
                              const mira::recentfile::RecentRecordItem &item)
{
    calls.append(ZHandlerCall{name, args, item});
}

void ZCloudHandlerLog::notifyAddRecentRecord(const NotifyAddRecentRecordArg &arg)
{
    record(QStringLiteral("notifyAdd"), {QString::fromStdString(arg.item.favoriteFileId), arg.item.recentPos},
           arg.item);
}

void ZCloudHandlerLog::notifyRemoveRecentRecord(const NotifyRemoveRecentRecordArg &arg)
{
    record(QStringLiteral("notifyRemove"), {QString::fromStdString(arg.key), arg.type});
}

void ZCloudHandlerLog::notifyUpdateRecentRecord(const NotifyUpdateRecentRecordArg &arg)
{
    record(QStringLiteral("notifyUpdate"), {QString::fromStdString(arg.item.favoriteFileId), arg.item.recentPos},
           arg.item);
}

void ZCloudHandlerLog::notifySetFavoriteFinished(const NotifySetFavoriteArg &arg)
{
    record(QStringLiteral("notifySetFavoriteFinished"),
           {QString::fromStdString(arg.errorCode), QString::fromStdString(arg.errorDesc)});
}

void ZCloudHandlerLog::notifyRecentForceSyncFinished(const NotifyRecentForceSyncFinishedArg &arg)
{
    record(QStringLiteral("notifyForceSyncFinished"), {arg.successCounts, arg.failedCounts});
}

void ZCloudHandlerLog::addRecentRecord(const QMap<QString, QVariant> &map)
{
    // Only the file id is kept from the map; a missing key is logged as an empty string.
    record(QStringLiteral("addRecentRecord"), {map.value(QStringLiteral("favoriteFileId")).toString()});
}

void ZCloudHandlerLog::removeRecentRecord(const QString &key, RecordType type)
{
    // The enum is stored as an int so that tests can compare it as a plain number.
    record(QStringLiteral("removeRecentRecord"), {key, int(type)});
}

void ZCloudHandlerLog::saveRecentFiles()
{
    // Only the call is logged; nothing is written to disk, and the same holds for
    // saveFavoriteItems().
    record(QStringLiteral("saveRecentFiles"), {});
}

void ZCloudHandlerLog::saveFavoriteItems(const QString &cacheFilePath, bool savePositions)
{
    record(QStringLiteral("saveFavoriteItems"), {cacheFilePath, savePositions});
}

ZCloudFavFixture::ZCloudFavFixture()
    : m_cloud(new ZFakeCloudSvrProxy)
    , m_sdk(new ZFakeAccountSdk(*m_cloud))
    , m_favorites(new ZFakeCloudFavorites(m_cloud.get()))
    , m_events(new ZFakeCloudAccountEvents(m_cloud.get()))
{
    // The fakes are installed before the plug-in is created, so it can already find them while
    // starting up.
    ZCoreApplication *app = ZCoreApplication::zInstance();
    app->setCloudSvrProxy(m_cloud.get());
    app->setAccountSDK(m_sdk.get());
    ZPluginRecentFile::createInstance(ClientMode, [this](ZPluginRecentFile *owner, WorkMode) {
        m_handler = new ZCloudHandlerLog(owner);
        return m_handler;
    });
    m_plugin = ZPluginRecentFile::hostInstance();
}

ZCloudFavFixture::~ZCloudFavFixture()
{
    // The plug-in is shut down while the fakes are still installed. The application's pointers are
    // cleared afterwards, before the members owning the fakes are destroyed, so they never dangle.
    UninitRecentFile();
    // Replies still queued for the plug-in object are dropped with it.
    QCoreApplication::processEvents();
    ZCoreApplication *app = ZCoreApplication::zInstance();
    app->setAccountSDK(nullptr);
    app->setCloudSvrProxy(nullptr);
}

QString ZCloudFavFixture::cacheFolder(const QString &userId) const
{
    return isolatedRoot() + QStringLiteral("/cache/") + userId;
}

void ZCloudFavFixture::signIn(const QString &userId)
{
    m_cloud->signIn(userId, cacheFolder(userId));
}

ZFakeCloudFile ZCloudFavFixture::file(int n, const QString &ftype)
{
    // All fields follow from n, so file(2) has the id "FiLe2" and ctime 1700000002; a higher n is
    // newer.
    ZFakeCloudFile f;
    f.fileId = QStringLiteral("FiLe%1").arg(n);
    f.groupId = QStringLiteral("GrpA");
    f.cloudPath = QStringLiteral("云文档\\Team\\Doc%1.docx").arg(n);
    f.idPath = QStringLiteral("GrpA@g\\FiLe%1@g").arg(n);
    f.ftype = ftype;
    f.ctime = 1700000000 + n;
    return f;
}

bool ZCloudFavFixture::loadFavorites(int count)
{
    for (int n = 1; n <= count; ++n)
        m_favorites->appendFavorite(file(n), QStringLiteral("FavId%1").arg(n));
    m_plugin->getFavoriteList();
    // Waits up to ten seconds for exactly count cloud favorites; local ones are not counted. On a
    // timeout the result is false and settle() is skipped.
    return QTest::qWaitFor([&] { return cloudFavorites().size() == count; }, 10000) && settle();
}

QMap<QString, RecordInfo> ZCloudFavFixture::cloudFavorites() const
{
    QMap<QString, RecordInfo> out;
    // Keeping the map in a local variable ensures that both iterators belong to the same
    // container.
    const QMap<QString, RecordInfo> all = m_plugin->favoriteRecordsStore();
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        if (it->recordType != LocalFavoriteFile)
            out.insert(it.key(), *it);
    }
    return out;
}

// Returns true so that it can end a condition, as in loadFavorites(). It handles pending events
// only and does not wait for timers that are not yet due.
bool ZCloudFavFixture::settle()
{
    // Replies are queued events; a few turns deliver every chained one.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    return true;
}

// Joins the file and group ids that file(n) assigns, such as "FiLe3#GrpA" for 3; change both
// together.
QString favKey(int n)
{
    return QStringLiteral("FiLe%1#GrpA").arg(n);
}

} // namespace ztest
