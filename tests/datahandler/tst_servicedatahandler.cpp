// The service's data handler at work in this process: a service-mode
// plug-in with its registry store in the test's private folder, hosts
// connected over real local sockets, and the shell watcher on inotify.
// Runs under both settings of the path rule (ZRF_TEST_RULE202005=false for
// the second run) and once with stored paths encrypted
// (ZRF_TEST_ENCRYPTION=1).

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "registry/zregistrystore.h"
#include "winapi/zwinsync.h"
#include "zbase/zqapartment.h"
#include "zpluginrecentfile.h"
#include "zrecentfileclientprocessproxy.h"
#include "zrecentfilepersistenthandler.h"
#include "zrecentfilecommon.h"
#include "zrecentfilereader.h"
#include "zrecentfilesavetimer.h"
#include "zrecentfileservicedatahandler.h"
#include "zrt/zbasesettings.h"
#include "zshellnotifyproxy.h"
#include "ztestsupport.h"
#include "zvolite/zxloggerlite.h"

// The record service structs under their plain names.
using namespace mira::recentfile;

namespace {

// One host's connection to the service and what it has received.
struct Host
{
    // The spies are attached while the proxy is being set up, before a caller can send a request,
    // so no answer to one is missed.
    Host()
        : proxy(new ZRecentFileClientProcessProxy)
        , loaded(proxy.get(), &ZRecentFileClientProcessProxy::notifyRecentRecordsLoaded)
        , added(proxy.get(), &ZRecentFileClientProcessProxy::notifyAddRecentRecord)
        , updated(proxy.get(), &ZRecentFileClientProcessProxy::notifyUpdateRecentRecord)
        , removed(proxy.get(), &ZRecentFileClientProcessProxy::notifyRemoveRecentRecord)
        , fixed(proxy.get(), &ZRecentFileClientProcessProxy::notifyFixedRecentRecord)
        , cleared(proxy.get(), &ZRecentFileClientProcessProxy::notifyClearInvalidRecords)
        , written(proxy.get(), &ZRecentFileClientProcessProxy::notifyRecentLocalFileModifyRegistryFinished)
        , created(proxy.get(), &ZRecentFileClientProcessProxy::notifyFileCreate)
        , deleted(proxy.get(), &ZRecentFileClientProcessProxy::notifyFileDelete)
        , renamed(proxy.get(), &ZRecentFileClientProcessProxy::notifyFileRename)
        , dirDeleted(proxy.get(), &ZRecentFileClientProcessProxy::notifyDirDelete)
        , dirRenamed(proxy.get(), &ZRecentFileClientProcessProxy::notifyDirRename)
    {
    }
    // Must stay declared above the spies: members are built in declaration order, and each spy
    // needs the proxy's pointer. On destruction the spies go first.
    std::unique_ptr<ZRecentFileClientProcessProxy> proxy;
    // The counts only grow, and the main host is shared by the tests, so a test notes a count
    // first and compares with that count plus the expected change.
    QSignalSpy loaded, added, updated, removed, fixed, cleared, written, created, deleted, renamed, dirDeleted,
        dirRenamed;

    void load(int type)
    {
        LoadRecentRecordsArg arg;
        arg.type = type;
        proxy->loadRecentRecords(arg);
    }
    // Sends the request and returns at once; the outcome arrives later through the added spy. An
    // empty fixedCTime means that no pin time is given, and the service then uses the time of the
    // request.
    void add(const QString &path, const QString &appName = QStringLiteral("mira"), int type = RecentLocalFile,
             const std::string &fixedCTime = std::string())
    {
        AddRecentRecordArg arg;
        arg.type = type;
        arg.path = zrecentfile::qStringToUtf8(path);
        arg.appName = zrecentfile::qStringToUtf8(appName);
        arg.fixedCTime = fixedCTime;
        proxy->addRecentRecord(arg);
    }
    // Waits until every request sent before has been handled: the service
    // handles one host's requests in order, and a load of a loaded type is
    // answered to every host.
    bool roundTrip()
    {
        const int before = loaded.count();
        load(RecentLocalFile);
        // Notifications caused by earlier requests have reached the spies by then, so a caller can
        // go on to check that a count did not change. Returns false after 10 s without an answer.
        return QTest::qWaitFor([&] { return loaded.count() > before; }, 10000);
    }
};

QString text(const std::string &utf8)
{
    return zrecentfile::utf8ToQString(utf8);
}

bool ruleOn()
{
    return zrecentfile::isRecentFileRule202005Enabled();
}

// Creates an empty file together with its missing parent folders. An existing file is truncated;
// false means that it could not be opened.
bool makeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// The recent local files of `app` as the registry holds them.
QStringList storedPaths(const QString &app)
{
    // A new reader on each call looks at the registry and not at the plug-in's memory, so a path
    // found here has really been saved. It takes the current encryption settings, which have to
    // match those used for writing.
    ZRecentFileReader reader(zrecentfile::plainTextEnableEncryptionV2(), zrecentfile::plainTextSave());
    QMap<QString, RecordInfo> records;
    reader.constructRecentLocalFiles(records, app);
    QStringList out;
    for (const RecordInfo &r : records)
        out << r.filePath;
    return out;
}

// Counts entries whose whole message equals the text. Capture has to be switched on before the
// code under test runs.
int loggedCount(const QString &text)
{
    int n = 0;
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs())
        n += e.second == text ? 1 : 0;
    return n;
}

} // namespace

