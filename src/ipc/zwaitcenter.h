#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "winapi/zwinthreadpool.h"

// A small process-wide service that waits on kernel handles without a
// thread of its own: each registered wait is a wait object of the system
// thread pool that calls its callback every time its handle is signalled
// and then arms itself again, until it is removed. Waits are keyed by an
// owner and a handle.
namespace zconcurrent {

typedef zwin::HANDLE Handle;
typedef std::function<void(const Handle &)> WaitCallback;

class IWait
{
public:
    virtual ~IWait() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

class IWaitThreadPool
{
public:
    virtual ~IWaitThreadPool() = default;
    // Empty on failure.
    virtual std::unique_ptr<IWait> createWait(const Handle &handle, WaitCallback callback) = 0;
};

class IWaitCenter
{
public:
    virtual ~IWaitCenter() = default;
    virtual bool addWait(const void *owner, const Handle &handle, WaitCallback callback) = 0;
    virtual void removeWait(const void *owner, const Handle &handle) = 0;
    virtual bool isEmpty() = 0;
};

class WaitCenter : public IWaitCenter
{
public:
    static const std::shared_ptr<WaitCenter> &instance();

    WaitCenter() = default;
    ~WaitCenter() override;
    WaitCenter(const WaitCenter &) = delete;
    WaitCenter &operator=(const WaitCenter &) = delete;

    // False when the wait cannot be made or (owner, handle) is registered
    // already; the earlier wait then stays as it was.
    bool addWait(const void *owner, const Handle &handle, WaitCallback callback) override;
    // Stops the wait and, unless called from its own callback, returns only
    // after a running callback has ended. An unknown key changes nothing.
    void removeWait(const void *owner, const Handle &handle) override;
    bool isEmpty() override;

private:
    struct Key
    {
        const void *owner;
        Handle handle;
        bool operator==(const Key &other) const { return owner == other.owner && handle == other.handle; }
    };
    struct KeyHash
    {
        size_t operator()(const Key &key) const
        {
            return std::hash<const void *>()(key.owner) ^ (std::hash<Handle>()(key.handle) << 1);
        }
    };

    std::mutex m_mutex;
    std::unordered_map<Key, std::shared_ptr<IWait>, KeyHash> m_waits;
};

class WindowsWaitThreadPool : public IWaitThreadPool
{
public:
    static const std::shared_ptr<WindowsWaitThreadPool> &instance();
    std::unique_ptr<IWait> createWait(const Handle &handle, WaitCallback callback) override;
};

// The state a pool callback needs; held by shared pointer so that it
// outlives a wait removed while its callback runs.
class UserCallbackWrapper : public std::enable_shared_from_this<UserCallbackWrapper>
{
public:
    UserCallbackWrapper(WaitCallback callback, const Handle &handle);

    std::function<void(zwin::TP_WAIT_RESULT)> callback;
    Handle handle;
    std::atomic<bool> armed{false};
    // The thread running the callback, 0 while none runs.
    std::atomic<zwin::DWORD> callbackThreadId{0};
};

class WindowsWait : public IWait
{
public:
    WindowsWait(std::shared_ptr<UserCallbackWrapper> wrapper, zwin::PTP_WAIT wait);
    ~WindowsWait() override;
    void start() override;
    void stop() override;

    static void poolCallback(zwin::PTP_CALLBACK_INSTANCE instance, zwin::PVOID context, zwin::PTP_WAIT wait,
                             zwin::TP_WAIT_RESULT result);

private:
    std::shared_ptr<UserCallbackWrapper> m_wrapper;
    zwin::PTP_WAIT m_wait;
};

} // namespace zconcurrent
