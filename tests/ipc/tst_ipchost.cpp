// A host's end on the wire: what it sends when it connects, how it answers
// what the service sends, and how replies find their calls, against a raw
// local server speaking frames.

#include <QLocalServer>
#include <QtTest>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "winapi/zwinsync.h"
#include "zipctestutil.h"
#include "zrecentfilechildprocess_p.h"
#include "zrecentfileclientprocess.h"
#include "zrecentfileclientprocessproxy.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfileprotocolfactory.h"
#include "zrecentfileservices.h"
#include "zvolite/zxloggerlite.h"

using namespace mira::recentfile;

using ipctest::hex;
using ipctest::messageBegin;
using ipctest::RawPeer;
using zvolite::ipcframe::Call;
using zvolite::ipcframe::Reply;

namespace {

// Builds one string field in Thrift's compact encoding: the header byte, the length as a varint,
// then the bytes. The header's high half is the step from the previous field id and its low half
// the type, 8 for strings. So stringField(0x18, "a/b") gives 18 03 61 2f 62, and 0x28 would skip
// one id.
QByteArray stringField(char header, const QByteArray &value)
{
    return QByteArray(1, header) + ipctest::varint(static_cast<quint64>(value.size())) + value;
}

// The type goes into both the result and its single item; the other fields keep their defaults, so
// a test can compare with a freshly built item.
GetRecentRecordsResult resultWith(int type, const std::string &path)
{
    GetRecentRecordsResult r;
    r.type = type;
    RecentRecordItem item;
    item.type = type;
    item.fullPath = path;
    r.itemList.push_back(item);
    return r;
}

// Matches the whole text of an entry, not a part of it, among the entries captured since init()
// last cleared them.
bool logged(const QString &text)
{
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs()) {
        if (e.second == text)
            return true;
    }
    return false;
}

} // namespace

class TestIpcHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void connectAnnouncesAndAsksOnce();
    void servesNotificationsOnly_data();
    void servesNotificationsOnly();
    void repliesFindTheirCalls();
    void unreadableRepliesEmitNothing_data();
    void unreadableRepliesEmitNothing();
    void readableRepliesArriveWhole_data();
    void readableRepliesArriveWhole();
    void replyAfterOwnerGone();
    void lostConnectionRestoredByNextRequest();
    void noServiceNoStack();
    void proxyRelaysAndForwards();
    void ownSendsThatFailAreDropped();

private:
    // Creates the client and accepts its connection; the announcements
    // are read and answered.
    bool connectClient(RawPeer **peer);
    // Two getRecentRecords calls of 40 recent files; their frames as the
    // peer gets them.
    bool askTwice(RawPeer *peer, RawPeer::Frame *first, RawPeer::Frame *second);

    ipctest::ServiceStandIn m_service;
    // Deleted by cleanup(). A test that deletes it earlier must set it to null, or it would be
    // deleted twice.
    ZRecentFileClientProcess *m_client = nullptr;
    // Owns the peers. Each one is added as soon as it is made, so that a check failing later in
    // the test still leaves it to cleanup().
    QList<RawPeer *> m_peers;
};

void TestIpcHost::initTestCase()
{
    zrecentfile::registerMetaTypes();
    zvolite::setLogCapture(true);
    QCoreApplication::setApplicationName(QStringLiteral("hosttest"));
    QVERIFY(m_service.start());
}

void TestIpcHost::cleanupTestCase()
{
    m_service.releaseMutex();
}

// Entries of earlier tests must go, since noServiceNoStack also checks that a certain line was not
// logged.
void TestIpcHost::init()
{
    zvolite::clearCapturedLogs();
}

void TestIpcHost::cleanup()
{
    delete m_client;
    m_client = nullptr;
    qDeleteAll(m_peers);
    m_peers.clear();
    while (QLocalSocket *s = m_service.server.nextPendingConnection())
        delete s;
}

