// The plug-in object's life: creation in each work mode, the cloud
// connections, the service's once-only initial loads and the shut-down
// save.

#include <QTemporaryDir>
#include <QtTest>

#include "zfakecloudsvrproxy.h"
#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"
#include "zrecentfile.h"
#include "zrecentfiledatahandler.h"
#include "zrecentfilethreadtaskposter.h"
#include "zvolite/zvolitehelpers.h"
#include "ztestsupport.h"

namespace {

// Records which load and save operations the plug-in asks for.
class SpyHandler : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    // The log is bound as a reference, so the list passed in must exist for as long as the handler
    // does and must not be null.
    SpyHandler(ZPluginRecentFile *owner, QStringList *log)
        : ZRecentFileDataHandler(nullptr, owner)
        , calls(*log)
    {
    }
    // Outlives the handler, so the calls of its owner's destructor stay readable.
    QStringList &calls;

    // None of the overrides calls its base version. A load is only noted and no records arrive,
    // which lets the tests set the loaded state by hand.
    void loadRecentFiles() override { calls << QStringLiteral("loadRecentFiles"); }
    void loadRecentFolders() override { calls << QStringLiteral("loadRecentFolders"); }
    void loadLocalFavoriteFiles() override { calls << QStringLiteral("loadLocalFavoriteFiles"); }
    void saveRecentFiles() override { calls << QStringLiteral("saveRecentFiles"); }
    void saveRecentFolders() override { calls << QStringLiteral("saveRecentFolders"); }
    void saveLocalFavoriteFiles() override { calls << QStringLiteral("saveLocalFavoriteFiles"); }
    void saveFavoriteItems(const QString &, bool savePositions) override
    {
        // The bool is formatted as a number, so a call with savePositions false is logged as
        // "saveFavoriteItems:0", the text shutdownSave_data expects. The first argument is left
        // out of the log.
        calls << QStringLiteral("saveFavoriteItems:%1").arg(savePositions);
    }
};

// Gives a new plug-in object the spy as its data handler.
ZPluginRecentFile::DataHandlerFactory spyFactory(QStringList *log)
{
    // The lambda keeps the pointer, not a copy of the list, so the list must outlive the plug-in
    // objects built through this factory. The work mode is ignored: both modes get the same spy.
    return [log](ZPluginRecentFile *owner, WorkMode) { return new SpyHandler(owner, log); };
}

// Runs the application's event loop until it quits, as an application
// ends: aboutToQuit is emitted on the way out.
int quitApplication()
{
    // The quit is posted through a zero timer because a quit requested before exec() starts would
    // be lost and the loop would not end. The result is exec's exit code, 0 after a plain quit.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and that order matters here.
// serviceModeAndInitialLoads leaves a service-mode object behind for the rest of the process, so
// the tests that check that serviceInstance() is null must stay before it.
class TestPluginLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void hostModeLifecycle();
    void serviceModeRefusedBesideHost();
    void unknownModeCreatesNothing();
    void cloudConnections_data();
    void cloudConnections();
    void shutdownSave_data();
    void shutdownSave();
    void taskPosterAfterShutdown();
    void serviceModeAndInitialLoads();
    void plainApplicationObject_data();
    void plainApplicationObject();

private:
    ZFakeCloudSvrProxy *m_cloud = nullptr;
    // The signed-in user's cloud cache folder, this run's own.
    QTemporaryDir m_cacheDir;
};

void TestPluginLifecycle::initTestCase()
{
    m_cloud = new ZFakeCloudSvrProxy(this);
    ZCoreApplication::zInstance()->setCloudSvrProxy(m_cloud);
}

void TestPluginLifecycle::cleanup()
{
    // The plug-in goes first, so resetting the capability and signing out happen with no host-mode
    // object listening. Qt Test calls this after each data row too, so every row starts signed out
    // and with the capability off.
    UninitRecentFile();
    zvolite::setSupported(0x40000, false);
    m_cloud->signOut();
}

