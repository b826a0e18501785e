// libFuzzer target: arbitrary bytes as they would come from a peer. The
// end point under test is chosen by ZRF_FUZZ_ENDPOINT:
//   service     each call frame to the service's request processor;
//   host        each call frame to a host's notification processor;
//   framing     the byte stream cut at points the input chooses and fed
//               piece by piece into the frame reader, which must find
//               exactly the frames of the whole stream; each call frame
//               then goes to the service's processor;
//   reply       each frame's payload read as the reply to getRecentRecords
//               by a host's client, as its completion does: by the direct
//               reader and by the generated one, which must agree on what
//               the first takes; after each, a good reply must still read;
//   connection  the byte stream sent, in the pieces the input chooses, over
//               a real local socket to the service listening in this
//               process (its frames, send caps, input budget and closing
//               on garbage), with the peer reading the replies as they
//               come or only at the end;
//   (unset)     service and host.
// Every frame's message reaches the protocol code in the buffer the channel
// gives it (zipcmessagebuffer.h), and a connection stops at the first frame
// after which the channel would close it. Queued signals and deferred
// replies run after each input.
//
// Built only by run_fuzz.sh (clang, -DZRF_BUILD_FUZZ=ON).

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thrift/async/TAsyncProtocolProcessor.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "ipc_fuzz_input.h"
#include "zrecentfilechildprocess_p.h"
#include "zrecentfileclientcobhandler.h"
#include "zrecentfileclientprocess.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfileprotocolfactory.h"
#include "zrecentfileservicecobhandler.h"
#include "zrecentfileserviceprotocolprocessor.h"
#include "zrecentfileservices.h"
#include "zrecentfileservicesprocess.h"
#include "zrecentfileservicesprocess_p.h"
#include "zrecentrecordsanswers.h"
#include "zrecentrecordsource.h"
#include "zrecentrecordsreplyreader.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zipcframe.h"
#include "zvolite/zipcmessagebuffer.h"
#include "zvolite/zxloggerlite.h"

using namespace mira::recentfile;
using apache::thrift::async::TAsyncProtocolProcessor;
using apache::thrift::transport::TMemoryBuffer;
namespace ipcframe = zvolite::ipcframe;

