/*
 * Runs a callback when an event becomes signalled, using one detached thread that blocks in
 * epoll_wait for the whole process. Creating a wait puts a record in the pool's table; setting it
 * registers a duplicate of the event's descriptor with epoll, tagged with the wait's id and
 * generation. The thread finds the record by that id, checks that the arming is still current and
 * then calls back. The table's mutex and a wait's own mutex are never held together, so they need
 * no locking order.
 */
#include "zwinthreadpool.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "winapi/zwinsync_p.h"
#include "zvolite/zxloggerlite.h"

namespace zwin {

// One registered wait. The pool's table holds it by shared pointer, and the
// pool thread holds another while a callback runs, so a wait closed from a
// callback, or while its callback runs, stays valid until that returns.
struct TP_WAIT
{
    uint32_t id = 0;
    PTP_WAIT_CALLBACK callback = nullptr;
    PVOID context = nullptr;

    // Guards the fields below; id, callback and context are set before the wait is handed out and
    // do not change afterwards.
    std::mutex mutex;
    std::condition_variable idle;
    int fd = -1;               // our own duplicate of the handle's descriptor
    HANDLE handle = nullptr;
    uint32_t generation = 0;   // bumped at each arming; stale signals carry an old one
    bool armed = false;
    bool running = false;
    std::thread::id runner;
    bool closed = false;
};

namespace {

class Pool
{
public:
    static Pool *instance()
    {
        // Never destroyed: its thread serves waits until the process ends,
        // also while static objects are torn down.
        static Pool *pool = new Pool;
        return pool->m_epoll >= 0 ? pool : nullptr;
    }

    PTP_WAIT create(PTP_WAIT_CALLBACK callback, PVOID context)
    {
        auto wait = std::make_shared<TP_WAIT>();
        wait->callback = callback;
        wait->context = context;
        std::lock_guard<std::mutex> lock(m_mutex);
        wait->id = m_nextId++;
        m_waits.emplace(wait->id, wait);
        return wait.get();
    }

    void remove(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waits.erase(id);
    }

    int epoll() const { return m_epoll; }

private:
    Pool()
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0) {
            zvolite::ZxLoggerLite::writeError(QStringLiteral("zwin::threadpool"), QStringLiteral("epoll_create1 failed"));
            return;
        }
        std::thread(&Pool::run, this).detach();
    }

    std::shared_ptr<TP_WAIT> find(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_waits.find(id);
        return it == m_waits.end() ? nullptr : it->second;
    }

    void run()
    {
        epoll_event events[32];
        for (;;) {
            const int n = ::epoll_wait(m_epoll, events, 32, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Callbacks of one batch run one after the other, so a slow one holds up every other
            // wait. A wait may be closed or set again while its event sits in the batch, hence the
            // checks in dispatch().
            for (int i = 0; i < n; ++i)
                dispatch(static_cast<uint32_t>(events[i].data.u64 >> 32), static_cast<uint32_t>(events[i].data.u64));
        }
    }

    void dispatch(uint32_t id, uint32_t generation)
    {
        std::shared_ptr<TP_WAIT> wait = find(id);
        if (!wait)
            return;
        {
            std::lock_guard<std::mutex> lock(wait->mutex);
            if (wait->closed || !wait->armed || wait->generation != generation)
                return;
            // One signal, one callback: the registration is spent until the
            // wait is set again.
            wait->armed = false;
            wait->running = true;
            wait->runner = std::this_thread::get_id();
        }
        // An exception leaving the thread's function would end the process. Catching it here also
        // makes sure that running is cleared, which waiters depend on.
        try {
            // No lock is held here, since the callback may set its own wait again, which takes the
            // same non-recursive mutex.
            wait->callback(nullptr, wait->context, wait.get(), WAIT_OBJECT_0);
        } catch (...) {
            zvolite::ZxLoggerLite::writeError(QStringLiteral("zwin::threadpool"),
                                              QStringLiteral("a wait callback threw; ignored"));
        }
        {
            std::lock_guard<std::mutex> lock(wait->mutex);
            wait->running = false;
            wait->runner = std::thread::id();
        }
        wait->idle.notify_all();
    }

    int m_epoll = -1;
    std::mutex m_mutex;
    uint32_t m_nextId = 1;
    std::unordered_map<uint32_t, std::shared_ptr<TP_WAIT>> m_waits;
};

epoll_event armEvent(const TP_WAIT &wait)
{
    epoll_event ev{};
    // Readiness is level-triggered: arming on an event whose notifications have not been drained,
    // as ResetEvent does, fires at once.
    ev.events = EPOLLIN | EPOLLONESHOT;
    // The id fills the upper half and the generation the lower: id 3 at generation 2 gives
    // 0x0000000300000002, which run() splits back into 3 and 2.
    ev.data.u64 = (static_cast<uint64_t>(wait.id) << 32) | wait.generation;
    return ev;
}

// Caller holds wait->mutex.
void disarmLocked(TP_WAIT *wait, int epollFd)
{
    // The duplicate shares its open file description with the handle's descriptor, so close()
    // alone would leave the epoll registration in place while the handle is open.
    if (wait->fd >= 0) {
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, wait->fd, nullptr);
        ::close(wait->fd);
        wait->fd = -1;
    }
    wait->handle = nullptr;
    wait->armed = false;
}

} // namespace