void TestPluginLifecycle::hostModeLifecycle()
{
    QVERIFY(!RecentFileEventObject());
    InitRecentFile(ClientMode);
    QObject *first = RecentFileEventObject();
    QVERIFY(first);
    InitRecentFile(ClientMode);
    QCOMPARE(RecentFileEventObject(), first);
    QVERIFY(qobject_cast<ZPluginRecentFile *>(first));

    // QPointer turns null when its object is destroyed, so this shows that the plug-in was really
    // deleted and not merely dropped from the event object accessor.
    QPointer<QObject> guard(first);
    UninitRecentFile();
    QVERIFY(guard.isNull());
    QVERIFY(!RecentFileEventObject());
    UninitRecentFile(); // nothing left to delete
}

void TestPluginLifecycle::serviceModeRefusedBesideHost()
{
    InitRecentFile(ClientMode);
    InitRecentFile(ServiceMode);
    QVERIFY(!ZPluginRecentFile::serviceInstance());
    // Being refused must also leave the existing object alone: it is still in client mode after
    // the second call.
    QCOMPARE(qobject_cast<ZPluginRecentFile *>(RecentFileEventObject())->workMode(), ClientMode);
}

void TestPluginLifecycle::unknownModeCreatesNothing()
{
    ZPluginRecentFile::createInstance(static_cast<WorkMode>(2));
    QVERIFY(!RecentFileEventObject());
    QVERIFY(!ZPluginRecentFile::serviceInstance());
}

void TestPluginLifecycle::cloudConnections_data()
{
    QTest::addColumn<bool>("noCloudCapability");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("cachePath");
    QTest::newRow("signed in") << false << true << "1001" << m_cacheDir.path();
    QTest::newRow("signed out") << false << false << "" << "";
    // This row does sign in, yet expects an empty user id and cache path, so the capability has to
    // win over an existing login.
    QTest::newRow("capability keeps the cloud away") << true << true << "" << "";
}

void TestPluginLifecycle::cloudConnections()
{
    QFETCH(bool, noCloudCapability);
    QFETCH(bool, signedIn);
    QFETCH(QString, userId);
    QFETCH(QString, cachePath);

    // Capability and login are set before the plug-in is made, and its values are read without
    // running the event loop in between. The test therefore sees what creation itself picks up,
    // not what a later signal brings.
    zvolite::setSupported(0x40000, noCloudCapability);
    if (signedIn)
        m_cloud->signIn(QStringLiteral("1001"), m_cacheDir.path());
    InitRecentFile(ClientMode);
    auto *plugin = qobject_cast<ZPluginRecentFile *>(RecentFileEventObject());
    QVERIFY(plugin);
    QCOMPARE(plugin->userId(), userId);
    QCOMPARE(plugin->cachePath(), cachePath);
    // The cloud object's login and user-info signals and the five
    // notifications of its event object each reach their slot, unless the
    // capability keeps the cloud away (disconnect tells whether that
    // connection was there; the strict message handler turns a connection
    // to a slot that does not exist into a failure).
    const bool connected = !noCloudCapability;
    QObject *events = m_cloud->tarnEventObject();
    QVERIFY(events);
    const struct
    {
        QObject *sender;
        const char *signal;
        const char *slot;
    } connections[] = {
        {m_cloud, SIGNAL(loginStatusChanged()), SLOT(onLoginStatusChange())},
        {m_cloud, SIGNAL(userInfoChanged()), SLOT(onUserInfoChange())},
        {events, SIGNAL(signal_notifyRecentFileItemsChanged(NotifyRecentFileChangeArg)),
         SLOT(onNotifyRecentRoamingFilesChanged(NotifyRecentFileChangeArg))},
        {events, SIGNAL(signal_notifyRecentFileItemsFetched(NotifyRecentFileFetchArg)),
         SLOT(onNotifyRecentRoamingFilesFetched(NotifyRecentFileFetchArg))},
        {events, SIGNAL(signal_notifyFileStateChanged(NotifyFileStateListArg)),
         SLOT(onNotifyFileStateChanged(NotifyFileStateListArg))},
        {events, SIGNAL(signal_notifyLoadFavoriteItemsChanged(NotifyLoadFavoriteArg)),
         SLOT(onNotifyLoadFavoriteItemsChanged(NotifyLoadFavoriteArg))},
        {events, SIGNAL(signal_notifyRecentFileStateChanged(QVector<mira::tarn::CloudItem>)),
         SLOT(onNotifyRecentFileStateChanged(QVector<mira::tarn::CloudItem>))},
    };
    // Each check also removes the connection it finds, so nothing after this loop can count on the
    // plug-in hearing the cloud.
    for (const auto &c : connections)
        QVERIFY2(QObject::disconnect(c.sender, c.signal, plugin, c.slot) == connected, c.signal);
}