// Both requests are equal, so their frames differ by id alone. It must follow connectClient(),
// which has already read the two opening calls; otherwise those would be taken for the answers to
// look for here. If the first frame doesn't come, the second is left unset.
bool TestIpcHost::askTwice(RawPeer *peer, RawPeer::Frame *first, RawPeer::Frame *second)
{
    GetRecentRecordsArg arg;
    arg.type = 2;
    arg.count = 40;
    m_client->getRecentRecords(arg);
    m_client->getRecentRecords(arg);
    return peer->waitFrame(first) && peer->waitFrame(second);
}

bool TestIpcHost::connectClient(RawPeer **peer)
{
    m_client = new ZRecentFileClientProcess;
    QLocalSocket *socket = m_service.acceptNext();
    if (!socket)
        return false;
    *peer = new RawPeer(socket);
    m_peers << *peer;
    return ipctest::answerConnect(**peer);
}

void TestIpcHost::connectAnnouncesAndAsksOnce()
{
    m_client = new ZRecentFileClientProcess;
    QSignalSpy connected(m_client, &ZRecentFileClientProcess::connected);
    QLocalSocket *socket = m_service.acceptNext();
    QVERIFY(socket);
    RawPeer *peer = new RawPeer(socket);
    m_peers << peer;

    // The announcement comes from the connection's callback, the load from
    // the main thread: either may come first.
    QSet<QByteArray> calls;
    for (int i = 0; i < 2; ++i) {
        RawPeer::Frame frame;
        QVERIFY(peer->waitFrame(&frame));
        QCOMPARE(frame.kind, Call);
        calls.insert(frame.payload);
    }
    const QByteArray announce =
        messageBegin(1, "applicationConnected") + hex("1c") + stringField(0x18, "hosttest") + hex("0000");
    const QByteArray load = messageBegin(1, "loadRecentRecords") + hex("1c15040000");
    QCOMPARE(load.size(), 26);
    QVERIFY(calls.contains(announce));
    QVERIFY(calls.contains(load));
    QTRY_VERIFY(m_client->isConnected());
    QCOMPARE(connected.count(), 1);

    // Attempts while connected change nothing and send nothing.
    m_client->connectToServer();
    m_client->connectToServer();
    RawPeer::Frame extra;
    QTest::qWait(50);
    QVERIFY(!peer->takeFrame(&extra.kind, &extra.id, &extra.payload));
    QCOMPARE(connected.count(), 1);
}

// Each row gives a call as raw bytes, the exact reply expected, and the signal it should raise,
// where an empty name means neither of the two watched signals.
void TestIpcHost::servesNotificationsOnly_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QByteArray>("reply"); // empty: never answered
    QTest::addColumn<QString>("signal");

    QTest::newRow("notifyFileCreate: served, signal, void reply")
        << messageBegin(1, "notifyFileCreate") + hex("1c") + stringField(0x18, "a/b") + hex("0000")
        << messageBegin(2, "notifyFileCreate") + hex("00") << "notifyFileCreate";
    QTest::newRow("notifyRecentRecordsLoaded: served")
        << messageBegin(1, "notifyRecentRecordsLoaded") + hex("1c15040000")
        << messageBegin(2, "notifyRecentRecordsLoaded") + hex("00") << "notifyRecentRecordsLoaded";
    QTest::newRow("a request sent to a host: never answered")
        << messageBegin(1, "removeRecentRecord") + hex("1c") + stringField(0x18, "k") + hex("15040000")
        << QByteArray() << QString();
    // The text is 31 bytes long, so stringField() writes 18 1f before it.
    const QByteArray message = "Invalid method name: 'whatever'";
    // Message type 3 marks an exception. Its fields are the text and an i32 code: 15 02 is the
    // zigzag form of 1, Thrift's code for an unknown method.
    QTest::newRow("unknown method: exception reply")
        << messageBegin(1, "whatever") + hex("00")
        << messageBegin(3, "whatever") + stringField(0x18, message) + hex("150200") << QString();
}