// Runs one service plug-in for the whole process and acts on it through a shared host, through the
// handler directly or through real file operations. Records, spy counts and the save timer carry
// over from test to test, so each test works in its own folder and compares counts with values it
// noted itself. Checks that something did not happen first make a round trip, so that a late
// notification would be counted.
class TestServiceDataHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void markingByType_data();
    void markingByType();
    void addRequestStoredAndSaved_data();
    void addRequestStoredAndSaved();
    void burstOfAddsSavedOnce();
    void fullSaveTellsNoHost();
    void failedWriteKeptForNextSave();
    void requestsCheckedBeforeTheStore_data();
    void requestsCheckedBeforeTheStore();
    void removeRequest();
    void loadOfLoadedTypeReachesEveryHost();
    void invalidRecordsCleaned();
    void invalidFoldersMarkRecentFiles();
    void favouritesLoadRetriedWhileSigningIn();
    void watchedFoldersFollowTheStore();
    void renameInFolder();
    void moveToAnotherFolder();
    void twoQuickRenamesBothApplied();
    void unknownFileRenameIgnored();
    void folderRenameMarksRecordsUnderIt();
    void lostShellEventsRechecked();
    void noPlainPathLoggedWithEncryption();

private:
    QString path(const QString &relative) const { return m_dir + QLatin1Char('/') + relative; }
    // Adds recent local files through the host and waits until they are
    // saved (and so watched).
    void addAndSave(const QStringList &relatives);
    // Looks in the plug-in's memory, where keys are lower-case paths. A path without a record
    // gives a default-built RecordInfo, not a failure.
    RecordInfo stored(const QString &p) const { return m_plugin->records(false).value(p.toLower()); }

    // This pointer and the handler below are borrowed; the class never deletes them.
    ZPluginRecentFile *m_plugin = nullptr;
    ZRecentFileServiceDataHandler *m_handler = nullptr;
    std::unique_ptr<Host> m_host;
    // Every test's files stay until the end: removing them would send the
    // service shell events in the middle of a later test.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_dir;
    // Raised by init() before each test function and each data row, so that two rows using the
    // same file name get different files.
    int m_testNumber = 0;
};

void TestServiceDataHandler::initTestCase()
{
    // Only the exact text "false" turns the rule off. Unset or with another value, the setting
    // stays untouched and the rule is expected to be on.
    if (qEnvironmentVariable("ZRF_TEST_RULE202005") == QLatin1String("false")) {
        zrt::ZMIRACloudSettings settings(0);
        settings.beginGroup(QStringLiteral("usercenter"));
        settings.setValue(QStringLiteral("recentFileRule202005"), QStringLiteral("false"));
        settings.endGroup();
    }
    // Ends the run early if the setting did not take effect; tests that branch on ruleOn() would
    // otherwise pass while checking the wrong case.
    QCOMPARE(ruleOn(), qEnvironmentVariable("ZRF_TEST_RULE202005") != QLatin1String("false"));
    {
        // One flag drives both settings in opposite directions, so paths are stored either
        // encrypted or plain, never both.
        const bool encrypted = qEnvironmentVariable("ZRF_TEST_ENCRYPTION") == QLatin1String("1");
        zrt::ZPluginsSettings settings(0);
        settings.beginGroup(QStringLiteral("zrecentfile"));
        // Ten minutes, far longer than the 10 s waits, so that the periodic full save stays out of
        // the tests' counts.
        settings.setValue(QStringLiteral("persistentInterval"), QStringLiteral("600000"));
        settings.setValue(QStringLiteral("recentFilesPlainTextEnableEncryptionV2"), encrypted);
        settings.setValue(QStringLiteral("recentFilesPlainTextSave"), !encrypted);
        settings.endGroup();
        QCOMPARE(zrecentfile::plainTextEnableEncryptionV2(), encrypted);
    }
    // Must come after the settings above: the save period is read once per process, and a later
    // write would not reach the handler.
    ZPluginRecentFile::createInstance(ServiceMode);
    m_plugin = ZPluginRecentFile::serviceInstance();
    QVERIFY(m_plugin);
    m_handler = qobject_cast<ZRecentFileServiceDataHandler *>(m_plugin->dataHandler());
    QVERIFY(m_handler);
    QCOMPARE(m_handler->persistentInterval(), 600000);
    QVERIFY(m_handler->saveTimer()->timer().isActive());

    m_host.reset(new Host);
    // The connection is made asynchronously over a local socket, so the loads below wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(m_host->proxy->isConnected(), 10000);
    // Loaded up front because the tests count on it: roundTrip() needs the recent files to be
    // loaded already to get its prompt answer.
    for (int type : {RecentLocalFile, RecentFolder, LocalFavoriteFile})
        m_host->load(type);
    // One notification per list read (the folder reader reads more than one).
    QTRY_VERIFY_WITH_TIMEOUT(m_plugin->isRecordLoaded(RecentLocalFile) && m_plugin->isRecordLoaded(RecentFolder)
                                 && m_plugin->isRecordLoaded(LocalFavoriteFile),
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_host->loaded.count() >= 3, 10000);
}

