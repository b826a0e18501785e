// Reliability across processes: many hosts adding at once, a service
// killed in the middle of a burst, and a host (this test process) that
// stays open while the service is killed and started again.

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include "registry/zregistrystore.h"
#include "zrecentfile.h"
#include "zrecordsignals.h"
#include "zrt/zrtswitches.h"
#include "ze2esupport.h"

namespace {

// Loads the service with parallel add processes and compares what the registry store holds with
// what was sent. Each test begins with the database files deleted and a raised list limit, starts
// a service and then launches the hosts without waiting in between. One test expects the full set
// of records, before and after a restart. The other kills the service midway and expects that
// whatever was saved by then survives, without duplicates and in an intact database.
constexpr int kHosts = 16;
constexpr int kRecordsPerHost = 100;

// Host and index are padded with zeros, so host 3 and index 7 give /e2e/h03/f007.docx. The host
// number keeps the sets of different hosts apart, and any duplicate found later comes from the
// storing.
QStringList pathsOf(int host)
{
    QStringList paths;
    for (int i = 0; i < kRecordsPerHost; ++i)
        paths << QStringLiteral("/e2e/h%1/f%2.docx").arg(host, 2, 10, QLatin1Char('0')).arg(i, 3, 10, QLatin1Char('0'));
    return paths;
}

// This process's recent local files, one line each as `recentfile-host
// list` prints a record, sorted.
QStringList hostFiles()
{
    QStringList lines;
    for (const RecordInfo &r : RecentRecords(RecentLocalFile, -1)) {
        QString line = r.filePath + QLatin1Char('\t') + r.appName;
        if (r.fixedStatus)
            line += QStringLiteral("\tpinned");
        lines << line;
    }
    lines.sort();
    return lines;
}

// The list a new host loads from the service, sorted.
QStringList serviceFiles()
{
    const e2e::Result listed = e2e::run({QStringLiteral("list")});
    QStringList lines = listed.exitCode == 0 ? listed.lines : QStringList{QStringLiteral("(unreachable)")};
    lines.sort();
    return lines;
}

// A one-shot host command that must succeed.
bool runOk(const QStringList &args)
{
    const e2e::Result r = e2e::run(args);
    if (r.exitCode != 0)
        qWarning("recentfile-host %s: %s", qPrintable(args.join(QLatin1Char(' '))), qPrintable(r.errors));
    return r.exitCode == 0;
}

// A service started without running this process's event loop, so that
// the host in this process cannot reconnect meanwhile.
std::unique_ptr<ztest::LineProcess> startServiceUnseen()
{
    auto service = e2e::start({QStringLiteral("service")});
    QElapsedTimer timer;
    timer.start();
    while (!service->hasStartingWith(QStringLiteral("record service listening")) && timer.elapsed() < 20000)
        service->process().waitForReadyRead(100);
    return service;
}

// The host of this process: removals go to the service, as with the
// suite's applications.
class OpenHost
{
public:
    OpenHost()
    {
        zrt::zcmc::setSupport(QStringLiteral("PDFCloudDocsRecentFile"), true);
        InitRecentFile(ClientMode);
    }
    ~OpenHost() { UninitRecentFile(); }
    QObject *events() const { return RecentFileEventObject(); }
};

// Runs the sqlite3 command-line tool on the database file. If the tool cannot start, the result is
// empty and the comparison with "ok" fails.
QString integrityCheck()
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"),
            {zreg::ZRegistryStore::databasePath(), QStringLiteral("PRAGMA integrity_check;")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestE2eReliability : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void manyHostsAddAtOnce();
    void serviceKilledDuringABurst();
    void hostOpenAcrossARestartHoldsTheServiceList();
    void updateOfARecordTheHostLacksAddsIt();
};

void TestE2eReliability::initTestCase()
{
    // Room for every record of the burst in each application's list.
    QSettings switches(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                           + QStringLiteral("/zrecentfile/switches.ini"),
                       QSettings::IniFormat);
    // 16 hosts with 100 records each make 1600 entries. They land in one application's list, so a
    // lower limit would cut it and the full comparison would fail.
    switches.setValue(QStringLiteral("values/RecentFilesMaxCount"), kHosts * kRecordsPerHost);
    switches.sync();
}

void TestE2eReliability::init()
{
    // The side files have to go with the database, since a journal left behind would belong to a
    // database that no longer exists.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(zreg::ZRegistryStore::databasePath() + QLatin1String(suffix));
}

void TestE2eReliability::manyHostsAddAtOnce()
{
    auto service = e2e::startService();
    QStringList expected;
    std::vector<std::unique_ptr<QProcess>> hosts;
    for (int h = 0; h < kHosts; ++h) {
        const QStringList paths = pathsOf(h);
        expected << paths;
        auto p = std::make_unique<QProcess>();
        p->start(e2e::hostProgram(), QStringList{QStringLiteral("add")} + paths);
        hosts.push_back(std::move(p));
    }
    for (auto &p : hosts) {
        QVERIFY(p->waitForFinished(120000));
        // A crash has no useful exit code and is shown as -1, followed by what the process wrote
        // to its error output.
        const QByteArray why = QByteArray::number(p->exitStatus() == QProcess::CrashExit ? -1 : p->exitCode()) + ' '
                               + p->readAllStandardError();
        QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0, why.constData());
    }
    std::sort(expected.begin(), expected.end());