namespace {

enum Endpoint { Both, Service, Host, Framing, Reply, Connection };

void runPostedWork()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The stream of an input whose first byte is followed by up to `cuts` cut
// points (two bytes each, as many as the input holds), and in `points` the
// ends of the pieces those points cut it into, in order, the last the
// stream's end.
QByteArray cutStream(const uint8_t *data, size_t size, size_t cuts, std::vector<size_t> &points)
{
    cuts = std::min(cuts, (size - 1) / 2);
    points.clear();
    for (size_t i = 0; i < cuts; ++i)
        points.push_back(size_t(data[1 + 2 * i]) << 8 | data[2 + 2 * i]);
    const size_t offset = 1 + 2 * cuts;
    const QByteArray stream(reinterpret_cast<const char *>(data + offset), static_cast<int>(size - offset));
    for (size_t &p : points)
        p = stream.isEmpty() ? 0 : p % size_t(stream.size() + 1);
    std::sort(points.begin(), points.end());
    points.push_back(size_t(stream.size()));
    return stream;
}

// ---------------------------------------------------------------------------
// The processors, as a connection hands them a frame.

// Whether the connection stays open after the frame, as the channel decides
// (a processor that throws or reports failure closes it).
bool runOne(const std::shared_ptr<TAsyncProtocolProcessor> &processor, const QByteArray &payload)
{
    auto in = ipcframe::callBuffer(payload);
    auto out = std::make_shared<TMemoryBuffer>();
    auto healthy = std::make_shared<bool>(true);
    try {
        processor->process([out, healthy](bool ok) {
            *healthy = *healthy && ok;
            (void)out->available_read();
        }, in, out);
    } catch (...) {
        return false;
    }
    return *healthy;
}

// The frames a connection serves from `stream`: every call frame up to the
// first one that closes it; an empty call or an unreadable frame closes it
// too.
void serveStream(const QByteArray &stream, const std::vector<std::shared_ptr<TAsyncProtocolProcessor>> &processors)
{
    std::vector<bool> open(processors.size(), true);
    ipcframe::FrameReader reader;
    reader.append(stream);
    ipcframe::Kind kind;
    quint32 id = 0;
    QByteArray payload;
    for (int frames = 0; frames < 64 && reader.next(&kind, &id, &payload, nullptr) == ipcframe::FrameReader::Frame;
         ++frames) {
        if (kind != ipcframe::Call)
            continue; // a reply nobody waits for
        bool any = false;
        for (size_t i = 0; i < processors.size(); ++i) {
            if (open[i])
                open[i] = !payload.isEmpty() && runOne(processors[i], payload);
            any = any || open[i];
        }
        if (!any)
            return;
    }
}

// ---------------------------------------------------------------------------
// The reply reader of a host.

struct ReplyCounts
{
    quint64 inputs = 0;
    quint64 compared = 0;      // taken by the direct reader, read alike by the generated one
    quint64 generatedOnly = 0; // refused by the direct reader, read by the generated one
};
ReplyCounts g_replyCounts;

class ReplyTarget
{
public:
    explicit ReplyTarget(apache::thrift::protocol::TProtocolFactory *factory)
        : m_client(nullptr, factory)
    {
        m_good.type = 2;
        RecentRecordItem item;
        item.type = 2;
        item.appName = "mira";
        item.fullPath = "/home/u/good.docx";
        item.associateAccountList = {"1"};
        item.extraParam = {{"extend_a", "b"}};
        m_good.itemList.push_back(item);
        auto buffer = std::make_shared<TMemoryBuffer>();
        apache::thrift::protocol::TCompactProtocolT<TMemoryBuffer> proto(buffer);
        proto.writeMessageBegin("getRecentRecords", apache::thrift::protocol::T_REPLY, 0);
        zrecentfileservices_getRecentRecords_presult presult;
        presult.success = &m_good;
        presult.__isset.success = true;
        presult.write(&proto);
        proto.writeMessageEnd();
        m_goodReply = QByteArray::fromStdString(buffer->getBufferAsString());
    }

    void read(const QByteArray &payload)
    {
        ++g_replyCounts.inputs;
        ipcframe::putReply(*m_client.inputBuffer(), payload);
        // The direct reader first, into the result kept from the input
        // before, as the completion reads; what it takes, the generated
        // reader must read alike.
        uint8_t *data = nullptr;
        uint32_t size = 0;
        m_client.inputBuffer()->getBuffer(&data, &size);
        const bool direct = ZRecentRecordsReplyReader::read(data, size, m_kept);
        GetRecentRecordsResult result;
        bool generated = false;
        try {
            m_client.recv_getRecentRecords(result);
            generated = true;
        } catch (...) {
            // An unreadable reply is no answer.
        }
        if (direct && (!generated || !(result == m_kept)))
            abort();
        if (direct)
            ++g_replyCounts.compared;
        else if (generated)
            ++g_replyCounts.generatedOnly;

        // Whatever came before, a good reply reads: nothing of a failed
        // read stays in the client's protocol.
        ipcframe::putReply(*m_client.inputBuffer(), m_goodReply);
        GetRecentRecordsResult good;
        try {
            m_client.recv_getRecentRecords(good);
        } catch (...) {
            abort();
        }
        if (!(good == m_good))
            abort();
    }

private:
    ZRecentFileHostCobClient m_client;
    GetRecentRecordsResult m_kept;
    GetRecentRecordsResult m_good;
    QByteArray m_goodReply;
};

// ---------------------------------------------------------------------------
// The connection layer: a peer on a real local socket to the service.

// Up to 40 recent files; while `large` is set, one with a path of 1 MiB
// instead, so that a few answers fill the 8 MiB a connection may hold
// unsent.
class ServiceRecords : public ZRecentRecordSource
{
public:
    ServiceRecords()
    {
        for (int i = 0; i < 40; ++i)
            m_short.append(record(QStringLiteral("/home/u/dddddddd/%1.docx").arg(i), i));
        m_long.append(record(QStringLiteral("/home/u/%1.docx").arg(QString(1024 * 1024, QLatin1Char('d'))), 0));
    }
    RecordInfoList recordsForHosts(RecordType type, int count) override
    {
        if (type != RecentLocalFile || count <= 0)
            return RecordInfoList();
        return (large ? m_long : m_short).mid(0, count);
    }
    // The ready answers of one size are not given for the other.
    quint64 generation() const override { return large ? 2 : 1; }

