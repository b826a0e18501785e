#pragma once

// The records that the plug-in's record signals announced, as a spy caught
// them.

#include <QSignalSpy>
#include <QStringList>

#include "zrecentfile.h"

namespace ztest {

// The paths of every record of every signal `spy` caught (the signal's
// first argument a RecordInfoList), in order.
inline QStringList announcedPaths(const QSignalSpy &spy)
{
    QStringList paths;
    for (const QList<QVariant> &args : spy) {
        for (const RecordInfo &r : args.at(0).value<RecordInfoList>())
            paths << r.filePath;
    }
    return paths;
}

} // namespace ztest
