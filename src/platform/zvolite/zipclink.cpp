#include "zipclink_p.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include "zvolite/zipcmessagebuffer.h"
#include "zvolite/zxloggerlite.h"

using apache::thrift::transport::TMemoryBuffer;

namespace zvolite {
namespace ipc {

namespace {

qint64 nowMs()
{
    // The steady clock, so that a change of the system time does not move a connect deadline.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int errorFromConnectErrno(int e)
{
    // ENOENT means there is no socket file, ECONNREFUSED that the file is there but nobody listens
    // on it. An errno not listed becomes UnknownSocketError.
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return QLocalSocket::ServerNotFoundError;
    case ECONNREFUSED:
        return QLocalSocket::ConnectionRefusedError;
    case EACCES:
    case EPERM:
        return QLocalSocket::SocketAccessError;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return QLocalSocket::SocketResourceError;
    case ETIMEDOUT:
        return QLocalSocket::SocketTimeoutError;
    default:
        return QLocalSocket::UnknownSocketError;
    }
}

// An object living on `thread` for a link's tasks and timers there; one per
// thread, kept for the life of the process (tasks may still be queued to it
// when a link goes).
QObject *threadContext(QThread *thread)
{
    static std::mutex mutex;
    // Never destroyed: links that go during exit still find it, and the
    // contexts stay reachable to the end.
    static auto *contexts = new std::map<QThread *, QObject *>;
    std::lock_guard<std::mutex> lock(mutex);
    QObject *&context = (*contexts)[thread];
    if (!context) {
        context = new QObject;
        context->moveToThread(thread);
    }
    return context;
}

// Writes what the socket takes now without blocking; the count written.
// `failed` is set when the socket takes nothing more at all (the peer is
// gone), not when it only takes nothing now.
qint64 writeNow(int fd, const char *data, qint64 size, bool *failed)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, static_cast<size_t>(size - done), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            *failed = true;
        break;
    }
    return done;
}

// What the system holds for `fd` now, read without blocking.
QByteArray readNow(int fd)
{
    QByteArray bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(chunk, static_cast<int>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return bytes;
    }
}

// How deep this thread is inside signals of link sockets. Each handler
// holds its link while it runs and may be the last to do so; the scope
// outlives that hold.
thread_local int t_socketSignalDepth = 0;

struct SocketSignalScope
{
    SocketSignalScope() { ++t_socketSignalDepth; }
    ~SocketSignalScope() { --t_socketSignalDepth; }
    SocketSignalScope(const SocketSignalScope &) = delete;
    SocketSignalScope &operator=(const SocketSignalScope &) = delete;
};

// What one connection may hold unsent (frames waiting and bytes the socket
// has not written yet) and how many of its calls may wait for a reply
// while its peer keeps up. Past these the peer must make progress (take
// bytes, answer calls): one that takes nothing for the stall time is
// closed, not buffered for without end. A burst to a peer that reads is
// held for it, up to the hard limits, past which it is closed at once.
constexpr qint64 kMaxOutgoingBytes = 8 * 1024 * 1024;
constexpr size_t kMaxPendingCalls = 32768;
constexpr qint64 kHardOutgoingBytes = 8 * kMaxOutgoingBytes;
constexpr size_t kHardPendingCalls = 8 * kMaxPendingCalls;
std::atomic<int> g_stallTimeoutMs{5000};
// The unfinished input frames of all connections together.
constexpr qint64 kInputBudget = 64 * 1024 * 1024;
std::atomic<qint64> g_inputHeld{0};

// What the socket has received, read at its size: readAll() first makes
// room for a large read and then shrinks it, a reallocation per message.
QByteArray readAvailable(QLocalSocket *socket)
{
    const qint64 available = socket->bytesAvailable();
    if (available <= 0)
        return socket->readAll();
    QByteArray bytes(static_cast<int>(available), Qt::Uninitialized);
    const qint64 n = socket->read(bytes.data(), available);
    // A short read is cut to what came; a failed one (-1) gives an empty array.
    if (n < available)
        bytes.resize(static_cast<int>(std::max<qint64>(n, 0)));
    return bytes;
}

QByteArray messageBytes(TMemoryBuffer *message)
{
    uint8_t *data = nullptr;
    uint32_t size = 0;
    message->getBuffer(&data, &size);
    // This constructor copies the bytes, so the caller may reuse its buffer as soon as the send
    // returns.
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

} // namespace

// ---------------------------------------------------------------------------

IoThread &IoThread::instance()
{
    // Never destroyed: links may be released during static destruction.
    static IoThread *io = new IoThread;
    return *io;
}

IoThread::IoThread()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("zrecentfile-ipc"));
    m_context = new QObject;
    // The context moves before the thread starts; tasks queued to it then run in that thread's
    // event loop.
    m_context->moveToThread(m_thread);
    m_thread->start();
    m_running = true;
    // Runs stopAtExit() when the application object is destroyed, while the thread can still be
    // stopped in order.
    qAddPostRoutine(&IoThread::stopAtExit);
}