    std::atomic<bool> large{false};

private:
    static RecordInfo record(const QString &path, int age)
    {
        RecordInfo r;
        r.recordType = RecentLocalFile;
        r.appName = QStringLiteral("mira");
        r.filePath = path;
        r.accessTime = QDateTime::fromSecsSinceEpoch(1700000000 - age, Qt::UTC);
        return r;
    }

    RecordInfoList m_short;
    RecordInfoList m_long;
};

struct ConnectionCounts
{
    quint64 inputs = 0;
    quint64 closedForGarbage = 0; // closed by the service before the peer finished
    quint64 closedForNotReading = 0;
    quint64 replies = 0;
};
ConnectionCounts g_connectionCounts;

class ConnectionTarget
{
public:
    ConnectionTarget()
        : m_service(&m_records)
    {
        // Longer than any wait below: a connection that should have been
        // closed is not closed for another reason first.
        m_service.setAnnounceTimeout(20000);
        // A peer that takes nothing while more than 8 MiB wait for it is
        // closed after this stall; the stalled peer below looks for 10 ms
        // of quiet before it gives up waiting, so the close comes first.
        ZRecentFileServicesProcess::setStallTimeout(2);
        m_service.listen(QStringLiteral("recentfile_server"));
        m_path = zvolite::localServerPath(zrecentfile::localServerName(QString())).toLocal8Bit();
        zvolite::setLogCapture(true);
        GetRecentRecordsArg arg;
        arg.type = RecentLocalFile;
        arg.count = 1;
        auto buffer = std::make_shared<TMemoryBuffer>();
        apache::thrift::protocol::TCompactProtocolT<TMemoryBuffer> proto(buffer);
        proto.writeMessageBegin("getRecentRecords", apache::thrift::protocol::T_CALL, 0);
        zrecentfileservices_getRecentRecords_pargs pargs;
        pargs.arg = &arg;
        pargs.write(&proto);
        proto.writeMessageEnd();
        m_lastCall = QByteArray::fromStdString(buffer->getBufferAsString());
        if (!m_service.isListening() || m_path.isEmpty()) {
            fprintf(stderr, "connection target: the service does not listen\n");
            abort();
        }
    }

