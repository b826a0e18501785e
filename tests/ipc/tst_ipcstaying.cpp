// The service under pressure, as a separate process: out of descriptors,
// more hosts than it takes, a host that stops reading, connections that
// hold large unfinished frames, and connections that never announce
// themselves.

#include <QtTest>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "zipctestutil.h"
#include "zvolite/zipcframe.h"

using ipctest::ask;
using ipctest::connectionCount;
using ipctest::Helper;
using ipctest::RawPeer;

namespace {

const QString kServer = QStringLiteral("recentfile_server");

// applicationConnected with the application name "tst".
QByteArray announceCall()
{
    return ipctest::messageBegin(1, "applicationConnected") + QByteArray::fromHex("1c1803747374" "0000");
}

// A service helper; with `descriptors`, under that hard limit of open
// descriptors (so raising the soft limit cannot help it).
std::unique_ptr<Helper> startService(const QStringList &options, int descriptors = 0)
{
    QStringList args{QStringLiteral("service")};
    args << options;
    std::unique_ptr<Helper> service;
    if (descriptors > 0) {
        service.reset(new Helper(QStringList{QStringLiteral("-c"),
                                             QStringLiteral("ulimit -n %1 && exec \"$0\" \"$@\"").arg(descriptors),
                                             QStringLiteral(ZRF_IPC_HELPER)}
                                     + args,
                                 QStringList(), QStringLiteral("/bin/sh")));
    } else {
        service.reset(new Helper(args));
    }
    return service;
}

// How many of the service's captured log lines contain `text`.
int logCount(Helper &service, const QString &text)
{
    const QString line = ask(service, QStringLiteral("logcount ") + text, QStringLiteral("logcount "));
    return line.isEmpty() ? -1 : line.section(QLatin1Char(' '), 1, 1).toInt();
}

qint64 residentPeakKb(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    return -1;
}

bool connectRaw(RawPeer &peer)
{
    return peer.connectTo(zvolite::localServerPath(kServer));
}

// An applicationConnected call whose application name is `nameBytes`
// long, framed with correlation id `id`: a well-formed call of any size.
QByteArray largeAnnounceFrame(quint32 id, int nameBytes)
{
    QByteArray call = ipctest::messageBegin(1, "applicationConnected");
    call.append(QByteArray::fromHex("1c18"));
    call.append(ipctest::varint(static_cast<quint64>(nameBytes)));
    call.append(QByteArray(nameBytes, 'n'));
    call.append(QByteArray::fromHex("0000"));
    return zvolite::ipcframe::encode(zvolite::ipcframe::Call, id, call);
}

// The reply frame to the peer's call `id`, past the notifications that
// the service sends every announced connection.
bool waitReply(RawPeer &peer, quint32 id, int ms)
{
    QElapsedTimer timer;
    timer.start();
    RawPeer::Frame frame;
    while (peer.waitFrame(&frame, static_cast<int>(std::max<qint64>(0, ms - timer.elapsed())))) {
        if (frame.kind == zvolite::ipcframe::Reply && frame.id == id)
            return true;
    }
    return false;
}

// Until the peer's socket has handed all it was given to the system, or
// the peer is gone.
bool drained(RawPeer &peer)
{
    return QTest::qWaitFor([&] { return peer.socket()->bytesToWrite() == 0 || !peer.isConnected(); }, 60000);
}

} // namespace

class TestIpcStaying : public QObject
{
    Q_OBJECT

private slots:
    void outOfDescriptorsPausesAndGoesOn();
    void hostsPastTheLimitAreRefused();
    void refusedHostsAreServedOnceThereIsRoom();
    void hostThatStopsReadingIsClosed();
    void burstBesideStalledHost_data();
    void burstBesideStalledHost();
    void hostClosedForNotReadingReconnectsAndLoads();
    void unfinishedInputOverTheBudgetIsClosed();
    void unannouncedConnectionIsClosed();
    void hostIsServedBesideUnannouncedConnections();
};

