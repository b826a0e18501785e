// The service's end point on the wire: what a host's bytes make it do and
// the exact bytes it answers with, over a real local socket.

#include <QtTest>

#include <atomic>
#include <fstream>
#include <string>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "zipctestutil.h"
#include "zsignallistener.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfileservicesprocess.h"
#include "zrecentfileservicesprocess_p.h"
#include "zrecentrecordsource.h"
#include "zvolite/zlocalserver.h"
#include "zvolite/zxloggerlite.h"

using namespace mira::recentfile;

using ipctest::hex;
using ipctest::messageBegin;
using ipctest::RawPeer;
using zvolite::ipcframe::Call;
using zvolite::ipcframe::Reply;

namespace {

// Records the service answers with, as a store would give them, with the
// generation a store bumps on every change.
class TestRecordSource : public ZRecentRecordSource
{
public:
    // Returns the first `count` records of the type, in the order they were added. With 41
    // matching records and a count of 40 the last one is left out, and a count of 0 gives an empty
    // list.
    RecordInfoList recordsForHosts(RecordType type, int count) override
    {
        // Counted before the filter, so a request that finds no records still shows as a read.
        // recordTypeNumbers() relies on this to tell an empty answer from a store that was not
        // asked.
        ++reads;
        RecordInfoList out;
        for (const RecordInfo &r : records) {
            if (r.recordType == type && out.size() < count)
                out.append(r);
        }
        return out;
    }
    // The service can compare this number with an earlier one to learn whether the records
    // changed, without reading them.
    quint64 generation() const override { return gen; }

    // Appends a RecentLocalFile record whatever the path, so adding a path twice gives two
    // records.
    void add(const QString &path)
    {
        RecordInfo r;
        r.appName = QStringLiteral("mira");
        r.filePath = path;
        r.recordType = RecentLocalFile;
        // The list size is taken before the append, so times rise by one second per record:
        // 1700000000 for the first, 1700000001 for the second.
        r.accessTime = QDateTime::fromSecsSinceEpoch(1700000000 + records.size(), Qt::UTC);
        records.append(r);
        // Raised after the append, so on this thread the new generation is not visible before the
        // record it stands for.
        ++gen;
    }

    RecordInfoList records;
    // Atomic, so that generation() may be called on another thread than the one that adds. It
    // starts at 1, and the record added by ServedPeer makes it 2.
    std::atomic<quint64> gen{1};
    // The number of recordsForHosts() calls, which the tests compare with the reads they expect.
    int reads = 0;
};

// A service over a record source holding one recent file, listening at
// `name`, and a raw peer connected to it.
struct ServedPeer
{
    explicit ServedPeer(const QString &name)
        : service(&source)
    {
        // Added before listen(), so the record is there when the first host can ask.
        source.add(QStringLiteral("/r/one.docx"));
        service.listen(name);
        // A constructor cannot use QVERIFY to end the test, so the result is kept for the test to
        // check before it sends anything.
        connected = peer.connectTo(zvolite::localServerPath(name));
    }

