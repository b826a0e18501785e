// The local IPC channel classes of the host library stand-in: framing,
// connecting, queued and dropped calls, error codes, connection ids,
// exceptions from processors, lifetimes, and peers of another user.

#include <QLocalServer>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <cerrno>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thrift/async/TAsyncProtocolProcessor.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "winapi/zprivatedir.h"
#include "winapi/zwinsync.h"
#include "zipctestutil.h"
#include "zrecentfileservices.h"
#include "zvolite/zipcclientchannel.h"
#include "zvolite/zipcserverconnection.h"
#include "zvolite/zlocalserver.h"
#include "zvolite/zxloggerlite.h"

using namespace mira::recentfile;
using apache::thrift::async::TAsyncProtocolProcessor;
using apache::thrift::protocol::TCompactProtocolFactoryT;
using apache::thrift::transport::TMemoryBuffer;
using ipctest::RawPeer;
using zvolite::ipcframe::Call;
using zvolite::ipcframe::FrameReader;
using zvolite::ipcframe::Reply;

namespace {

// Counts what a channel reports. The fields are atomic because the callbacks may run on another
// thread than the test that polls them.
struct Events : ZChannelNotifyHandler
{
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> errors{0};
    std::atomic<int> lastError{-100};
    void onConnected() override { ++connected; }
    void onDisconnected() override { ++disconnected; }
    void onError(int code) override
    {
        // Stored before the counter goes up, so a test that has seen errors reach 1 reads the code
        // belonging to that error.
        lastError = code;
        ++errors;
    }
};

// write() copies the bytes into the buffer, so the array passed in need not outlive the call.
std::shared_ptr<TMemoryBuffer> bufferWith(const QByteArray &bytes)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    buffer->write(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<uint32_t>(bytes.size()));
    return buffer;
}

QByteArray contents(TMemoryBuffer &buffer)
{
    return QByteArray::fromStdString(buffer.getBufferAsString());
}

// Searches what was captured since init() last cleared the log. Matching by prefix lets a message
// end in details that the test does not spell out.
bool logged(const QString &prefix)
{
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs()) {
        if (e.second.startsWith(prefix))
            return true;
    }
    return false;
}

// Serves requests in ways a test chooses.
class TestHandler : public zrecentfileservicesCobSvNull
{
public:
    // Runs before the completion. If it throws, cob() is not reached and no reply is made; if it
    // blocks, the thread serving the call blocks with it.
    std::function<void(const AddRecentRecordArg &)> onAdd;
    // The completion of the last getRecentRecords, kept instead of called. The call stays
    // unanswered until a test invokes it, and the copy keeps alive whatever the completion owns.
    std::function<void(const GetRecentRecordsResult &)> heldGet;

    void addRecentRecord(std::function<void()> cob, const AddRecentRecordArg &arg) override
    {
        if (onAdd)
            onAdd(arg);
        cob();
    }
    void getRecentRecords(std::function<void(const GetRecentRecordsResult &)> cob, const GetRecentRecordsArg &) override
    {
        heldGet = cob;
    }
};

// A local server whose connections are held in a table by id and
// released when they finish.
class TableServer : public ZLocalServer
{
public:
    explicit TableServer(const QString &name)
        : ZLocalServer(name, nullptr)
    {
    }

