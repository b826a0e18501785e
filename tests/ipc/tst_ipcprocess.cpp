// The record service between real processes: a service and hosts, each
// its own program, on the test's private runtime folder.

#include <QtTest>

#include <signal.h>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "winapi/zwinsync.h"
#include "zipctestutil.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfileservicesprocess.h"
#include "zrecentfileservicesprocess_p.h"
#include "zvolite/zxloggerlite.h"

using namespace mira::recentfile;

using ipctest::connectionCount;
using ipctest::Helper;
using ipctest::Paused;

namespace {

NotifyFileCreateArg fileCreate(const char *path)
{
    NotifyFileCreateArg arg;
    arg.path = path;
    return arg;
}

// The lines a service helper prints for the adds PREFIX0 to PREFIX<n-1>,
// in that order.
QStringList addSignals(const QString &prefix, int n)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QStringLiteral("signal addRecentRecord %1%2").arg(prefix).arg(i);
    return lines;
}

// The blank after the path keeps a longer path with the same beginning from matching. Of several
// answers the first one's line is returned, and an empty string if there is none.
QString itemLine(const Helper &host, const QString &path)
{
    const QStringList lines = host.linesStartingWith(QStringLiteral("item ") + path + QLatin1Char(' '));
    return lines.isEmpty() ? QString() : lines.first();
}

} // namespace

class TestIpcProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void recordListFromTheStore();
    void hostWaitsForTheStartupPulse();
    void broadcastReachesEveryHost_data();
    void broadcastReachesEveryHost();
    void replacedHostGetsTheNextBroadcast();
    void mutexLivesWithItsHolder_data();
    void mutexLivesWithItsHolder();
    void hostQuittingAfterItsRequestsDeliversThem_data();
    void hostQuittingAfterItsRequestsDeliversThem();
    void requestsOfAPeerLeavingUnwrittenToAreServed_data();
    void requestsOfAPeerLeavingUnwrittenToAreServed();
};

void TestIpcProcess::initTestCase()
{
    zrecentfile::registerMetaTypes();
    zvolite::setLogCapture(true);
}

// The broadcast test counts error entries and expects exactly one, so entries from earlier tests
// must not remain.
void TestIpcProcess::init()
{
    zvolite::clearCapturedLogs();
}

void TestIpcProcess::recordListFromTheStore()
{
    Helper service({QStringLiteral("service"), QStringLiteral("--records=50")});
    // The service must be up before the host starts. Starting a program can be slow, which is why
    // these waits are given ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(service.has(QStringLiteral("ready")), 10000);
    Helper host({QStringLiteral("host")});
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("connected")), 10000);
    // Asked once, on the first connection.
    QTRY_COMPARE(service.count(QStringLiteral("signal loadRecentRecords 2")), 1);

    // With 50 records in the store, a count of 40 limits the answer; the request for 100 further
    // down gets the 50 there are.
    host.send(QStringLiteral("get 2 40"));
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("end")), 10000);
    QVERIFY(host.has(QStringLiteral("records 2 40")));
    QCOMPARE(host.countStartingWith(QStringLiteral("item ")), 40);

    host.send(QStringLiteral("get 2 100"));
    // Output of the earlier request stays in the helper's lines, so the wait is for the second
    // "end", and later for the third.
    QTRY_COMPARE_WITH_TIMEOUT(host.count(QStringLiteral("end")), 2, 10000);
    QVERIFY(host.has(QStringLiteral("records 2 50")));
    QCOMPARE(itemLine(host, QStringLiteral("/data/file-000.docx")),
             QStringLiteral("item /data/file-000.docx type=2 app=mira id=id-0 size=1000 time=1700000000 exist=1 "
                            "fixed=0 fixedTime=0 recentPos=0 favoritePos=-1 origin=[] extra=0"));
    // An unset position "-1" travels as -1; the pin time in milliseconds.
    QVERIFY(itemLine(host, QStringLiteral("/data/file-001.docx"))
                .contains(QLatin1String("fixed=1 fixedTime=1600000000123 recentPos=-1 ")));
    // An access time that is not valid: all ones.
    QVERIFY(itemLine(host, QStringLiteral("/data/file-002.docx")).contains(QLatin1String(" time=4294967295 ")));
    // The account association travels only while per-account visibility
    // is on (this test also runs with it off).
    const QString association = zrecentfile::isOptimizeLocalRecordEnabled()
                                    ? QStringLiteral("assoc /data/file-003.docx device=1 accounts=[acc-1|acc-2]")
                                    : QStringLiteral("assoc /data/file-003.docx device=0 accounts=[]");
    // The record was part of both answers, the one of 40 and the one of 50, so its line appears
    // twice.
    QCOMPARE(host.count(association), 2);

    // A type with no records still gets a complete answer, with a count of 0.
    host.send(QStringLiteral("get 128 40"));
    QTRY_COMPARE_WITH_TIMEOUT(host.count(QStringLiteral("end")), 3, 10000);
    QVERIFY(host.has(QStringLiteral("records 128 0")));

    // A request from the host arrives as the service's signal.
    host.send(QStringLiteral("add /data/new.docx"));
    QTRY_COMPARE(service.count(QStringLiteral("signal addRecentRecord /data/new.docx")), 1);
}