    // The order of these members matters. The service takes a pointer to the source, so the source
    // is built first and destroyed last, and the peer, declared after the service, is gone before
    // the service is.
    TestRecordSource source;
    ZRecentFileServicesProcess service;
    RawPeer peer;
    bool connected = false;
};

// A getRecentRecords call with the given sequence id.
QByteArray getRecentRecordsCall(int type, int count, int seqid)
{
    using namespace apache::thrift;
    // Uses the generated writer instead of bytes written by hand, so the sequence id and both
    // numbers can take values of any encoded length.
    auto buffer = std::make_shared<transport::TMemoryBuffer>();
    protocol::TCompactProtocolT<transport::TMemoryBuffer> proto(buffer);
    proto.writeMessageBegin("getRecentRecords", protocol::T_CALL, seqid);
    GetRecentRecordsArg arg;
    arg.type = type;
    arg.count = count;
    zrecentfileservices_getRecentRecords_pargs pargs;
    // The pargs struct holds a pointer to the argument and no copy, so `arg` has to live until
    // write() has run.
    pargs.arg = &arg;
    pargs.write(&proto);
    proto.writeMessageEnd();
    return QByteArray::fromStdString(buffer->getBufferAsString());
}

// The paths of a getRecentRecords reply, after its sequence id (and the
// type it answers).
QStringList replyPaths(const QByteArray &reply, int *seqid, int *answeredType = nullptr)
{
    using namespace apache::thrift;
    // TMemoryBuffer by default observes the bytes given to it and does not copy them. `reply` must
    // therefore outlive the buffer, and the const_cast is for the constructor's signature, as the
    // code here just reads.
    auto buffer = std::make_shared<transport::TMemoryBuffer>(
        reinterpret_cast<uint8_t *>(const_cast<char *>(reply.constData())), static_cast<uint32_t>(reply.size()));
    protocol::TCompactProtocolT<transport::TMemoryBuffer> proto(buffer);
    std::string name;
    protocol::TMessageType type;
    // Name and type are read to get past the message header. The sequence id goes straight to the
    // caller, so `seqid` must not be null.
    proto.readMessageBegin(name, type, *seqid);
    GetRecentRecordsResult result;
    zrecentfileservices_getRecentRecords_presult presult;
    // The presult struct reads into the object that `success` points to. If the reply has no field
    // 0, `result` keeps its defaults and the list of paths is empty.
    presult.success = &result;
    presult.read(&proto);
    // The answered type is optional for the caller, unlike the sequence id.
    if (answeredType)
        *answeredType = result.type;
    QStringList paths;
    for (const RecentRecordItem &item : result.itemList)
        paths << QString::fromStdString(item.fullPath);
    return paths;
}

// Built by hand to pin the wire format. 1c opens field 1 as a struct, 15 is its field 1 as an i32,
// then comes the zigzag number (2 becomes 04, 64 becomes 80 01), and the two zeros end the
// argument and the argument list.
QByteArray loadRecentRecordsCall(int type)
{
    QByteArray out = messageBegin(1, "loadRecentRecords");
    out += hex("1c15") + ipctest::zigzag32(type) + hex("0000");
    return out;
}

// The reply to a method without a result: a message of type 2 (reply) whose result struct is
// empty, so its stop byte 00 is all that follows the header.
QByteArray voidReply(const QByteArray &name)
{
    return messageBegin(2, name) + hex("00");
}

// A peak of this process's memory in kB: "VmHWM:" resident, "VmPeak:"
// address space.
qint64 memoryKb(const std::string &key)
{
    // The service runs inside the test process, so this process's own status shows what the
    // service allocates.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind() from position 0 matches at the start of the line alone. stoll() then skips the
        // blanks after the key and stops before the unit, so "VmHWM:   5120 kB" gives 5120.
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size()));
    }
    // Reached when the status has no such line or cannot be opened.
    return -1;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each of its data rows, so no row
// sees the connections or captured logs of the one before.
class TestIpcService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data is not a test itself: it fills the table whose rows the slot of the
    // same name fetches one by one.
    void answers_data();
    void answers();
    void byteByByteAndCoalesced();
    void badInputClosesConnection_data();
    void badInputClosesConnection();
    void hugeAnnouncementsFailAtOnce_data();
    void hugeAnnouncementsFailAtOnce();
    void peerGoneLeavesNoEntry();
    void secondListenChangesNothing();
    void listenPulsesTheStartupEventOnce_data();
    void listenPulsesTheStartupEventOnce();
    void readyAnswers_data();
    void readyAnswers();
    void recordTypeNumbers_data();
    void recordTypeNumbers();

private:
    bool connectPeer(RawPeer &peer);

    // Owned by the fixture: created in init(), deleted in cleanup().
    ZRecentFileServicesProcess *m_service = nullptr;
};

void TestIpcService::initTestCase()
{
    // The signal spies store custom argument types as QVariant, so the types are registered before
    // the first spy is made.
    zrecentfile::registerMetaTypes();
    zvolite::setLogCapture(true);
}

void TestIpcService::init()
{
    // Cleared before the service is made, so a message found by a test comes from its own service
    // or from what it did.
    zvolite::clearCapturedLogs();
    m_service = new ZRecentFileServicesProcess(nullptr);
    m_service->listen(QStringLiteral("recentfile_server"));
    QVERIFY(m_service->isListening());
}

void TestIpcService::cleanup()
{
    // cleanup() also runs after a failed check, so the endpoint name is given up before the next
    // init() listens on it.
    delete m_service;
    m_service = nullptr;
}