    QStringList stored;
    // The assignment sits inside the macro so that each retry reads the store again; the last
    // reading stays in stored for the checks below.
    QTRY_COMPARE_WITH_TIMEOUT((stored = e2e::storedFiles()).size(), expected.size(), 60000);
    QVERIFY(e2e::unique(stored));
    std::sort(stored.begin(), stored.end());
    QCOMPARE(stored, expected);

    // Stopped and started again, the service loads and keeps every record.
    e2e::stopService(*service);
    auto again = e2e::startService();
    const e2e::Result listed = e2e::run({QStringLiteral("list")});
    QCOMPARE(listed.exitCode, 0);
    // The list command shows 40 records although 1600 are stored, so the full set is checked
    // through the store once the service has stopped.
    QCOMPARE(listed.lines.size(), 40);
    QVERIFY(e2e::unique(listed.lines));
    e2e::stopService(*again);
    stored = e2e::storedFiles();
    std::sort(stored.begin(), stored.end());
    QCOMPARE(stored, expected);
}

void TestE2eReliability::serviceKilledDuringABurst()
{
    auto service = e2e::startService();
    std::vector<std::unique_ptr<QProcess>> hosts;
    for (int h = 0; h < kHosts / 2; ++h) {
        auto p = std::make_unique<QProcess>();
        p->start(e2e::hostProgram(), QStringList{QStringLiteral("add")} + pathsOf(h));
        hosts.push_back(std::move(p));
    }
    // Killed once some of the burst has been saved.
    QTRY_VERIFY_WITH_TIMEOUT(!e2e::storedFiles().isEmpty(), 60000);
    service->kill();
    // Exit codes are not checked here, because a host may rightly fail once its service is gone.
    for (auto &p : hosts)
        p->waitForFinished(60000);
    const QStringList saved = e2e::storedFiles();
    QVERIFY(!saved.isEmpty());
    QVERIFY(e2e::unique(saved));
    QCOMPARE(integrityCheck(), QStringLiteral("ok"));

    auto again = e2e::startService();
    const e2e::Result listed = e2e::run({QStringLiteral("list")});
    QCOMPARE(listed.exitCode, 0);
    e2e::stopService(*again);
    QCOMPARE(integrityCheck(), QStringLiteral("ok"));
    const QStringList kept = e2e::storedFiles();
    QVERIFY(e2e::unique(kept));
    // The records saved at the kill must still be there after a restart and a normal stop; kept
    // may hold more than saved.
    for (const QString &path : saved)
        QVERIFY2(kept.contains(path), qPrintable(path));
}