    // Shared by all connections of this server and read at each call, so a test may set its hooks
    // before or after serve().
    std::shared_ptr<TestHandler> handler = std::make_shared<TestHandler>();
    // Weak, so that watching the processor does not prolong its life.
    std::weak_ptr<TAsyncProtocolProcessor> lastProcessor;
    std::map<quintptr, std::shared_ptr<ZIPCServerConnection>> connections;
    // The ids in the order of their connections. Entries stay after a connection has gone, unlike
    // those in the table above.
    QList<quintptr> ids;
    // A QPointer turns null when its object is destroyed, which shows whether a connection
    // outlived the release of its table entry.
    QList<QPointer<ZIPCServerConnection>> stillThereInsideSignal;
    // When false, a finished connection stays in the table until the test clears it.
    bool releaseInsideSignal = true;

protected:
    std::shared_ptr<ZIPCServerConnection> createConnection(quintptr id) override
    {
        auto factory = std::make_shared<TCompactProtocolFactoryT<TMemoryBuffer>>();
        auto processor = std::make_shared<TAsyncProtocolProcessor>(
            std::make_shared<zrecentfileservicesAsyncProcessor>(handler), factory);
        lastProcessor = processor;
        auto connection = ZIPCServerConnection::create(processor, id);
        ZIPCServerConnection *raw = connection.get();
        // Captures the bare pointer: a shared one would make the connection own itself through its
        // own signal, and erasing the table entry would no longer free it.
        connect(raw, &ZIPCServerConnection::connectionFinished, this, [this, raw] {
            if (!releaseInsideSignal)
                return;
            // Has to be taken before the erase, while the object certainly exists.
            QPointer<ZIPCServerConnection> guard(raw);
            // The last reference goes inside the connection's own signal.
            connections.erase(raw->getSocketDescriptor());
            stillThereInsideSignal << guard;
        });
        connections[id] = connection;
        ids << id;
        return connection;
    }
};

// Raw connections to a local server, closed when the set goes.
struct RawConnections
{
    // An entry of -1 marks a descriptor the test has closed itself, which the destructor then
    // skips.
    std::vector<int> fds;
    ~RawConnections()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    bool add(const QByteArray &path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // Recorded before connecting, so the descriptor is closed by the destructor even when
        // connect() fails.
        fds.push_back(fd);
        // Zeroed first, which leaves the path ended by a NUL as long as it is shorter than
        // sun_path; nothing here checks the length.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        return ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
};

// Whether the other end of `fd` has closed the connection.
bool closedByPeer(int fd)
{
    char byte;
    // Does not wait. A result of 0 is an orderly close and an error such as ECONNRESET counts as
    // closed too, while EAGAIN means the connection is open with nothing to read. A byte that does
    // arrive is consumed and counts as open.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Builds the message of one addRecentRecord call without the frame around it, which sendFrame
// adds. The length goes before the path as a varint: "/x" is preceded by the length 2.
QByteArray addCall(const QByteArray &path)
{
    return ipctest::messageBegin(1, "addRecentRecord") + QByteArray::fromHex("1c1504")
           + QByteArray::fromHex("18") + ipctest::varint(quint64(path.size())) + path
           + QByteArray::fromHex("1800" "1800" "12" "1800" "1800" "1800" "1800" "00" "00");
}

} // namespace

// Each test picks its own server name, so sockets of one test do not meet those of another.
// Functions ending in _data supply the rows for the test they are named after.
class TestIpcChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void frameReaderAnySplit_data();
    void frameReaderAnySplit();
    void namesStayInsideThePrivateFolder_data();
    void namesStayInsideThePrivateFolder();
    void callWhileConnectingIsQueued();
    void callWhileUnconnectedIsDropped();
    void connectErrors_data();
    void connectErrors();
    void lossReportsDisconnected();
    void connectionIdsNeverReused();
    void releasedInsideItsOwnSignal();
    void serverGoesWhileAcceptedPeersLeave();
    void exceptionsStayInsideTheChannel_data();
    void exceptionsStayInsideTheChannel();
    void deferredReplyKeepsProcessorAlive();
    void peerOfAnotherUserRefused_data();
    void peerOfAnotherUserRefused();
    void unsafeFolderRefused_data();
    void unsafeFolderRefused();
};

void TestIpcChannel::initTestCase()
{
    zvolite::setLogCapture(true);
}

void TestIpcChannel::init()
{
    // Qt calls this before each test and each data row, so a line logged by an earlier one cannot
    // satisfy logged().
    zvolite::clearCapturedLogs();
}

void TestIpcChannel::frameReaderAnySplit_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::newRow("empty payloads") << 0;
    QTest::newRow("short payloads") << 5;
    QTest::newRow("long payloads") << 300;
}