bool TestIpcService::connectPeer(RawPeer &peer)
{
    return peer.connectTo(zvolite::localServerPath(QStringLiteral("recentfile_server")));
}

void TestIpcService::answers_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QByteArray>("reply"); // empty: no reply at all
    QTest::addColumn<QString>("signal");    // the request signal expected, if any
    QTest::addColumn<int>("signalType");

    // The header takes 4 bytes and the name 17. The call adds 1c 15 04 00 00, which makes 26, and
    // the reply adds one stop byte, which makes 22.
    QTest::newRow("void request: 26-byte call, 22-byte reply")
        << loadRecentRecordsCall(2) << voidReply("loadRecentRecords") << "loadRecentRecords" << 2;

    const QByteArray message = "Invalid method name: 'noSuchMethod'";
    // The exception holds the text as field 1 (18) and the code 1 for an unknown method as field 2
    // (15 02). The text is 35 bytes long, so its length fits in a single varint byte; from 128 on
    // it would need two.
    QTest::newRow("unknown method: exception reply with the name")
        << messageBegin(1, "noSuchMethod") + hex("1c15040000")
        << messageBegin(3, "noSuchMethod") + hex("18") + QByteArray(1, char(message.size())) + message + hex("150200")
        << QString() << 0;

    // The call asks for type 3 (06) and a count of 40 (50). In the reply, 0c 00 is field 0 as a
    // struct, 15 06 repeats the type, and 19 0c is a list of zero structs.
    QTest::newRow("getRecentRecords of a type nobody serves: empty list")
        << messageBegin(1, "getRecentRecords") + hex("1c1506155000" "00")
        << messageBegin(2, "getRecentRecords") + hex("0c001506190c0000") << QString() << 0;

    QTest::newRow("notification sent to the service: never answered")
        << messageBegin(1, "notifyFileCreate") + hex("1c1803") + "a/b" + hex("0000") << QByteArray() << QString()
        << 0;

    // The call ends at once with a stop byte, so the signal carries a default argument, whose type
    // is 0.
    QTest::newRow("request without its argument: default argument, answered")
        << messageBegin(1, "loadRecentRecords") + hex("00") << voidReply("loadRecentRecords") << "loadRecentRecords"
        << 0;

    // Two unknown fields at two levels: 05 28 02 is field 20 inside the argument, given with its
    // full id, and 15 02 is field 2 beside the argument. The declared type 2 must still arrive.
    QTest::newRow("fields nobody declares are skipped")
        << messageBegin(1, "loadRecentRecords") + hex("1c" "1504" "052802" "00" "1502" "00")
        << voidReply("loadRecentRecords")
        << "loadRecentRecords" << 2;
}

void TestIpcService::answers()
{
    QFETCH(QByteArray, call);
    QFETCH(QByteArray, reply);
    QFETCH(QString, signal);
    QFETCH(int, signalType);

    // The spy is connected before the first byte is sent, so no signal can be missed.
    QSignalSpy loads(m_service, &ZRecentFileServicesProcess::loadRecentRecords);
    RawPeer peer;
    QVERIFY(connectPeer(peer));
    peer.sendFrame(Call, 7, call);
    // A second call answers for certain; whatever the first gets comes
    // before it.
    peer.sendFrame(Call, 8, loadRecentRecordsCall(1));

    // Replies may come in any order (getRecentRecords is answered later);
    // an unanswered call would have been answered before the second.
    QMap<quint32, QByteArray> replies;
    // Waits for call 8 in each row, and for call 7 too when the row expects a reply. Without the
    // second condition a late answer to call 7 would be missed.
    while (!replies.contains(8) || (!reply.isEmpty() && !replies.contains(7))) {
        RawPeer::Frame frame;
        QVERIFY(peer.waitFrame(&frame));
        QCOMPARE(frame.kind, Reply);
        QVERIFY(!replies.contains(frame.id));
        replies.insert(frame.id, frame.payload);
    }
    QCOMPARE(replies.value(8), voidReply("loadRecentRecords"));
    if (reply.isEmpty())
        QVERIFY(!replies.contains(7));
    else
        QCOMPARE(replies.value(7).toHex(), reply.toHex());

    // The second call emits one signal in each row, so a row that expects a signal of its own
    // counts two, with its own first.
    QTRY_COMPARE(loads.count(), signal.isEmpty() ? 1 : 2);
    if (!signal.isEmpty())
        QCOMPARE(loads.at(0).at(0).value<LoadRecentRecordsArg>().type, signalType);
    QVERIFY(peer.isConnected());
}