// Sends the row's call as frame 40 and then a plain notifyDirDelete as frame 41. The reply to 41
// ends the wait, so a missing reply to 40 shows without a timeout, and the connection is seen to
// work still after the odd call. This relies on calls being served in order.
void TestIpcHost::servesNotificationsOnly()
{
    QFETCH(QByteArray, call);
    QFETCH(QByteArray, reply);
    QFETCH(QString, signal);

    RawPeer *peer = nullptr;
    QVERIFY(connectClient(&peer));
    QSignalSpy creates(m_client, &ZRecentFileClientProcess::notifyFileCreate);
    QSignalSpy loaded(m_client, &ZRecentFileClientProcess::notifyRecentRecordsLoaded);
    QSignalSpy dirDeletes(m_client, &ZRecentFileClientProcess::notifyDirDelete);

    peer->sendFrame(Call, 40, call);
    peer->sendFrame(Call, 41, messageBegin(1, "notifyDirDelete") + hex("1c") + stringField(0x18, "/d") + hex("0000"));
    // Keyed by frame id: a reply to 40 is collected on the way to 41 and checked afterwards.
    QMap<quint32, QByteArray> replies;
    while (!replies.contains(41)) {
        RawPeer::Frame frame;
        QVERIFY(peer->waitFrame(&frame));
        QCOMPARE(frame.kind, Reply);
        replies.insert(frame.id, frame.payload);
    }
    QCOMPARE(replies.value(41), messageBegin(2, "notifyDirDelete") + hex("00"));
    if (reply.isEmpty())
        QVERIFY(!replies.contains(40));
    else
        QCOMPARE(replies.value(40).toHex(), reply.toHex());

    // Signals can reach the spies later than the reply reaches the peer, hence the retrying check.
    // Once the later call's signal is in, the earlier one's must be too, so the counts below are
    // compared directly.
    QTRY_COMPARE(dirDeletes.count(), 1);
    QCOMPARE(dirDeletes.at(0).at(0).value<NotifyDirDeleteArg>().path, std::string("/d"));
    QCOMPARE(creates.count(), signal == QLatin1String("notifyFileCreate") ? 1 : 0);
    QCOMPARE(loaded.count(), signal == QLatin1String("notifyRecentRecordsLoaded") ? 1 : 0);
    // The guards keep at(0) from being called on a spy that recorded nothing, which is the normal
    // case in the rows for other methods.
    if (!creates.isEmpty())
        QCOMPARE(creates.at(0).at(0).value<NotifyFileCreateArg>().path, std::string("a/b"));
    if (!loaded.isEmpty())
        QCOMPARE(loaded.at(0).at(0).value<NotifyRecentRecordsLoadedArg>().type, 2);
}

// Two calls are left open at once and answered in reverse. Each reply must be matched by the id of
// its frame, and results come out in the order of the replies, not of the calls.
void TestIpcHost::repliesFindTheirCalls()
{
    RawPeer *peer = nullptr;
    QVERIFY(connectClient(&peer));
    QSignalSpy results(m_client, QOverload<const GetRecentRecordsResult &>::of(&ZRecentFileClientProcess::getRecentRecords));
    GetRecentRecordsArg one;
    one.type = 1;
    one.count = 40;
    GetRecentRecordsArg two;
    two.type = 2;
    two.count = 40;
    m_client->getRecentRecords(one);
    m_client->getRecentRecords(two);

    RawPeer::Frame first, second;
    QVERIFY(peer->waitFrame(&first));
    QVERIFY(peer->waitFrame(&second));
    // Both carry sequence id 0; only the frames tell them apart.
    const QByteArray begin = messageBegin(1, "getRecentRecords");
    QVERIFY(first.payload.startsWith(begin));
    QVERIFY(second.payload.startsWith(begin));
    QVERIFY(first.id != second.id);

    // Answered in the other order.
    peer->sendFrame(Reply, second.id, ipctest::replyMessage(resultWith(2, "two")));
    peer->sendFrame(Reply, first.id, ipctest::replyMessage(resultWith(1, "one")));
    QTRY_COMPARE(results.count(), 2);
    // The first result belongs to the second call, because that one was answered first.
    const auto r0 = results.at(0).at(0).value<GetRecentRecordsResult>();
    const auto r1 = results.at(1).at(0).value<GetRecentRecordsResult>();
    QCOMPARE(r0.type, 2);
    QCOMPARE(r0.itemList.at(0).fullPath, std::string("two"));
    QCOMPARE(r1.type, 1);
    QCOMPARE(r1.itemList.at(0).fullPath, std::string("one"));

    // A reply for a call nobody made is dropped.
    peer->sendFrame(Reply, 999, ipctest::replyMessage(resultWith(8, "nobody")));
    // This call serves as a marker: its reply shows that the client has read past the stray reply
    // 999. Events are then processed, so a result wrongly emitted for it would be counted.
    peer->sendFrame(Call, 50, messageBegin(1, "notifyDirDelete") + hex("1c") + stringField(0x18, "/d") + hex("0000"));
    RawPeer::Frame sentinel;
    QVERIFY(peer->waitFrame(&sentinel));
    QCOMPARE(sentinel.id, 50u);
    QCoreApplication::processEvents();
    QCOMPARE(results.count(), 2);
}