void TestE2eReliability::hostOpenAcrossARestartHoldsTheServiceList()
{
    const auto path = [](const char *name) { return QStringLiteral("/e2e/open/%1.docx").arg(QLatin1String(name)); };
    auto service = e2e::startService();
    QVERIFY(runOk({QStringLiteral("add"), path("a0"), path("a1"), path("a2"), path("a3"), path("a4"), path("a5")}));

    OpenHost host;
    QSignalSpy lists(host.events(), SIGNAL(sigRecentFileListChanged()));
    QTRY_VERIFY_WITH_TIMEOUT(IsRecentFileActive() && lists.count() > 0, 20000);
    QTRY_VERIFY(ContainsRecord(path("a5")));

    // Before the kill: changes of this host and of others.
    QMap<QString, QVariant> add;
    add.insert(GetRecordParamKey(RecordParamRecordType), int(RecentLocalFile));
    add.insert(GetRecordParamKey(RecordParamAppName), QStringLiteral("mira"));
    add.insert(GetRecordParamKey(RecordParamFilePath), path("h0"));
    add.insert(GetRecordParamKey(RecordParamAccessTime), QDateTime::currentDateTime());
    add.insert(GetRecordParamKey(RecordParamInitiative), true);
    AddRecentRecord(add);
    SetRecordFixed(path("a0"), true, true);
    RemoveRecentRecord(path("a1"), true, false);
    QVERIFY(runOk({QStringLiteral("pin"), path("a2")}));
    QVERIFY(runOk({QStringLiteral("remove"), path("a3")}));
    QVERIFY(runOk({QStringLiteral("add"), path("o0")}));
    QTRY_VERIFY_WITH_TIMEOUT(ContainsRecord(path("o0")) && !ContainsRecord(path("a3")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(e2e::storedFiles().contains(path("o0")), 20000);
    // Changes the killed service most likely never saves.
    add.insert(GetRecordParamKey(RecordParamFilePath), path("h1"));
    AddRecentRecord(add);
    SetRecordFixed(path("o0"), true, true);
    service->kill();
    QTRY_VERIFY_WITH_TIMEOUT(!IsRecentFileActive(), 20000);

    // Started again; until this host runs its event loop again it cannot
    // reconnect, so it misses what others change meanwhile.
    auto again = startServiceUnseen();
    QVERIFY(again->hasStartingWith(QStringLiteral("record service listening")));
    QVERIFY(runOk({QStringLiteral("add"), path("g0")}));
    QVERIFY(runOk({QStringLiteral("pin"), path("a4")}));
    QVERIFY(runOk({QStringLiteral("remove"), path("a5")}));
    const QStringList expected = serviceFiles();
    QVERIFY(expected.contains(path("g0") + QStringLiteral("\tmira")));
    QVERIFY(expected.contains(path("a4") + QStringLiteral("\tmira\tpinned")));
    QVERIFY(!hostFiles().contains(path("g0") + QStringLiteral("\tmira")));

    QSignalSpy added(host.events(), SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QSignalSpy removed(host.events(), SIGNAL(sigRecentRecordsRemoved(RecordInfoList)));
    QSignalSpy changed(host.events(), SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    QTRY_COMPARE_WITH_TIMEOUT(hostFiles(), expected, 30000);
    QVERIFY(ztest::announcedPaths(added).contains(path("g0")));
    QVERIFY(ztest::announcedPaths(removed).contains(path("a5")));
    QVERIFY(ztest::announcedPaths(changed).contains(path("a4")));
    // Nothing was handed back: the service holds what it held.
    QCOMPARE(serviceFiles(), expected);
}

void TestE2eReliability::updateOfARecordTheHostLacksAddsIt()
{
    auto service = e2e::startService();
    QStringList paths;
    for (int i = 0; i <= 40; ++i)
        paths << QStringLiteral("/e2e/lack/f%1.docx").arg(i, 2, 10, QLatin1Char('0'));
    // f00 on its own first: the oldest of 41, past the 40 a host loads.
    QVERIFY(runOk({QStringLiteral("add"), paths.first()}));
    QVERIFY(runOk(QStringList{QStringLiteral("add")} + paths.mid(1)));

    OpenHost host;
    QTRY_VERIFY_WITH_TIMEOUT(IsRecentFileActive() && ContainsRecord(paths.last()), 20000);
    QVERIFY(!ContainsRecord(paths.first()));
    // With the newest gone, another host's list holds f00: it uses it again,
    // which reaches this host as an update of a record it lacks.
    QVERIFY(runOk({QStringLiteral("remove"), paths.last()}));
    QTRY_VERIFY_WITH_TIMEOUT(!ContainsRecord(paths.last()), 20000);
    QSignalSpy added(host.events(), SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QVERIFY(runOk({QStringLiteral("add"), paths.first()}));
    QTRY_VERIFY_WITH_TIMEOUT(ContainsRecord(paths.first()), 20000);
    QVERIFY(ztest::announcedPaths(added).contains(paths.first()));
    QCOMPARE(hostFiles(), serviceFiles());
}

ZRF_TEST_MAIN(TestE2eReliability)
#include "tst_e2ereliability.moc"
