#include "zroamingfixture.h"

#include <QFile>
#include <QtTest>

#include "zrecentfilecommon.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zasynctask.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

namespace ztest {

QString thisDevice()
{
    return QStringLiteral("Dev-ThisBox-7F");
}

QString otherDevice()
{
    return QStringLiteral("Dev-OtherBox-A1");
}

QString userA()
{
    return QStringLiteral("1001");
}

QString userB()
{
    return QStringLiteral("2002");
}

void applyPathRuleFromEnvironment()
{
    // Only the exact text "off" changes the setting. It has to be written before the qInfo call
    // below, which already reads the rule.
    if (qEnvironmentVariable("ZRF_TEST_PATH_RULE") == QLatin1String("off")) {
        zrt::ZMIRACloudSettings settings(0);
        settings.setValue(QStringLiteral("usercenter/recentFileRule202005"), QStringLiteral("false"));
    }
    qInfo("path rule %s", zrecentfile::isRecentFileRule202005Enabled() ? "on" : "off");
}

ZRoamingFixture::ZRoamingFixture()
    : m_cloud(new ZFakeCloudSvrProxy)
    , m_accountSdk(new ZFakeAccountSdk(*m_cloud))
    , m_roaming(new ZFakeCloudRoaming(*m_cloud))
{
    zvolite::setDeviceID(thisDevice());
    zrt::zcmc::setEnable(QStringLiteral("CloudDocOnline"), true);
    ZCoreApplication *app = ZCoreApplication::zInstance();
    app->setCloudSvrProxy(m_cloud.get());
    app->setAccountSDK(m_accountSdk.get());
    app->asyncScheduler()->setDeterministic(true);
    m_plugin.reset(new ZPluginRecentFile(ClientMode));
    signIn(userA());
}

ZRoamingFixture::~ZRoamingFixture()
{
    // The plug-in goes first, while the cloud and SDK pointers it may still use are installed.
    m_plugin.reset();
    ZCoreApplication *app = ZCoreApplication::zInstance();
    // Tasks of this fixture never reach the next one.
    app->asyncScheduler()->runPending();
    QCoreApplication::processEvents();
    app->setAccountSDK(nullptr);
    app->setCloudSvrProxy(nullptr);
    zvolite::setDeviceID(QString());
    zrt::zcmc::resetOverrides();
}

QString ZRoamingFixture::cacheFolder(const QString &userId) const
{
    return m_dir.path() + QStringLiteral("/cache/") + userId;
}

void ZRoamingFixture::signIn(const QString &userId)
{
    // The cloud is signed in first, so that it already has the user and the cache folder when the
    // plug-in learns the id.
    m_cloud->signIn(userId, cacheFolder(userId));
    m_plugin->setUserId(userId);
}

void ZRoamingFixture::signOut()
{
    m_cloud->signOut();
    m_plugin->setUserId(QString());
}

QString ZRoamingFixture::localFile(const QString &name, bool create)
{
    const QString path = m_dir.path() + QLatin1Char('/') + name;
    if (create) {
        // `name` may contain folders: "sub/a.docx" gets its "sub" created here, without which the
        // open below would fail.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("content");
    }
    return path;
}

void ZRoamingFixture::addLocalFile(const QString &path, const QDateTime &accessTime)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("recordType"), int(RecentLocalFile));
    map.insert(QStringLiteral("appName"), QStringLiteral("mira"));
    map.insert(QStringLiteral("filePath"), path);
    map.insert(QStringLiteral("accessTime"), accessTime);
    map.insert(QStringLiteral("initiative"), false);
    QVERIFY(m_plugin->addRecentRecord(map));
}

void ZRoamingFixture::setRoamingAuto(bool automatic)
{
    m_cloud->setValue(QStringLiteral("roamingMode"), automatic ? QStringLiteral("auto") : QStringLiteral("manual"));
}

void ZRoamingFixture::runTasks()
{
    ZCoreApplication::zInstance()->asyncScheduler()->runPending();
    // finishTask() and the queued result run on this thread's event loop.
    QCoreApplication::processEvents();
    // Handles whatever the first pass left queued, such as events posted by its handlers.
    QCoreApplication::processEvents();
}

int ZRoamingFixture::pendingTasks() const
{
    return ZCoreApplication::zInstance()->asyncScheduler()->pendingCount();
}

bool ZRoamingFixture::stored(const QString &key, RecordInfo *out) const
{
    const QMap<QString, RecordInfo> all = m_plugin->records(false);
    // The key is looked up exactly as given, unlike in indexed(), and `out` stays untouched when
    // nothing is found.
    const auto it = all.constFind(key);
    if (it == all.constEnd())
        return false;
    if (out)
        *out = *it;
    return true;
}

bool ZRoamingFixture::indexed(const QString &key) const
{
    const QMultiMap<qint64, QString> index = m_plugin->accessTimeIndex();
    // The index runs from access time to key, so a key can only be found by walking the values.
    // The argument is lowered first: "GrpA" finds an entry "grpa".
    for (auto it = index.constBegin(); it != index.constEnd(); ++it) {
        if (it.value() == key.toLower())
            return true;
    }
    return false;
}

} // namespace ztest
