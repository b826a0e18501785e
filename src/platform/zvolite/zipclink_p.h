#pragma once

// The connection engine shared by the IPC channel classes: one local
// socket, served on the process's IPC thread, carrying framed Thrift
// messages (zipcframe.h) in both directions. Calls sent through it wait for
// the reply frame with their correlation id; calls that arrive go to its
// processor, whose reply goes back with the call's id.
//
// Every method here is thread-safe unless marked otherwise. Callbacks into
// the owner (connection events, reply completions, the processor) run on
// the IPC thread while the link's gate is held; shutdown() and
// cancelCalls() take the gate too, so once they return no callback of the
// owner runs or will run.

#include <QByteArray>
#include <QLocalSocket>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <thrift/async/TAsyncBufferProcessor.h>
#include <thrift/transport/TBufferTransports.h>

#include "zvolite/zipcframe.h"

class QObject;
class QSocketNotifier;
class QThread;
class QTimer;

namespace zvolite {
namespace ipc {

// The process's IPC thread: one thread with its own event loop that owns
// every socket and local server of the channel classes. Stopped when the
// application object is destroyed.
class IoThread
{
public:
    static IoThread &instance();
    bool isCurrent() const;
    bool isRunning() const;
    // Runs `fn` on the IPC thread later; exceptions are caught and logged.
    void post(std::function<void()> fn);
    // Runs `fn` on the IPC thread and returns when it has run (at once when
    // called there); does nothing once the thread has stopped.
    void runSync(const std::function<void()> &fn);
    // An object living on the IPC thread, for timers and invocations.
    QObject *context() const { return m_context; }

private:
    IoThread();
    static void stopAtExit();

    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
    std::atomic<bool> m_running{false};
};

// Connection ids handed to the service: unique and never reused in the
// process, unlike socket descriptors, which the system hands out again at
// once after a close.
quintptr nextConnectionId();

// Whether the peer of the connected local socket `fd` runs as this
// process's effective user; its user id goes to `peerUid` when known.
bool peerIsSameUser(int fd, qint64 *peerUid);

// The server connection `id`, counted against the limit, is closed.
void connectionClosed(quintptr id);
// The peer of server connection `id` has said who it is: the connection
// keeps its place at the limit from now on.
void connectionIdentified(quintptr id);

// How long a connection over its soft outgoing limits may go without its
// peer taking a byte or answering a call before it is closed; for every
// link of the process.
void setStallTimeout(int ms);

// Runs `fn`, logging and swallowing whatever it throws.
void guarded(const QString &category, const char *what, const std::function<void()> &fn);

class Link : public std::enable_shared_from_this<Link>
{
public:
    enum Role { ClientRole, ServerRole };
    using Cob = std::function<void()>;
    struct Handlers
    {
        std::function<void()> connected;     // client: connection established
        std::function<void()> disconnected;  // client: an established connection was lost
        std::function<void(int)> error;      // client: connecting failed, or a socket error
        std::function<void()> finished;      // server: the peer is gone
    };

    // The link's socket lives on `home` (its event loop serves it); null
    // means the IPC thread.
    Link(Role role, const QString &logCategory, QThread *home = nullptr);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    QLocalSocket::LocalSocketState state() const;
    int lastError() const;
    bool isShutDown() const { return m_shut; }

    void setHandlers(Handlers handlers);
    void setProcessor(std::shared_ptr<apache::thrift::async::TAsyncBufferProcessor> processor);

    // Takes the bytes of `message` before returning. While connected the
    // call goes out at once, while connecting once connected; otherwise it
    // is dropped (logged) and false is returned. When the reply comes,
    // `replyBuffer` holds it alone and `cob` runs, on the IPC thread.
    bool sendCall(apache::thrift::transport::TMemoryBuffer *message, Cob cob,
                  apache::thrift::transport::TMemoryBuffer *replyBuffer, const void *owner);
    // A call whose reply nobody waits for; `cob` runs once it is written.
    bool sendOneWay(apache::thrift::transport::TMemoryBuffer *message, Cob cob);
    // Forgets the calls sent for `owner`: their replies will be dropped.
    void cancelCalls(const void *owner);
    // No callback runs after this returns (unless called from a callback,
    // which then is the last); the socket is closed. A client first writes
    // what it has not written yet, waiting up to kShutdownFlushMs for the
    // peer to take it, so that the last requests of a host that quits are
    // not lost.
    void shutdown();
    static constexpr int kShutdownFlushMs = 3000;

    // Client role: starts connecting to the socket file `path`; the state
    // is "connecting" when this returns.
    void connectTo(const QByteArray &path, int timeoutMs);

