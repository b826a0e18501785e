#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QSet>
#include <QThreadPool>
#include <QWaitCondition>

namespace zvolite {

class ZAsyncScheduler;

// A unit of background work that is also a QObject, so that it can carry
// the signal its creator connects to.
class ZRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    ZRunnable();
    ~ZRunnable() override;
    // The scheduler owns its tasks; a task that returns false here is not
    // deleted by it.
    virtual bool canAutoDelete() const;
};

// Background task: runTask() runs on a scheduler thread, then finishTask()
// runs on the thread the task object lives on (its creator's thread), and
// the task is deleted afterwards (deleteLater). A task whose scheduler goes
// away before finishTask() ran is deleted without finishTask().
class ZAsyncTask : public ZRunnable
{
    Q_OBJECT
public:
    ZAsyncTask();
    ~ZAsyncTask() override;

    void run() override;

protected:
    virtual void runTask() = 0;
    virtual void finishTask() = 0;
    // Asked after each runTask(); returning true runs runTask() again after
    // `delayMs` milliseconds (at once in the scheduler's deterministic mode).
    virtual bool needRunAgain(int &delayMs);

private:
    Q_INVOKABLE void onFinished();
    // runTask() until needRunAgain() says no; false when the scheduler
    // stopped meanwhile.
    bool runToCompletion(bool honourDelays);
    friend class ZAsyncScheduler;

    // Guarded by the scheduler-wide ownership lock (zasynctask.cpp).
    ZAsyncScheduler *m_scheduler = nullptr;
    bool m_abandoned = false;
};

// The application's task scheduler: a thread pool that owns the tasks posted
// to it.
class ZAsyncScheduler : public QObject
{
    Q_OBJECT
public:
    explicit ZAsyncScheduler(QObject *parent = nullptr);
    // Tasks not yet finished are deleted without their finishTask().
    ~ZAsyncScheduler() override;

    // Takes ownership of `task`.
    void post(ZAsyncTask *task);

    // Deterministic mode for tests: posted tasks wait until runPending().
    // Turning it off starts the waiting tasks on the pool.
    void setDeterministic(bool on);
    bool isDeterministic() const;
    // Runs every waiting task to completion on the calling thread, including
    // the tasks they post; returns how many ran. finishTask() of each still
    // runs through the creator's event loop.
    int runPending();
    int pendingCount() const;

    // Waits until no task is running on the pool.
    bool waitForDone(int msecs = -1);

private:
    friend class ZAsyncTask;
    void start(ZAsyncTask *task);
    // Sleeps up to `msecs` unless the scheduler is stopping; false when it is.
    bool waitUnlessStopping(int msecs);

    QThreadPool m_pool;
    mutable QMutex m_mutex;
    QList<ZAsyncTask *> m_pending;
    bool m_deterministic = false;

    // Guarded by m_mutex.
    bool m_stopping = false;
    QWaitCondition m_stopCondition;
    // Guarded by the ownership lock: every task posted here that has not
    // reached finishTask() yet.
    QSet<ZAsyncTask *> m_owned;
};

} // namespace zvolite