void TestIpcService::byteByByteAndCoalesced()
{
    QSignalSpy loads(m_service, &ZRecentFileServicesProcess::loadRecentRecords);
    RawPeer peer;
    QVERIFY(connectPeer(peer));
    const QByteArray first = zvolite::ipcframe::encode(Call, 1, loadRecentRecordsCall(1));
    // The frame reaches the service in pieces, so the service has to keep a partial header and a
    // partial payload between reads.
    for (char byte : first) {
        peer.sendRaw(QByteArray(1, byte));
        // Gives the service a chance to read each byte on its own.
        QTest::qWait(1);
    }
    // Two whole frames in one write: after taking the first, the service must go on with the bytes
    // left over, as no further data will arrive to wake it.
    peer.sendRaw(zvolite::ipcframe::encode(Call, 2, loadRecentRecordsCall(2))
                 + zvolite::ipcframe::encode(Call, 3, loadRecentRecordsCall(64)));
    for (quint32 id : {1u, 2u, 3u}) {
        RawPeer::Frame frame;
        QVERIFY(peer.waitFrame(&frame));
        QCOMPARE(frame.id, id);
        QCOMPARE(frame.payload, voidReply("loadRecentRecords"));
    }
    QTRY_COMPARE(loads.count(), 3);
    QCOMPARE(loads.at(0).at(0).value<LoadRecentRecordsArg>().type, 1);
    QCOMPARE(loads.at(2).at(0).value<LoadRecentRecordsArg>().type, 64);
}

void TestIpcService::badInputClosesConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A header that announces more than the limit, before its payload came.
    QByteArray oversized(9, 0);
    const quint32 tooBig = zvolite::ipcframe::MaxPayload + 1;
    oversized[0] = char(tooBig >> 24);
    oversized[1] = char(tooBig >> 16);
    oversized[2] = char(tooBig >> 8);
    oversized[3] = char(tooBig);
    oversized[4] = char(Call);
    QTest::newRow("frame over 16 MiB") << oversized;

    // A valid frame but for its kind byte at offset 4, so nothing else can be the reason for
    // closing.
    QByteArray unknownKind = zvolite::ipcframe::encode(Call, 1, loadRecentRecordsCall(2));
    unknownKind[4] = 7;
    QTest::newRow("frame of unknown kind") << unknownKind;

    // addRecentRecord whose argument lacks required field 9 (fixedCTime).
    const QByteArray missingField = messageBegin(1, "addRecentRecord")
                                    + hex("1c" "1504" "1802") + "/x" + hex("1804") + "mira"
                                    + hex("1800" "12" "1800" "1800" "1800" "00" "00");
    // Each field header above steps on by one, so fields 1 to 8 are there and the struct ends
    // where field 9 would start.
    QTest::newRow("required field missing") << zvolite::ipcframe::encode(Call, 1, missingField);

    // The frame says call but the message header inside says reply, so the two kinds disagree.
    QTest::newRow("reply message inside a call frame")
        << zvolite::ipcframe::encode(Call, 1, voidReply("loadRecentRecords"));
    QTest::newRow("not a compact message at all") << zvolite::ipcframe::encode(Call, 1, "garbage!");
    QTest::newRow("empty call") << zvolite::ipcframe::encode(Call, 1, QByteArray());
}