// Replies from which no result can be taken: an exception, an empty result struct, another
// method's name and a message cut short.
void TestIpcHost::unreadableRepliesEmitNothing_data()
{
    QTest::addColumn<QByteArray>("reply");
    const QByteArray message = "boom";
    // 15 0c is the zigzag form of 6, Thrift's code for an internal error.
    QTest::newRow("exception reply")
        << messageBegin(3, "getRecentRecords") + stringField(0x18, message) + hex("150c00");
    QTest::newRow("reply without result") << messageBegin(2, "getRecentRecords") + hex("00");
    QTest::newRow("reply for another method") << messageBegin(2, "loadRecentRecords") + hex("00");
    // The header takes 20 bytes, four plus the 16 letters of the name, so a cut at 25 leaves five
    // bytes of the result and the record itself is lost.
    QTest::newRow("truncated reply") << ipctest::replyMessage(resultWith(2, "x")).left(25);
}

// The bad reply goes out before a good one on the same connection. When the good result is in and
// the count is still one, the bad reply has emitted nothing, and it has cost neither the other
// call nor the connection.
void TestIpcHost::unreadableRepliesEmitNothing()
{
    QFETCH(QByteArray, reply);
    RawPeer *peer = nullptr;
    QVERIFY(connectClient(&peer));
    QSignalSpy results(m_client, QOverload<const GetRecentRecordsResult &>::of(&ZRecentFileClientProcess::getRecentRecords));
    RawPeer::Frame bad, good;
    QVERIFY(askTwice(peer, &bad, &good));
    peer->sendFrame(Reply, bad.id, reply);
    peer->sendFrame(Reply, good.id, ipctest::replyMessage(resultWith(2, "good")));
    QTRY_COMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).value<GetRecentRecordsResult>().itemList.at(0).fullPath, std::string("good"));
    QVERIFY(m_client->isConnected());
}

// The second row is spelled out by hand: 0c 00 is the result as field 0, 15 02 its type 1, 19 1c a
// list of one struct, 15 02 the item's type 1, and 28 the path, two ids further on. Then 05 28 0a
// is an i32 in the long form with its id written out: 28 is zigzag for 20 and 0a for 5. Three
// zeros close item, result and message.
void TestIpcHost::readableRepliesArriveWhole_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::newRow("as the service writes it") << ipctest::replyMessage(resultWith(2, "/a.docx")) << 2
                                             << QStringLiteral("/a.docx");
    // A record with a field unknown here (id 20), as a newer peer may send.
    QTest::newRow("record with an unknown field")
        << messageBegin(2, "getRecentRecords") + hex("0c00" "1502" "191c" "1502") + stringField(0x28, "/b.docx")
               + hex("05280a" "000000")
        << 1 << QStringLiteral("/b.docx");
}