void TestServiceDataHandler::init()
{
    if (!m_root) {
        // Created by the first init() and kept from then on; QTemporaryDir replaces the X's with a
        // unique ending.
        m_root.reset(new QTemporaryDir(ztest::isolatedRoot() + QStringLiteral("/files-XXXXXX")));
        QVERIFY(m_root->isValid());
    }
    m_dir = m_root->path() + QStringLiteral("/t%1").arg(++m_testNumber);
    QVERIFY(QDir().mkpath(m_dir));
    // Stops a capture that an earlier test switched on and did not switch off again.
    zvolite::setLogCapture(false);
}

void TestServiceDataHandler::cleanupTestCase()
{
    // The order matters: the host goes first, then the watch list is emptied, then the files are
    // deleted. Deleting them while their folders are watched would set off an event for each file.
    m_host.reset();
    m_handler->shellNotifyProxy()->setWatchedFolders({});
    m_root.reset();
}

void TestServiceDataHandler::addAndSave(const QStringList &relatives)
{
    // Noted before the first request, since a save could finish while later files are still being
    // added.
    const int before = m_host->written.count();
    for (const QString &r : relatives) {
        QVERIFY(makeFile(path(r)));
        m_host->add(path(r));
    }
    // More than before, not exactly one more: on a slow machine the files may spread over several
    // bursts and be written more than once.
    QTRY_VERIFY_WITH_TIMEOUT(m_host->written.count() > before, 10000);
    for (const QString &r : relatives)
        QVERIFY2(m_plugin->hasRecord(path(r)), qPrintable(r));
    // Waits for the folder of the first path, so the list must not be empty. The watch list
    // follows the store with a delay, and a caller that renames a file too early would get no
    // event.
    const QString folder = QFileInfo(path(relatives.value(0))).absolutePath();
    QTRY_VERIFY_WITH_TIMEOUT(m_handler->shellNotifyProxy()->watchedFolders().contains(folder), 10000);
}

void TestServiceDataHandler::markingByType_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("type");
    // The types that must be marked for saving after the operation; an empty list means that it
    // starts no burst.
    QTest::addColumn<QList<int>>("marked");
    QTest::newRow("add of a recent file") << "add" << 2 << QList<int>{2};
    QTest::newRow("add of a folder") << "add" << 1 << QList<int>{1};
    QTest::newRow("removal of a local favourite") << "remove" << 64 << QList<int>{64};
    QTest::newRow("position of a folder") << "position" << 1 << QList<int>{1};
    QTest::newRow("pin of a recent file: the pin list only") << "pin" << 2 << QList<int>{};
    QTest::newRow("pin of a folder") << "pin" << 1 << QList<int>{1};
    QTest::newRow("pin of a cloud folder") << "pin" << 4 << QList<int>{4};
    QTest::newRow("pin of a cloud favourite folder") << "pin" << 16 << QList<int>{16};
    QTest::newRow("pin of a local favourite") << "pin" << 64 << QList<int>{};
    QTest::newRow("pin of a roaming record") << "pin" << 8 << QList<int>{};
    // The type given in this row is not used by the operation; 48 stands for the two favourite
    // kinds together (16 + 32).
    QTest::newRow("favourite: both favourite kinds") << "favourite" << 2 << QList<int>{48};
}

void TestServiceDataHandler::markingByType()
{
    QFETCH(QString, operation);
    QFETCH(int, type);
    QFETCH(QList<int>, marked);
    ZRecentFileSaveTimer *timer = m_handler->saveTimer();
    // Clears what earlier rows or tests left marked, so that the comparison sees this operation
    // alone.
    timer->takeChangedTypes();
    const QString p = path("marked.txt");
    if (operation == QLatin1String("add"))
        m_handler->addRecentRecord({{"recordType", type}, {"appName", "mira"}, {"filePath", p}});
    else if (operation == QLatin1String("remove"))
        m_handler->removeRecentRecord(p, RecordType(type));
    else if (operation == QLatin1String("position"))
        m_handler->setRecentRecordPos(p, 3, RecordType(type));
    else if (operation == QLatin1String("pin"))
        m_handler->fixedRecentRecord(p, p, RecordType(type), QStringLiteral("mira"), true);
    else
        m_handler->favoriteRecentRecord(p, "f", "ff", "g", false);
    // Compared right after the call, without running the event loop: marking happens inside the
    // call, and the 200 ms timeout has had no chance to take the set.
    QCOMPARE(timer->changedTypes(), QSet<int>(marked.begin(), marked.end()));
    // Rows that mark nothing cannot check the period, because a burst from an earlier row may
    // still be running at 200 ms.
    if (!marked.isEmpty()) {
        QCOMPARE(timer->timer().interval(), 200);
        QCOMPARE(timer->persistMode(), int(ZRecentFileSaveTimer::SaveChanged));
    }
}

void TestServiceDataHandler::addRequestStoredAndSaved_data()
{
    QTest::addColumn<QString>("fixedCTime");
    QTest::addColumn<bool>("given");
    // The pin time travels as decimal text in milliseconds since the epoch and comes back in the
    // notification as the same number.
    QTest::newRow("pin time given") << "1700000000123" << true;
    QTest::newRow("no pin time: the time of the request") << "" << false;
    QTest::newRow("not a number: the time of the request") << "soon" << false;
}