void IoThread::stopAtExit()
{
    IoThread &io = instance();
    // Clearing the flag first makes post() and runSync() turn new work away before the loop is
    // told to quit; the exchange lets one caller through.
    if (!io.m_running.exchange(false))
        return;
    io.m_thread->quit();
    // Waits three seconds at most, so a task that hangs does not hold up the exit for good.
    io.m_thread->wait(3000);
}

bool IoThread::isCurrent() const
{
    return QThread::currentThread() == m_thread;
}

bool IoThread::isRunning() const
{
    return m_running;
}

void IoThread::post(std::function<void()> fn)
{
    // After the stop a task is dropped without a word; callers cannot count on it having run.
    if (!m_running)
        return;
    QMetaObject::invokeMethod(
        m_context, [fn = std::move(fn)] { guarded(QStringLiteral("ZIPCChannel"), "posted task", fn); },
        Qt::QueuedConnection);
}

void IoThread::runSync(const std::function<void()> &fn)
{
    // A blocking call queued to the current thread would wait for itself, so the function runs
    // right here.
    if (isCurrent()) {
        guarded(QStringLiteral("ZIPCChannel"), "task", fn);
        return;
    }
    // Without a running event loop the blocking call below would not return; `fn` is then left
    // out.
    if (!m_running || !m_thread->isRunning())
        return;
    // `fn` may be captured by reference because this thread waits until it has run.
    QMetaObject::invokeMethod(
        m_context, [&fn] { guarded(QStringLiteral("ZIPCChannel"), "task", fn); }, Qt::BlockingQueuedConnection);
}

void setStallTimeout(int ms)
{
    g_stallTimeoutMs = ms > 0 ? ms : 1;
}

quintptr nextConnectionId()
{
    // Counting starts at 1, which leaves 0 free to mean no connection.
    static std::atomic<quintptr> next{1};
    return next.fetch_add(1);
}

bool peerIsSameUser(int fd, qint64 *peerUid)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, not the peer. If they cannot be read, the answer is
    // no and the uid is given as -1.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
        if (peerUid)
            *peerUid = -1;
        return false;
    }
    if (peerUid)
        *peerUid = static_cast<qint64>(cred.uid);
    return cred.uid == ::geteuid();
}

void guarded(const QString &category, const char *what, const std::function<void()> &fn)
{
    // Callbacks run from Qt's event loop, which exceptions must not pass through; here they end as
    // a line in the log.
    try {
        fn();
    } catch (const std::exception &e) {
        ZxLoggerLite::writeError(category, QStringLiteral("%1 threw: %2").arg(QLatin1String(what),
                                                                              QString::fromUtf8(e.what())));
    } catch (...) {
        ZxLoggerLite::writeError(category, QStringLiteral("%1 threw an unknown exception").arg(QLatin1String(what)));
    }
}

// ---------------------------------------------------------------------------

Link::Link(Role role, const QString &logCategory, QThread *home)
    : m_role(role)
    , m_category(logCategory)
{
    // A home that is the IPC thread itself counts as none, so its tasks go through
    // IoThread::post() and stop with that thread.
    if (home && home != IoThread::instance().context()->thread()) {
        m_home = threadContext(home);
        m_ownHome = true;
    } else {
        m_home = IoThread::instance().context();
    }
}

bool Link::onHome() const
{
    return QThread::currentThread() == m_home->thread();
}

void Link::post(std::function<void()> fn)
{
    if (!m_ownHome) {
        IoThread::instance().post(std::move(fn));
        return;
    }
    // The category is copied because the task may run, and have to log, after the link is gone.
    const QString category = m_category;
    QMetaObject::invokeMethod(
        m_home, [fn = std::move(fn), category] { guarded(category, "posted task", fn); }, Qt::QueuedConnection);
}

Link::~Link()
{
    // Nothing of the IPC thread runs now: its tasks hold the link while
    // they run. What is left there is released on that thread.
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
        // The last task may release the link while the event queue is
        // locked: no event is posted from here on the socket's own thread.
        // A link whose last hold was a signal of its socket goes while the
        // socket is still emitting, and the socket goes on once the signal
        // returns: it is deleted by the event loop then.
        if (onHome() && t_socketSignalDepth == 0)
            delete m_socket;
        else
            m_socket->deleteLater();
    }
    if (m_connectFd >= 0)
        ::close(m_connectFd);
    if (m_inputHeld)
        g_inputHeld -= m_inputHeld;
    releaseConnection();
}

void Link::releaseConnection()
{
    if (m_counted.exchange(false))
        connectionClosed(m_connectionId);
}