void TestIpcService::badInputClosesConnection()
{
    QFETCH(QByteArray, bytes);
    QSignalSpy adds(m_service, &ZRecentFileServicesProcess::addRecentRecord);
    QSignalSpy loads(m_service, &ZRecentFileServicesProcess::loadRecentRecords);
    RawPeer peer;
    QVERIFY(connectPeer(peer));
    // Connected before the bytes go out, since the service may close as soon as it reads them.
    QSignalSpy gone(peer.socket(), &QLocalSocket::disconnected);
    peer.sendRaw(bytes);
    QTRY_COMPARE(gone.count(), 1);

    RawPeer::Frame frame;
    // Nothing may have been answered before the close.
    QVERIFY(!peer.takeFrame(&frame.kind, &frame.id, &frame.payload));
    // Lets signals that are still queued arrive, so the zero counts below mean something.
    QCoreApplication::processEvents();
    QCOMPARE(adds.count(), 0);
    QCOMPARE(loads.count(), 0);
    bool logged = false;
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs())
        logged = logged || e.second.startsWith(QLatin1String("closing the connection"));
    QVERIFY(logged);
    // The service goes on serving others.
    RawPeer next;
    QVERIFY(connectPeer(next));
    next.sendFrame(Call, 1, loadRecentRecordsCall(2));
    QVERIFY(next.waitFrame(&frame));
    QCOMPARE(frame.payload, voidReply("loadRecentRecords"));
}

void TestIpcService::hugeAnnouncementsFailAtOnce_data()
{
    QTest::addColumn<QByteArray>("call");
    // A few dozen bytes that announce fifty million strings, or one string
    // of 1.5 GB: reading must fail before anything is allocated for them.
    QTest::newRow("list of 50 million strings")
        << messageBegin(1, "notifyClearInvalidRecords") + hex("1c19f8") + ipctest::varint(50000000)
               + hex("0361626300" "00");
    QTest::newRow("string of 1.5 GB")
        << messageBegin(1, "notifyFileCreate") + hex("1c18") + ipctest::varint(1500000000) + "abc" + hex("0000");
    // Every call's name is looked at for a ready answer before the processor
    // reads it.
    QTest::newRow("method name of 1.5 GB") << hex("822100") + ipctest::varint(1500000000) + "abc";
}

void TestIpcService::hugeAnnouncementsFailAtOnce()
{
    QFETCH(QByteArray, call);
    // Both figures are peaks, which do not go down when memory is freed, so a large block released
    // at once would still show. VmPeak also counts address space that was reserved and not
    // touched.
    const qint64 before = memoryKb("VmPeak:");
    const qint64 residentBefore = memoryKb("VmHWM:");
    RawPeer peer;
    QVERIFY(connectPeer(peer));
    QSignalSpy gone(peer.socket(), &QLocalSocket::disconnected);
    peer.sendFrame(Call, 1, call);
    QTRY_COMPARE(gone.count(), 1);
    QVERIFY2(memoryKb("VmHWM:") - residentBefore < 100 * 1024, "reading the message touched memory for its claims");
    QVERIFY2(memoryKb("VmPeak:") - before < 512 * 1024, "reading the message allocated for its claims");
}

void TestIpcService::peerGoneLeavesNoEntry()
{
    // Looks into the service's own tables, as a leftover entry would not show on the wire.
    ZRecentFileServicesProcessPrivate *d = ZRecentFileServicesProcessPrivate::get(m_service);
    {
        RawPeer peer;
        QVERIFY(connectPeer(peer));
        QTRY_COMPARE(d->connections.size(), size_t(1));
        QCOMPARE(d->processors.size(), size_t(1));
        QCOMPARE(d->protocolFactories.size(), size_t(1));
        QCOMPARE(d->clients.size(), size_t(1));
        // Half a frame, then the peer goes.
        peer.sendRaw(zvolite::ipcframe::encode(Call, 1, loadRecentRecordsCall(2)).left(20));
        // Gives the bytes time to leave before the end of the block destroys the socket.
        peer.socket()->waitForBytesWritten(1000);
    }
    // The disconnect is noticed in the event loop, so this check waits. The other tables are
    // checked without waiting: they must be empty by the time the connection's entry is gone.
    QTRY_VERIFY(d->connections.empty());
    QVERIFY(d->clients.empty());
    QVERIFY(d->processors.empty());
    QVERIFY(d->protocolFactories.empty());
}

