// The service as its own process: requests from a host connection are
// applied and saved within about 200 ms, and a new service process on the
// same registry store answers the same lists.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "zrecentfile.h"
#include "zrecentfileclientprocessproxy.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrt/zbasesettings.h"
#include "ztestsupport.h"

// The record service structs under their plain names.
using namespace mira::recentfile;

namespace {

class ServiceProcess
{
public:
    explicit ServiceProcess(const QStringList &args = QStringList())
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ZRF_SERVICE_HELPER), args);
    }
    ~ServiceProcess() { kill(); }
    bool waitReady()
    {
        return QTest::qWaitFor(
            [this] {
                m_output += m_process.readAllStandardOutput();
                return m_output.contains("ready\n");
            },
            10000);
    }
    // Sends a command and waits until it has been taken.
    bool command(const QByteArray &line)
    {
        m_process.write(line + '\n');
        return QTest::qWaitFor(
            [&] {
                m_output += m_process.readAllStandardOutput();
                return m_output.contains("done " + line + '\n');
            },
            10000);
    }
    // True once it has ended by itself, without a crash.
    bool waitExited()
    {
        return m_process.waitForFinished(20000) && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }
    // No exit save: what the next process finds was saved while running.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Empty files of these names in `dir`; none when one cannot be made.
QStringList makeFiles(const QTemporaryDir &dir, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly))
            return {};
        paths << f.fileName();
    }
    return paths;
}

// One client connection with a spy on each notification the test waits for. The proxy is declared
// before the spies, so it exists when they attach and outlives them.
struct Host
{
    // The spies attach before any request is sent, so no answer can slip by uncounted.
    // getRecentRecords is both a request and a signal, and qOverload picks the signal by its
    // result argument.
    Host()
        : proxy(new ZRecentFileClientProcessProxy)
        , loaded(proxy.get(), &ZRecentFileClientProcessProxy::notifyRecentRecordsLoaded)
        , added(proxy.get(), &ZRecentFileClientProcessProxy::notifyAddRecentRecord)
        , written(proxy.get(), &ZRecentFileClientProcessProxy::notifyRecentLocalFileModifyRegistryFinished)
        , lists(proxy.get(), qOverload<const GetRecentRecordsResult &>(&ZRecentFileClientProcessProxy::getRecentRecords))
    {
    }
    // Connected, with the recent files and folders loaded in the service.
    bool connectAndLoad()
    {
        // The && chain sends no load request until the connection is up, and asks for the folders
        // only after the files have loaded.
        return QTest::qWaitFor([this] { return proxy->isConnected(); }, 10000) && load(RecentLocalFile)
               && load(RecentFolder);
    }
    bool load(int type)
    {
        // Counts only the notices for the asked type, so a notice about folders cannot end a wait
        // for files.
        const auto count = [&] {
            int n = 0;
            for (const QList<QVariant> &args : loaded)
                n += args.at(0).value<NotifyRecentRecordsLoadedArg>().type == type ? 1 : 0;
            return n;
        };
        // Taken before the request: with one earlier notice of this type the wait needs a second,
        // not the old one.
        const int before = count();
        LoadRecentRecordsArg arg;
        arg.type = type;
        proxy->loadRecentRecords(arg);
        return QTest::qWaitFor([&] { return count() > before; }, 10000);
    }
    QStringList list(int type)
    {
        const int before = lists.count();
        GetRecentRecordsArg arg;
        arg.type = type;
        arg.count = 40;
        proxy->getRecentRecords(arg);
        // A timeout gives a list that no real paths can equal, so the caller's comparison fails
        // and shows the reason.
        if (!QTest::qWaitFor([&] { return lists.count() > before; }, 10000))
            return {QStringLiteral("<no answer>")};
        QStringList paths;
        for (const RecentRecordItem &item : lists.last().at(0).value<GetRecentRecordsResult>().itemList)
            paths << zrecentfile::utf8ToQString(item.fullPath);
        // Sorted so that comparisons do not depend on the order in which the service answers.
        paths.sort();
        return paths;
    }
    void add(int type, const QString &path, const QString &appName)
    {
        AddRecentRecordArg arg;
        arg.type = type;
        arg.path = zrecentfile::qStringToUtf8(path);
        arg.appName = zrecentfile::qStringToUtf8(appName);
        proxy->addRecentRecord(arg);
    }

    std::unique_ptr<ZRecentFileClientProcessProxy> proxy;
    QSignalSpy loaded, added, written, lists;
};

} // namespace

class TestServiceProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrecentfile::registerMetaTypes(); }
    void savedAndAnsweredByTheNextProcess();
    void plainApplicationSavesAtQuit_data();
    void plainApplicationSavesAtQuit();
};

void TestServiceProcess::savedAndAnsweredByTheNextProcess()
{
    QTemporaryDir dir(ztest::isolatedRoot() + QStringLiteral("/files-XXXXXX"));
    QStringList files = makeFiles(dir, {"one.txt", "two.txt", "Three.txt"});
    QVERIFY(!files.isEmpty());
    files.sort();
    const QString folder = dir.path();

    QStringList firstFiles, firstFolders;
    {
        ServiceProcess service;
        QVERIFY(service.waitReady());
        Host host;
        QVERIFY(host.connectAndLoad());

        QElapsedTimer clock;
        clock.start();
        for (const QString &file : files)
            host.add(RecentLocalFile, file, QStringLiteral("mira"));
        host.add(RecentFolder, folder, QString());
        QTRY_COMPARE_WITH_TIMEOUT(host.added.count(), 4, 10000);
        // The full-save period is half an hour here: a write now is the
        // burst's own save.
        QTRY_COMPARE_WITH_TIMEOUT(host.written.count(), 1, 10000);
        qInfo("first add to the hosts hearing of the registry write: %lld ms", clock.elapsed());

        firstFiles = host.list(RecentLocalFile);
        firstFolders = host.list(RecentFolder);
        QCOMPARE(firstFiles, files);
        QVERIFY(firstFolders.contains(folder));
        service.kill();
    }

    ServiceProcess next;
    QVERIFY(next.waitReady());
    Host host;
    QVERIFY(host.connectAndLoad());
    QCOMPARE(host.list(RecentLocalFile), firstFiles);
    QCOMPARE(host.list(RecentFolder), firstFolders);
}

void TestServiceProcess::plainApplicationSavesAtQuit_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("plain paths") << false;
    QTest::newRow("encrypted paths only") << true;
}

// Under an application object that is not the host's, a service that
// quits within the 200 ms after a burst still stores the burst: its exit
// save runs on the application's aboutToQuit, and with encryption on it
// stores the paths encrypted.
void TestServiceProcess::plainApplicationSavesAtQuit()
{
    QFETCH(bool, encrypted);
    zrt::ZPluginsSettings settings(0);
    settings.setValue(QStringLiteral("zrecentfile/recentFilesPlainTextEnableEncryptionV2"), encrypted);
    settings.setValue(QStringLiteral("zrecentfile/recentFilesPlainTextSave"), !encrypted);
    const auto restore = qScopeGuard([&] { settings.remove(QStringLiteral("zrecentfile")); });

    QTemporaryDir dir(ztest::isolatedRoot() + QStringLiteral("/plain-XXXXXX"));
    const QStringList files = makeFiles(dir, {"first.txt", "second.txt", "third.txt"});
    QVERIFY(!files.isEmpty());
    {
        ServiceProcess service({QStringLiteral("--plain-app")});
        QVERIFY(service.waitReady());
        Host host;
        QVERIFY(host.connectAndLoad());
        // It quits in the turn that applies the last add, long before that
        // add's own save is due.
        QVERIFY(service.command("quit-after-adds " + QByteArray::number(files.size())));
        for (const QString &file : files)
            host.add(RecentLocalFile, file, QStringLiteral("mira"));
        QVERIFY(service.waitExited());
    }
    if (encrypted) {
        // Every entry is kept encrypted only.
        zrt::ZVersionSettings stored(0);
        stored.beginGroup(QStringLiteral("mira/RecentFiles/files"));
        const QStringList entries = stored.childGroups();
        QVERIFY(entries.size() >= files.size());
        for (const QString &entry : entries) {
            QVERIFY2(stored.value(entry + QStringLiteral("/path")).toString().isEmpty(), qPrintable(entry));
            QVERIFY2(!stored.value(entry + QStringLiteral("/pathEncrypt")).toString().isEmpty(), qPrintable(entry));
        }
    }
    ServiceProcess next;
    QVERIFY(next.waitReady());
    Host host;
    QVERIFY(host.connectAndLoad());
    const QStringList stored = host.list(RecentLocalFile);
    for (const QString &file : files)
        QVERIFY2(stored.contains(file), qPrintable(stored.join(QLatin1Char('\n'))));
}

ZRF_TEST_MAIN(TestServiceProcess)
#include "tst_serviceprocess.moc"
