/*
 * Runs posted work one task at a time on a single worker thread and can queue a completion to the
 * thread of a chosen QObject. postTask() packs a Task, enqueue() puts it in the queue under the
 * mutex and returns a handle, and runLoop() takes tasks out in order and gives them to runOne().
 * Two cancellers serve a task: the caller's handle forwards to the task's own one. A ContextGuard
 * ties the completion to the life of its context.
 */
#include "zthreadtaskposter.h"

#include "zxloggerlite.h"

#include <QMetaObject>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace zvolite {

ZThreadTaskCanceller::ZThreadTaskCanceller() = default;

ZThreadTaskCanceller::~ZThreadTaskCanceller()
{
    // Only a caller's handle has a target. The task refers to its own canceller and not to the
    // handle, so dropping the caller's last reference gets here even while the task waits or runs.
    if (m_cancelWhenDestroy && m_target)
        m_target->cancel();
}

void ZThreadTaskCanceller::cancel()
{
    m_cancelled = true;
    if (m_target)
        m_target->cancel();
}

bool ZThreadTaskCanceller::isCancelled() const
{
    return m_target ? m_target->isCancelled() : m_cancelled;
}

const volatile bool &ZThreadTaskCanceller::flag() const
{
    // The reference is to a member of the target or of this object, so it must not outlive that
    // canceller; runOne() holds one for as long as the work runs.
    return m_target ? m_target->flag() : m_cancelled;
}

void ZThreadTaskCanceller::setCancelWhenDestroy()
{
    m_cancelWhenDestroy = true;
}

namespace {

// Lets the worker post a completion to its context without racing the
// context's destruction: the context's destroyed() marks the guard under its
// mutex, and the worker posts only while holding that mutex and the context
// is not marked.
struct ContextGuard
{
    std::mutex mutex;
    QObject *context = nullptr;
    bool gone = false;
    QMetaObject::Connection connection;

    // Ends the watch on the context once the completion is posted or given up. After gone is set,
    // here or by destroyed(), the context is not touched through the guard again.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!gone)
            QObject::disconnect(connection);
        gone = true;
    }
};

struct Task
{
    std::function<void(const volatile bool &)> work;
    std::function<void()> done;
    QSharedPointer<ZThreadTaskCanceller> canceller;
    std::shared_ptr<ContextGuard> guard;
    ZThreadTaskLocation location;
};

} // namespace

struct ZThreadTaskPoster::Private
{
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    bool quit = false;
    std::thread worker;

    void runLoop();
    static void runOne(Task &task);
    QSharedPointer<ZThreadTaskCanceller> enqueue(Task &&task);
};

QSharedPointer<ZThreadTaskCanceller> ZThreadTaskPoster::Private::enqueue(Task &&task)
{
    // The caller's canceller acts on the task's own one, which stays with the
    // task until it is over, so the flag the work reads outlives the caller's
    // reference.
    auto handle = QSharedPointer<ZThreadTaskCanceller>::create();
    handle->m_target = task.canceller;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!quit) {
            queue.push_back(std::move(task));
            wake.notify_one();
            return handle;
        }
    }
    // Posted while the poster is going away: it never runs.
    task.canceller->cancel();
    if (task.guard)
        task.guard->release();
    return handle;
}

void ZThreadTaskPoster::Private::runLoop()
{
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return quit || !queue.empty(); });
            // Woken with an empty queue means quit. Quit alone does not skip queued tasks; the
            // destructor takes them out itself, so the worker stops after the task it is running.
            if (queue.empty())
                return;
            task = std::move(queue.front());
            queue.pop_front();
        }
        // Run without the queue's mutex, so that posting and pendingCount() do not wait for the
        // work.
        runOne(task);
    }
}

void ZThreadTaskPoster::Private::runOne(Task &task)
{
    const QSharedPointer<ZThreadTaskCanceller> canceller = task.canceller;
    if (!canceller->isCancelled()) {
        // An exception that left the thread's function would end the process through
        // std::terminate, so it is logged with the place the task came from and the worker goes
        // on.
        try {
            task.work(canceller->flag());
        } catch (const std::exception &e) {
            ZxLoggerLite::error(QStringLiteral("ZThreadTaskPoster"),
                                QStringLiteral("task %1 (%2:%3) failed: %4")
                                    .arg(QLatin1String(task.location.function), QLatin1String(task.location.file))
                                    .arg(task.location.line)
                                    .arg(QString::fromLocal8Bit(e.what())));
        } catch (...) {
            ZxLoggerLite::error(QStringLiteral("ZThreadTaskPoster"),
                                QStringLiteral("task %1 (%2:%3) failed")
                                    .arg(QLatin1String(task.location.function), QLatin1String(task.location.file))
                                    .arg(task.location.line));
        }
    }
    if (!task.guard)
        return;
    {
        std::lock_guard<std::mutex> lock(task.guard->mutex);
        if (!task.guard->gone && !canceller->isCancelled()) {
            std::function<void()> done = std::move(task.done);
            // Cancelling after the work ended still keeps `done` from running.
            QMetaObject::invokeMethod(
                task.guard->context,
                [done, canceller] {
                    if (!canceller->isCancelled())
                        done();
                },
                Qt::QueuedConnection);
        }
    }
    // Once posted, the completion needs no guard: Qt removes the queued call if the context is
    // destroyed first.
    task.guard->release();
}

ZThreadTaskPoster::ZThreadTaskPoster(QObject *parent) : QObject(parent), d(new Private)
{
    d->worker = std::thread([p = d.get()] { p->runLoop(); });
}

ZThreadTaskPoster::~ZThreadTaskPoster()
{
    // The waiting tasks are taken out under the lock but cancelled and released after it, so no
    // guard's mutex is taken while the queue is locked.
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->quit = true;
        dropped.swap(d->queue);
    }
    d->wake.notify_all();
    for (Task &task : dropped) {
        task.canceller->cancel();
        if (task.guard)
            task.guard->release();
    }
    if (d->worker.joinable())
        d->worker.join();
}

QSharedPointer<ZThreadTaskCanceller>
ZThreadTaskPoster::postTask(std::function<void(const volatile bool &)> work, QObject *context,
                            std::function<void()> done)
{
    Task task;
    task.work = std::move(work);
    task.canceller = QSharedPointer<ZThreadTaskCanceller>::create();
    task.location = ZTHREAD_TASK_LOCATION("ZThreadTaskPoster::postTask");
    if (done) {
        auto guard = std::make_shared<ContextGuard>();
        // Without a context the completion runs on the poster's own thread, and is dropped if the
        // poster goes first.
        guard->context = context ? context : this;
        // Weak, so that the connection does not keep the guard alive.
        std::weak_ptr<ContextGuard> weak = guard;
        guard->connection = QObject::connect(guard->context, &QObject::destroyed, [weak] {
            if (auto g = weak.lock()) {
                std::lock_guard<std::mutex> lock(g->mutex);
                g->gone = true;
            }
        });
        task.guard = std::move(guard);
        task.done = std::move(done);
    }

    return d->enqueue(std::move(task));
}

QSharedPointer<ZThreadTaskCanceller>
ZThreadTaskPoster::postTask(std::function<void(const volatile bool &)> work, const ZThreadTaskLocation &location)
{
    Task task;
    task.work = std::move(work);
    task.canceller = QSharedPointer<ZThreadTaskCanceller>::create();
    task.location = location;

    return d->enqueue(std::move(task));
}

int ZThreadTaskPoster::pendingCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return static_cast<int>(d->queue.size());
}

} // namespace zvolite