// Sends a large filled reply and then the row's reply. The second result is compared with an item
// that has just type and path set, so a value carried over from the first one would show as a
// difference.
void TestIpcHost::readableRepliesArriveWhole()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, type);
    QFETCH(QString, path);
    RawPeer *peer = nullptr;
    QVERIFY(connectClient(&peer));
    QSignalSpy results(m_client, QOverload<const GetRecentRecordsResult &>::of(&ZRecentFileClientProcess::getRecentRecords));
    RawPeer::Frame first, second;
    QVERIFY(askTwice(peer, &first, &second));
    // A larger reply first, every field set: nothing of it may stay in the
    // one after.
    GetRecentRecordsResult larger;
    larger.type = 32;
    for (int i = 0; i < 3; ++i) {
        RecentRecordItem item;
        item.type = 32;
        item.fullPath = "/earlier/" + std::to_string(i);
        item.id = "id";
        item.fixed = true;
        item.exist = false;
        item.recentPos = 7;
        item.associateAccountList = {"acc"};
        item.extraParam = {{"extend_x", "y"}};
        larger.itemList.push_back(item);
    }
    peer->sendFrame(Reply, first.id, ipctest::replyMessage(larger));
    peer->sendFrame(Reply, second.id, reply);
    QTRY_COMPARE(results.count(), 2);
    QVERIFY(results.at(0).at(0).value<GetRecentRecordsResult>() == larger);
    // Both the list's size and the whole item are compared: three earlier records must not
    // lengthen a list that should hold one.
    const auto r = results.at(1).at(0).value<GetRecentRecordsResult>();
    QCOMPARE(r.type, type);
    QCOMPARE(r.itemList.size(), size_t(1));
    RecentRecordItem expected;
    expected.type = type;
    expected.fullPath = path.toStdString();
    QVERIFY(r.itemList.at(0) == expected);
}

// Deletes the client while a call is still open. The test passes if the process survives what
// arrives afterwards, so there is no result to compare.
void TestIpcHost::replyAfterOwnerGone()
{
    RawPeer *peer = nullptr;
    QVERIFY(connectClient(&peer));
    GetRecentRecordsArg arg;
    arg.type = 2;
    arg.count = 40;
    m_client->getRecentRecords(arg);
    RawPeer::Frame call;
    QVERIFY(peer->waitFrame(&call));
    // Watches the peer's end before the client is deleted, so that the disconnect can't slip by
    // unseen.
    QSignalSpy gone(peer->socket(), &QLocalSocket::disconnected);
    delete m_client;
    m_client = nullptr;
    // The client closed its connection; a reply and a notification that
    // still come find nothing to touch.
    peer->sendFrame(Reply, call.id, ipctest::replyMessage(resultWith(2, "late")));
    peer->sendFrame(Call, 60, messageBegin(1, "notifyFileCreate") + hex("1c") + stringField(0x18, "x") + hex("0000"));
    QTRY_COMPARE(gone.count(), 1);
    // Leaves time for events still queued for the deleted client to run and do their harm, if
    // there are any, before the test ends.
    QTest::qWait(20);
}

void TestIpcHost::lostConnectionRestoredByNextRequest()
{
    RawPeer *peer = nullptr;
    QVERIFY(connectClient(&peer));
    QSignalSpy connected(m_client, &ZRecentFileClientProcess::connected);
    peer->socket()->disconnectFromServer();
    QTRY_VERIFY(!m_client->isConnected());

    // The request makes the attempt and waits in the channel until the
    // connection is up; the host announces itself again and, back after a
    // loss, loads its recent files again.
    AddRecentRecordArg add;
    add.type = 2;
    add.path = "/next/file.docx";
    m_client->addRecentRecord(add);
    QLocalSocket *socket = m_service.acceptNext();
    QVERIFY(socket);
    RawPeer *second = new RawPeer(socket);
    m_peers << second;
    QList<QByteArray> calls;
    for (int i = 0; i < 3; ++i) {
        RawPeer::Frame frame;
        QVERIFY(second->waitFrame(&frame));
        calls << frame.payload;
    }
    int announces = 0, adds = 0, loads = 0;
    for (const QByteArray &c : calls) {
        announces += c.startsWith(messageBegin(1, "applicationConnected")) ? 1 : 0;
        adds += (c.startsWith(messageBegin(1, "addRecentRecord")) && c.contains("/next/file.docx")) ? 1 : 0;
        // loadRecentRecords of type 2.
        loads += c == messageBegin(1, "loadRecentRecords") + hex("1c1504" "0000") ? 1 : 0;
    }
    QCOMPARE(announces, 1);
    QCOMPARE(adds, 1);
    QCOMPARE(loads, 1);
    QTRY_VERIFY(m_client->isConnected());
    QCOMPARE(connected.count(), 1);
    RawPeer::Frame extra;
    QTest::qWait(50);
    QVERIFY(!second->takeFrame(&extra.kind, &extra.id, &extra.payload));
}