void TestServiceDataHandler::addRequestStoredAndSaved()
{
    QFETCH(QString, fixedCTime);
    QFETCH(bool, given);
    const QString p = path("Report.txt");
    QVERIFY(makeFile(p));
    const int added = m_host->added.count(), written = m_host->written.count();
    // Together with the reading taken after the notification, this frames the moment at which the
    // service can have stamped the request.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    m_host->add(p, QStringLiteral("mira"), RecentLocalFile, fixedCTime.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(m_host->added.count(), added + 1, 10000);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const RecentRecordItem item = m_host->added.last().at(0).value<NotifyAddRecentRecordArg>().item;
    QCOMPARE(text(item.fullPath), p);
    QCOMPARE(item.type, 2);
    QCOMPARE(text(item.appName), QStringLiteral("mira"));
    if (given)
        QCOMPARE(item.fixedTime, qint64(1700000000123));
    else
        QVERIFY2(item.fixedTime >= before - 1000 && item.fixedTime <= after, qPrintable(QString::number(item.fixedTime)));
    QVERIFY(m_plugin->hasRecord(p));

    // A folder keeps the pin time it was added with.
    QVERIFY(QDir().mkpath(path("pinned")));
    // A folder may be added without an application name; the same request for a recent file is
    // dropped, as requestsCheckedBeforeTheStore shows.
    m_host->add(path("pinned"), QString(), RecentFolder, fixedCTime.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(m_host->added.count(), added + 2, 10000);
    const qint64 folderPin = m_host->added.last().at(0).value<NotifyAddRecentRecordArg>().item.fixedTime;
    // Without a usable pin time the value is not compared with the clock; the next check just
    // requires the store and the notification to agree.
    if (given)
        QCOMPARE(folderPin, qint64(1700000000123));
    QCOMPARE(stored(path("pinned")).fixedTime.toMSecsSinceEpoch(), folderPin);

    // Saved about 200 ms later; the hosts hear of it once it is written.
    QTRY_COMPARE_WITH_TIMEOUT(m_host->written.count(), written + 1, 10000);
    // Read straight after the notification, with no further wait: the registry must already hold
    // the path when the hosts are told.
    QVERIFY(storedPaths(QStringLiteral("mira")).contains(p));
}

void TestServiceDataHandler::burstOfAddsSavedOnce()
{
    const int written = m_host->written.count();
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << path(QStringLiteral("burst%1.txt").arg(i));
        QVERIFY(makeFile(paths.last()));
    }
    // When each add reached the store.
    QList<qint64> applied;
    // Times are taken where the store applies the add and not where the host sends it, because the
    // socket may delay a request by an unknown amount.
    QElapsedTimer clock;
    clock.start();
    QMetaObject::Connection c = connect(m_plugin, &ZPluginRecentFile::sigRecentRecordsAdded, this,
                                        [&] { applied << clock.elapsed(); });
    // The adds go out at about 0, 50 and 100 ms, well inside the 200 ms that the first one starts.
    m_host->add(paths.at(0));
    QTRY_VERIFY(clock.elapsed() >= 50);
    m_host->add(paths.at(1));
    QTRY_VERIFY(clock.elapsed() >= 100);
    m_host->add(paths.at(2));
    QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 3, 10000);
    // The lambda holds references to local variables, so the connection must not outlive this
    // function.
    disconnect(c);
    // A late third add may rightly land in a second burst, and two saves would then be correct.
    // Times of 0, 50 and 100 give a spread of 100 and go on; 0, 90 and 190 give 190 and skip the
    // test.
    if (applied.at(2) - applied.at(0) >= 180)
        QSKIP(qPrintable(QStringLiteral("the machine spread the burst over %1 ms").arg(applied.at(2) - applied.at(0))));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->written.count(), written + 1, 10000);
    // One save took the whole burst; the long period is back.
    QTRY_COMPARE(m_handler->saveTimer()->timer().interval(), 600000);
    // Gives a second write notification the chance to arrive before the count is compared again;
    // the first comparison alone would pass too early.
    QVERIFY(m_host->roundTrip());
    QCOMPARE(m_host->written.count(), written + 1);
    QCOMPARE(m_handler->saveTimer()->persistMode(), int(ZRecentFileSaveTimer::SaveAll));
    QVERIFY(m_handler->saveTimer()->changedTypes().isEmpty());
    const QStringList savedPaths = storedPaths(QStringLiteral("mira"));
    for (const QString &p : paths)
        QVERIFY2(savedPaths.contains(p), qPrintable(p));
}

void TestServiceDataHandler::fullSaveTellsNoHost()
{
    QVERIFY(makeFile(path("full.txt")));
    // Added through the plug-in and not through the handler, so no type is marked and no burst
    // saves the record: finding it in the registry proves that the full save wrote it.
    m_plugin->addRecentRecord({{"recordType", 2}, {"appName", "mira"}, {"filePath", path("full.txt")},
                               {"accessTime", QDateTime::currentDateTime()}});
    const int written = m_host->written.count();
    m_handler->saveAllRecords();
    // The save does its writing in the background, so that work has to finish before the registry
    // is read.
    QVERIFY(zq_apartment::wait_background_idle(10000));
    QTRY_VERIFY_WITH_TIMEOUT(storedPaths(QStringLiteral("mira")).contains(path("full.txt")), 10000);
    // A notification sent by mistake would be counted by now, since the round trip comes after the
    // write.
    QVERIFY(m_host->roundTrip());
    QCOMPARE(m_host->written.count(), written);
}

