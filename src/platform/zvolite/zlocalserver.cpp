#include "zlocalserver.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include "winapi/zprivatedir.h"
#include "zvolite/zipclink_p.h"
#include "zvolite/zxloggerlite.h"

namespace zvolite {
namespace ipc {

namespace {

const QString kCategory = QStringLiteral("ZLocalServer");

bool fillAddress(const QByteArray &path, sockaddr_un *addr)
{
    if (path.isEmpty() || path.size() >= static_cast<int>(sizeof(addr->sun_path)))
        return false;
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

// Whether a live server accepts connections at `addr`.
bool isServed(const sockaddr_un &addr)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const int rc = ::connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    const int e = errno;
    ::close(probe);
    return rc == 0 || e == EAGAIN || e == EINPROGRESS;
}

// A bound, listening socket on `path`. A socket file left by a server that
// is gone is replaced; one that a live server answers on is left alone.
int listeningSocket(const QByteArray &path, QString *why)
{
    sockaddr_un addr;
    if (!fillAddress(path, &addr)) {
        *why = QStringLiteral("server path too long or empty");
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = QStringLiteral("socket() failed");
        return -1;
    }
    for (int round = 0; round < 2; ++round) {
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
            ::chmod(path.constData(), 0600);
            if (::listen(fd, 64) == 0)
                return fd;
            *why = QStringLiteral("listen() failed");
            break;
        }
        if (errno != EADDRINUSE || round > 0) {
            *why = QStringLiteral("bind() failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            break;
        }
        if (isServed(addr)) {
            *why = QStringLiteral("another server is listening on it");
            break;
        }
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
            *why = QStringLiteral("the name is taken by something else");
            break;
        }
        ::unlink(path.constData());
    }
    ::close(fd);
    return -1;
}

// Connections accepted by every server of the process and not yet gone;
// past the limit, new ones are closed at once.
std::atomic<int> g_connectionLimit{512};
std::atomic<int> g_connectionsOpen{0};

// Raises the soft limit of open descriptors to the hard limit, once.
void raiseDescriptorLimit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
            return;
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            ZxLoggerLite::writeInfo(kCategory, QStringLiteral("open descriptor limit raised from %1 to %2")
                                                   .arg(qulonglong(before))
                                                   .arg(qulonglong(limit.rlim_max)));
    });
}

} // namespace

// Server connections whose peer has not said who it is yet, by connection
// id, so oldest first: at the limit, the oldest of them gives its place to
// a new connection.
std::mutex g_unidentifiedMutex;
std::map<quintptr, std::weak_ptr<Link>> g_unidentified;

// A server connection counts against the limit from its accept until its
// socket is closed.
void connectionClosed(quintptr id)
{
    --g_connectionsOpen;
    connectionIdentified(id);
}

void connectionIdentified(quintptr id)
{
    std::lock_guard<std::mutex> lock(g_unidentifiedMutex);
    g_unidentified.erase(id);
}

namespace {

// IPC thread: closes the oldest connection whose peer has not said who it
// is; false when there is none.
bool evictUnidentified()
{
    for (;;) {
        std::shared_ptr<Link> link;
        {
            std::lock_guard<std::mutex> lock(g_unidentifiedMutex);
            if (g_unidentified.empty())
                return false;
            auto oldest = g_unidentified.begin();
            link = oldest->second.lock();
            g_unidentified.erase(oldest);
        }
        // Closing it releases its place (and takes the lock above).
        if (link && link->evict())
            return true;
    }
}

} // namespace

// The state a ZLocalServer shares with its IPC-thread side.
struct ServerState
{
    IoServer *server = nullptr; // IPC thread only
    int fd = -1;                // until the IPC-thread server owns it
    QByteArray path;
};

// The accepting side, living on the IPC thread. It never gives up its
// socket: when the process is out of descriptors it pauses, logs once and
// tries again shortly, keeping the socket and its file.
class IoServer : public QObject
{
public:
    IoServer(ZLocalServer *owner, int fd, const QByteArray &path)
        : m_owner(owner)
        , m_fd(fd)
        , m_path(path)
        , m_notifier(fd, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this] { acceptAll(); });
    }
    ~IoServer() override
    {
        m_notifier.setEnabled(false);
        ::close(m_fd);
        ::unlink(m_path.constData());
    }

    // IPC thread; after this no connection reaches the owner.
    void detach() { m_owner = nullptr; }

