#pragma once

// What the roaming tests share: a host-mode plug-in object on the stand-in
// cloud (with its roaming lists) and account SDK, this device's id, the
// switches the roaming code reads, a private folder for real local files,
// and the store and scheduler helpers the tests drive.

#include <QDateTime>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "zfakeaccountsdk.h"
#include "zfakecloudroaming.h"
#include "zfakecloudsvrproxy.h"
#include "zpluginrecentfile.h"

namespace ztest {

// Mixed case on purpose: the device id is compared exactly in some rules
// and ignoring case in others.
QString thisDevice();
QString otherDevice();
// A user id that the account sets accept.
QString userA();
QString userB();

// The path rule is read once per process: a run with ZRF_TEST_PATH_RULE=off
// turns it off before anything reads it. Call from initTestCase().
void applyPathRuleFromEnvironment();

class ZRoamingFixture
{
public:
    ZRoamingFixture();
    ~ZRoamingFixture();

    ZPluginRecentFile *plugin() const { return m_plugin.get(); }
    ZFakeCloudSvrProxy &cloud() { return *m_cloud; }
    ZFakeCloudRoaming &roaming() { return *m_roaming; }

    // Signs `userId` in on the cloud and tells the plug-in, as the login
    // reaction does.
    void signIn(const QString &userId);
    // The cloud cache folder of `userId`, under the fixture's own folder.
    QString cacheFolder(const QString &userId) const;
    void signOut();

    // A real file under the private folder (created unless `create` is
    // false); returns its full path.
    QString localFile(const QString &name, bool create = true);
    // Adds a recent local file the way a host does (not handed on).
    void addLocalFile(const QString &path, const QDateTime &accessTime);
    // The cloud's automatic roaming on or off.
    void setRoamingAuto(bool automatic);

    // Runs the background tasks posted so far and waits until their results
    // reached the plug-in.
    void runTasks();
    int pendingTasks() const;

    // The stored record under `key` (unfiltered), found or not.
    bool stored(const QString &key, RecordInfo *out = nullptr) const;
    bool indexed(const QString &key) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ZFakeCloudSvrProxy> m_cloud;
    std::unique_ptr<ZFakeAccountSdk> m_accountSdk;
    std::unique_ptr<ZFakeCloudRoaming> m_roaming;
    std::unique_ptr<ZPluginRecentFile> m_plugin;
};

} // namespace ztest
