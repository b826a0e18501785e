#pragma once

// What the first byte of a connection input of ipc_fuzz says, shared with
// the seed writer.

#include <cstddef>
#include <cstdint>

namespace ipcfuzz {

// Bit 0: a peer that reads nothing until it has sent everything. Bits 1 to
// 4: how many cut points follow (two bytes each).
constexpr uint8_t StalledPeer = 0x01;

// FNV-1a.
inline uint32_t digest(const uint8_t *data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

// Whether the service answers with one record of 1 MiB instead of short
// ones: for a stalled peer that sends in one piece (first byte 0xe1) and
// one input in 16 of those, by the digest of the rest. Such an input costs
// the 8 MiB the service must hold unsent before it closes the peer, and
// the fuzzer would otherwise spend most of its time on them.
inline bool wantsLongRecords(const uint8_t *data, size_t size)
{
    return size > 0 && data[0] == 0xe1 && digest(data + 1, size - 1) % 16 == 0;
}

} // namespace ipcfuzz