void TestServiceDataHandler::failedWriteKeptForNextSave()
{
    ZRecentFileSaveTimer *timer = m_handler->saveTimer();
    // A burst from an earlier test may still be running; without this wait the check below could
    // find 200 ms instead of the long period.
    QTRY_COMPARE_WITH_TIMEOUT(timer->timer().interval(), 600000, 10000);
    timer->takeChangedTypes();
    const int written = m_host->written.count();
    // The persistence reports a list it could not store (the registry stayed
    // locked): the recent files stay marked for whichever save comes next,
    // and no host is told of a write nobody is waiting for.
    emit m_handler->persistentHandler()->sigSaveFailed(RecentLocalFile);
    // Emitting the persistence's signals by hand plays a failed save without having to lock the
    // registry.
    emit m_handler->persistentHandler()->sigRecentLocalFilesWritten();
    QCOMPARE(timer->changedTypes(), QSet<int>{RecentLocalFile});
    // A failed save is kept and not marked as a new change, so no 200 ms burst starts.
    QCOMPARE(timer->timer().interval(), 600000);
    QVERIFY(m_host->roundTrip());
    QCOMPARE(m_host->written.count(), written);
    // The next burst saves them with its own types.
    m_handler->setRecentRecordPos(path("x"), 1, RecentFolder);
    // The folder change alone would mark 1; the kept 2 is still in the set, so the burst now
    // beginning saves both.
    QCOMPARE(timer->changedTypes(), (QSet<int>{RecentLocalFile, RecentFolder}));
    // This notification belongs to the recent files, so its arrival shows that the kept type was
    // written along with the folder.
    QTRY_COMPARE_WITH_TIMEOUT(m_host->written.count(), written + 1, 10000);
    QVERIFY(timer->changedTypes().isEmpty());
}

void TestServiceDataHandler::requestsCheckedBeforeTheStore_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("type");
    // A name inside the test's folder; an empty text sends an empty path or key.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("appName");
    QTest::newRow("add of an unknown type") << "add" << 999 << "a.txt" << "mira";
    QTest::newRow("add of an unknown application") << "add" << 2 << "a.txt" << "evil";
    QTest::newRow("add of a recent file without application") << "add" << 2 << "a.txt" << "";
    QTest::newRow("add without a path") << "add" << 2 << "" << "mira";
    QTest::newRow("update without a path") << "update" << 2 << "" << "mira";
    QTest::newRow("update of an unknown application") << "update" << 2 << "a.txt" << "evil";
    QTest::newRow("removal without a key") << "remove" << 2 << "" << "";
    // 3 is no kind of its own but 1 and 2 added together, and it is dropped as unknown.
    QTest::newRow("removal of an unknown type") << "remove" << 3 << "a.txt" << "";
    QTest::newRow("pin without a key") << "pin" << 2 << "" << "";
    QTest::newRow("pin of an unknown type") << "pin" << -1 << "a.txt" << "";
}

void TestServiceDataHandler::requestsCheckedBeforeTheStore()
{
    QFETCH(QString, request);
    QFETCH(int, type);
    QFETCH(QString, key);
    QFETCH(QString, appName);
    // Handled apart because path() of an empty name gives the test's folder with a slash at the
    // end, which is not an empty path.
    const QString p = key.isEmpty() ? QString() : path(key);
    zvolite::setLogCapture(true);
    zvolite::clearCapturedLogs();
    // The plug-in's records before the request. Their keys are compared afterwards; a changed
    // field would show in the counts of updates and pins instead.
    const QMap<QString, RecordInfo> before = m_plugin->records(false);
    const int added = m_host->added.count(), updated = m_host->updated.count(), removed = m_host->removed.count(),
              fixed = m_host->fixed.count();
    if (request == QLatin1String("add")) {
        m_host->add(p, appName, type);
    } else if (request == QLatin1String("update")) {
        UpdateRecentRecordArg arg;
        arg.type = type;
        arg.path = p.toStdString();
        arg.appName = appName.toStdString();
        m_host->proxy->updateRecentRecord(arg);
    } else if (request == QLatin1String("remove")) {
        RemoveRecentRecentArg arg;
        arg.type = type;
        arg.key = p.toStdString();
        m_host->proxy->removeRecentRecord(arg);
    } else {
        FixedRecentRecordArg arg;
        arg.type = type;
        arg.key = p.toStdString();
        arg.fixedStatus = true;
        m_host->proxy->fixedRecentRecord(arg);
    }
    // A dropped request gets no answer to wait for. Requests are handled in order, so once the
    // load sent after it is answered, this one has been dealt with.
    QVERIFY(m_host->roundTrip());
    QCOMPARE(m_plugin->records(false).keys(), before.keys());
    QCOMPARE(m_host->added.count(), added);
    QCOMPARE(m_host->updated.count(), updated);
    QCOMPARE(m_host->removed.count(), removed);
    QCOMPARE(m_host->fixed.count(), fixed);
    bool logged = false;
    // Looks for a prefix, because the rest of the message may differ between the rows.
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs())
        logged = logged || e.second.startsWith(QStringLiteral("request dropped"));
    QVERIFY(logged);
}