void TestIpcService::secondListenChangesNothing()
{
    ZRecentFileServicesProcessPrivate *d = ZRecentFileServicesProcessPrivate::get(m_service);
    // The pointers are kept to compare identity: a second listen() must leave the same servers and
    // the same mutex in place, not equal new ones.
    ZLocalServer *plain = d->plainServer;
    ZLocalServer *user = d->userServer;
    zwin::HANDLE mutex = d->initMutex;
    QVERIFY(plain && user && mutex);
    m_service->listen(QStringLiteral("recentfile_server"));
    QCOMPARE(d->plainServer, plain);
    QCOMPARE(d->userServer, user);
    QCOMPARE(d->initMutex, mutex);
    // The per-user name is the plain one followed directly by the login.
    QCOMPARE(user->serverName(), zrecentfile::localServerName(QStringLiteral("recentfile_server")));
    QVERIFY(user->serverName().startsWith(QLatin1String("recentfile_server")));
    QVERIFY(user->serverName().size() > plain->serverName().size());
}

void TestIpcService::listenPulsesTheStartupEventOnce_data()
{
    QTest::addColumn<bool>("newEndpoint");
    QTest::addColumn<int>("pulses");
    QTest::newRow("a second listen of the listening endpoint: no pulse") << false << 0;
    QTest::newRow("the first listen of a new endpoint: one pulse") << true << 1;
}