void TestIpcChannel::frameReaderAnySplit()
{
    QFETCH(int, payloadSize);
    // The second payload is one byte longer and uses another letter, so frames that were swapped
    // or cut at the wrong place would not compare equal. In the empty row the sizes are 0 and 1.
    const QByteArray a(payloadSize, 'a');
    const QByteArray b(payloadSize + 1, 'b');
    // The second id needs all 32 bits, so a reader that narrowed it would fail the comparison
    // below.
    const QByteArray stream = zvolite::ipcframe::encode(Call, 1, a) + zvolite::ipcframe::encode(Reply, 0xFFFFFFFEu, b);
    // Every way of cutting the stream in three reads yields the same frames.
    for (int i = 0; i <= stream.size(); ++i) {
        // The first cut visits each offset, and the second moves on from it in steps of 7. With j
        // equal to i the middle read is empty, and with i at 0 the first one is.
        for (int j = i; j <= stream.size(); j += 7) {
            FrameReader reader;
            QList<QByteArray> got;
            QList<quint32> ids;
            // One reader takes all three chunks and is drained after each, so it has to keep an
            // unfinished header or payload from one append to the next.
            for (const QByteArray &chunk : {stream.left(i), stream.mid(i, j - i), stream.mid(j)}) {
                reader.append(chunk);
                zvolite::ipcframe::Kind kind;
                quint32 id;
                QByteArray payload;
                // Loops because a single chunk can complete both frames.
                while (reader.next(&kind, &id, &payload, nullptr) == FrameReader::Frame) {
                    got << payload;
                    ids << id;
                }
            }
            QCOMPARE(got.size(), 2);
            QCOMPARE(got.at(0), a);
            QCOMPARE(got.at(1), b);
            QCOMPARE(ids.at(1), 0xFFFFFFFEu);
            // After the last chunk nothing may be left over, or bytes of the stream were
            // miscounted.
            QVERIFY(!reader.hasPartialFrame());
        }
    }
}

void TestIpcChannel::namesStayInsideThePrivateFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "recentfile_server";
    QTest::newRow("path climbing") << "../../etc/passwd";
    QTest::newRow("dots") << "..";
    QTest::newRow("separators and odd bytes") << "a/b\\c#%\n";
    QTest::newRow("non-ASCII") << QString::fromUtf8("\xe6\x96\x87\xe4\xbb\xb6");
    // Far longer than a socket address can hold, so the name cannot appear in the path in full.
    QTest::newRow("very long") << QString(400, QLatin1Char('x'));
}

void TestIpcChannel::namesStayInsideThePrivateFolder()
{
    QFETCH(QString, name);
    const QString dir = zwin::privateObjectDir();
    QVERIFY(!dir.isEmpty());
    QFileInfo info(dir);
    // Masks out the owner's bits and requires each group and other bit to be clear.
    QCOMPARE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                   | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
             QFileDevice::Permissions());
    const QString path = zwin::namedObjectPath('s', name);
    // The file must lie directly in the folder: a slash or ".." taken over from the name would
    // change the parent.
    QCOMPARE(QFileInfo(path).absolutePath(), dir);
    const QString file = QFileInfo(path).fileName();
    QVERIFY(file.startsWith(QLatin1String("s.")));
    QVERIFY(!file.contains(QLatin1Char('/')));
    // Strictly smaller, to leave room for the closing NUL. In the very long row the next check
    // compares 400 with 401 letters, so merely cutting the name to fit would not pass.
    QVERIFY(path.toLocal8Bit().size() < int(sizeof(sockaddr_un::sun_path)));
    // Distinct names, distinct files; kinds never share one.
    QVERIFY(zwin::namedObjectPath('s', name + QLatin1Char('x')) != path);
    QVERIFY(zwin::namedObjectPath('m', name) != path);
}