    // The first byte says how the peer behaves (ipc_fuzz_input.h); the
    // rest is the stream.
    void run(const uint8_t *data, size_t size)
    {
        if (size < 1)
            return;
        ++g_connectionCounts.inputs;
        const bool stall = data[0] & ipcfuzz::StalledPeer;
        m_records.large = ipcfuzz::wantsLongRecords(data, size);
        std::vector<size_t> points;
        const QByteArray stream = cutStream(data, size, (data[0] >> 1) & 15, points);

        // What the whole stream holds: the ids of the calls the service may
        // answer, and whether it must close the connection by itself.
        QHash<quint32, int> answerable;
        bool garbage = false;
        bool whole = false; // no unfinished frame at its end
        {
            ipcframe::FrameReader reader;
            reader.append(stream);
            ipcframe::Kind kind;
            quint32 id = 0;
            QByteArray payload;
            ipcframe::FrameReader::Result r;
            while ((r = reader.next(&kind, &id, &payload, nullptr)) == ipcframe::FrameReader::Frame) {
                if (kind == ipcframe::Call && payload.isEmpty()) {
                    garbage = true;
                    break;
                }
                if (kind == ipcframe::Call)
                    ++answerable[id];
            }
            garbage = garbage || r == ipcframe::FrameReader::Invalid;
            whole = !reader.hasPartialFrame();
        }
        // After a whole stream the peer asks for a record list of its own:
        // its answer comes after every answer to the stream's calls (the
        // service answers a connection's record lists in order, and the
        // other calls at once), so the peer then has all it will get.
        quint32 last = 0;
        while (answerable.contains(last))
            ++last;
        const bool marked = !garbage && whole;
        QByteArray mark;
        if (marked) {
            ++answerable[last];
            mark = ipcframe::encode(ipcframe::Call, last, m_lastCall);
        }

        const int fd = connectToService();
        // Wakes the event loop whenever the service sends or closes.
        auto readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        m_reader.clear();
        m_replied.clear();
        bool peerGone = false;
        size_t from = 0;
        for (size_t to : points) {
            if (!peerGone)
                peerGone = !sendAll(fd, stream.constData() + from, to - from, stall);
            from = to;
            if (!stall)
                readReplies(fd, 0, answerable);
        }
        if (marked && !peerGone)
            peerGone = !sendAll(fd, mark.constData(), static_cast<size_t>(mark.size()), stall);

        if (garbage) {
            // A stream the service cannot go on with: it closes the
            // connection by itself.
            if (!readReplies(fd, 10000, answerable)) {
                fprintf(stderr, "connection target: the service kept a connection open after garbage\n");
                __builtin_trap();
            }
        } else if (marked && stall) {
            readable->setEnabled(false);
            waitPeeking(fd, last);
            readable->setEnabled(true);
        } else if (marked) {
            readReplies(fd, 10000, answerable, last);
        }
        // Then the peer is done; the service closes once it sees that.
        ::shutdown(fd, SHUT_WR);
        if (!readReplies(fd, 10000, answerable)) {
            fprintf(stderr, "connection target: the service kept a connection open after the peer's end\n");
            __builtin_trap();
        }
        readable.reset();
        ::close(fd);
        checkLogs();

        // The service forgets the connection.
        ZRecentFileServicesProcessPrivate *d = ZRecentFileServicesProcessPrivate::get(&m_service);
        QElapsedTimer timer;
        timer.start();
        while (!d->connections.empty() || !d->processors.empty() || !d->clients.empty()) {
            if (timer.elapsed() > 10000) {
                fprintf(stderr, "connection target: the service keeps a finished connection\n");
                __builtin_trap();
            }
            waitForEvents(10000 - timer.elapsed());
        }
    }

    // Runs the event loop until something happens (an event of another
    // thread, data on a watched socket) or `ms` pass.
    static void waitForEvents(qint64 ms)
    {
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(static_cast<int>(std::max<qint64>(ms, 0)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        runPostedWork();
    }

private:
    int connectToService()
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (static_cast<size_t>(m_path.size()) >= sizeof addr.sun_path) {
            fprintf(stderr, "connection target: the socket's path is too long: %s\n", m_path.constData());
            abort();
        }
        memcpy(addr.sun_path, m_path.constData(), static_cast<size_t>(m_path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            fprintf(stderr, "connection target: cannot connect: %s\n", strerror(errno));
            abort();
        }
        return fd;
    }

    // False once the service has closed its end.
    bool sendAll(int fd, const char *bytes, size_t size, bool stall)
    {
        size_t done = 0;
        QElapsedTimer timer;
        timer.start();
        while (done < size) {
            const ssize_t n = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The service reads as it can; a peer that reads nothing
                // waits for it.
                if (timer.elapsed() > 10000)
                    __builtin_trap();
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                if (!stall)
                    m_reader.append(drain(fd));
                continue;
            }
            return false;
        }
        return true;
    }

    QByteArray drain(int fd, bool *closed = nullptr)
    {
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                bytes.append(buffer, static_cast<int>(n));
                continue;
            }
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                if (closed)
                    *closed = true;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return bytes;
        }
    }