void TestPluginLifecycle::shutdownSave_data()
{
    // The numbers are cast to RecordType one by one. The rows tie 1 to the folders and show that
    // 64 leads to no save. 48 is 16 and 32 combined, but marking 16 and 32 separately does not
    // count as having 48 loaded, so that row expects an empty list.
    QTest::addColumn<QList<int>>("loaded");
    QTest::addColumn<bool>("viaQuit");
    QTest::addColumn<QStringList>("expected");
    const QStringList all{"saveRecentFiles", "saveRecentFolders", "saveFavoriteItems:0"};
    QTest::newRow("destructor alone") << QList<int>{2, 1, 48, 64} << false << all;
    QTest::newRow("quit then destructor") << QList<int>{2, 1, 48, 64} << true << all;
    QTest::newRow("nothing loaded") << QList<int>{} << true << QStringList();
    QTest::newRow("local favourites never saved") << QList<int>{64} << true << QStringList();
    QTest::newRow("only folders") << QList<int>{1} << false << QStringList{"saveRecentFolders"};
    QTest::newRow("16 alone is not the favourites pair") << QList<int>{16, 32} << false << QStringList();
}

void TestPluginLifecycle::shutdownSave()
{
    QFETCH(QList<int>, loaded);
    QFETCH(bool, viaQuit);
    QFETCH(QStringList, expected);

    QStringList calls;
    ZPluginRecentFile::createInstance(ClientMode, spyFactory(&calls));
    auto *plugin = qobject_cast<ZPluginRecentFile *>(RecentFileEventObject());
    // Only the loaded marks decide what is saved; no record is actually read.
    for (int type : loaded)
        plugin->setRecordLoaded(static_cast<RecordType>(type), true);

    if (viaQuit) {
        QCOMPARE(quitApplication(), 0);
        QCOMPARE(calls, expected);
        // A second quit emits aboutToQuit again. The whole list is compared, so saving twice would
        // show up as six entries instead of three.
        QCOMPARE(quitApplication(), 0);
        QCOMPARE(calls, expected);
    }
    UninitRecentFile();
    // Without a quit, the destructor has to do the saving; after one, it must add nothing.
    QCOMPARE(calls, expected);
}

void TestPluginLifecycle::taskPosterAfterShutdown()
{
    InitRecentFile(ClientMode);
    auto *plugin = qobject_cast<ZPluginRecentFile *>(RecentFileEventObject());
    ZRecentFileThreadTaskPoster *poster = plugin->taskPoster();
    QVERIFY(poster);
    QCOMPARE(plugin->taskPoster(), poster);
    QSignalSpy quitSpy(poster, &ZRecentFileThreadTaskPoster::sigAboutToQuit);
    // The slot is invoked by name and runs directly, as caller and plug-in share a thread, so the
    // signal count can be read straight away.
    QVERIFY(QMetaObject::invokeMethod(plugin, "onAppAboutToQuit"));
    QCOMPARE(quitSpy.count(), 1);
    QVERIFY(!plugin->taskPoster());
    // Asking again must not create a new poster after shut-down.
    QVERIFY(!plugin->taskPoster());
}