void TestIpcChannel::callWhileConnectingIsQueued()
{
    // A plain Qt server instead of TableServer, so that the test can inspect the frames and write
    // the reply by hand.
    QLocalServer server;
    const QString name = QStringLiteral("queued-test");
    QVERIFY(server.listen(zwin::namedObjectPath('s', name)));

    // The IPC thread, which makes the connection, is kept serving a call of
    // another peer until the call below has been sent: else it may connect
    // before the call is made.
    TableServer busy(QStringLiteral("queued-busy-test"));
    // The first semaphore tells the test that the handler has been entered; the second keeps the
    // handler there until the test lets it go.
    QSemaphore serving;
    QSemaphore released;
    busy.handler->onAdd = [&](const AddRecentRecordArg &) {
        serving.release();
        released.acquire();
    };
    QVERIFY(busy.serve(QString()));
    // A failing check returns from the function early, and this still frees the blocked handler.
    // It is declared after the busy server and so runs before that server is destroyed. On the
    // normal path it releases a second time, which merely leaves a spare count.
    const auto release = qScopeGuard([&] { released.release(); });
    RawPeer holder;
    QVERIFY(holder.connectTo(zwin::namedObjectPath('s', QStringLiteral("queued-busy-test"))));
    holder.sendFrame(Call, 1, addCall("/busy"));
    // Going on before the handler has been entered would leave the IPC thread free to connect at
    // once.
    QTRY_COMPARE(serving.available(), 1);

    auto events = std::make_shared<Events>();
    auto channel = std::make_shared<ZIPCClientChannel>(events);
    channel->connectToServer(name.toStdWString(), 3000);
    QCOMPARE(channel->state(), QLocalSocket::ConnectingState);
    QVERIFY(!channel->good());

    std::atomic<int> completions{0};
    auto send = bufferWith("hello");
    TMemoryBuffer reply;
    channel->sendAndRecvMessage([&] { ++completions; }, send.get(), &reply);
    send->resetBuffer(); // the channel has the bytes already
    released.release();

    QTRY_VERIFY(server.hasPendingConnections());
    RawPeer peer(server.nextPendingConnection());
    RawPeer::Frame frame;
    QVERIFY(peer.waitFrame(&frame));
    QCOMPARE(frame.kind, Call);
    QCOMPARE(frame.payload, QByteArray("hello"));
    QTRY_COMPARE(events->connected.load(), 1);
    QCOMPARE(channel->state(), QLocalSocket::ConnectedState);
    QVERIFY(channel->good());

    // The reply carries the id of the call, which ties it to the waiting completion.
    peer.sendFrame(Reply, frame.id, "world");
    QTRY_COMPARE(completions.load(), 1);
    QCOMPARE(contents(reply), QByteArray("world"));
    // The reply buffer holds no more than the reply promises.
    QCOMPARE(reply.getConfiguration()->getMaxMessageSize(), 5);
    channel->shutdown();
}

// A dropped call never runs its completion, so code that waits for one has to check the state of
// the channel first.
void TestIpcChannel::callWhileUnconnectedIsDropped()
{
    auto events = std::make_shared<Events>();
    ZIPCClientChannel channel(events);
    QCOMPARE(channel.state(), QLocalSocket::UnconnectedState);
    int completions = 0;
    auto send = bufferWith("lost");
    TMemoryBuffer reply;
    channel.sendAndRecvMessage([&] { ++completions; }, send.get(), &reply);
    QVERIFY(logged(QStringLiteral("not connected; message dropped")));
    // Gives a completion that had been posted to this thread the chance to run, so the zero below
    // means more than "not yet".
    QCoreApplication::processEvents();
    QCOMPARE(completions, 0);
}

void TestIpcChannel::connectErrors_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::newRow("no server of that name") << "none" << int(QLocalSocket::ServerNotFoundError);
    QTest::newRow("socket left by a server that is gone") << "stale" << int(QLocalSocket::ConnectionRefusedError);
}

