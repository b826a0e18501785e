#pragma once

#include "zrecentfile.h"

// Where the service endpoint reads the records it answers getRecentRecords
// with: the service's record store, behind whatever owns it.
class ZRecentRecordSource
{
public:
    virtual ~ZRecentRecordSource() = default;

    // At most `count` records of `type` in list order, whether their files
    // exist or not, unfiltered. Called on the main thread.
    virtual RecordInfoList recordsForHosts(RecordType type, int count) = 0;

    // A number that changes whenever what recordsForHosts() returns may
    // have changed; read on any thread.
    virtual quint64 generation() const = 0;

    // Whether an answer for `type` may be kept and given again while the
    // generation stays (false where reading the list has effects of its
    // own).
    virtual bool answersMayBeKept(RecordType type) const
    {
        Q_UNUSED(type);
        return true;
    }
};