void TestServiceDataHandler::removeRequest()
{
    addAndSave({"gone.txt"});
    // Noted after addAndSave, whose own write is therefore not counted as that of the removal.
    const int removed = m_host->removed.count(), written = m_host->written.count();
    RemoveRecentRecentArg arg;
    arg.type = RecentLocalFile;
    arg.key = zrecentfile::qStringToUtf8(path("gone.txt"));
    m_host->proxy->removeRecentRecord(arg);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->removed.count(), removed + 1, 10000);
    const NotifyRemoveRecentRecordArg notify = m_host->removed.last().at(0).value<NotifyRemoveRecentRecordArg>();
    QCOMPARE(text(notify.key), path("gone.txt"));
    QCOMPARE(notify.type, 2);
    QVERIFY(!m_plugin->hasRecord(path("gone.txt")));
    // The record leaves the memory and the hosts hear of it first; the registry follows with the
    // burst save, so it is not read before this notification.
    QTRY_COMPARE_WITH_TIMEOUT(m_host->written.count(), written + 1, 10000);
    QVERIFY(!storedPaths(QStringLiteral("mira")).contains(path("gone.txt")));
}

void TestServiceDataHandler::loadOfLoadedTypeReachesEveryHost()
{
    Host other;
    QTRY_VERIFY_WITH_TIMEOUT(other.proxy->isConnected(), 10000);
    // A new host asks for the recent files first; once that is answered its
    // connection is settled.
    QVERIFY(other.roundTrip());
    QVERIFY(m_host->roundTrip());
    // Counts answers for folders alone, since the spies also hold the answers for recent files
    // that the round trips cause.
    const auto folderLoads = [](const QSignalSpy &spy) {
        int n = 0;
        for (const QList<QVariant> &args : spy)
            n += args.at(0).value<NotifyRecentRecordsLoadedArg>().type == RecentFolder ? 1 : 0;
        return n;
    };
    const int mine = folderLoads(m_host->loaded), theirs = folderLoads(other.loaded);
    // One host asks and both must be answered, although the folders are already loaded and nothing
    // is read again for the second host.
    other.load(RecentFolder);
    QTRY_COMPARE_WITH_TIMEOUT(folderLoads(m_host->loaded), mine + 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(folderLoads(other.loaded), theirs + 1, 10000);
}

void TestServiceDataHandler::invalidRecordsCleaned()
{
    addAndSave({"kept.txt", "vanished.txt"});
    // Watches the plug-in itself, to see that the clean-up reports its removals in a single signal
    // and not one by one.
    QSignalSpy removedSignal(m_plugin, &ZPluginRecentFile::sigRecentRecordsRemoved);
    // Gone without the watcher seeing it.
    m_handler->shellNotifyProxy()->setWatchedFolders({});
    QVERIFY(QFile::remove(path("vanished.txt")));
    const int cleared = m_host->cleared.count(), written = m_host->written.count();
    ClearInvalidRecordsArg arg;
    arg.type = RecentLocalFile;
    m_host->proxy->clearInvalidRecords(arg);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->cleared.count(), cleared + 1, 10000);
    const auto notify = m_host->cleared.last().at(0).value<NotifyClearInvalidRecordsArg>();
    const QStringList invalid = zrecentfile::utf8ListToQStringList(notify.records);
    // Checked by contents and not for equality: the store is shared with earlier tests, so the
    // list may name other records too.
    QVERIFY(invalid.contains(path("vanished.txt")));
    QVERIFY(!invalid.contains(path("kept.txt")));
    QVERIFY(!m_plugin->hasRecord(path("vanished.txt")));
    QVERIFY(m_plugin->hasRecord(path("kept.txt")));
    QCOMPARE(removedSignal.count(), 1);
    // The clean-up marks the recent files, so the shortened list is written by a burst save like
    // other changes.
    QTRY_COMPARE_WITH_TIMEOUT(m_host->written.count(), written + 1, 10000);
}

void TestServiceDataHandler::invalidFoldersMarkRecentFiles()
{
    QVERIFY(QDir().mkpath(path("folderA")));
    QVERIFY(QDir().mkpath(path("folderB")));
    // Added through the plug-in, so the folders themselves mark nothing and cannot cause the write
    // expected at the end.
    for (const char *f : {"folderA", "folderB"})
        m_plugin->addRecentRecord({{"recordType", 1}, {"filePath", path(QLatin1String(f))}});
    const int cleared = m_host->cleared.count(), written = m_host->written.count();
    ClearInvalidRecordsArg arg;
    arg.type = RecentFolder;
    // Every folder exists: nothing is sent, nothing marked.
    m_host->proxy->clearInvalidRecords(arg);
    // Three waits in a row: the first shows that the service took the request, the second that the
    // background check of the folders is done, the third that a notification sent by it would have
    // arrived.
    QVERIFY(m_host->roundTrip());
    QVERIFY(zq_apartment::wait_background_idle(5000));
    QVERIFY(m_host->roundTrip());
    QCOMPARE(m_host->cleared.count(), cleared);

    QVERIFY(QDir(path("folderB")).removeRecursively());
    m_host->proxy->clearInvalidRecords(arg);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->cleared.count(), cleared + 1, 10000);
    QVERIFY(!m_plugin->hasRecord(path("folderB")));
    // The recent local files are what gets saved (and the hosts told).
    QTRY_COMPARE_WITH_TIMEOUT(m_host->written.count(), written + 1, 10000);
}