    // A peer that reads nothing: waits, without taking anything from the
    // socket, until the reply with id `last` is there, the service has
    // closed, or nothing has come for a while (the service holds what the
    // socket does not take, up to its limit).
    void waitPeeking(int fd, quint32 last)
    {
        QElapsedTimer quiet;
        quiet.start();
        int seen = -1;
        for (;;) {
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            ::poll(&p, 1, 0);
            if (p.revents & (POLLHUP | POLLRDHUP | POLLERR))
                return;
            int waiting = 0;
            ::ioctl(fd, FIONREAD, &waiting);
            if (waiting != seen) {
                seen = waiting;
                quiet.restart();
                QByteArray peeked(waiting, Qt::Uninitialized);
                const ssize_t n = ::recv(fd, peeked.data(), static_cast<size_t>(waiting), MSG_PEEK | MSG_DONTWAIT);
                ipcframe::FrameReader reader;
                reader.append(peeked.left(static_cast<int>(std::max<ssize_t>(n, 0))));
                ipcframe::Kind kind;
                quint32 id = 0;
                QByteArray payload;
                while (reader.next(&kind, &id, &payload, nullptr) == ipcframe::FrameReader::Frame) {
                    if (kind == ipcframe::Reply && id == last)
                        return;
                }
            }
            if (quiet.elapsed() > 10)
                return;
            waitForEvents(1);
        }
    }

    // Reads what the service sent, for up to `ms` (0: what is there), until
    // it closes or until the reply with id `until` has come; false when
    // time ran out first. Every reply must answer a call of the stream, one
    // reply a call.
    bool readReplies(int fd, int ms, const QHash<quint32, int> &answerable, qint64 until = -1)
    {
        QElapsedTimer timer;
        timer.start();
        bool closed = false;
        for (;;) {
            m_reader.append(drain(fd, &closed));
            ipcframe::Kind kind;
            quint32 id = 0;
            QByteArray payload;
            ipcframe::FrameReader::Result r;
            while ((r = m_reader.next(&kind, &id, &payload, nullptr)) == ipcframe::FrameReader::Frame) {
                if (kind != ipcframe::Reply)
                    continue;
                ++g_connectionCounts.replies;
                // A peer may give several calls one id: one reply each.
                if (++m_replied[id] > answerable.value(id)) {
                    fprintf(stderr, "connection target: a reply with id %u answers no call of the stream\n", id);
                    __builtin_trap();
                }
                if (qint64(id) == until)
                    return true;
            }
            if (r == ipcframe::FrameReader::Invalid)
                __builtin_trap();
            if (closed)
                return true;
            if (timer.elapsed() >= ms)
                return ms == 0;
            waitForEvents(ms - timer.elapsed());
        }
    }

    // The connection's limits: a peer that reads less than it is sent may
    // be closed for it; nothing may reach a limit of all connections, which
    // only a count left behind by earlier connections would.
    void checkLogs()
    {
        for (const zvolite::ZLogEntry &e : zvolite::capturedLogs()) {
            if (e.second.contains(QLatin1String("the peer does not read"))) {
                ++g_connectionCounts.closedForNotReading;
            } else if (e.second.contains(QLatin1String("unfinished input of all connections"))
                       || e.second.contains(QLatin1String("calls waiting"))) {
                fprintf(stderr, "connection target: %s\n", qPrintable(e.second));
                __builtin_trap();
            } else if (e.second.startsWith(QLatin1String("closing the connection"))) {
                ++g_connectionCounts.closedForGarbage;
            }
        }
        zvolite::clearCapturedLogs();
    }