void TestIpcChannel::connectErrors()
{
    QFETCH(QString, setup);
    QFETCH(int, code);
    const QString name = QStringLiteral("errors-") + setup;
    const QByteArray path = zwin::namedObjectNativePath('s', name);
    ::unlink(path.constData());
    // Binding creates the socket file, and closing the descriptor does not remove it. With no
    // listener behind the file a connect is refused, whereas a missing file means that no server
    // was found.
    if (setup == QLatin1String("stale")) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    auto events = std::make_shared<Events>();
    ZIPCClientChannel channel(events);
    channel.connectToServer(name.toStdWString(), 3000);
    QTRY_COMPARE(events->errors.load(), 1);
    QCOMPARE(events->lastError.load(), code);
    QCOMPARE(channel.state(), QLocalSocket::UnconnectedState);
    QVERIFY(channel.error());
    QCOMPARE(events->connected.load(), 0);

    if (setup == QLatin1String("stale")) {
        // A server on that name replaces what the dead one left.
        TableServer server(name);
        // Binding to a path that exists fails, so serve() can succeed here only if the stale file
        // is cleared away first.
        QVERIFY(server.serve(QString()));
        // Uses the channel that has just failed, which shows that an error does not prevent a
        // later connect.
        channel.connectToServer(name.toStdWString(), 3000);
        QTRY_COMPARE(events->connected.load(), 1);
    }
    ::unlink(path.constData());
}

void TestIpcChannel::lossReportsDisconnected()
{
    TableServer server(QStringLiteral("loss-test"));
    QVERIFY(server.serve(QString()));
    auto events = std::make_shared<Events>();
    ZIPCClientChannel channel(events);
    channel.connectToServer(std::wstring(L"loss-test"), 3000);
    QTRY_COMPARE(events->connected.load(), 1);
    // The client can learn of the connection before this thread has put it into the table, and
    // begin() on the next line needs an entry.
    QTRY_COMPARE(server.connections.size(), size_t(1));
    server.connections.begin()->second->close();
    QTRY_COMPARE(events->disconnected.load(), 1);
    QCOMPARE(channel.state(), QLocalSocket::UnconnectedState);
    QVERIFY(!channel.good());
    // A second server on a name that is served is refused.
    TableServer twin(QStringLiteral("loss-test"));
    // The first server still listens although its only connection was closed, so the name remains
    // taken.
    QVERIFY(!twin.serve(QString()));
}

void TestIpcChannel::connectionIdsNeverReused()
{
    TableServer server(QStringLiteral("ids-test"));
    QVERIFY(server.serve(QString()));
    const QString path = zwin::namedObjectPath('s', QStringLiteral("ids-test"));
    for (int i = 0; i < 6; ++i) {
        // One at a time: the system hands each the descriptor the previous
        // one had.
        RawPeer peer;
        QVERIFY(peer.connectTo(path));
        QTRY_COMPARE(server.ids.size(), i + 1);
        QCOMPARE(server.connections.size(), size_t(1));
        peer.socket()->disconnectFromServer();
        // Waits for the server to let go of its side, so that the next round can get the same
        // descriptor number.
        QTRY_VERIFY(server.connections.empty());
    }
    // Strictly rising ids cannot repeat, so comparing neighbours is enough: six connections take
    // five comparisons.
    for (int i = 1; i < server.ids.size(); ++i)
        QVERIFY(server.ids.at(i) > server.ids.at(i - 1));
}

void TestIpcChannel::releasedInsideItsOwnSignal()
{
    TableServer server(QStringLiteral("release-test"));
    QVERIFY(server.serve(QString()));
    {
        RawPeer peer;
        QVERIFY(peer.connectTo(zwin::namedObjectPath('s', QStringLiteral("release-test"))));
        // Waits for the table entry before the block ends. Destroying the peer there closes the
        // connection and sets off the signal.
        QTRY_COMPARE(server.connections.size(), size_t(1));
    }
    QTRY_COMPARE(server.stillThereInsideSignal.size(), 1);
    // Released within its signal, deleted once the signal has returned.
    QTRY_VERIFY(server.stillThereInsideSignal.at(0).isNull());
}