// Starts the two programs in the unusual order, host first. The host must already be running when
// the service comes up, or it would simply find the service there and the pulse would go untested.
void TestIpcProcess::hostWaitsForTheStartupPulse()
{
    Helper host({QStringLiteral("host")});
    // Waiting for "ready" gives the next check its meaning: the host is running and still has no
    // connection.
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("ready")), 10000);
    QVERIFY(!host.has(QStringLiteral("connected")));
    // No polling: the service's pulse of the start-up event brings the host.
    Helper service({QStringLiteral("service")});
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("connected")), 10000);
    QTRY_COMPARE(service.count(QStringLiteral("signal loadRecentRecords 2")), 1);
    // A notification from service to host shows that the connection made this way also carries
    // calls in that direction.
    service.send(QStringLiteral("broadcast /pulse/ok"));
    QTRY_VERIFY(host.has(QStringLiteral("notify fileCreate /pulse/ok")));
}

void TestIpcProcess::broadcastReachesEveryHost_data()
{
    QTest::addColumn<bool>("throwing");
    QTest::newRow("the second host's send throws") << true;
    QTest::newRow("the second host was killed") << false;
}

void TestIpcProcess::broadcastReachesEveryHost()
{
    QFETCH(bool, throwing);
    ZRecentFileServicesProcess service(nullptr);
    service.listen(QStringLiteral("recentfile_server"));
    ZRecentFileServicesProcessPrivate *d = ZRecentFileServicesProcessPrivate::get(&service);

    std::vector<std::unique_ptr<Helper>> hosts;
    for (int i = 0; i < 3; ++i) {
        hosts.emplace_back(new Helper({QStringLiteral("host")}));
        QTRY_VERIFY_WITH_TIMEOUT(hosts.back()->has(QStringLiteral("connected")), 10000);
        QTRY_COMPARE(d->clients.size(), size_t(i + 1));
    }
    // Ascending connection ids: the second entry is the second host.
    auto second = std::next(d->clients.begin());
    if (throwing) {
        auto factory = std::make_shared<apache::thrift::protocol::TCompactProtocolFactoryT<
            apache::thrift::transport::TMemoryBuffer>>();
        second->second = std::make_shared<ZRecentFileServicesCobClientWrap>(std::make_shared<ipctest::ThrowingChannel>(),
                                                                           factory.get());
    } else {
        hosts.at(1)->kill();
    }
    service.notifyFileCreate(fileCreate("/broadcast/one"));
    QTRY_VERIFY(hosts.at(0)->has(QStringLiteral("notify fileCreate /broadcast/one")));
    QTRY_VERIFY(hosts.at(2)->has(QStringLiteral("notify fileCreate /broadcast/one")));
    if (throwing) {
        int errors = 0;
        for (const zvolite::ZLogEntry &e : zvolite::capturedLogs()) {
            if (e.level == QLatin1String("error")) {
                ++errors;
                QCOMPARE(e.first, QStringLiteral("ZRecentFileServicesProcess::notifyFileCreate"));
                QCOMPARE(e.second, QStringLiteral("send failed"));
            }
        }
        QCOMPARE(errors, 1);
        QVERIFY(!hosts.at(1)->has(QStringLiteral("notify fileCreate /broadcast/one")));
    }
}

