#pragma once

#include <QString>
#include <QVector>

#include "zvolitehelpers.h"

namespace zvolite {

// Looks at the files of a whole list at once: what ZFileFactsReader gives
// for each path, in the order of `paths`. Files looked up one after the
// other leave the disk and the kernel idle between calls, so a long list
// is split into runs of paths that threads of the global pool look at
// while the calling thread does too; a run nobody took yet when the caller
// runs out of work is the caller's, so a busy pool never makes it wait
// longer than for the runs already started. The test observer sees every
// path on the calling thread, before any is looked at.
class ZFileFactsBatch
{
public:
    static QVector<ZFileFacts> facts(const QVector<QString> &paths);
};

} // namespace zvolite