void TestServiceDataHandler::favouritesLoadRetriedWhileSigningIn()
{
    zvolite::setLogCapture(true);
    zvolite::clearCapturedLogs();
    const QString retrying = QStringLiteral("cloud cache path not known yet, retrying");
    const QString given = QStringLiteral("cloud cache path not known, favourites not loaded");
    // While a mutex of this name exists, the service takes signing in to be under way and keeps
    // retrying the load. Holding it here plays that state without a real sign-in.
    zwin::HANDLE mutex = zwin::CreateMutexW(nullptr, 0, u"__#_TARN LOGIN STATUS KEY_#__");
    QVERIFY(mutex);
    m_host->load(48);
    // Three entries show repeated attempts, not a single second try; meanwhile the give-up message
    // must not appear.
    QTRY_VERIFY_WITH_TIMEOUT(loggedCount(retrying) >= 3, 10000);
    QCOMPARE(loggedCount(given), 0);
    // Closing the last handle ends the named mutex, so the next attempt finds no sign-in under way
    // and gives up, once.
    zwin::CloseHandle(mutex);
    QTRY_COMPARE_WITH_TIMEOUT(loggedCount(given), 1, 10000);
    // Giving up leaves the favourites unloaded and does not record them as an empty list.
    QVERIFY(!m_plugin->isRecordLoaded(RecordType(48)));
}

void TestServiceDataHandler::watchedFoldersFollowTheStore()
{
    addAndSave({"deep/inside/w.txt"});
    // Read once, after addAndSave has seen the inner folder listed: the parent has to be in the
    // list by then and is not waited for.
    const QStringList watched = m_handler->shellNotifyProxy()->watchedFolders();
    QVERIFY(watched.contains(path("deep/inside")));
    // The parent too, so that renaming or removing the folder is seen.
    QVERIFY(watched.contains(path("deep")));
}