void TestIpcService::listenPulsesTheStartupEventOnce()
{
    QFETCH(bool, newEndpoint);
    QFETCH(int, pulses);
    // The row that expects a pulse depends on this setting.
    QVERIFY(zrecentfile::supportSetupSignal());
    ZSignalListener startup(QStringLiteral("ZRECENTFILE_STARTUP"));
    ZSignalListener sentinel(QStringLiteral("TST_LISTEN_SENTINEL"));
    QSignalSpy started(&startup, &ZSignalListener::started);
    QSignalSpy sentinelStarted(&sentinel, &ZSignalListener::started);
    QSignalSpy triggers(&startup, &ZSignalListener::triggered);
    QSignalSpy sentinelTriggers(&sentinel, &ZSignalListener::triggered);
    QVERIFY(startup.start());
    QVERIFY(sentinel.start());
    // Both listeners must be waiting before listen() is called, or a pulse could pass unheard. The
    // pulse of the listen() in init() came before they existed and is not counted.
    QTRY_COMPARE(started.count(), 1);
    QTRY_COMPARE(sentinelStarted.count(), 1);

    std::unique_ptr<ZRecentFileServicesProcess> other;
    if (newEndpoint) {
        other.reset(new ZRecentFileServicesProcess(nullptr));
        // Another name, so this service can listen while the one from init() keeps its own
        // endpoint.
        other->listen(QStringLiteral("tst_other_server"));
    } else {
        m_service->listen(QStringLiteral("recentfile_server"));
    }
    // The sentinel is pulsed after listen() returned: once its trigger is
    // here, a pulse of that listen would be here too.
    ipctest::Helper pulse({QStringLiteral("pulse"), QStringLiteral("TST_LISTEN_SENTINEL")});
    QVERIFY(pulse.process().waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(sentinelTriggers.count(), 1, 10000);
    // Delivers a start-up trigger that may still be queued behind the sentinel's.
    QCoreApplication::processEvents();
    QCOMPARE(triggers.count(), pulses);
    startup.stop();
    sentinel.stop();
}

void TestIpcService::readyAnswers_data()
{
    QTest::addColumn<QString>("between"); // what happens between the two asks
    QTest::addColumn<int>("reads");       // how often the service reads the store
    QTest::addColumn<QStringList>("second");
    const QStringList one{QStringLiteral("/r/one.docx")};
    // The first ask accounts for one read, so 1 means that the second was answered without the
    // store, and 2 that it was read again.
    QTest::newRow("nothing changed: the second is the same bytes, read once") << "nothing" << 1 << one;
    QTest::newRow("the store changed: read again") << "change" << 2
                                                   << QStringList{QStringLiteral("/r/one.docx"),
                                                                  QStringLiteral("/r/two.docx")};
    QTest::newRow("an add sent before the ask is applied first")
        << "add" << 2 << QStringList{QStringLiteral("/r/one.docx"), QStringLiteral("/r/added.docx")};
}

void TestIpcService::readyAnswers()
{
    QFETCH(QString, between);
    QFETCH(int, reads);
    QFETCH(QStringList, second);
    ServedPeer served(QStringLiteral("tst_ready_server"));
    QVERIFY(served.connected);
    TestRecordSource &source = served.source;
    RawPeer &peer = served.peer;
    // Applying an add bumps the store's generation, as the store does.
    connect(&served.service, &ZRecentFileServicesProcess::addRecentRecord, this,
            [&source](const AddRecentRecordArg &arg) { source.add(QString::fromStdString(arg.path)); });

    // Sequence id 0 here and 5 in the second ask, to show that a ready answer still carries the id
    // of the call it answers.
    peer.sendFrame(Call, 1, getRecentRecordsCall(RecentLocalFile, 40, 0));
    RawPeer::Frame first;
    QVERIFY(peer.waitFrame(&first));
    int seqid = -1;
    QCOMPARE(replyPaths(first.payload, &seqid), QStringList{QStringLiteral("/r/one.docx")});

    QByteArray ask = zvolite::ipcframe::encode(Call, 3, getRecentRecordsCall(RecentLocalFile, 40, 5));
    if (between == QLatin1String("change")) {
        source.add(QStringLiteral("/r/two.docx"));
    } else if (between == QLatin1String("add")) {
        AddRecentRecordArg add;
        add.type = RecentLocalFile;
        add.path = "/r/added.docx";
        using namespace apache::thrift;
        auto buffer = std::make_shared<transport::TMemoryBuffer>();
        protocol::TCompactProtocolT<transport::TMemoryBuffer> proto(buffer);
        proto.writeMessageBegin("addRecentRecord", protocol::T_CALL, 0);
        zrecentfileservices_addRecentRecord_pargs pargs;
        pargs.arg = &add;
        pargs.write(&proto);
        proto.writeMessageEnd();
        // One write: the ask arrives while the add still waits for the
        // main thread.
        ask = zvolite::ipcframe::encode(Call, 2, QByteArray::fromStdString(buffer->getBufferAsString())) + ask;
    }
    peer.sendRaw(ask);
    RawPeer::Frame next;
    QVERIFY(peer.waitFrame(&next));
    if (between == QLatin1String("add")) {
        // The reply to the add comes first and is passed over; the list is in the frame after it.
        QCOMPARE(next.id, 2u);
        QVERIFY(peer.waitFrame(&next));
    }
    QCOMPARE(next.id, 3u);
    QCOMPARE(replyPaths(next.payload, &seqid), second);
    QCOMPARE(seqid, 5);
    QCOMPARE(source.reads, reads);
    if (between == QLatin1String("nothing")) {
        // The same bytes as the first answer but for the sequence id.
        QCOMPARE(next.payload.mid(next.payload.indexOf("getRecentRecords") + 16),
                 first.payload.mid(first.payload.indexOf("getRecentRecords") + 16));
    }
}

void TestIpcService::recordTypeNumbers_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("reads"); // how often the store is asked
    QTest::addColumn<int>("records");
    QTest::newRow("recent local files") << int(RecentLocalFile) << 1 << 1;
    QTest::newRow("a type of no records") << 3 << 1 << 0;
    // Both out-of-range numbers are valid i32 values on the wire (-33 travels as zigzag 65, 300 as
    // 600), so the call must be answered and the connection kept.
    QTest::newRow("a negative number: no records, the store not asked") << -33 << 0 << 0;
    QTest::newRow("a number past every type: no records, the store not asked") << 300 << 0 << 0;
}

void TestIpcService::recordTypeNumbers()
{
    QFETCH(int, type);
    QFETCH(int, reads);
    QFETCH(int, records);
    ServedPeer served(QStringLiteral("tst_types_server"));
    QVERIFY(served.connected);
    RawPeer &peer = served.peer;
    peer.sendFrame(Call, 1, getRecentRecordsCall(type, 40, 0));
    RawPeer::Frame reply;
    QVERIFY(peer.waitFrame(&reply));
    int seqid = -1;
    // Starts at 0, which no row asks for, so a reply without a type would fail the comparison
    // below.
    int answered = 0;
    QCOMPARE(replyPaths(reply.payload, &seqid, &answered).size(), records);
    // The number comes back as it was sent.
    QCOMPARE(answered, type);
    // Separates the row of type 3, where the store is asked and has nothing, from the out-of-range
    // rows, where it is not asked.
    QCOMPARE(served.source.reads, reads);
}

ZRF_TEST_MAIN(TestIpcService)
#include "tst_ipcservice.moc"