void Link::markIdentified()
{
    if (m_counted)
        connectionIdentified(m_connectionId);
}

bool Link::evict()
{
    if (!m_socket || m_garbage)
        return false;
    m_garbage = true;
    ioSocketGone();
    return true;
}

QLocalSocket::LocalSocketState Link::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

int Link::lastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

void Link::setHandlers(Handlers handlers)
{
    // Callbacks run under the gate, so handlers are not exchanged while another thread is inside
    // one. After shutdown() new ones are ignored, or they would keep their owner's objects alive.
    std::lock_guard<std::recursive_mutex> gate(m_gate);
    if (m_shut)
        return;
    m_handlers = std::move(handlers);
}

void Link::setProcessor(std::shared_ptr<apache::thrift::async::TAsyncBufferProcessor> processor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_shut)
        m_processor = std::move(processor);
}

void Link::log(const QString &text, bool warning) const
{
    if (warning)
        ZxLoggerLite::writeWarn(m_category, text);
    else
        ZxLoggerLite::writeInfo(m_category, text);
}

// Registers the call under a fresh id and queues its frame, or sends it. False means that the
// message was dropped and `cob` will not run. True does not promise a reply: if the connection
// ends first, the call is forgotten without running `cob`. `replyBuffer` stays the caller's and
// must live until the completion, cancelCalls() or shutdown().
bool Link::sendCall(TMemoryBuffer *message, Cob cob, TMemoryBuffer *replyBuffer, const void *owner)
{
    const QByteArray bytes = messageBytes(message);
    if (static_cast<quint32>(bytes.size()) > ipcframe::MaxPayload) {
        log(QStringLiteral("message of %1 bytes is over the frame limit; dropped").arg(bytes.size()));
        return false;
    }
    QLocalSocket::LocalSocketState state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        state = m_state;
        if (!m_shut && (state == QLocalSocket::ConnectedState || state == QLocalSocket::ConnectingState)) {
            quint32 id = m_nextId++;
            // The counter wraps after 4294967295; 0 is passed over and 1 follows.
            if (id == 0)
                id = m_nextId++;
            if (state == QLocalSocket::ConnectedState && overOutgoingCapLocked(bytes.size() + ipcframe::HeaderSize))
                return false;
            // Entered in the same locked step that queues the frame, so even the quickest reply
            // finds its call.
            m_pending[id] = PendingCall{owner, std::move(cob), replyBuffer};
            QByteArray frame = ipcframe::encode(ipcframe::Call, id, bytes);
            if (state == QLocalSocket::ConnectingState) {
                // Kept apart from the outbox until ioConnected() has checked who the server is.
                m_queued.append(frame);
                return true;
            }
            m_outbox.append(frame);
        } else {
            state = QLocalSocket::UnconnectedState;
        }
    }
    if (state == QLocalSocket::UnconnectedState) {
        log(QStringLiteral("not connected; message dropped"));
        return false;
    }
    flushSoon();
    return true;
}

// Sends a call that is not entered among the pending ones, so a reply to it would be ignored.
// Unlike sendCall(), it does not queue while connecting.
bool Link::sendOneWay(TMemoryBuffer *message, Cob cob)
{
    const QByteArray bytes = messageBytes(message);
    if (static_cast<quint32>(bytes.size()) > ipcframe::MaxPayload) {
        log(QStringLiteral("message of %1 bytes is over the frame limit; dropped").arg(bytes.size()));
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shut || m_state != QLocalSocket::ConnectedState) {
            log(QStringLiteral("not connected; message dropped"));
            return false;
        }
        if (overOutgoingCapLocked(bytes.size() + ipcframe::HeaderSize))
            return false;
        quint32 id = m_nextId++;
        if (id == 0)
            id = m_nextId++;
        m_outbox.append(ipcframe::encode(ipcframe::Call, id, bytes));
    }
    flushSoon();
    if (cob) {
        std::weak_ptr<Link> weak = weak_from_this();
        // Posted after flushSoon(), so a flush waiting on the home thread runs before `cob`. It
        // does not tell that the peer has read the message.
        post([weak, cob] {
            if (auto link = weak.lock()) {
                std::lock_guard<std::recursive_mutex> gate(link->m_gate);
                if (!link->m_shut)
                    cob();
            }
        });
    }
    return true;
}

// Forgets the calls tagged with `owner`. Reply completions run under the gate, so one running on
// another thread is waited for, and afterwards neither `cob` nor the reply buffer of these calls
// is touched.
void Link::cancelCalls(const void *owner)
{
    // Declared before the locks and so destroyed after them: destroying a completion may run its
    // owner's code, which must not happen with m_mutex held.
    std::vector<Cob> dropped;
    std::lock_guard<std::recursive_mutex> gate(m_gate);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.owner == owner) {
            dropped.push_back(std::move(it->second.cob));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
}