    ServiceRecords m_records;
    ZRecentFileServicesProcess m_service;
    QByteArray m_path;
    // A getRecentRecords call the peer sends after a whole stream.
    QByteArray m_lastCall;
    ipcframe::FrameReader m_reader;
    QHash<quint32, int> m_replied;
};

// ---------------------------------------------------------------------------

struct Targets
{
    Endpoint endpoint = Both;
    std::shared_ptr<ZRecentFileProtocolFactory> factory;
    std::unique_ptr<ReplyTarget> reply;
    std::unique_ptr<ConnectionTarget> connection;
    std::shared_ptr<TAsyncProtocolProcessor> service;
    std::shared_ptr<TAsyncProtocolProcessor> host;
    ZRecentFileServicesProcess *serviceProcess = nullptr;
    ZRecentFileClientProcess *hostProcess = nullptr;
};

Targets *g_targets = nullptr;

void printCounts()
{
    if (!g_targets)
        return;
    if (g_targets->endpoint == Reply)
        fprintf(stderr, "stat::replies_read: %llu\nstat::replies_compared: %llu\nstat::replies_generated_only: %llu\n",
                static_cast<unsigned long long>(g_replyCounts.inputs),
                static_cast<unsigned long long>(g_replyCounts.compared),
                static_cast<unsigned long long>(g_replyCounts.generatedOnly));
    if (g_targets->endpoint == Connection)
        fprintf(stderr,
                "stat::connections: %llu\nstat::connection_replies: %llu\nstat::closed_for_garbage: %llu\n"
                "stat::closed_for_not_reading: %llu\n",
                static_cast<unsigned long long>(g_connectionCounts.inputs),
                static_cast<unsigned long long>(g_connectionCounts.replies),
                static_cast<unsigned long long>(g_connectionCounts.closedForGarbage),
                static_cast<unsigned long long>(g_connectionCounts.closedForNotReading));
}

// The frames of the whole stream, at most `limit`.
QList<QPair<quint64, QByteArray>> wholeStreamFrames(const QByteArray &stream, int limit, bool *invalid)
{
    ipcframe::FrameReader reader;
    reader.append(stream);
    QList<QPair<quint64, QByteArray>> frames;
    ipcframe::Kind kind;
    quint32 id = 0;
    QByteArray payload;
    QString why;
    ipcframe::FrameReader::Result r;
    while (frames.size() < limit && (r = reader.next(&kind, &id, &payload, &why)) == ipcframe::FrameReader::Frame)
        frames.append(qMakePair(quint64(kind) << 32 | id, payload));
    *invalid = frames.size() < limit && r == ipcframe::FrameReader::Invalid;
    return frames;
}