void TestIpcStaying::outOfDescriptorsPausesAndGoesOn()
{
    std::unique_ptr<Helper> service = startService({}, 48);
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("ready")), 10000);

    // More connections than descriptors are left: the kernel queues them,
    // the service cannot take them all.
    std::vector<std::unique_ptr<RawPeer>> extras;
    for (int i = 0; i < 50; ++i) {
        extras.emplace_back(new RawPeer);
        QVERIFY(connectRaw(*extras.back()));
        extras.back()->sendFrame(zvolite::ipcframe::Call, 1, announceCall());
    }
    QTRY_COMPARE_WITH_TIMEOUT(logCount(*service, QStringLiteral("accepting paused")), 1, 15000);

    // The extras go; a host that comes now is served.
    extras.clear();
    Helper host({QStringLiteral("host")});
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("connected")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("signal loadRecentRecords 2")), 30000);
    service->send(QStringLiteral("broadcast /after/exhaustion"));
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("notify fileCreate /after/exhaustion")), 30000);
    // Logged once for the whole pause, and the service accepts again.
    QTRY_COMPARE_WITH_TIMEOUT(logCount(*service, QStringLiteral("accepting paused")), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(logCount(*service, QStringLiteral("accepting connections again")) >= 1, 30000);
    QVERIFY(QFile::exists(zvolite::localServerPath(kServer)));
}

void TestIpcStaying::hostsPastTheLimitAreRefused()
{
    std::unique_ptr<Helper> service = startService({QStringLiteral("--max-connections=4")});
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("ready")), 10000);

    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<std::unique_ptr<QSignalSpy>> gone;
    for (int i = 0; i < 6; ++i) {
        peers.emplace_back(new RawPeer);
        QVERIFY(connectRaw(*peers.back()));
        gone.emplace_back(new QSignalSpy(peers.back()->socket(), &QLocalSocket::disconnected));
        peers.back()->sendFrame(zvolite::ipcframe::Call, 1, announceCall());
        // In order, so that the first four are the ones taken.
        RawPeer::Frame reply;
        if (i < 4)
            QVERIFY(peers.back()->waitFrame(&reply, 10000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(gone.at(4)->count() == 1 && gone.at(5)->count() == 1, 10000);
    for (int i = 0; i < 4; ++i)
        QVERIFY(peers.at(i)->isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(logCount(*service, QStringLiteral("refused a connection")) >= 1, 30000);

    // One of the four goes: the next host is taken.
    peers.at(0).reset();
    Helper host({QStringLiteral("host")});
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("connected")), 15000);
    service->send(QStringLiteral("broadcast /after/limit"));
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("notify fileCreate /after/limit")), 15000);
}

void TestIpcStaying::refusedHostsAreServedOnceThereIsRoom()
{
    std::unique_ptr<Helper> service = startService({QStringLiteral("--max-connections=4")});
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("ready")), 10000);

    // Twenty hosts that keep asking: four are taken, the others are
    // closed right after each accept, again and again, while requests wait
    // to go out on their new connections.
    const QString answered = QStringLiteral("records 2 ");
    std::vector<std::unique_ptr<Helper>> hosts;
    for (int i = 0; i < 20; ++i)
        hosts.emplace_back(new Helper({QStringLiteral("host"), QStringLiteral("--ping-ms=20")}));
    for (const auto &host : hosts)
        QTRY_VERIFY_WITH_TIMEOUT(host->has(QStringLiteral("ready")), 30000);
    // Four are served, the others refused.
    QTRY_VERIFY_WITH_TIMEOUT(logCount(*service, QStringLiteral("refused a connection")) >= 1, 30000);
    const auto served = [&] {
        return std::count_if(hosts.begin(), hosts.end(),
                             [&](const std::unique_ptr<Helper> &h) { return h->hasStartingWith(answered); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(served() >= 4, 30000);

    // Room for all: every host is served again, on its own.
    service->send(QStringLiteral("limit 64"));
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("limit 64")), 10000);
    std::vector<int> before;
    for (const auto &host : hosts)
        before.push_back(host->countStartingWith(answered));
    const auto unserved = [&] {
        QStringList left;
        for (size_t i = 0; i < hosts.size(); ++i) {
            if (hosts.at(i)->countStartingWith(answered) <= before.at(i))
                left << QString::number(i);
        }
        return left;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(unserved().isEmpty(),
                              qPrintable(QStringLiteral("hosts not served: ") + unserved().join(QLatin1Char(' '))),
                              30000);
}

void TestIpcStaying::hostThatStopsReadingIsClosed()
{
    std::unique_ptr<Helper> service = startService({});
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("ready")), 10000);
    Helper reader({QStringLiteral("host")});
    QTRY_VERIFY_WITH_TIMEOUT(reader.has(QStringLiteral("connected")), 10000);
    Helper stalled({QStringLiteral("stall"), zvolite::localServerPath(kServer)});
    QTRY_VERIFY_WITH_TIMEOUT(stalled.has(QStringLiteral("stalled")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("signal loadRecentRecords 2")), 10000);

    const qint64 before = residentPeakKb(service->pid());
    QVERIFY(before > 0);
    // 12 MiB of notifications to each host, one at a time, as a busy
    // service sends them: more than a host that does not read may hold.
    service->send(QStringLiteral("flood 192 65536"));
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("flooded 192")), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(logCount(*service, QStringLiteral("the peer does not read")), 1, 30000);
    // Bounded by the per-connection cap, far below what was sent.
    const qint64 growth = residentPeakKb(service->pid()) - before;
    QVERIFY2(growth < 40 * 1024, qPrintable(QStringLiteral("the service grew by %1 KiB").arg(growth)));

    // The host that reads got everything and keeps getting what follows.
    QTRY_VERIFY_WITH_TIMEOUT(reader.countStartingWith(QStringLiteral("notify fileCreate /flood/")) == 192, 60000);
    service->send(QStringLiteral("broadcast /after/flood"));
    QTRY_VERIFY_WITH_TIMEOUT(reader.has(QStringLiteral("notify fileCreate /after/flood")), 15000);
}