void Link::writeBeforeClosing()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shut || m_state != QLocalSocket::ConnectedState || m_fd < 0 || unwrittenLocked() == 0)
        return;
    // The socket takes what it has room for; the rest waits for the peer
    // to read, for a short while.
    const qint64 deadline = nowMs() + kShutdownFlushMs;
    while (writeOutboxLocked() && unwrittenLocked() > 0) {
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            break;
        pollfd pfd{m_fd, POLLOUT, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
    }
    if (unwrittenLocked() > 0 && !m_writeFailed)
        log(QStringLiteral("closing with %1 bytes the peer did not take within %2 ms")
                .arg(unwrittenLocked())
                .arg(kShutdownFlushMs));
}

void Link::shutdown()
{
    Handlers handlers;
    std::map<quint32, PendingCall> pending;
    std::shared_ptr<apache::thrift::async::TAsyncBufferProcessor> processor;
    // A host's requests sent just before it quits still reach the service.
    if (m_role == ClientRole)
        writeBeforeClosing();
    {
        std::lock_guard<std::recursive_mutex> gate(m_gate);
        if (m_shut)
            return;
        m_shut = true;
        std::swap(handlers, m_handlers);
        std::lock_guard<std::mutex> lock(m_mutex);
        pending.swap(m_pending);
        processor.swap(m_processor);
        m_queued.clear();
        clearOutboxLocked();
        m_state = QLocalSocket::UnconnectedState;
    }
    // The task holds the link, so the socket is closed on its thread.
    std::shared_ptr<Link> self = shared_from_this();
    post([self] { self->ioCloseAll(); });
}

void Link::connectTo(const QByteArray &path, int timeoutMs)
{
    quint64 attempt = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shut || m_state != QLocalSocket::UnconnectedState)
            return;
        // Set here and not on the home thread, so a second connectTo() returns at once and calls
        // sent from now on are queued.
        m_state = QLocalSocket::ConnectingState;
        // The number lets a retry timer left from an earlier attempt see that it is out of date.
        attempt = ++m_attempt;
    }
    std::weak_ptr<Link> weak = weak_from_this();
    post([weak, path, timeoutMs, attempt] {
        if (auto link = weak.lock())
            link->ioConnect(path, timeoutMs, attempt);
    });
}

void Link::ioConnect(const QByteArray &path, int timeoutMs, quint64 attempt)
{
    if (m_shut)
        return;
    if (m_socket)
        ioSocketGone();
    if (path.isEmpty()) {
        ioConnectFailed(QLocalSocket::SocketAccessError, QStringLiteral("no private folder for local servers"));
        return;
    }
    // The path needs a closing zero: where sun_path has 108 bytes, as on Linux, 107 fit and 108
    // are refused.
    if (path.size() >= static_cast<int>(sizeof(sockaddr_un::sun_path))) {
        ioConnectFailed(QLocalSocket::ServerNotFoundError, QStringLiteral("server path too long"));
        return;
    }
    m_connectFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_connectFd < 0) {
        ioConnectFailed(QLocalSocket::SocketResourceError, QStringLiteral("socket() failed"));
        return;
    }
    m_connectPath = path;
    m_connectDeadline = nowMs() + timeoutMs;
    ioTryConnect(attempt);
}

