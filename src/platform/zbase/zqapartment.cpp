#include "zqapartment.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

#include <cstdlib>
#include <deque>
#include <thread>

Q_LOGGING_CATEGORY(lcApartment, "zrf.apartment")

namespace zq_apartment {

namespace {

// How long the exit drain waits for queued work before the process goes on.
constexpr int kExitDrainMs = 5000;

class worker_apartment : public apartment
{
public:
    worker_apartment()
    {
        m_thread = std::thread([this] { run(); });
        m_id = m_thread.get_id();
    }

    bool post(std::function<void()> job) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return false;
        m_queue.push_back(std::move(job));
        ++m_posted;
        m_wake.notify_all();
        return true;
    }

    bool is_current() const override { return std::this_thread::get_id() == m_id; }

    // Stops taking work and waits for the queue to drain.
    bool close_and_drain(int msecs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_closed = true;
        m_wake.notify_all();
        return m_idle.wait_for(lock, std::chrono::milliseconds(msecs), [this] { return m_finished; });
    }

    bool wait_idle(int msecs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const quint64 target = m_posted;
        return m_idle.wait_for(lock, std::chrono::milliseconds(msecs), [&] { return m_done >= target; });
    }

    std::thread m_thread;

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_closed || !m_queue.empty(); });
                if (m_queue.empty()) {
                    m_finished = true;
                    m_idle.notify_all();
                    return;
                }
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            try {
                job();
            } catch (...) {
                qCWarning(lcApartment, "a background job failed with an exception");
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_done;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    bool m_closed = false;
    bool m_finished = false;
    quint64 m_posted = 0;
    quint64 m_done = 0;
    std::thread::id m_id;
};

// Runs each job at once on the thread that posts it.
class inline_apartment : public apartment
{
public:
    bool post(std::function<void()> job) override
    {
        job();
        return true;
    }
    bool is_current() const override { return true; }
};

std::mutex g_mutex;
std::shared_ptr<worker_apartment> g_background;
bool g_shutDown = false;
bool g_hooksInstalled = false;

void exitDrain()
{
    shutdown_background(kExitDrainMs);
}

void installExitHooks()
{
    // Called with g_mutex held, at the first use.
    if (g_hooksInstalled)
        return;
    g_hooksInstalled = true;
    std::atexit(exitDrain);
    // The application object goes before static objects do; draining there
    // lets the last jobs run while everything they use still exists.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (app->thread() == QThread::currentThread())
            qAddPostRoutine(exitDrain);
        else
            QMetaObject::invokeMethod(app, [] { qAddPostRoutine(exitDrain); }, Qt::QueuedConnection);
    }
}

} // namespace

apartment::~apartment() = default;

std::shared_ptr<apartment> background_sta()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_shutDown)
        return nullptr;
    if (!g_background) {
        g_background = std::make_shared<worker_apartment>();
        installExitHooks();
    }
    return g_background;
}

std::shared_ptr<apartment> current_thread_apartment_or_default_mta()
{
    std::shared_ptr<apartment> background = background_sta();
    if (background)
        return background;
    static const std::shared_ptr<apartment> inlineApartment = std::make_shared<inline_apartment>();
    return inlineApartment;
}

bool shutdown_background(int msecs)
{
    std::shared_ptr<worker_apartment> background;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_shutDown = true;
        background = std::move(g_background);
    }
    if (!background)
        return true;
    // A job cannot wait for itself: shutting down from the worker only
    // closes the queue.
    const bool drained = background->close_and_drain(background->is_current() ? 0 : msecs);
    if (drained && !background->is_current()) {
        background->m_thread.join();
        return true;
    }
    if (!drained && !background->is_current())
        qCWarning(lcApartment, "background work still running at exit; not waiting any longer");
    // The worker may still use the apartment; it is kept for the rest of
    // the process.
    background->m_thread.detach();
    new std::shared_ptr<worker_apartment>(background);
    return drained;
}

bool wait_background_idle(int msecs)
{
    std::shared_ptr<worker_apartment> background;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        background = g_background;
    }
    return !background || background->wait_idle(msecs);
}

} // namespace zq_apartment
