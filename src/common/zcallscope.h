#pragma once

#include <functional>

namespace zrecentfile {

// Marks the module's code that runs on the calling thread: an export, a
// slot of one of the module's objects, a completion of the record service.
// Scopes nest, across objects and layers. Work handed to whenIdle() while
// the thread is inside a scope is held until the thread leaves its
// outermost scope, so that it never pulls an object from under module code
// that is still on the thread's stack (a host slot of a record signal that
// ends the module while the code that emitted still runs).
class ZCallScope
{
public:
    ZCallScope();
    ~ZCallScope();
    ZCallScope(const ZCallScope &) = delete;
    ZCallScope &operator=(const ZCallScope &) = delete;

    // Whether the calling thread is inside a scope.
    static bool isActive();
    // Runs `work` at once when the calling thread is inside no scope,
    // otherwise when it leaves its outermost one.
    static void whenIdle(std::function<void()> work);
};

} // namespace zrecentfile