// Makes one try to connect and, if the server cannot take it yet, sets a timer for the next. The
// deadline is tested after a failed try, so even a timeout of 0 gets one.
void Link::ioTryConnect(quint64 attempt)
{
    if (m_shut || m_connectFd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A newer attempt has taken over, and m_connectFd is now its descriptor.
        if (attempt != m_attempt)
            return;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, m_connectPath.constData(), static_cast<size_t>(m_connectPath.size()));
    const int rc = ::connect(m_connectFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // EISCONN means that an earlier try has gone through meanwhile.
    if (rc == 0 || errno == EISCONN) {
        const int fd = m_connectFd;
        // The descriptor is handed on; left here, it could be closed a second time.
        m_connectFd = -1;
        ioConnected(fd);
        return;
    }
    // Saved before another call can change errno.
    const int e = errno;
    if (e == EAGAIN || e == EINPROGRESS || e == EALREADY || e == EINTR) {
        // The server's backlog is full: try again shortly until time is up.
        if (nowMs() >= m_connectDeadline) {
            ioConnectFailed(QLocalSocket::SocketTimeoutError, QStringLiteral("connecting timed out"));
            return;
        }
        std::weak_ptr<Link> weak = weak_from_this();
        // With a timeout of 20 ms the tries come at about 0, 5, 10, 15 and 20 ms. The home thread
        // serves other links in between.
        QTimer::singleShot(5, m_home, [weak, attempt] {
            if (auto link = weak.lock())
                guarded(link->m_category, "connect retry", [&] { link->ioTryConnect(attempt); });
        });
        return;
    }
    ioConnectFailed(errorFromConnectErrno(e), QStringLiteral("connect() failed: %1").arg(QString::fromLocal8Bit(strerror(e))));
}

void Link::ioConnected(int fd)
{
    qint64 peerUid = -1;
    if (!peerIsSameUser(fd, &peerUid)) {
        // Checked before a single byte is read from or written to it.
        ::close(fd);
        ioConnectFailed(QLocalSocket::SocketAccessError,
                        QStringLiteral("server runs as another user (uid %1); refused").arg(peerUid));
        return;
    }
    ioWireSocket(fd);
    QLocalSocket *socket = m_socket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = QLocalSocket::ConnectedState;
        m_error = QLocalSocket::UnknownSocketError;
        m_overCap = false;
        // What was sent while connecting goes out first.
        m_outbox = m_queued + m_outbox.mid(m_outboxHead);
        m_outboxHead = 0;
        m_queued.clear();
    }
    ioFlush();
    {
        // A server that closed the connection at once (at its limit, or
        // going away) makes that write find the socket gone; the loss has
        // been reported then, and a connect reported after it would leave
        // the owner believing in a dead link.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_socket != socket || m_state != QLocalSocket::ConnectedState)
            return;
    }
    std::lock_guard<std::recursive_mutex> gate(m_gate);
    if (!m_shut && m_handlers.connected)
        guarded(m_category, "connected callback", m_handlers.connected);
}

void Link::ioConnectFailed(int code, const QString &why)
{
    if (m_connectFd >= 0) {
        ::close(m_connectFd);
        m_connectFd = -1;
    }
    std::map<quint32, PendingCall> dropped;
    int droppedCount = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = QLocalSocket::UnconnectedState;
        m_error = code;
        // Only the calls queued while connecting are pending now.
        droppedCount = static_cast<int>(m_pending.size());
        // The dropped calls are destroyed when the method ends, outside both locks; their
        // completions do not run.
        dropped.swap(m_pending);
        m_queued.clear();
    }
    log(QStringLiteral("connecting failed (error %1): %2%3")
            .arg(code)
            .arg(why)
            .arg(droppedCount ? QStringLiteral("; %1 queued message(s) dropped").arg(droppedCount) : QString()));
    // State and error are set by now, so the handler can read them or call connectTo() again.
    std::lock_guard<std::recursive_mutex> gate(m_gate);
    if (!m_shut && m_handlers.error)
        guarded(m_category, "error callback", [&] { m_handlers.error(code); });
}

void Link::ioWireSocket(int fd)
{
    m_reader.clear();
    m_garbage = false;
    auto *socket = new QLocalSocket;
    socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    m_socket = socket;
    // The socket object reads; the link writes (see m_outbox), and this
    // tells it when the socket takes more.
    m_writable = new QSocketNotifier(fd, QSocketNotifier::Write, socket);
    m_writable->setEnabled(false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = fd;
        m_waitingToWrite = false;
        m_writeFailed = false;
        m_watching = false;
    }
    // A watch of an earlier socket does not judge this one.
    ++m_watchRound;
    std::weak_ptr<Link> weak = weak_from_this();
    QObject::connect(m_writable, &QSocketNotifier::activated, socket, [weak, socket] {
        const SocketSignalScope scope;
        auto link = weak.lock();
        if (link && link->m_socket == socket)
            guarded(link->m_category, "writing", [&] { link->ioFlush(); });
    });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [weak, socket] {
        const SocketSignalScope scope;
        auto link = weak.lock();
        if (link && link->m_socket == socket)
            guarded(link->m_category, "reading", [&] { link->ioReadyRead(); });
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [weak, socket] {
        const SocketSignalScope scope;
        auto link = weak.lock();
        if (link && link->m_socket == socket)
            guarded(link->m_category, "disconnect", [&] { link->ioSocketGone(); });
    });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [weak, socket](QLocalSocket::LocalSocketError e) {
        const SocketSignalScope scope;
        auto link = weak.lock();
        if (link && link->m_socket == socket)
            guarded(link->m_category, "socket error", [&] { link->ioSocketError(e); });
    });
}