// The service's tables are keyed by connection id. When a host dies, its entries must leave all of
// them, or the next broadcast could go to a connection that no longer exists.
void TestIpcProcess::replacedHostGetsTheNextBroadcast()
{
    ZRecentFileServicesProcess service(nullptr);
    service.listen(QStringLiteral("recentfile_server"));
    ZRecentFileServicesProcessPrivate *d = ZRecentFileServicesProcessPrivate::get(&service);

    Helper first({QStringLiteral("host")});
    QTRY_VERIFY_WITH_TIMEOUT(first.has(QStringLiteral("connected")), 10000);
    QTRY_COMPARE(d->connections.size(), size_t(1));
    // Copied before the host is killed, since the entry it comes from disappears with the
    // connection.
    const quintptr firstId = d->connections.begin()->first;

    // The first host dies and the next one connects at once: the system may
    // give it the dead host's socket descriptor, never its connection id.
    first.kill();
    Helper next({QStringLiteral("host")});
    QTRY_VERIFY_WITH_TIMEOUT(next.has(QStringLiteral("connected")), 10000);
    // Both conditions are needed: a size of 1 also holds while the old entry is still the sole
    // one, and a new first id could come with a leftover beside it.
    QTRY_VERIFY(d->connections.size() == 1 && d->connections.begin()->first != firstId);
    QCOMPARE(d->clients.size(), size_t(1));
    QCOMPARE(d->processors.size(), size_t(1));
    QCOMPARE(d->protocolFactories.size(), size_t(1));
    const quintptr nextId = d->connections.begin()->first;
    // The client and processor entries must belong to the new connection, not be left over from
    // the old one while the sizes happen to match.
    QCOMPARE(d->clients.begin()->first, nextId);
    QCOMPARE(d->processors.begin()->first, nextId);

    service.notifyFileCreate(fileCreate("/after/replacement"));
    QTRY_VERIFY(next.has(QStringLiteral("notify fileCreate /after/replacement")));
}

void TestIpcProcess::mutexLivesWithItsHolder_data()
{
    QTest::addColumn<bool>("crash");
    QTest::newRow("holder quits") << false;
    QTest::newRow("holder crashes") << true;
}

// The name must vanish with the process that holds it, however that process ends, because hosts
// take an existing mutex as the sign of a running service.
void TestIpcProcess::mutexLivesWithItsHolder()
{
    QFETCH(bool, crash);
    const zwin::WCHAR *name = u"__#_MIRA_RECENTFILE_SERVER_INIT_KEY_#__";
    QVERIFY(!zwin::OpenMutexW(zwin::SYNCHRONIZE, 0, name));
    // Tells a name that doesn't exist from a mutex that exists but couldn't be opened for another
    // reason.
    QCOMPARE(zwin::GetLastError(), zwin::ERROR_FILE_NOT_FOUND);
    {
        // The recorder holds the service's initialisation mutex.
        Helper holder({QStringLiteral("recorder")});
        QTRY_VERIFY_WITH_TIMEOUT(holder.has(QStringLiteral("ready")), 10000);
        zwin::HANDLE seen = zwin::OpenMutexW(zwin::SYNCHRONIZE, 0, name);
        QVERIFY(seen);
        // An open handle in this process would itself keep the mutex alive, and the last check
        // would then fail although the holder is gone.
        zwin::CloseHandle(seen);
        // SIGKILL can't be caught, so the holder gets no chance to release the mutex itself.
        if (crash)
            ::kill(pid_t(holder.pid()), SIGKILL);
        holder.stop();
    }
    // Gone with its holder: a dead service never looks alive.
    QVERIFY(!zwin::OpenMutexW(zwin::SYNCHRONIZE, 0, name));
}