void TestIpcStaying::burstBesideStalledHost_data()
{
    QTest::addColumn<int>("readers");
    QTest::addColumn<QString>("stallMs");
    QTest::addColumn<int>("notifications");
    QTest::addColumn<QString>("closedFor");
    QTest::addColumn<int>("boundMiB");
    // Far more than 8 MiB waits for each host at once; the hosts that read
    // get it all, the one that takes nothing for 2 s is closed. The
    // service holds what each host has not taken yet, within the 64 MiB
    // one connection may hold.
    QTest::newRow("reading hosts get the whole burst")
        << 2 << "2000" << 40000 << "the peer does not read" << 3 * 64;
    // However long a host may go without reading, the service holds no
    // more than 64 MiB for it.
    QTest::newRow("a host far behind is closed at once") << 0 << "600000" << 300000 << "the peer does not keep up" << 160;
}

void TestIpcStaying::burstBesideStalledHost()
{
    QFETCH(int, readers);
    QFETCH(QString, stallMs);
    QFETCH(int, notifications);
    QFETCH(QString, closedFor);
    QFETCH(int, boundMiB);
    std::unique_ptr<Helper> service = startService({QStringLiteral("--stall-ms=") + stallMs});
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("ready")), 10000);
    std::vector<std::unique_ptr<Helper>> hosts;
    for (int i = 0; i < readers; ++i) {
        hosts.emplace_back(new Helper({QStringLiteral("host"), QStringLiteral("--tally")}));
        QTRY_VERIFY_WITH_TIMEOUT(hosts.back()->has(QStringLiteral("connected")), 10000);
    }
    Helper stalled({QStringLiteral("stall"), zvolite::localServerPath(kServer)});
    QTRY_VERIFY_WITH_TIMEOUT(stalled.has(QStringLiteral("stalled")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(connectionCount(*service), readers + 1, 10000);
    const qint64 before = residentPeakKb(service->pid());
    QVERIFY(before > 0);

    // Notifications of 1 kB, as fast as the service makes them.
    service->send(QStringLiteral("burst %1 1000").arg(notifications));
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("burst sent %1").arg(notifications)), 60000);

    // The hosts that read get every one, in order.
    const QString all = QStringLiteral("tally %1").arg(notifications);
    for (const auto &host : hosts) {
        const auto closed = [&] { return host->count(QStringLiteral("connected")) > 1; };
        QTRY_VERIFY_WITH_TIMEOUT(host->has(all) || closed(), 60000);
        const QStringList tallies = host->linesStartingWith(QStringLiteral("tally "));
        QVERIFY2(!closed(), qPrintable(QStringLiteral("a reading host was closed after \"%1\"")
                                           .arg(tallies.isEmpty() ? QString() : tallies.last())));
        QVERIFY2(!host->hasStartingWith(QStringLiteral("tally gap")),
                 qPrintable(host->linesStartingWith(QStringLiteral("tally gap")).join(QLatin1Char(','))));
    }
    // The one that does not is closed, and what it held is bounded.
    QTRY_COMPARE_WITH_TIMEOUT(logCount(*service, closedFor), 1, 30000);
    const qint64 growth = residentPeakKb(service->pid()) - before;
    QVERIFY2(growth < boundMiB * 1024, qPrintable(QStringLiteral("the service grew by %1 KiB").arg(growth)));

    // The hosts that read stay, and are served on.
    service->send(QStringLiteral("broadcast /after/burst"));
    for (const auto &host : hosts) {
        QTRY_VERIFY_WITH_TIMEOUT(host->has(QStringLiteral("notify fileCreate /after/burst")), 15000);
        QCOMPARE(host->count(QStringLiteral("connected")), 1);
    }
}

