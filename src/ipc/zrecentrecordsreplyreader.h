#pragma once

#include <cstdint>

#include "zrecentfileipctypes.h"

// Reads the reply of getRecentRecords straight from its compact-protocol
// bytes, without a protocol object, virtual calls per field or copies of
// the buffer: the host reads up to 40 records a reply, and the generated
// reader spends most of a round trip's time on them.
//
// It takes only what it understands completely: a T_REPLY message named
// "getRecentRecords" whose result holds every required field, with every
// field of the expected type and every size within the bytes. Anything
// else (an exception, another message, an unknown or mistyped field, a
// size past the end) is refused, and the caller reads it with the
// generated reader, which decides what it is. What it accepts it reads to
// the same values as the generated reader into a new result.
class ZRecentRecordsReplyReader
{
public:
    // Overwrites `result`, reusing the storage of the records it already
    // holds (a result kept from one reply to the next allocates little).
    // On false `result` holds nothing of use.
    static bool read(const uint8_t *data, uint32_t size, mira::recentfile::GetRecentRecordsResult &result);
};
