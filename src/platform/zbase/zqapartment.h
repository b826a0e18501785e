#pragma once

// The host's apartment library: work posted to an apartment runs on that
// apartment's thread, one job after the other in the order posted.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace zq_apartment {

class apartment
{
public:
    virtual ~apartment();
    // Queues `job`; false when the apartment no longer takes work (the job
    // is then dropped without running).
    virtual bool post(std::function<void()> job) = 0;
    // True on the apartment's own thread.
    virtual bool is_current() const = 0;
};

// The process-wide background apartment: one worker thread with a
// first-in-first-out queue, so two jobs never overlap and never run out of
// order. Null once it has been shut down.
std::shared_ptr<apartment> background_sta();

// The apartment of the calling thread, else the default apartment. Here the
// default apartment is the background one, so work posted through either
// keeps one order; once that is shut down, work posted here runs at once on
// the calling thread.
std::shared_ptr<apartment> current_thread_apartment_or_default_mta();

// Stops the background apartment from taking work and waits up to `msecs`
// for what is queued to finish. Runs by itself when the application object
// is destroyed and at process exit; true when the queue drained in time.
bool shutdown_background(int msecs);

// Test support: blocks until every job posted to the background apartment
// so far has run, or `msecs` passed; true when it has.
bool wait_background_idle(int msecs);

} // namespace zq_apartment

namespace zq_raw_future {

template <typename T>
class future
{
    struct state
    {
        std::mutex mutex;
        std::condition_variable ready_cv;
        bool ready = false;
        T value{};
    };

public:
    future() = default;
    bool valid() const { return static_cast<bool>(m_state); }
    // Waits up to `msecs` for the result; true when it is there.
    bool wait_for(int msecs) const
    {
        if (!m_state)
            return false;
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->ready_cv.wait_for(lock, std::chrono::milliseconds(msecs), [this] { return m_state->ready; });
    }
    bool is_ready() const
    {
        if (!m_state)
            return false;
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->ready;
    }
    // The result once ready, else a default value.
    T get() const
    {
        if (!m_state)
            return T{};
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->ready ? m_state->value : T{};
    }

private:
    template <typename F>
    friend auto post(const std::shared_ptr<zq_apartment::apartment> &target, F &&work)
        -> future<std::invoke_result_t<std::decay_t<F>>>;
    std::shared_ptr<state> m_state;
};

// Posts `work` to `target` and returns the future of its result. The future
// may be dropped at once: the job keeps what it needs. Without a target, or
// when the target takes no more work, the future never becomes ready.
template <typename F>
auto post(const std::shared_ptr<zq_apartment::apartment> &target, F &&work)
    -> future<std::invoke_result_t<std::decay_t<F>>>
{
    using R = std::invoke_result_t<std::decay_t<F>>;
    static_assert(!std::is_void<R>::value, "jobs return a result");
    future<R> f;
    f.m_state = std::make_shared<typename future<R>::state>();
    if (!target)
        return f;
    auto state = f.m_state;
    target->post([state, job = std::forward<F>(work)]() mutable {
        R result = job();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->value = std::move(result);
        state->ready = true;
        state->ready_cv.notify_all();
    });
    return f;
}

} // namespace zq_raw_future