// Takes over a descriptor that is already connected. No callback tells of it, and in the server
// role arriving messages are held until start().
void Link::adoptSocket(int fd)
{
    ioWireSocket(fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = QLocalSocket::ConnectedState;
}

// Lets a server link begin to serve once its owner has set the handlers and the processor.
// Messages held so far are processed first; if the peer has left in the meantime, `finished` is
// reported after them and not before. Further calls do nothing.
void Link::start()
{
    std::weak_ptr<Link> weak = weak_from_this();
    post([weak] {
        auto link = weak.lock();
        if (!link || link->m_started)
            return;
        link->m_started = true;
        if (link->m_socket)
            link->m_reader.append(link->m_socket->readAll());
        link->ioProcessFrames();
        if (link->m_goneBeforeStart) {
            link->m_reader.clear();
            std::lock_guard<std::recursive_mutex> gate(link->m_gate);
            if (!link->m_shut && link->m_handlers.finished)
                guarded(link->m_category, "finished callback", link->m_handlers.finished);
        }
    });
}

void Link::ioReadyRead()
{
    if (!m_socket || m_garbage)
        return;
    m_reader.append(readAvailable(m_socket));
    ioProcessFrames();
    // Serving the frames may have closed the connection, and its held bytes are then already
    // accounted for.
    if (!m_socket || m_garbage)
        return;
    // What waits for the rest of its frame counts against the budget of all
    // connections together.
    const qint64 held = m_reader.heldBytes();
    // fetch_add gives the old total, so the change is added again. If this link held 100 bytes and
    // now holds 40, the total falls by 60, say from 1000 to 940.
    const qint64 total = g_inputHeld.fetch_add(held - m_inputHeld) + held - m_inputHeld;
    m_inputHeld = held;
    if (held > 0 && total > kInputBudget)
        ioCloseForGarbage(QStringLiteral("unfinished input of all connections over %1 bytes").arg(kInputBudget));
}

void Link::ioProcessFrames()
{
    // Held until the owner is ready (server role).
    if (m_role == ServerRole && !m_started)
        return;
    // Tested anew for each frame, since the one before may have shut the link down or closed it.
    // Of one and a half frames received, the first is served and the half stays in the reader.
    while (!m_shut && !m_garbage) {
        ipcframe::Kind kind;
        quint32 id = 0;
        QByteArray payload;
        QString why;
        const ipcframe::FrameReader::Result r = m_reader.next(&kind, &id, &payload, &why);
        if (r == ipcframe::FrameReader::NeedMore)
            return;
        if (r == ipcframe::FrameReader::Invalid) {
            ioCloseForGarbage(why);
            return;
        }
        if (kind == ipcframe::Call)
            ioDispatchCall(id, payload);
        else
            ioDispatchReply(id, payload);
    }
}

void Link::ioDispatchCall(quint32 id, const QByteArray &payload)
{
    std::lock_guard<std::recursive_mutex> gate(m_gate);
    if (m_shut)
        return;
    std::shared_ptr<apache::thrift::async::TAsyncBufferProcessor> processor;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        processor = m_processor;
    }
    if (!processor) {
        log(QStringLiteral("call arrived where nothing serves calls; dropped"));
        return;
    }
    if (payload.isEmpty()) {
        ioCloseForGarbage(QStringLiteral("empty call"));
        return;
    }
    auto in = ipcframe::callBuffer(payload);
    auto out = std::make_shared<TMemoryBuffer>();
    std::weak_ptr<Link> weak = weak_from_this();
    // The completion keeps the processor alive, so a reply that a handler
    // sends later still finds it; it keeps only a weak hold on the link, so
    // a late reply for a finished connection is dropped.
    auto done = [weak, id, out, processor](bool ok) {
        if (auto link = weak.lock())
            link->finishCall(id, ok, *out);
    };
    try {
        processor->process(done, in, out);
    } catch (const std::exception &e) {
        ioCloseForGarbage(QStringLiteral("processing a call threw: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        ioCloseForGarbage(QStringLiteral("processing a call threw an unknown exception"));
    }
}

// Sends the reply under the id of its call, or closes the connection if processing failed. It may
// run on whatever thread the handler completes on, so closing is passed to the home thread when
// needed.
void Link::finishCall(quint32 id, bool ok, TMemoryBuffer &reply)
{
    if (!ok) {
        std::weak_ptr<Link> weak = weak_from_this();
        auto close = [weak] {
            if (auto link = weak.lock())
                link->ioCloseForGarbage(QStringLiteral("a message could not be processed"));
        };
        if (onHome())
            close();
        else
            post(close);
        return;
    }
    const QByteArray bytes = messageBytes(&reply);
    // An empty buffer means there is nothing to answer, as after a oneway call.
    if (bytes.isEmpty())
        return;
    if (static_cast<quint32>(bytes.size()) > ipcframe::MaxPayload) {
        log(QStringLiteral("reply of %1 bytes is over the frame limit; dropped").arg(bytes.size()));
        return;
    }
    queueFrame(ipcframe::encode(ipcframe::Reply, id, bytes));
}

void Link::queueFrame(QByteArray frame)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The connection may have ended while the handler worked; its reply is then dropped.
        if (m_shut || m_state != QLocalSocket::ConnectedState)
            return;
        if (overOutgoingCapLocked(frame.size()))
            return;
        m_outbox.append(frame);
    }
    flushSoon();
}

