#pragma once

// When a host that does not wait for the service's start-up event tries
// to connect again: `fastTicks` intervals of `fastMs` in the process's
// first attempts, then every `slowMs`.
struct ZRecentFileRetryPolicy
{
    int fastMs = 100;
    int slowMs = 5000;
    int fastTicks = 21;
};
