#include "zfilefactsbatch.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "zfilefactsreader.h"

namespace zvolite {

namespace {

// Paths per run: the files of a run mostly share a folder, which the run's
// reader keeps open.
constexpr int kRunSize = 32;
// Below this many paths the threads would cost more than they save.
constexpr int kParallelFrom = 2 * kRunSize;
constexpr int kMaxHelpers = 4;

// What the caller and the pool's threads share; it lives as long as the
// last of them holds it, as a task may start after the caller is done.
struct Batch
{
    QVector<QString> paths;
    QVector<ZFileFacts> facts;
    std::atomic<int> nextRun{0};
    int runs = 0;
    std::mutex mutex;
    std::condition_variable done;
    int runsLeft = 0; // runs not finished yet

    // Looks at the runs nobody has taken yet.
    void work()
    {
        for (;;) {
            const int run = nextRun.fetch_add(1, std::memory_order_relaxed);
            if (run >= runs)
                return;
            ZFileFactsReader reader;
            const int end = std::min(paths.size(), (run + 1) * kRunSize);
            for (int i = run * kRunSize; i < end; ++i)
                facts[i] = reader.factsUnobserved(paths.at(i));
            std::lock_guard<std::mutex> lock(mutex);
            if (--runsLeft == 0)
                done.notify_all();
        }
    }
};

} // namespace

QVector<ZFileFacts> ZFileFactsBatch::facts(const QVector<QString> &paths)
{
    for (const QString &path : paths)
        ZFileFactsReader::observe(path);
    if (paths.size() < kParallelFrom) {
        QVector<ZFileFacts> out;
        out.reserve(paths.size());
        ZFileFactsReader reader;
        for (const QString &path : paths)
            out.append(reader.factsUnobserved(path));
        return out;
    }
    auto batch = std::make_shared<Batch>();
    batch->paths = paths;
    batch->facts.resize(paths.size());
    batch->runs = (paths.size() + kRunSize - 1) / kRunSize;
    batch->runsLeft = batch->runs;
    QThreadPool *pool = QThreadPool::globalInstance();
    const int helpers = std::min({kMaxHelpers, batch->runs - 1, QThread::idealThreadCount() - 1});
    for (int i = 0; i < helpers; ++i)
        pool->start(QRunnable::create([batch] { batch->work(); }));
    batch->work();
    std::unique_lock<std::mutex> lock(batch->mutex);
    batch->done.wait(lock, [&batch] { return batch->runsLeft == 0; });
    return batch->facts;
}

} // namespace zvolite
