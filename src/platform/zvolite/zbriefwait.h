#pragma once

#include <chrono>
#include <thread>

namespace zvolite {

// Checks `done()` again and again, giving the processor to any other thread
// that wants it in between, for at most `limit`; true once it holds. For a
// wait whose end is due within microseconds, before blocking: a thread
// that blocks may take far longer than that to be woken (on virtual
// processors above all), which would add to the wait.
template <typename Done>
bool waitBriefly(Done done, std::chrono::microseconds limit = std::chrono::microseconds(300))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace zvolite