// The first byte says how many cut points follow (two bytes each); the
// rest is the stream, fed in the pieces those points make.
void fuzzFraming(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    std::vector<size_t> points;
    const QByteArray stream = cutStream(data, size, data[0] % 16, points);

    const int limit = 64;
    bool wholeInvalid = false;
    const auto expected = wholeStreamFrames(stream, limit, &wholeInvalid);

    ipcframe::FrameReader reader;
    QList<QPair<quint64, QByteArray>> got;
    bool invalid = false;
    bool open = true;
    size_t from = 0;
    for (size_t to : points) {
        reader.append(stream.mid(static_cast<int>(from), static_cast<int>(to - from)));
        from = to;
        ipcframe::Kind kind;
        quint32 id = 0;
        QByteArray payload;
        QString why;
        ipcframe::FrameReader::Result r;
        while (!invalid && got.size() < limit
               && (r = reader.next(&kind, &id, &payload, &why)) != ipcframe::FrameReader::NeedMore) {
            if (r == ipcframe::FrameReader::Invalid) {
                invalid = true;
                break;
            }
            got.append(qMakePair(quint64(kind) << 32 | id, payload));
            // The connection serves calls until one closes it.
            if (open && kind == ipcframe::Call)
                open = !payload.isEmpty() && runOne(g_targets->service, payload);
        }
    }
    // However the stream was cut, the same frames and the same verdict.
    if (got != expected || (got.size() < limit && invalid != wholeInvalid))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray endpoint = qgetenv("ZRF_FUZZ_ENDPOINT");
    if (endpoint == "connection") {
        // A private folder of this process for the service's socket and
        // named objects: parallel fuzzing processes each serve their own.
        // With -jobs the processes the fuzzer starts inherit this one's
        // folder: each makes its own beside it, not inside it.
        QByteArray runtime = qgetenv("ZRF_FUZZ_RUNTIME_BASE");
        if (runtime.isEmpty()) {
            runtime = qgetenv("XDG_RUNTIME_DIR");
            if (!runtime.startsWith('/'))
                runtime = "/tmp";
            qputenv("ZRF_FUZZ_RUNTIME_BASE", runtime);
        }
        QByteArray dir = runtime + "/zrf-connection-XXXXXX";
        if (!mkdtemp(dir.data()))
            abort();
        qputenv("XDG_RUNTIME_DIR", dir);
    }
    static ZCoreApplication app(*argc, *argv);
    zrecentfile::registerMetaTypes();
    g_targets = new Targets;
    g_targets->endpoint = endpoint == "service"      ? Service
                          : endpoint == "host"       ? Host
                          : endpoint == "framing"    ? Framing
                          : endpoint == "reply"      ? Reply
                          : endpoint == "connection" ? Connection
                                                     : Both;
    std::atexit(printCounts);
    auto factory = std::make_shared<ZRecentFileProtocolFactory>();
    g_targets->factory = factory;
    if (g_targets->endpoint == Reply) {
        g_targets->reply.reset(new ReplyTarget(factory.get()));
        return 0;
    }
    if (g_targets->endpoint == Connection) {
        g_targets->connection.reset(new ConnectionTarget);
        return 0;
    }
    g_targets->serviceProcess = new ZRecentFileServicesProcess(nullptr);
    // The service's own processor, with its ready answers (filled by the
    // deferred answers of earlier inputs) and its per-connection order.
    auto order = std::make_shared<ZRecentFileConnectionState>();
    g_targets->service = std::make_shared<ZRecentFileServiceProtocolProcessor>(
        std::make_shared<mira::recentfile::zrecentfileservicesAsyncProcessor>(
            std::make_shared<ZRecentFileServiceCobHandler>(g_targets->serviceProcess, 1, order)),
        factory, std::make_shared<ZRecentRecordsAnswers>(), order, nullptr);
    g_targets->hostProcess = new ZRecentFileClientProcess;
    g_targets->host = std::make_shared<TAsyncProtocolProcessor>(
        std::make_shared<mira::recentfile::zrecentfileservicesAsyncProcessor>(
            std::make_shared<ZRecentFileClientCobHandler>(g_targets->hostProcess)),
        factory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    switch (g_targets->endpoint) {
    case Framing:
        fuzzFraming(data, size);
        break;
    case Connection:
        g_targets->connection->run(data, size);
        break;
    case Reply: {
        ipcframe::FrameReader reader;
        reader.append(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));
        ipcframe::Kind kind;
        quint32 id = 0;
        QByteArray payload;
        for (int frames = 0; frames < 64 && reader.next(&kind, &id, &payload, nullptr) == ipcframe::FrameReader::Frame;
             ++frames)
            g_targets->reply->read(payload);
        break;
    }
    default: {
        const QByteArray stream(reinterpret_cast<const char *>(data), static_cast<int>(size));
        std::vector<std::shared_ptr<TAsyncProtocolProcessor>> processors;
        if (g_targets->endpoint != Host)
            processors.push_back(g_targets->service);
        if (g_targets->endpoint != Service)
            processors.push_back(g_targets->host);
        serveStream(stream, processors);
        break;
    }
    }
    // Queued signals, the deferred getRecentRecords answers and their
    // deletion.
    runPostedWork();
    return 0;
}