void TestIpcProcess::hostQuittingAfterItsRequestsDeliversThem_data()
{
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("servicePaused");
    QTest::newRow("a few, the service running") << 5 << false;
    // The service reads nothing meanwhile: most of them are still in the
    // host when it quits.
    QTest::newRow("more than the socket holds, the service paused") << 3000 << true;
}

void TestIpcProcess::hostQuittingAfterItsRequestsDeliversThem()
{
    QFETCH(int, requests);
    QFETCH(bool, servicePaused);
    Helper service({QStringLiteral("service")});
    QTRY_VERIFY_WITH_TIMEOUT(service.has(QStringLiteral("ready")), 10000);
    Helper host({QStringLiteral("host")});
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("connected")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(service.count(QStringLiteral("signal loadRecentRecords 2")), 1, 10000);

    std::unique_ptr<Paused> paused;
    if (servicePaused) {
        paused.reset(new Paused(service));
        QTRY_VERIFY_WITH_TIMEOUT(paused->stopped(), 10000);
    }
    host.send(QStringLiteral("adds %1 /quit/").arg(requests));
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("sent %1").arg(requests)), 30000);
    // The host quits right after; the service goes on only now.
    host.send(QStringLiteral("quit"));
    paused.reset();
    QTRY_VERIFY_WITH_TIMEOUT(host.finished(), 30000);
    QCOMPARE(host.exitCode(), 0);

    // Once the connection is gone, the service has had all it delivered.
    QTRY_COMPARE_WITH_TIMEOUT(connectionCount(service), 0, 30000);
    QCOMPARE(service.linesStartingWith(QStringLiteral("signal addRecentRecord /quit/")),
             addSignals(QStringLiteral("/quit/"), requests));
}

void TestIpcProcess::requestsOfAPeerLeavingUnwrittenToAreServed_data()
{
    QTest::addColumn<int>("requests");
    QTest::newRow("one request") << 1;
    QTest::newRow("many requests") << 200;
}

void TestIpcProcess::requestsOfAPeerLeavingUnwrittenToAreServed()
{
    QFETCH(int, requests);
    // Its socket warnings are looked at below.
    Helper service({QStringLiteral("service")}, QStringList(), QString(), true);
    QTRY_VERIFY_WITH_TIMEOUT(service.has(QStringLiteral("ready")), 10000);
    // A host that announces itself and then reads nothing.
    Helper stalled({QStringLiteral("stall"), zvolite::localServerPath(QStringLiteral("recentfile_server"))});
    QTRY_VERIFY_WITH_TIMEOUT(stalled.has(QStringLiteral("stalled")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(connectionCount(service), 1, 10000);
    // More than its socket holds waits in the service to be written.
    service.send(QStringLiteral("burst 2000 1000"));
    QTRY_VERIFY_WITH_TIMEOUT(service.has(QStringLiteral("burst sent 2000")), 30000);
    {
        // It sends its last requests and goes while the service is not
        // running: the service finds them together with the peer gone, and
        // a write that fails.
        Paused paused(service);
        QTRY_VERIFY_WITH_TIMEOUT(paused.stopped(), 10000);
        stalled.send(QStringLiteral("leave %1 /left/").arg(requests));
        QTRY_VERIFY_WITH_TIMEOUT(stalled.has(QStringLiteral("left %1").arg(requests)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(stalled.finished(), 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(connectionCount(service), 0, 30000);
    QCOMPARE(service.linesStartingWith(QStringLiteral("signal addRecentRecord /left/")),
             addSignals(QStringLiteral("/left/"), requests));
    // Nothing was read from or written to a socket already closed.
    QVERIFY2(!service.errors().contains(QLatin1String("QIODevice")), qPrintable(service.errors()));
}

ZRF_TEST_MAIN(TestIpcProcess)
#include "tst_ipcprocess.moc"
