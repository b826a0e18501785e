#include "zasynctask.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace zvolite {

namespace {
// Guards the link between a task and the scheduler that owns it, which the
// task, the pool threads and the scheduler's destructor all touch.
QMutex &ownershipLock()
{
    static QMutex lock;
    return lock;
}
} // namespace

ZRunnable::ZRunnable()
{
    // Deletion is the scheduler's business: finishTask() must run first, on
    // the task's own thread.
    setAutoDelete(false);
}

ZRunnable::~ZRunnable() = default;

bool ZRunnable::canAutoDelete() const
{
    return true;
}

ZAsyncTask::ZAsyncTask() = default;

ZAsyncTask::~ZAsyncTask()
{
    QMutexLocker lock(&ownershipLock());
    if (ZAsyncScheduler *scheduler = m_scheduler) {
        m_scheduler = nullptr;
        scheduler->m_owned.remove(this);
        QMutexLocker pendingLock(&scheduler->m_mutex);
        scheduler->m_pending.removeAll(this);
    }
}

bool ZAsyncTask::needRunAgain(int &delayMs)
{
    Q_UNUSED(delayMs);
    return false;
}

bool ZAsyncTask::runToCompletion(bool honourDelays)
{
    ZAsyncScheduler *scheduler = nullptr;
    {
        QMutexLocker lock(&ownershipLock());
        scheduler = m_scheduler;
    }
    for (;;) {
        runTask();
        int delayMs = 0;
        if (!needRunAgain(delayMs))
            return true;
        if (!honourDelays || delayMs <= 0)
            continue;
        if (scheduler) {
            if (!scheduler->waitUnlessStopping(delayMs))
                return false;
        } else {
            QThread::msleep(static_cast<unsigned long>(delayMs));
        }
    }
}

void ZAsyncTask::run()
{
    if (runToCompletion(true))
        QMetaObject::invokeMethod(this, "onFinished", Qt::QueuedConnection);
}

void ZAsyncTask::onFinished()
{
    {
        QMutexLocker lock(&ownershipLock());
        if (m_abandoned)
            return;
        // Finished tasks are no longer the scheduler's to delete.
        if (ZAsyncScheduler *scheduler = m_scheduler) {
            m_scheduler = nullptr;
            scheduler->m_owned.remove(this);
        }
    }
    finishTask();
    if (canAutoDelete())
        deleteLater();
}

ZAsyncScheduler::ZAsyncScheduler(QObject *parent) : QObject(parent) {}

ZAsyncScheduler::~ZAsyncScheduler()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_pending.clear();
        m_stopCondition.wakeAll();
    }
    m_pool.clear();
    m_pool.waitForDone();

    QSet<ZAsyncTask *> owned;
    {
        QMutexLocker lock(&ownershipLock());
        owned.swap(m_owned);
        for (ZAsyncTask *task : qAsConst(owned)) {
            task->m_scheduler = nullptr;
            task->m_abandoned = true;
        }
    }
    for (ZAsyncTask *task : qAsConst(owned)) {
        if (!task->canAutoDelete())
            continue;
        // Deleting removes a completion still queued for the task; a task of
        // another thread goes there to be deleted and, being abandoned, skips
        // its completion.
        if (task->thread() == QThread::currentThread())
            delete task;
        else
            task->deleteLater();
    }
}

void ZAsyncScheduler::post(ZAsyncTask *task)
{
    if (!task)
        return;
    {
        QMutexLocker lock(&ownershipLock());
        if (task->m_scheduler == this)
            return;
        if (ZAsyncScheduler *previous = task->m_scheduler)
            previous->m_owned.remove(task);
        task->m_scheduler = this;
        task->m_abandoned = false;
        m_owned.insert(task);
    }
    {
        QMutexLocker lock(&m_mutex);
        if (m_deterministic) {
            m_pending.append(task);
            return;
        }
    }
    start(task);
}

void ZAsyncScheduler::start(ZAsyncTask *task)
{
    // The pool runs a small wrapper, so that it never touches the task after
    // run() has handed its completion to the task's thread.
    m_pool.start(QRunnable::create([task] { task->run(); }));
}

void ZAsyncScheduler::setDeterministic(bool on)
{
    QList<ZAsyncTask *> waiting;
    {
        QMutexLocker lock(&m_mutex);
        m_deterministic = on;
        if (!on)
            waiting.swap(m_pending);
    }
    for (ZAsyncTask *task : qAsConst(waiting))
        start(task);
}

bool ZAsyncScheduler::isDeterministic() const
{
    QMutexLocker lock(&m_mutex);
    return m_deterministic;
}

int ZAsyncScheduler::runPending()
{
    int ran = 0;
    for (;;) {
        ZAsyncTask *task = nullptr;
        {
            QMutexLocker lock(&m_mutex);
            if (m_pending.isEmpty())
                break;
            task = m_pending.takeFirst();
        }
        if (!task->runToCompletion(false))
            continue;
        QMetaObject::invokeMethod(task, "onFinished", Qt::QueuedConnection);
        ++ran;
    }
    return ran;
}

int ZAsyncScheduler::pendingCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_pending.size();
}

bool ZAsyncScheduler::waitForDone(int msecs)
{
    return m_pool.waitForDone(msecs);
}

bool ZAsyncScheduler::waitUnlessStopping(int msecs)
{
    QDeadlineTimer deadline(msecs);
    QMutexLocker lock(&m_mutex);
    while (!m_stopping && !deadline.hasExpired())
        m_stopCondition.wait(&m_mutex, deadline);
    return !m_stopping;
}

} // namespace zvolite