PTP_WAIT CreateThreadpoolWait(PTP_WAIT_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON)
{
    Pool *pool = Pool::instance();
    if (!pool || !callback)
        return nullptr;
    return pool->create(callback, context);
}

void SetThreadpoolWait(PTP_WAIT wait, HANDLE handle, PFILETIME)
{
    Pool *pool = Pool::instance();
    if (!pool || !wait)
        return;
    std::lock_guard<std::mutex> lock(wait->mutex);
    if (wait->closed)
        return;
    if (!handle) {
        disarmLocked(wait, pool->epoll());
        return;
    }
    const int source = detail::waitableDescriptor(handle);
    if (source < 0) {
        disarmLocked(wait, pool->epoll());
        return;
    }
    ++wait->generation;
    epoll_event ev = armEvent(*wait);
    // For the same handle the spent one-shot registration is enabled again in place; another
    // handle needs a new duplicate, which stays open if the handle is closed.
    if (wait->fd >= 0 && wait->handle == handle) {
        if (::epoll_ctl(pool->epoll(), EPOLL_CTL_MOD, wait->fd, &ev) != 0)
            return;
    } else {
        disarmLocked(wait, pool->epoll());
        wait->fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
        if (wait->fd < 0)
            return;
        if (::epoll_ctl(pool->epoll(), EPOLL_CTL_ADD, wait->fd, &ev) != 0) {
            ::close(wait->fd);
            wait->fd = -1;
            return;
        }
        wait->handle = handle;
    }
    // Set last but still under the mutex: if the event fires at once, dispatch() blocks on the
    // lock until armed is true instead of dropping the signal.
    wait->armed = true;
}

void WaitForThreadpoolWaitCallbacks(PTP_WAIT wait, BOOL cancelPendingCallbacks)
{
    Pool *pool = Pool::instance();
    if (!pool || !wait)
        return;
    std::unique_lock<std::mutex> lock(wait->mutex);
    if (cancelPendingCallbacks && wait->armed && wait->fd >= 0) {
        // A signal already taken from epoll but not yet dispatched carries
        // the old generation and is dropped; the arming itself stays.
        ++wait->generation;
        epoll_event ev = armEvent(*wait);
        ::epoll_ctl(pool->epoll(), EPOLL_CTL_MOD, wait->fd, &ev);
    }
    // running is cleared only after the callback returns, so waiting for that from inside the
    // callback would never end.
    if (wait->running && wait->runner == std::this_thread::get_id())
        return;
    wait->idle.wait(lock, [wait] { return !wait->running; });
}

void CloseThreadpoolWait(PTP_WAIT wait)
{
    Pool *pool = Pool::instance();
    if (!pool || !wait)
        return;
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(wait->mutex);
        if (wait->closed)
            return;
        wait->closed = true;
        disarmLocked(wait, pool->epoll());
        id = wait->id;
    }
    // Done after the wait's lock is released, because dropping the table's reference may destroy
    // the wait together with its mutex.
    pool->remove(id);
}

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(::gettid());
}

} // namespace zwin
