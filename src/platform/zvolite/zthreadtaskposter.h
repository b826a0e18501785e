#pragma once

#include <QObject>
#include <QSharedPointer>
#include <atomic>
#include <functional>
#include <memory>

namespace zvolite {

// Where a task was posted from; named in the log when the task fails.
struct ZThreadTaskLocation
{
    const char *function = "";
    const char *file = "";
    int line = 0;
};

#define ZTHREAD_TASK_LOCATION(name) (::zvolite::ZThreadTaskLocation{name, __FILE__, __LINE__})

// Cancels one posted task. A task cancelled before it ran never runs; one
// that is running sees its cancel flag set.
class ZThreadTaskCanceller
{
public:
    ZThreadTaskCanceller();
    // With setCancelWhenDestroy() called, dropping the last reference to the
    // canceller cancels the task.
    ~ZThreadTaskCanceller();
    void cancel();
    bool isCancelled() const;
    const volatile bool &flag() const;
    void setCancelWhenDestroy();

private:
    friend class ZThreadTaskPoster;
    volatile bool m_cancelled = false;
    bool m_cancelWhenDestroy = false;
    // A canceller handed to the poster's caller acts on the poster's own
    // canceller of the task, whose flag the running work reads; the poster
    // keeps that one alive until the task is over.
    QSharedPointer<ZThreadTaskCanceller> m_target;
};

// One worker thread that runs posted tasks in order.
class ZThreadTaskPoster : public QObject
{
    Q_OBJECT
public:
    explicit ZThreadTaskPoster(QObject *parent = nullptr);
    // Cancels what is still waiting, lets the running task end and joins the
    // worker.
    ~ZThreadTaskPoster() override;

    // Runs `work` on the worker thread with the task's cancel flag. When it
    // returns and the task was not cancelled, `done` runs on `context`'s
    // thread (queued), unless `context` is gone by then.
    QSharedPointer<ZThreadTaskCanceller> postTask(std::function<void(const volatile bool &)> work,
                                                  QObject *context, std::function<void()> done);
    // The same without a completion: the work reports back itself.
    QSharedPointer<ZThreadTaskCanceller> postTask(std::function<void(const volatile bool &)> work,
                                                  const ZThreadTaskLocation &location);

    // Tasks waiting, not counting the one running.
    int pendingCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zvolite
