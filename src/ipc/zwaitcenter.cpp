/*
 * Keeps a mutex-guarded map of thread pool waits and runs their callbacks. addWait() has the pool
 * build a wait around a shared callback state, stores it and then starts it. When the handle is
 * signalled, poolCallback() runs the user callback and arms the wait again while `armed` holds.
 * Removal takes the entry out of the map first, and destroying the wait then stops and closes it.
 */
#include "zwaitcenter.h"

#include <vector>

namespace zconcurrent {

const std::shared_ptr<WaitCenter> &WaitCenter::instance()
{
    static const std::shared_ptr<WaitCenter> center = std::make_shared<WaitCenter>();
    return center;
}

WaitCenter::~WaitCenter()
{
    std::vector<std::shared_ptr<IWait>> waits;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &entry : m_waits)
            waits.push_back(std::move(entry.second));
        m_waits.clear();
    }
    // Dropped outside the mutex: each stops and waits for its callback.
    waits.clear();
}

bool WaitCenter::addWait(const void *owner, const Handle &handle, WaitCallback callback)
{
    std::shared_ptr<IWait> wait = WindowsWaitThreadPool::instance()->createWait(handle, std::move(callback));
    if (!wait)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Key key{owner, handle};
        // On a duplicate the new wait, never started, is destroyed on return, after the lock is
        // released.
        if (m_waits.count(key))
            return false;
        m_waits.emplace(key, wait);
    }
    wait->start();
    return true;
}

void WaitCenter::removeWait(const void *owner, const Handle &handle)
{
    std::shared_ptr<IWait> wait;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_waits.find(Key{owner, handle});
        if (it == m_waits.end())
            return;
        wait = std::move(it->second);
        m_waits.erase(it);
    }
    // The last reference: stopping and closing happen here, outside the
    // mutex, so waiting for a running callback never blocks other waits.
    wait.reset();
}

// A wait being removed no longer counts, even while its last callback is still running.
bool WaitCenter::isEmpty()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waits.empty();
}

const std::shared_ptr<WindowsWaitThreadPool> &WindowsWaitThreadPool::instance()
{
    static const std::shared_ptr<WindowsWaitThreadPool> pool = std::make_shared<WindowsWaitThreadPool>();
    return pool;
}

std::unique_ptr<IWait> WindowsWaitThreadPool::createWait(const Handle &handle, WaitCallback callback)
{
    auto wrapper = std::make_shared<UserCallbackWrapper>(std::move(callback), handle);
    // The pool gets a raw pointer, so the WindowsWait returned below has to own the wrapper.
    zwin::PTP_WAIT wait = zwin::CreateThreadpoolWait(&WindowsWait::poolCallback, wrapper.get(), nullptr);
    if (!wait)
        return nullptr;
    return std::unique_ptr<IWait>(new WindowsWait(std::move(wrapper), wait));
}

UserCallbackWrapper::UserCallbackWrapper(WaitCallback userCallback, const Handle &waitHandle)
    : handle(waitHandle)
{
    callback = [userCallback = std::move(userCallback), waitHandle](zwin::TP_WAIT_RESULT) {
        if (userCallback)
            userCallback(waitHandle);
    };
}

WindowsWait::WindowsWait(std::shared_ptr<UserCallbackWrapper> wrapper, zwin::PTP_WAIT wait)
    : m_wrapper(std::move(wrapper))
    , m_wait(wait)
{
}

WindowsWait::~WindowsWait()
{
    try {
        stop();
        zwin::CloseThreadpoolWait(m_wait);
    } catch (...) {
    }
}

void WindowsWait::start()
{
    // Set before the wait is armed, since the callback may run at once and reads this flag to
    // decide whether to arm again.
    m_wrapper->armed = true;
    if (m_wrapper->armed)
        zwin::SetThreadpoolWait(m_wait, m_wrapper->handle, nullptr);
}

void WindowsWait::stop()
{
    // Cleared first, so that a callback checking it from here on does not arm the wait again.
    m_wrapper->armed = false;
    zwin::SetThreadpoolWait(m_wait, nullptr, nullptr);
    // A callback that removes its own wait would otherwise wait here for itself to end.
    if (m_wrapper->callbackThreadId == zwin::GetCurrentThreadId())
        return;
    // The 1 cancels callbacks queued but not begun; one already running is waited for.
    zwin::WaitForThreadpoolWaitCallbacks(m_wait, 1);
}

void WindowsWait::poolCallback(zwin::PTP_CALLBACK_INSTANCE, zwin::PVOID context, zwin::PTP_WAIT wait,
                               zwin::TP_WAIT_RESULT result)
{
    // This reference keeps the running function and the flags below alive if the callback destroys
    // its own wait.
    std::shared_ptr<UserCallbackWrapper> wrapper = static_cast<UserCallbackWrapper *>(context)->weak_from_this().lock();
    if (!wrapper)
        return;
    wrapper->callbackThreadId = zwin::GetCurrentThreadId();
    try {
        wrapper->callback(result);
    } catch (...) {
        // Nothing may leave a pool thread; the wait goes on.
    }
    // Cleared before arming: the next callback may start on another thread at once, and a later
    // clear would wipe out its id.
    wrapper->callbackThreadId = 0;
    // A pool wait fires once per arming, so each further signal needs this call.
    if (wrapper->armed)
        zwin::SetThreadpoolWait(wait, wrapper->handle, nullptr);
}

} // namespace zconcurrent