private:
    void acceptAll()
    {
        for (int round = 0; round < 64; ++round) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                const int e = errno;
                if (e == EINTR)
                    continue;
                if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM)
                    pause(e);
                return;
            }
            if (m_paused) {
                m_paused = false;
                ZxLoggerLite::writeInfo(kCategory, QStringLiteral("accepting connections again"));
            }
            take(fd);
        }
    }

    void pause(int e)
    {
        m_notifier.setEnabled(false);
        if (!m_paused) {
            m_paused = true;
            ZxLoggerLite::writeWarn(kCategory,
                                    QStringLiteral("accepting paused: %1; trying again").arg(QString::fromLocal8Bit(strerror(e))));
        }
        QTimer::singleShot(100, this, [this] {
            m_notifier.setEnabled(true);
            acceptAll();
        });
    }

    void take(int fd)
    {
        qint64 peerUid = -1;
        if (!peerIsSameUser(fd, &peerUid)) {
            ::close(fd);
            ZxLoggerLite::writeWarn(kCategory,
                                    QStringLiteral("refused a connection from another user (uid %1)").arg(peerUid));
            return;
        }
        ZLocalServer *owner = m_owner;
        if (!owner) {
            ::close(fd);
            return;
        }
        // At the limit a connection whose peer has not said who it is
        // yet gives its place to the new one; one that has keeps it.
        while (g_connectionsOpen.load() >= g_connectionLimit.load() && evictUnidentified()) {
            if (m_evicted++ % 100 == 0)
                ZxLoggerLite::writeWarn(kCategory, QStringLiteral("closed a connection that has not announced "
                                                                  "itself to make room; %1 closed so far")
                                                       .arg(m_evicted));
        }
        if (g_connectionsOpen.load() >= g_connectionLimit.load()) {
            ::close(fd);
            // Logged for the first refusal and then every hundredth.
            if (m_refused++ % 100 == 0)
                ZxLoggerLite::writeWarn(kCategory, QStringLiteral("refused a connection: %1 connections are open "
                                                                  "(the limit); %2 refused so far")
                                                       .arg(g_connectionsOpen.load())
                                                       .arg(m_refused));
            return;
        }
        ++g_connectionsOpen;
        auto link = std::make_shared<Link>(Link::ServerRole, QStringLiteral("ZIPCServerConnection"));
        const quintptr id = nextConnectionId();
        link->countsAsConnection(id);
        link->adoptSocket(fd);
        {
            std::lock_guard<std::mutex> lock(g_unidentifiedMutex);
            g_unidentified.emplace(id, link);
        }
        // Removed unread if the owner goes away first; the link then closes.
        QMetaObject::invokeMethod(
            owner, [owner, id, link] { owner->acceptLink(id, link); }, Qt::QueuedConnection);
    }

    ZLocalServer *m_owner;
    const int m_fd;
    const QByteArray m_path;
    QSocketNotifier m_notifier;
    bool m_paused = false;
    quint64 m_refused = 0;
    quint64 m_evicted = 0;
};

} // namespace ipc
} // namespace zvolite

using zvolite::ipc::IoThread;
using zvolite::ipc::ServerState;

ZLocalServer::ZLocalServer(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
}

ZLocalServer::~ZLocalServer()
{
    stop();
    for (auto &entry : m_accepted)
        entry.second->shutdown();
}

bool ZLocalServer::serve(const QString &)
{
    if (m_state)
        return true;
    const QByteArray path = zwin::namedObjectNativePath('s', m_name);
    QString why;
    const int fd = path.isEmpty() ? -1 : zvolite::ipc::listeningSocket(path, &why);
    if (fd < 0) {
        zvolite::ZxLoggerLite::writeError(zvolite::ipc::kCategory,
                                          QStringLiteral("cannot serve \"%1\": %2")
                                              .arg(m_name, path.isEmpty() ? QStringLiteral("no private folder") : why));
        return false;
    }
    zvolite::ipc::raiseDescriptorLimit();
    auto state = std::make_shared<ServerState>();
    state->fd = fd;
    state->path = path;
    m_state = state;
    IoThread::instance().post([state, owner = this] {
        if (state->fd < 0)
            return; // stopped before this ran
        ::fcntl(state->fd, F_SETFL, ::fcntl(state->fd, F_GETFL) | O_NONBLOCK);
        state->server = new zvolite::ipc::IoServer(owner, state->fd, state->path);
        state->fd = -1;
    });
    return true;
}

void ZLocalServer::stop()
{
    std::shared_ptr<ServerState> state = std::move(m_state);
    m_state.reset();
    if (!state)
        return;
    bool closedThere = false;
    IoThread::instance().runSync([&] {
        if (state->server) {
            state->server->detach();
            delete state->server; // closes the socket and removes its file
            state->server = nullptr;
        }
        if (state->fd >= 0) {
            ::close(state->fd);
            state->fd = -1;
            ::unlink(state->path.constData());
        }
        closedThere = true;
    });
    if (!closedThere && state->fd >= 0) {
        // The IPC thread has ended; nothing serves the socket any more.
        ::close(state->fd);
        state->fd = -1;
        ::unlink(state->path.constData());
    }
}

bool ZLocalServer::isListening() const
{
    return m_state != nullptr;
}

void ZLocalServer::setConnectionLimit(int limit)
{
    zvolite::ipc::g_connectionLimit = limit > 0 ? limit : 1;
}

void ZLocalServer::setStallTimeout(int ms)
{
    zvolite::ipc::setStallTimeout(ms);
}

QString ZLocalServer::fullServerName() const
{
    return zwin::namedObjectPath('s', m_name);
}

void ZLocalServer::acceptLink(quintptr id, std::shared_ptr<zvolite::ipc::Link> link)
{
    if (!m_state) {
        link->shutdown();
        return;
    }
    m_accepted[id] = link;
    zvolite::ipc::guarded(zvolite::ipc::kCategory, "accepting a connection", [&] { incomingConnection(id); });
    // Nobody took it: close it.
    auto it = m_accepted.find(id);
    if (it != m_accepted.end()) {
        it->second->shutdown();
        m_accepted.erase(it);
    }
}

void ZLocalServer::incomingConnection(quintptr socketDescriptor)
{
    std::shared_ptr<ZIPCServerConnection> connection = createConnection(socketDescriptor);
    auto it = m_accepted.find(socketDescriptor);
    if (!connection || it == m_accepted.end())
        return;
    std::shared_ptr<zvolite::ipc::Link> link = std::move(it->second);
    m_accepted.erase(it);
    connection->attach(std::move(link));
}

std::shared_ptr<ZIPCServerConnection> ZLocalServer::createConnection(quintptr)
{
    return nullptr;
}
