#include "zhostcall.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "zpluginrecentfile.h"

namespace {

// Exports holding the object, and destructions waiting for them.
std::atomic<int> g_holders{0};
std::atomic<int> g_waiters{0};
std::mutex g_mutex;
std::condition_variable g_released;

void release()
{
    if (g_holders.fetch_sub(1) == 1 && g_waiters.load() > 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_released.notify_all();
    }
}

} // namespace

ZHostCall::ZHostCall()
{
    ZPluginRecentFile *plugin = ZPluginRecentFile::hostInstance();
    if (!plugin)
        return;
    // Held before it is looked at again: a destruction that took the object
    // after this point sees the hold and waits for it; one that took it
    // before leaves this call without an object.
    g_holders.fetch_add(1);
    if (ZPluginRecentFile::hostInstance() != plugin) {
        release();
        return;
    }
    m_plugin = plugin;
}

ZHostCall::~ZHostCall()
{
    if (m_plugin)
        release();
}

void ZHostCall::waitUntilReleased()
{
    g_waiters.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_released.wait(lock, [] { return g_holders.load() == 0; });
    }
    g_waiters.fetch_sub(1);
}