void TestIpcStaying::hostClosedForNotReadingReconnectsAndLoads()
{
    std::unique_ptr<Helper> service = startService({QStringLiteral("--records=3")});
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("ready")), 10000);
    Helper host({QStringLiteral("host"), QStringLiteral("--follow-loads")});
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("connected")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(host.countStartingWith(QStringLiteral("records 2 ")), 1, 15000);
    QCOMPARE(service->count(QStringLiteral("signal loadRecentRecords 2")), 1);

    // The host stops reading while the service sends it more than one
    // connection may hold: the service closes it.
    host.send(QStringLiteral("stall"));
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("stalling")), 10000);
    service->send(QStringLiteral("flood 192 65536"));
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("flooded 192")), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(logCount(*service, QStringLiteral("the peer does not read")), 1, 30000);

    // Reading again, and asking for nothing: it finds the connection gone,
    // connects again, announces itself and loads its lists again.
    host.send(QStringLiteral("resume"));
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("resumed")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(host.count(QStringLiteral("connected")), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(service->count(QStringLiteral("signal loadRecentRecords 2")), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(host.count(QStringLiteral("notify recordsLoaded 2")), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(host.countStartingWith(QStringLiteral("records 2 ")), 2, 30000);

    // The new connection is served like the first.
    service->send(QStringLiteral("broadcast /after/reconnect"));
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("notify fileCreate /after/reconnect")), 15000);
    // Once back it stays: no further attempts, no further loads.
    QCOMPARE(host.count(QStringLiteral("connected")), 2);
    QCOMPARE(service->count(QStringLiteral("signal loadRecentRecords 2")), 2);
}

void TestIpcStaying::unfinishedInputOverTheBudgetIsClosed()
{
    std::unique_ptr<Helper> service = startService({});
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("ready")), 10000);
    Helper host({QStringLiteral("host")});
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("connected")), 10000);
    const qint64 before = residentPeakKb(service->pid());
    QVERIFY(before > 0);

    // Eight announced peers, each with a 15 MiB call of which all but the
    // last 64 KiB is sent: 120 MiB of unfinished frames offered, more than
    // all connections together may hold (64 MiB). The first four fit; each
    // later one is closed once it goes over.
    const int kName = 15 * 1024 * 1024;
    const int kHeldBack = 64 * 1024;
    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<std::unique_ptr<QSignalSpy>> gone;
    std::vector<QByteArray> rests;
    for (int i = 0; i < 8; ++i) {
        peers.emplace_back(new RawPeer);
        QVERIFY(connectRaw(*peers.back()));
        gone.emplace_back(new QSignalSpy(peers.back()->socket(), &QLocalSocket::disconnected));
        peers.back()->sendFrame(zvolite::ipcframe::Call, 1, announceCall());
        QVERIFY(waitReply(*peers.back(), 1, 10000));
        const QByteArray frame = largeAnnounceFrame(2, kName);
        peers.back()->sendRaw(frame.left(frame.size() - kHeldBack));
        rests.push_back(frame.right(kHeldBack));
        QVERIFY(drained(*peers.back()));
    }
    for (int i = 4; i < 8; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(gone.at(i)->count(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(logCount(*service, QStringLiteral("unfinished input of all connections over")), 4,
                              30000);
    for (int i = 0; i < 4; ++i)
        QVERIFY2(peers.at(i)->isConnected(), qPrintable(QStringLiteral("peer %1 was closed").arg(i)));

    // What a closed peer had sent is let go: the service holds about the
    // budget, well below what was offered.
    const qint64 growth = residentPeakKb(service->pid()) - before;
    QVERIFY2(growth < 96 * 1024, qPrintable(QStringLiteral("the service grew by %1 KiB").arg(growth)));

    // The others are still served: the host gets a broadcast, and a peer
    // that completes its large call gets its reply.
    service->send(QStringLiteral("broadcast /after/budget"));
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("notify fileCreate /after/budget")), 15000);
    peers.at(0)->sendRaw(rests.at(0));
    QVERIFY(waitReply(*peers.at(0), 2, 30000));

    // Once the held frames are gone, a new large frame is held again.
    peers.at(1).reset();
    peers.at(2).reset();
    RawPeer next;
    QVERIFY(connectRaw(next));
    QSignalSpy nextGone(next.socket(), &QLocalSocket::disconnected);
    next.sendFrame(zvolite::ipcframe::Call, 1, announceCall());
    QVERIFY(waitReply(next, 1, 10000));
    const QByteArray frame = largeAnnounceFrame(2, kName);
    next.sendRaw(frame.left(frame.size() - kHeldBack));
    QVERIFY(drained(next));
    next.sendRaw(frame.right(kHeldBack));
    QVERIFY(waitReply(next, 2, 30000));
    QCOMPARE(nextGone.count(), 0);
    QCOMPARE(logCount(*service, QStringLiteral("unfinished input of all connections over")), 4);
}