void TestPluginLifecycle::serviceModeAndInitialLoads()
{
    // A process without a host-mode object gets a service-mode object from
    // InitRecentFile(1); the event object stays null.
    static QStringList calls; // the service-mode object lives until the process ends
    // InitRecentFile takes no factory, so the spy is put in as the default one. It is reset right
    // after the object is made, and later objects no longer get the spy.
    ZPluginRecentFilePrivate::setDefaultDataHandlerFactory(spyFactory(&calls));
    QVERIFY(!RecentFileEventObject());
    InitRecentFile(ServiceMode);
    ZPluginRecentFilePrivate::setDefaultDataHandlerFactory(ZPluginRecentFile::DataHandlerFactory());
    ZPluginRecentFile *service = ZPluginRecentFile::serviceInstance();
    QVERIFY(service);
    QVERIFY(!RecentFileEventObject());
    InitRecentFile(ServiceMode);
    QCOMPARE(ZPluginRecentFile::serviceInstance(), service);

    QVERIFY(QMetaObject::invokeMethod(service, "onInitService"));
    // The second call must add nothing: the list below holds each load exactly once.
    QVERIFY(QMetaObject::invokeMethod(service, "onInitService"));
    QCOMPARE(calls, (QStringList{"loadRecentFiles", "loadRecentFolders", "loadLocalFavoriteFiles"}));
    // Asked once per process even though nothing has arrived yet.
    service->loadRecentLocalFiles();
    QCOMPARE(calls.count(QStringLiteral("loadRecentFiles")), 1);
}

void TestPluginLifecycle::plainApplicationObject_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("expected");
    // The service-mode object is never destroyed: only quitting saves it.
    QTest::newRow("service") << "service" << "saveRecentFiles,saveRecentFolders";
    QTest::newRow("host") << "host" << "saveRecentFiles,saveRecentFolders";
}

void TestPluginLifecycle::plainApplicationObject()
{
    // Under an application object that is not the host's, the module has no
    // cloud, and quitting the application still runs the shut-down save.
    QFETCH(QString, mode);
    QFETCH(QString, expected);
    QProcess child;
    // The child is this same executable. Its two arguments make argc 3, which sends main into the
    // "--plain-app" branch instead of the tests. A separate process is needed because a process
    // has one application object at a time, and this one already has ZCoreApplication.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--plain-app"), mode});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The child exits with 0 even when its checks fail, so the verdict is in the text: "ok" or
    // "bad", followed by the saves made on quitting.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), QStringLiteral("ok ") + expected);
}

int main(int argc, char **argv)
{
    // Both calls come before the branch so that the child process gets them as well.
    ztest::isolateEnvironment();
    ztest::installStrictMessageHandler();
    if (argc == 3 && qstrcmp(argv[1], "--plain-app") == 0) {
        QCoreApplication app(argc, argv);
        const bool service = qstrcmp(argv[2], "service") == 0;
        QStringList calls;
        ZPluginRecentFile::createInstance(service ? ServiceMode : ClientMode, spyFactory(&calls));
        ZPluginRecentFile *plugin = service ? ZPluginRecentFile::serviceInstance() : ZPluginRecentFile::hostInstance();
        bool ok = plugin && plugin->userId().isEmpty();
        if (plugin) {
            plugin->setRecordLoaded(RecentLocalFile, true);
            plugin->setRecordLoaded(RecentFolder, true);
        }
        // quitApplication() stands on the left so that it runs even if ok is already false. The
        // other way round, a failed check would skip the quit and the printed list would lack the
        // saves.
        ok = quitApplication() == 0 && ok;
        // Taken before UninitRecentFile, so the comparison below catches a save repeated by the
        // host-mode object's destructor.
        const QString saved = calls.join(QLatin1Char(','));
        UninitRecentFile();
        ok = ok && !RecentFileEventObject() && calls.join(QLatin1Char(',')) == saved;
        fprintf(stdout, "%s %s\n", ok ? "ok" : "bad", qPrintable(saved));
        return 0;
    }
    ZCoreApplication app(argc, argv);
    TestPluginLifecycle tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_pluginlifecycle.moc"