void TestIpcChannel::serverGoesWhileAcceptedPeersLeave()
{
    // Connections are accepted on the IPC thread and handed to the server
    // through this thread's event loop. A server that goes before it has
    // taken them up releases them while their peers leave: the release of
    // each may come while its socket is reporting that loss. Many rounds,
    // for the two to meet.
    const QString name = QStringLiteral("leave-test");
    const QByteArray path = zwin::namedObjectNativePath('s', name);
    // Each round serves the same name again, so it also needs the previous server to have given
    // the name up.
    for (int round = 0; round < 60; ++round) {
        auto server = std::make_unique<TableServer>(name);
        QVERIFY(server->serve(QString()));
        RawConnections leaving;
        RawConnections staying;
        for (int i = 0; i < 32; ++i)
            QVERIFY(leaving.add(path));
        for (int i = 0; i < 8; ++i)
            QVERIFY(staying.add(path));
        // Taken by reference so that the -1 reaches the vector. Otherwise the destructor would
        // close the same number again, which might by then belong to another descriptor.
        for (int &fd : leaving.fds) {
            ::close(fd);
            fd = -1;
        }
        // No event loop has run on this thread since the peers connected, so the server goes
        // before taking up what is waiting for it.
        server.reset();
        // What the server had accepted is closed with it.
        QTRY_VERIFY(std::all_of(staying.fds.begin(), staying.fds.end(), closedByPeer));
    }
}

void TestIpcChannel::exceptionsStayInsideTheChannel_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("standard exception") << 0;
    QTest::newRow("exception of another type") << 1;
}

void TestIpcChannel::exceptionsStayInsideTheChannel()
{
    QFETCH(int, kind);
    TableServer server(QStringLiteral("throw-test"));
    server.handler->onAdd = [kind](const AddRecentRecordArg &) {
        if (kind == 0)
            throw std::runtime_error("handler failed");
        // An int does not derive from std::exception, so a handler for that type alone would let
        // it through.
        throw 42;
    };
    QVERIFY(server.serve(QString()));
    RawPeer peer;
    QVERIFY(peer.connectTo(zwin::namedObjectPath('s', QStringLiteral("throw-test"))));
    // Set up before the call is sent, so the disconnect cannot be missed.
    QSignalSpy gone(peer.socket(), &QLocalSocket::disconnected);
    peer.sendFrame(Call, 1, addCall("/x"));
    QTRY_COMPARE(gone.count(), 1);
    RawPeer::Frame frame;
    // The connection closes without a reply; the peer must not be sent a frame for the call that
    // failed.
    QVERIFY(!peer.takeFrame(&frame.kind, &frame.id, &frame.payload));
    QVERIFY(logged(QStringLiteral("closing the connection: processing a call threw")));
}

void TestIpcChannel::deferredReplyKeepsProcessorAlive()
{
    // On the heap because the test deletes it halfway, while the completion is still held.
    auto *server = new TableServer(QStringLiteral("deferred-test"));
    // Leaves the entry in place when the peer goes, so that clear() below decides when the table's
    // reference ends.
    server->releaseInsideSignal = false;
    QVERIFY(server->serve(QString()));
    RawPeer peer;
    QVERIFY(peer.connectTo(zwin::namedObjectPath('s', QStringLiteral("deferred-test"))));
    peer.sendFrame(Call, 1, ipctest::messageBegin(1, "getRecentRecords") + QByteArray::fromHex("1c15041550000000"));
    QTRY_VERIFY(bool(server->handler->heldGet));
    std::function<void(const GetRecentRecordsResult &)> held = std::move(server->handler->heldGet);
    // A moved-from std::function may still hold something, so it is emptied explicitly. Otherwise
    // the handler might keep a second reference to the processor.
    server->handler->heldGet = nullptr;
    // Copied out now, since the server and its member are gone by the time it is checked.
    std::weak_ptr<TAsyncProtocolProcessor> processor = server->lastProcessor;

    // The host goes and every table entry with it; only the held
    // completion refers to the processor now.
    peer.socket()->disconnectFromServer();
    server->connections.clear();
    delete server;
    // Objects given to deleteLater() wait for the event loop. Running their deletion now makes
    // sure that no connection still holds the processor when it is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!processor.expired());

    GetRecentRecordsResult late;
    late.type = 2;
    held(late); // writes the reply into a processor that is still there; nothing is sent
    // Drops the last reference, so the check below would reveal another owner that kept the
    // processor from being freed.
    held = nullptr;
    QVERIFY(processor.expired());
}

void TestIpcChannel::peerOfAnotherUserRefused_data()
{
    QTest::addColumn<bool>("hostIsForeign");
    QTest::newRow("a host of another user") << true;
    QTest::newRow("a server of another user") << false;
}