    // Server role, IPC thread: takes over the accepted connection `fd`.
    // Nothing it sends is processed before start().
    void adoptSocket(int fd);
    // Server role: the owner is ready; buffered messages are processed.
    void start();
    // Server role: the link, connection `id`, counts against the
    // connection limit of the local servers until its socket is closed.
    void countsAsConnection(quintptr id)
    {
        m_connectionId = id;
        m_counted = true;
    }
    // Server role, any thread: the peer has said who it is.
    void markIdentified();
    // Server role, home thread: closes the connection, unlogged, to make
    // room for another; false when it was closed already.
    bool evict();

private:
    struct PendingCall
    {
        const void *owner = nullptr;
        Cob cob;
        apache::thrift::transport::TMemoryBuffer *replyBuffer = nullptr;
    };

    // IPC thread.
    void ioConnect(const QByteArray &path, int timeoutMs, quint64 attempt);
    void ioTryConnect(quint64 attempt);
    void ioConnected(int fd);
    void ioConnectFailed(int code, const QString &why);
    void ioWireSocket(int fd);
    void ioReadyRead();
    void ioProcessFrames();
    void ioDispatchCall(quint32 id, const QByteArray &payload);
    void ioDispatchReply(quint32 id, const QByteArray &payload);
    void ioSocketError(int code);
    void ioSocketGone();
    void ioWriteFailed();
    void ioCloseForGarbage(const QString &why);
    void ioFlush();
    void ioCloseAll();
    void releaseConnection();

    // Any thread.
    void finishCall(quint32 id, bool ok, apache::thrift::transport::TMemoryBuffer &reply);
    // With m_mutex held: writes what the socket takes now from the front of
    // m_outbox; false once writing has failed (the peer is gone).
    bool writeOutboxLocked();
    qint64 unwrittenLocked() const { return m_outbox.size() - m_outboxHead; }
    void clearOutboxLocked();
    void writeBeforeClosing();
    void queueFrame(QByteArray frame);
    void flushSoon();
    void log(const QString &text, bool warning = true) const;
    bool onHome() const;
    void post(std::function<void()> fn);
    // With m_mutex held: whether the outgoing side is over its hard caps
    // after `adding` more bytes (the connection is then closed, and
    // logged). Past the soft caps it starts watching the peer's progress.
    bool overOutgoingCapLocked(qint64 adding);
    void closeSoon(const QString &why);
    // Home thread: a round of the progress watch, and its end, which
    // closes the connection when the peer took nothing meanwhile.
    void ioWatchProgress();
    void ioCheckProgress(quint64 takenBefore, quint64 answersBefore, int ms);

    const Role m_role;
    const QString m_category;

    // Held while a callback of the owner runs; taken before m_mutex.
    std::recursive_mutex m_gate;
    std::atomic<bool> m_shut{false};
    Handlers m_handlers;

    mutable std::mutex m_mutex;
    QLocalSocket::LocalSocketState m_state = QLocalSocket::UnconnectedState;
    int m_error = QLocalSocket::UnknownSocketError;
    std::shared_ptr<apache::thrift::async::TAsyncBufferProcessor> m_processor;
    std::map<quint32, PendingCall> m_pending;
    QByteArray m_queued;  // frames sent while connecting
    // Frames to write, the unwritten rest of a frame first. Every write to
    // the socket takes them from here under m_mutex, on whatever thread:
    // the socket object itself never writes, so a write that finds the
    // peer gone never closes the socket under the link (and drops what the
    // peer sent before it left).
    QByteArray m_outbox;
    int m_outboxHead = 0; // the bytes of m_outbox written already
    bool m_flushPosted = false;
    int m_fd = -1;        // the connected socket, for writes from other threads
    // The socket took less than it was given: the socket's thread writes
    // the rest once it takes more, and other threads leave it to that.
    bool m_waitingToWrite = false;
    bool m_writeFailed = false; // the peer is gone; nothing more is written
    bool m_overCap = false;
    bool m_watching = false;  // the progress watch runs
    quint64 m_answers = 0;    // replies that found their call
    // Bytes the system has taken from this link, for the progress watch.
    std::atomic<quint64> m_bytesTaken{0};
    quint32 m_nextId = 1;
    quint64 m_attempt = 0;

    QObject *m_home = nullptr;    // where the socket lives
    bool m_ownHome = false;
    std::atomic<bool> m_counted{false};
    quintptr m_connectionId = 0;

    // Home thread only.
    QLocalSocket *m_socket = nullptr;
    QSocketNotifier *m_writable = nullptr; // child of m_socket
    qint64 m_inputHeld = 0;       // this link's part of the input budget
    int m_connectFd = -1;
    QByteArray m_connectPath;
    qint64 m_connectDeadline = 0;
    ipcframe::FrameReader m_reader;
    bool m_started = false;
    bool m_goneBeforeStart = false;
    bool m_garbage = false;
    quint64 m_watchRound = 0;     // the progress watch's current round
};

// Where a server connection's link is found once the server has attached
// it; shared with the channel that sends calls to that peer, so that either
// may outlive the other.
struct LinkSlot
{
    std::shared_ptr<Link> get() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return link;
    }

    mutable std::mutex mutex;
    std::shared_ptr<Link> link;
};

} // namespace ipc
} // namespace zvolite
