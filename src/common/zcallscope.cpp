#include "zcallscope.h"

#include <utility>
#include <vector>

namespace zrecentfile {

namespace {

thread_local int t_depth = 0;
thread_local std::vector<std::function<void()>> t_held;

} // namespace

ZCallScope::ZCallScope()
{
    ++t_depth;
}

ZCallScope::~ZCallScope()
{
    if (t_depth > 1) {
        --t_depth;
        return;
    }
    // The outermost scope: the held work runs while the thread still counts
    // as inside, so that work it causes in turn is held and run after it
    // rather than in the middle of it.
    while (!t_held.empty()) {
        std::vector<std::function<void()>> work;
        work.swap(t_held);
        for (const std::function<void()> &w : work)
            w();
    }
    --t_depth;
}

bool ZCallScope::isActive()
{
    return t_depth > 0;
}

void ZCallScope::whenIdle(std::function<void()> work)
{
    if (!work)
        return;
    if (t_depth == 0) {
        work();
        return;
    }
    t_held.push_back(std::move(work));
}

} // namespace zrecentfile