void TestIpcChannel::peerOfAnotherUserRefused()
{
    QFETCH(bool, hostIsForeign);
    if (::geteuid() != 0)
        QSKIP("changing to another user needs root");
    const QString name = QStringLiteral("foreign-test");
    const QString path = zwin::namedObjectPath('s', name);
    if (hostIsForeign) {
        TableServer server(name);
        QVERIFY(server.serve(QString()));
        int adds = 0;
        server.handler->onAdd = [&adds](const AddRecentRecordArg &) { ++adds; };
        ipctest::Helper helper({QStringLiteral("foreign-connect"), path});
        QTRY_VERIFY_WITH_TIMEOUT(!helper.linesStartingWith(QStringLiteral("peer ")).isEmpty(), 10000);
        QCOMPARE(helper.linesStartingWith(QStringLiteral("peer ")).at(0), QStringLiteral("peer closed"));
        // No id was recorded, so createConnection was not called: the refusal comes before a
        // connection object is made.
        QVERIFY(server.ids.isEmpty());
        QVERIFY(logged(QStringLiteral("refused a connection from another user")));
    } else {
        ::unlink(path.toLocal8Bit().constData());
        ipctest::Helper helper({QStringLiteral("foreign-serve"), path});
        // Connecting before the helper listens would end in a different error from the one tested.
        QTRY_VERIFY_WITH_TIMEOUT(helper.has(QStringLiteral("listening")), 10000);
        auto events = std::make_shared<Events>();
        ZIPCClientChannel channel(events);
        channel.connectToServer(name.toStdWString(), 3000);
        auto send = bufferWith("secret");
        TMemoryBuffer reply;
        // Called straight after connectToServer, before the outcome is known. The error must
        // arrive without connected ever going up, so the call has to be given up with the attempt.
        channel.sendAndRecvMessage([] {}, send.get(), &reply);
        QTRY_COMPARE(events->errors.load(), 1);
        QCOMPARE(events->lastError.load(), int(QLocalSocket::SocketAccessError));
        QCOMPARE(events->connected.load(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!helper.linesStartingWith(QStringLiteral("peer ")).isEmpty(), 10000);
        QCOMPARE(helper.linesStartingWith(QStringLiteral("peer ")).at(0), QStringLiteral("peer closed"));
    }
}

void TestIpcChannel::unsafeFolderRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("group may read it") << "mode";
    QTest::newRow("a symbolic link to a private folder") << "link";
}

void TestIpcChannel::unsafeFolderRefused()
{
    QFETCH(QString, kind);
    // Kept from before the change, because the lookup returns an empty path while the folder is
    // refused.
    const QString dir = zwin::privateObjectDir();
    QVERIFY(!dir.isEmpty());
    const QString aside = dir + QStringLiteral(".aside");
    if (kind == QLatin1String("mode")) {
        QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    } else {
        // The folder behind the link keeps its permissions, so the link itself is the only thing
        // left to object to.
        QVERIFY(QDir().rename(dir, aside));
        QVERIFY(QFile::link(aside, dir));
    }
    // The outcome is stored and not checked here: a failing QVERIFY would return at once and leave
    // the folder altered for the tests that follow.
    const bool refused = zwin::privateObjectDir().isEmpty() && zwin::namedObjectPath('s', QStringLiteral("x")).isEmpty()
                         && !zwin::CreateMutexW(nullptr, 0, u"unsafe-folder-test");
    TableServer server(QStringLiteral("unsafe-folder-test"));
    const bool served = server.serve(QString());
    // Put things back before judging.
    if (kind == QLatin1String("mode")) {
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    } else {
        // Removes the link and not the folder it points to, which frees the name for the rename
        // back.
        QFile::remove(dir);
        QDir().rename(aside, dir);
    }
    QVERIFY(refused);
    QVERIFY(!served);
    // Once restored, the folder is accepted again, so an earlier refusal must not be remembered.
    QCOMPARE(zwin::privateObjectDir(), dir);
}

ZRF_TEST_MAIN(TestIpcChannel)
#include "tst_ipcchannel.moc"
