#pragma once

#include "zcallscope.h"

class ZPluginRecentFile;

// One export's hold on the host-mode plug-in object. The exports may be
// called from any thread: the object an export starts with stays until the
// export returns, whichever thread ends the module meanwhile, and an export
// that starts after UninitRecentFile sees no object.
class ZHostCall
{
public:
    ZHostCall();
    ~ZHostCall();
    ZHostCall(const ZHostCall &) = delete;
    ZHostCall &operator=(const ZHostCall &) = delete;

    // The host-mode object, or null when there is none.
    ZPluginRecentFile *plugin() const { return m_plugin; }

    // Blocks until no export holds the object any more. Called once the
    // object can no longer be taken, so the wait always ends.
    static void waitUntilReleased();

private:
    // Left last: work held for the end of the outermost scope runs after
    // this call has let the object go.
    zrecentfile::ZCallScope m_scope;
    ZPluginRecentFile *m_plugin = nullptr;
};