void TestServiceDataHandler::renameInFolder()
{
    addAndSave({"docs/old-name.txt"});
    QSignalSpy rename(m_handler, &ZRecentFileDataHandler::shellNotifyFileRename);
    const int renamed = m_host->renamed.count(), written = m_host->written.count();
    QVERIFY(QFile::rename(path("docs/old-name.txt"), path("docs/New-Name.txt")));
    // The old and the new name have to arrive as one rename, not as a deletion and a creation.
    QTRY_COMPARE_WITH_TIMEOUT(m_host->renamed.count(), renamed + 1, 10000);
    const auto notify = m_host->renamed.last().at(0).value<NotifyFileRenameArg>();
    // The new name keeps its capitals in the notification, although the plug-in's records are
    // looked up by lower-case path.
    QCOMPARE(text(notify.newPath), path("docs/New-Name.txt"));
    QCOMPARE(text(notify.oldPath), path("docs/old-name.txt"));
    // One rename on disk gives one signal, even though the watch list holds the parent folder as
    // well.
    QCOMPARE(rename.count(), 1);
    QVERIFY(m_plugin->hasRecord(path("docs/New-Name.txt")));
    QVERIFY(!m_plugin->hasRecord(path("docs/old-name.txt")));
    // The write of the renamed record is checked only with the path rule on; the other run stops
    // at the record in memory.
    if (ruleOn()) {
        // The rename is saved like any other change.
        QTRY_COMPARE_WITH_TIMEOUT(m_host->written.count(), written + 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(storedPaths(QStringLiteral("mira")).contains(path("docs/New-Name.txt")), 10000);
    }
}

void TestServiceDataHandler::moveToAnotherFolder()
{
    addAndSave({"docs/moving.txt"});
    QVERIFY(QDir().mkpath(path("elsewhere")));
    const int renamed = m_host->renamed.count(), deleted = m_host->deleted.count(), created = m_host->created.count();
    // The target folder holds no record and is not watched, so the service sees the file leave but
    // not arrive, and reports a deletion instead of a rename.
    QVERIFY(QFile::rename(path("docs/moving.txt"), path("elsewhere/moving.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->deleted.count(), deleted + 1, 10000);
    QCOMPARE(text(m_host->deleted.last().at(0).value<NotifyFileDeleteArg>().path), path("docs/moving.txt"));
    // The record is marked as missing and not dropped, which is what lets a later creation bring
    // it back.
    QVERIFY(!stored(path("docs/moving.txt")).existStatus);

    // Back again: a creation, which brings the record back only without
    // the path rule.
    QVERIFY(QFile::rename(path("elsewhere/moving.txt"), path("docs/moving.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->created.count(), created + 1, 10000);
    QCOMPARE(stored(path("docs/moving.txt")).existStatus, !ruleOn());
    // Neither the move out nor the move back may count as a rename.
    QCOMPARE(m_host->renamed.count(), renamed);
}

void TestServiceDataHandler::twoQuickRenamesBothApplied()
{
    addAndSave({"quick/one.txt", "quick/two.txt"});
    const int renamed = m_host->renamed.count();
    QElapsedTimer clock;
    clock.start();
    // The two renames follow each other so closely that the second comes while the first may still
    // be in hand; a handler that remembers just one of them would give one notification instead of
    // two.
    QVERIFY(QFile::rename(path("quick/one.txt"), path("quick/one-b.txt")));
    QVERIFY(QFile::rename(path("quick/two.txt"), path("quick/two-b.txt")));
    // Guards the premise of the test: with a longer gap the renames would no longer overlap, and a
    // pass would prove nothing.
    QVERIFY(clock.elapsed() < 5);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->renamed.count(), renamed + 2, 10000);
    QVERIFY(m_plugin->hasRecord(path("quick/one-b.txt")));
    QVERIFY(m_plugin->hasRecord(path("quick/two-b.txt")));
}

void TestServiceDataHandler::unknownFileRenameIgnored()
{
    addAndSave({"mixed/known.txt"});
    QVERIFY(makeFile(path("mixed/stranger.txt")));
    const int renamed = m_host->renamed.count();
    // The unknown file goes first on purpose. Both events come from the same folder in order, so
    // when the known file's rename is reported, the stranger's has already been passed over.
    QVERIFY(QFile::rename(path("mixed/stranger.txt"), path("mixed/stranger2.txt")));
    QVERIFY(QFile::rename(path("mixed/known.txt"), path("mixed/known2.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->renamed.count(), renamed + 1, 10000);
    // With the count up by one and this path the last reported, no notification can have been sent
    // for the stranger.
    QCOMPARE(text(m_host->renamed.last().at(0).value<NotifyFileRenameArg>().oldPath), path("mixed/known.txt"));
    QVERIFY(!m_plugin->hasRecord(path("mixed/stranger2.txt")));
}

void TestServiceDataHandler::folderRenameMarksRecordsUnderIt()
{
    addAndSave({"Projects/a.txt", "Projects/b.txt", "Projects2/c.txt"});
    const int dirRenamed = m_host->dirRenamed.count();
    // Seen through the watch on the parent folder, as the entry that changes its name lies there.
    QVERIFY(QDir().rename(path("Projects"), path("Projects-old")));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->dirRenamed.count(), dirRenamed + 1, 10000);
    const auto notify = m_host->dirRenamed.last().at(0).value<NotifyDirRenameArg>();
    QCOMPARE(text(notify.newPath), path("Projects-old"));
    QCOMPARE(text(notify.oldPath), path("Projects"));
    // The records keep their paths and show as missing; the sibling with the
    // longer name is not inside the folder.
    QVERIFY(!stored(path("Projects/a.txt")).existStatus);
    QVERIFY(!stored(path("Projects/b.txt")).existStatus);
    // "Projects2/c.txt" also begins with "Projects", so a match has to include the separator:
    // "Projects/" fits a.txt and b.txt but not c.txt.
    QVERIFY(stored(path("Projects2/c.txt")).existStatus);
}

void TestServiceDataHandler::lostShellEventsRechecked()
{
    addAndSave({"lost/still-here.txt", "lost/gone.txt"});
    // With nothing watched the removal below goes unseen, just as if its event had been lost.
    m_handler->shellNotifyProxy()->setWatchedFolders({});
    QVERIFY(QFile::remove(path("lost/gone.txt")));
    const int deleted = m_host->deleted.count();
    // The signal names no file, so the handler has to compare its records with the disk to find
    // out what changed.
    emit m_handler->shellNotifyProxy()->changesLost();
    // Goes up by one although folderRenameMarksRecordsUnderIt left records whose files are gone:
    // those are already marked as missing and are not reported again.
    QTRY_COMPARE_WITH_TIMEOUT(m_host->deleted.count(), deleted + 1, 10000);
    QCOMPARE(text(m_host->deleted.last().at(0).value<NotifyFileDeleteArg>().path), path("lost/gone.txt"));
    QVERIFY(!stored(path("lost/gone.txt")).existStatus);
    QVERIFY(stored(path("lost/still-here.txt")).existStatus);
    // The recheck also sets up watching again; the list was emptied above, so the folder can be
    // back only through the handler.
    QTRY_VERIFY_WITH_TIMEOUT(m_handler->shellNotifyProxy()->watchedFolders().contains(path("lost")), 10000);
}

void TestServiceDataHandler::noPlainPathLoggedWithEncryption()
{
    // Has something to check only in the run with encrypted paths; in the others it is reported as
    // skipped.
    if (!zrecentfile::plainTextEnableEncryptionV2())
        QSKIP("stored paths are not encrypted in this run");
    // Switched on before the file is added, so that adding, saving, watching and removing are all
    // covered.
    zvolite::setLogCapture(true);
    zvolite::clearCapturedLogs();
    addAndSave({"secret-name.txt"});
    RemoveRecentRecentArg arg;
    arg.type = RecentLocalFile;
    arg.key = zrecentfile::qStringToUtf8(path("secret-name.txt"));
    const int removed = m_host->removed.count();
    m_host->proxy->removeRecentRecord(arg);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->removed.count(), removed + 1, 10000);
    // Searches both parts of each entry for the bare file name, which also finds a path that was
    // shortened or written with other separators.
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs()) {
        QVERIFY2(!e.first.contains(QStringLiteral("secret-name")) && !e.second.contains(QStringLiteral("secret-name")),
                 qPrintable(e.first + QLatin1String(" / ") + e.second));
    }
}

// The generated moc code is included after this line because a class with Q_OBJECT is defined in a
// .cpp file; without it the program would not link.
ZRF_TEST_MAIN(TestServiceDataHandler)
#include "tst_servicedatahandler.moc"
