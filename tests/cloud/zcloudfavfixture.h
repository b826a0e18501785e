#pragma once

// One small store and cloud stand-in for the favourites and account tests:
// the host-mode plug-in object on the stand-in cloud (with its favourites
// list and account events) and a data handler that records what the cloud
// code hands it. Ids are in mixed case and cloud paths use "\".

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>

#include "zfakeaccountsdk.h"
#include "zfakecloudaccount.h"
#include "zfakecloudfavorites.h"
#include "zfakecloudsvrproxy.h"
#include "zpluginrecentfile.h"
#include "zrecentfiledatahandler.h"

namespace ztest {

// One call of the data handler.
struct ZHandlerCall
{
    QString name;
    QVariantList args;
    mira::recentfile::RecentRecordItem item; // of the notify calls that carry one
};

class ZCloudHandlerLog : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    explicit ZCloudHandlerLog(ZPluginRecentFile *owner);

    QList<ZHandlerCall> calls;
    QList<ZHandlerCall> callsOf(const QString &name) const;
    QStringList names() const;

    void notifyAddRecentRecord(const NotifyAddRecentRecordArg &arg) override;
    void notifyRemoveRecentRecord(const NotifyRemoveRecentRecordArg &arg) override;
    void notifyUpdateRecentRecord(const NotifyUpdateRecentRecordArg &arg) override;
    void notifySetFavoriteFinished(const NotifySetFavoriteArg &arg) override;
    void notifyRecentForceSyncFinished(const NotifyRecentForceSyncFinishedArg &arg) override;
    void addRecentRecord(const QMap<QString, QVariant> &map) override;
    void removeRecentRecord(const QString &key, RecordType type) override;
    void saveRecentFiles() override;
    void saveFavoriteItems(const QString &cacheFilePath, bool savePositions) override;

private:
    void record(const QString &name, const QVariantList &args,
                const mira::recentfile::RecentRecordItem &item = mira::recentfile::RecentRecordItem());
};

class ZCloudFavFixture
{
public:
    ZCloudFavFixture();
    ~ZCloudFavFixture();

    ZPluginRecentFile *plugin() const { return m_plugin; }
    ZCloudHandlerLog *handler() const { return m_handler; }
    ZFakeCloudSvrProxy &cloud() { return *m_cloud; }
    ZFakeCloudFavorites &favorites() { return *m_favorites; }
    ZFakeCloudAccountEvents &events() { return *m_events; }

    // Signs `userId` in with a cache folder of its own.
    void signIn(const QString &userId);
    QString cacheFolder(const QString &userId) const;

    // A cloud file "F<n>" in group "GrpA" under "云文档\Team".
    static ZFakeCloudFile file(int n, const QString &ftype = QStringLiteral("file"));
    // Fills the stand-in with favourites of files 1..count, fetches the list
    // and waits until the store holds them.
    bool loadFavorites(int count);
    // The cloud favourites of the store, ordered by key.
    QMap<QString, RecordInfo> cloudFavorites() const;
    // Waits until no list request is in flight and no reply is queued.
    bool settle();

private:
    std::unique_ptr<ZFakeCloudSvrProxy> m_cloud;
    std::unique_ptr<ZFakeAccountSdk> m_sdk;
    std::unique_ptr<ZFakeCloudFavorites> m_favorites;
    std::unique_ptr<ZFakeCloudAccountEvents> m_events;
    ZPluginRecentFile *m_plugin = nullptr;
    ZCloudHandlerLog *m_handler = nullptr;
};

// The favourites store key of file n of the fixture.
QString favKey(int n);

} // namespace ztest