void Link::ioDispatchReply(quint32 id, const QByteArray &payload)
{
    std::lock_guard<std::recursive_mutex> gate(m_gate);
    if (m_shut)
        return;
    PendingCall call;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_pending.find(id);
        if (it == m_pending.end())
            return;  // nobody waits for it (any more)
        call = std::move(it->second);
        m_pending.erase(it);
        ++m_answers;
    }
    if (TMemoryBuffer *buffer = call.replyBuffer)
        ipcframe::putReply(*buffer, payload);
    if (call.cob)
        guarded(m_category, "reply completion", call.cob);
}

void Link::ioSocketError(int code)
{
    if (code == QLocalSocket::PeerClosedError)
        return;  // disconnected() follows
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error = code;
        connected = m_state == QLocalSocket::ConnectedState;
    }
    log(QStringLiteral("socket error %1").arg(code));
    if (m_role == ClientRole && connected) {
        std::lock_guard<std::recursive_mutex> gate(m_gate);
        if (!m_shut && m_handlers.error)
            guarded(m_category, "error callback", [&] { m_handlers.error(code); });
    }
    // A client that was connected thus hears of the error first and of the disconnect after it.
    ioSocketGone();
}

void Link::ioSocketGone()
{
    if (!m_socket)
        return;
    QLocalSocket *socket = m_socket;
    // What the peer sent before it left is still served.
    if (!m_garbage) {
        m_reader.append(socket->readAll());
        ioProcessFrames();
        if (m_socket != socket)
            return;  // closed meanwhile, while serving those messages
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = -1;
        m_waitingToWrite = false;
    }
    m_writable->setEnabled(false);
    m_writable = nullptr;
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
    m_socket = nullptr;
    releaseConnection();

    const bool beforeStart = m_role == ServerRole && !m_started;
    // Messages that came before the owner was ready wait for start().
    if (!beforeStart || m_garbage) {
        m_reader.clear();
        g_inputHeld -= m_inputHeld;
        m_inputHeld = 0;
    }
    std::map<quint32, PendingCall> dropped;
    bool wasConnected = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wasConnected = m_state == QLocalSocket::ConnectedState;
        m_state = QLocalSocket::UnconnectedState;
        dropped.swap(m_pending);
        clearOutboxLocked();
    }
    if (beforeStart) {
        m_goneBeforeStart = true;
        return;
    }
    std::lock_guard<std::recursive_mutex> gate(m_gate);
    if (m_shut)
        return;
    if (m_role == ClientRole) {
        if (wasConnected && m_handlers.disconnected)
            guarded(m_category, "disconnected callback", m_handlers.disconnected);
    } else if (m_handlers.finished) {
        guarded(m_category, "finished callback", m_handlers.finished);
    }
}

void Link::ioWriteFailed()
{
    if (!m_socket || m_garbage || m_shut)
        return;
    // The peer is gone (or takes nothing more). What it sent before it left
    // is served first: what the socket object has read, then what the
    // system still holds for it; then the connection ends.
    QLocalSocket *socket = m_socket;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = m_fd;
    }
    m_reader.append(readAvailable(socket));
    if (fd >= 0)
        m_reader.append(readNow(fd));
    ioProcessFrames();
    if (m_socket == socket)
        ioSocketGone();
}

void Link::ioCloseForGarbage(const QString &why)
{
    if (!m_socket || m_garbage)
        return;
    log(QStringLiteral("closing the connection: %1").arg(why));
    // Set first: ioSocketGone() then discards the remaining input instead of serving it, and a
    // further reason to close is ignored.
    m_garbage = true;
    ioSocketGone();
}

bool Link::overOutgoingCapLocked(qint64 adding)
{
    if (m_overCap)
        return true;
    const qint64 unsent = unwrittenLocked() + m_queued.size() + adding;
    const size_t calls = m_pending.size();
    if (unsent > kHardOutgoingBytes || calls >= kHardPendingCalls) {
        m_overCap = true;
        const QString why = unsent > kHardOutgoingBytes
                                ? QStringLiteral("the peer does not keep up: %1 bytes unsent").arg(unsent)
                                : QStringLiteral("the peer does not keep up: %1 calls waiting").arg(calls);
        closeSoon(why);
        return true;
    }
    if ((unsent > kMaxOutgoingBytes || calls >= kMaxPendingCalls) && !m_watching) {
        m_watching = true;
        std::weak_ptr<Link> weak = weak_from_this();
        post([weak] {
            if (auto link = weak.lock())
                link->ioWatchProgress();
        });
    }
    return false;
}