void TestIpcStaying::unannouncedConnectionIsClosed()
{
    std::unique_ptr<Helper> service = startService({QStringLiteral("--announce-ms=300")});
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("ready")), 10000);

    RawPeer announced;
    QVERIFY(connectRaw(announced));
    announced.sendFrame(zvolite::ipcframe::Call, 1, announceCall());
    RawPeer::Frame reply;
    QVERIFY(announced.waitFrame(&reply, 10000));

    // Connected after the announced one, so its time is up later.
    RawPeer silent;
    QVERIFY(connectRaw(silent));
    QSignalSpy silentGone(silent.socket(), &QLocalSocket::disconnected);
    QTRY_COMPARE_WITH_TIMEOUT(silentGone.count(), 1, 10000);
    QVERIFY(announced.isConnected());
    QTRY_COMPARE_WITH_TIMEOUT(logCount(*service, QStringLiteral("no announcement within 300 ms")), 1, 30000);
}

void TestIpcStaying::hostIsServedBesideUnannouncedConnections()
{
    // This process holds thousands of connections.
    struct rlimit limit;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    QVERIFY2(limit.rlim_cur >= 4096, "too few descriptors for this test");

    // Connections that never announce themselves would be closed only
    // after a minute.
    std::unique_ptr<Helper> service = startService({QStringLiteral("--announce-ms=60000")});
    QTRY_VERIFY_WITH_TIMEOUT(service->has(QStringLiteral("ready")), 10000);
    std::vector<std::unique_ptr<RawPeer>> silent;
    const auto openSilent = [&](int n) {
        for (int i = 0; i < n; ++i) {
            silent.emplace_back(new RawPeer);
            if (!connectRaw(*silent.back()))
                return false;
        }
        return true;
    };
    const auto closedCount = [&] {
        return std::count_if(silent.begin(), silent.end(),
                             [](const std::unique_ptr<RawPeer> &p) { return !p->isConnected(); });
    };
    QVERIFY(openSilent(2000));
    // The service holds at most 512 of them.
    QTRY_VERIFY_WITH_TIMEOUT(closedCount() >= 2000 - 512, 60000);

    // A host that announces itself is served at once.
    Helper host({QStringLiteral("host")});
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("connected")), 15000);
    service->send(QStringLiteral("broadcast /beside/silent"));
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("notify fileCreate /beside/silent")), 15000);

    // More of them never take its place.
    QVERIFY(openSilent(1000));
    QTRY_VERIFY_WITH_TIMEOUT(closedCount() >= 3000 - 512, 60000);
    service->send(QStringLiteral("broadcast /after/silent"));
    QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("notify fileCreate /after/silent")), 15000);
    QCOMPARE(host.count(QStringLiteral("connected")), 1);
}

ZRF_TEST_MAIN(TestIpcStaying)
#include "tst_ipcstaying.moc"
