#pragma once

#include <QString>
#include <QVector>

#include <functional>
#include <memory>

#include "zvolitehelpers.h"

namespace zvolite {

// Looks at the files of whole lists at once: what ZFileFactsReader gives
// for each path. Files looked up one after the other leave the disk and the
// kernel idle between calls, so the paths are split into runs that threads
// of the global pool look at as soon as they are added, while the caller
// goes on (reading the next list) and then helps with whatever is left; a
// run nobody took yet when the caller waits is the caller's, so a busy pool
// never makes it wait longer than for the runs already started. The test
// observer sees every path on the calling thread when it is added, before
// it is looked at.
class ZFileFactsBatch
{
public:
    // Gets the facts of the paths of one add(), in their order, on the
    // thread that looked at the last of them.
    using WhenLooked = std::function<void(const QVector<ZFileFacts> &facts)>;

    ZFileFactsBatch();
    // Waits for the runs started and the calls of `whenLooked` under way.
    ~ZFileFactsBatch();
    ZFileFactsBatch(const ZFileFactsBatch &) = delete;
    ZFileFactsBatch &operator=(const ZFileFactsBatch &) = delete;

    // `whenLooked` (if any) is called once for these paths, also for none.
    void add(const QVector<QString> &paths, WhenLooked whenLooked = {});
    // Waits until every path added is looked at and every `whenLooked` has
    // returned; the facts of all of them in the order they were added.
    QVector<ZFileFacts> waitForAll();

    // One list at once.
    static QVector<ZFileFacts> facts(const QVector<QString> &paths);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace zvolite