void Link::closeSoon(const QString &why)
{
    std::weak_ptr<Link> weak = weak_from_this();
    // Closed on the socket's thread, without m_mutex held.
    post([weak, why] {
        if (auto link = weak.lock())
            link->ioCloseForGarbage(why);
    });
}

void Link::ioWatchProgress()
{
    const quint64 round = ++m_watchRound;
    quint64 answers = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        answers = m_answers;
    }
    const quint64 taken = m_bytesTaken;
    const int ms = g_stallTimeoutMs;
    std::weak_ptr<Link> weak = weak_from_this();
    QTimer::singleShot(ms, m_home, [weak, round, taken, answers, ms] {
        auto link = weak.lock();
        if (link && link->m_watchRound == round)
            guarded(link->m_category, "progress watch", [&] { link->ioCheckProgress(taken, answers, ms); });
    });
}

void Link::ioCheckProgress(quint64 takenBefore, quint64 answersBefore, int ms)
{
    if (!m_socket || m_garbage || m_shut)
        return;
    // What the socket can take now counts, also when this thread had no
    // turn to write it before the watch came round.
    ioFlush();
    if (!m_socket || m_garbage)
        return;
    QString why;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const qint64 unsent = unwrittenLocked() + m_queued.size();
        const size_t calls = m_pending.size();
        const bool overBytes = unsent > kMaxOutgoingBytes;
        const bool overCalls = calls >= kMaxPendingCalls;
        if (!overBytes && !overCalls) {
            m_watching = false;
            return;
        }
        if (overBytes && m_bytesTaken == takenBefore)
            why = QStringLiteral("the peer does not read: %1 bytes unsent, none taken for %2 ms").arg(unsent).arg(ms);
        else if (overCalls && m_answers == answersBefore)
            why = QStringLiteral("the peer does not answer: %1 calls waiting, none answered for %2 ms")
                      .arg(calls)
                      .arg(ms);
        if (!why.isEmpty())
            m_overCap = true;
    }
    if (why.isEmpty()) {
        // It keeps up, if slowly: watched for another round.
        ioWatchProgress();
        return;
    }
    ioCloseForGarbage(why);
}

void Link::clearOutboxLocked()
{
    m_outbox.clear();
    m_outboxHead = 0;
}

bool Link::writeOutboxLocked()
{
    if (m_writeFailed)
        return false;
    if (m_fd < 0 || unwrittenLocked() == 0)
        return true;
    bool failed = false;
    const qint64 written =
        writeNow(m_fd, m_outbox.constData() + m_outboxHead, unwrittenLocked(), &failed);
    if (written > 0) {
        m_outboxHead += static_cast<int>(written);
        m_bytesTaken += static_cast<quint64>(written);
        // What was written goes once it is most of the buffer, so that a
        // long backlog is not moved along at every write.
        if (m_outboxHead == m_outbox.size())
            clearOutboxLocked();
        else if (m_outboxHead > m_outbox.size() / 2) {
            m_outbox.remove(0, m_outboxHead);
            m_outboxHead = 0;
        }
    }
    if (!failed)
        return true;
    // Nothing more goes to this peer; the socket's thread serves what it
    // sent before it left and then ends the connection.
    m_writeFailed = true;
    clearOutboxLocked();
    std::weak_ptr<Link> weak = weak_from_this();
    post([weak] {
        if (auto link = weak.lock())
            link->ioWriteFailed();
    });
    return false;
}

void Link::flushSoon()
{
    if (onHome()) {
        ioFlush();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The socket's thread writes the rest once the socket takes more.
        if (m_flushPosted || m_waitingToWrite)
            return;
        // Written from this thread at once, without waking the socket's
        // thread.
        if (!writeOutboxLocked() || unwrittenLocked() == 0)
            return;
        m_flushPosted = true;
    }
    std::weak_ptr<Link> weak = weak_from_this();
    post([weak] {
        if (auto link = weak.lock())
            link->ioFlush();
    });
}

void Link::ioFlush()
{
    if (!m_socket)
        return;
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flushPosted = false;
        // What the socket does not take now waits in m_outbox until it
        // takes more. A loss found here is reported from the event loop,
        // never from inside the send of a caller that holds its own locks.
        waiting = writeOutboxLocked() && unwrittenLocked() > 0;
        m_waitingToWrite = waiting;
    }
    m_writable->setEnabled(waiting);
}

void Link::ioCloseAll()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = -1;
        m_waitingToWrite = false;
    }
    if (m_inputHeld) {
        g_inputHeld -= m_inputHeld;
        m_inputHeld = 0;
    }
    if (m_connectFd >= 0) {
        ::close(m_connectFd);
        m_connectFd = -1;
    }
    if (m_socket) {
        m_writable->setEnabled(false);
        m_writable = nullptr;
        QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    releaseConnection();
    m_reader.clear();
}

} // namespace ipc
} // namespace zvolite