void TestIpcHost::noServiceNoStack()
{
    m_service.releaseMutex();
    m_client = new ZRecentFileClientProcess;
    AddRecentRecordArg add;
    add.type = 2;
    add.path = "/nowhere";
    m_client->addRecentRecord(add);
    QVERIFY(logged(QStringLiteral("server not init.")));
    QVERIFY(!logged(QStringLiteral("connectToServer.")));
    QVERIFY(!m_service.server.hasPendingConnections());
    QVERIFY(!m_client->isConnected());
    QVERIFY(m_service.holdMutex());
}

void TestIpcHost::proxyRelaysAndForwards()
{
    auto *proxy = new ZRecentFileClientProcessProxy;
    QSignalSpy connected(proxy, &ZRecentFileClientProcessProxy::connected);
    QSignalSpy renames(proxy, &ZRecentFileClientProcessProxy::notifyFileRename);
    QLocalSocket *socket = m_service.acceptNext();
    QVERIFY(socket);
    RawPeer *peer = new RawPeer(socket);
    m_peers << peer;
    for (int i = 0; i < 2; ++i) {
        RawPeer::Frame frame;
        QVERIFY(peer->waitFrame(&frame));
    }
    QTRY_COMPARE(connected.count(), 1);
    QVERIFY(proxy->isConnected());

    RenameRecentRecordArg rename;
    rename.newPath = "/n";
    rename.oldPath = "/o";
    proxy->renameRecentRecord(rename);
    RawPeer::Frame frame;
    QVERIFY(peer->waitFrame(&frame));
    QCOMPARE(frame.payload.toHex(), (messageBegin(1, "renameRecentRecord") + hex("1c") + stringField(0x18, "/n")
                                     + stringField(0x18, "/o") + hex("0000"))
                                        .toHex());

    peer->sendFrame(Call, 70, messageBegin(1, "notifyFileRename") + hex("1c") + stringField(0x18, "/new")
                                  + stringField(0x18, "/old") + hex("0000"));
    QTRY_COMPARE(renames.count(), 1);
    const auto arg = renames.at(0).at(0).value<NotifyFileRenameArg>();
    QCOMPARE(arg.newPath, std::string("/new"));
    QCOMPARE(arg.oldPath, std::string("/old"));
    delete proxy;
}

// The announcement and the first load are sent by the connection itself,
// not by an export or a slot of the host's: when the protocol code throws
// on them, each is logged and dropped, and the host still hears that it is
// connected.
void TestIpcHost::ownSendsThatFailAreDropped()
{
    m_client = new ZRecentFileClientProcess;
    QSignalSpy connected(m_client, &ZRecentFileClientProcess::connected);
    ZRecentFileChildProcessPrivate *d = ZRecentFileChildProcessPrivate::get(m_client);
    ZRecentFileProtocolFactory factory;
    d->cobClient = std::make_shared<ZRecentFileHostCobClient>(std::make_shared<ipctest::ThrowingChannel>(), &factory);

    // As the channel reports the connection.
    d->onConnected();
    QCOMPARE(connected.count(), 1);
    QVERIFY(m_client->isConnected());
    QStringList failures;
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs()) {
        if (e.level == QLatin1String("error"))
            failures << e.first + QStringLiteral(": ") + e.second;
    }
    QCOMPARE(failures, (QStringList{"ZRecentFileChildProcessPrivate: applicationConnected: not sent: send failed",
                                    "ZRecentFileChildProcessPrivate: loadRecentRecords: not sent: send failed"}));
}

ZRF_TEST_MAIN(TestIpcHost)
#include "tst_ipchost.moc"
