#include "zfilefactsbatch.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "zbriefwait.h"
#include "zfilefactsreader.h"

namespace zvolite {

namespace {

// Paths per run: the files of a run mostly share a folder, which the run's
// reader keeps open. Short runs spread the last list added over every
// thread, the caller's too, while the first helpers are still waking up.
constexpr int kRunSize = 16;
// Helpers start once this many paths wait: for fewer, the threads would
// cost more than they save.
constexpr int kParallelFrom = 64;
constexpr int kMaxHelpers = 4;

// The paths of one add(), and what to do with their facts.
struct Group
{
    QVector<ZFileFacts> facts;
    ZFileFacts *out = nullptr; // facts.data(), taken before any run starts
    ZFileFactsBatch::WhenLooked whenLooked;
    ZFileFactsBatch::EachRun eachRun;
    int runsLeft = 0;
};

struct Run
{
    Group *group = nullptr;
    QVector<QString> paths;
    int first = 0; // where its facts go in the group's
};

} // namespace

// What the caller and the pool's threads share; it lives as long as the
// last of them holds it, as a task may start after the caller is done.
struct ZFileFactsBatch::Shared
{
    std::mutex mutex;
    std::condition_variable done;
    // A deque does not move its elements when it grows: threads use a run
    // and its group outside the lock.
    std::deque<Group> groups;
    std::deque<Run> runs;
    size_t nextRun = 0; // the first run nobody took yet
    int busy = 0;       // runs taken and not finished yet
    int helpers = 0;    // pool tasks running
    int maxHelpers = 0;
    int waiting = 0;    // paths in runs nobody took yet

    // The next run nobody took, or null; under the lock.
    Run *takeRun()
    {
        if (nextRun >= runs.size())
            return nullptr;
        Run *run = &runs[nextRun++];
        waiting -= run->paths.size();
        ++busy;
        return run;
    }

    // Looks at the run's paths; the thread that finishes the last run of a
    // group hands its facts on.
    void lookAt(Run *run)
    {
        ZFileFactsReader reader;
        ZFileFacts *out = run->group->out + run->first;
        for (int i = 0; i < run->paths.size(); ++i)
            out[i] = reader.factsUnobserved(run->paths.at(i));
        if (run->group->eachRun)
            run->group->eachRun(run->first, run->paths.size(), out);
        bool last;
        {
            std::lock_guard<std::mutex> lock(mutex);
            last = --run->group->runsLeft == 0;
        }
        if (last && run->group->whenLooked)
            run->group->whenLooked(run->group->facts);
    }

    // Looks at runs until none is left. A helper leaves under the lock once
    // it finds none, so that a run added after that starts another one.
    void work(bool helper)
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            Run *run = takeRun();
            if (!run) {
                if (helper)
                    --helpers;
                return;
            }
            lock.unlock();
            lookAt(run);
            lock.lock();
            if (--busy == 0)
                done.notify_all();
        }
    }

    void waitForRuns()
    {
        work(false);
        // The runs still going are mostly done within microseconds.
        waitBriefly([this] {
            std::lock_guard<std::mutex> lock(mutex);
            return busy == 0;
        });
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [this] { return busy == 0; });
    }
};

ZFileFactsBatch::ZFileFactsBatch()
    : m_shared(std::make_shared<Shared>())
{
    m_shared->maxHelpers = std::max(0, std::min(kMaxHelpers, QThread::idealThreadCount() - 1));
}

// The groups' callbacks may use what the caller owns: none may outlive it.
ZFileFactsBatch::~ZFileFactsBatch()
{
    m_shared->waitForRuns();
}

void ZFileFactsBatch::add(const QVector<QString> &paths, WhenLooked whenLooked, EachRun eachRun)
{
    for (const QString &path : paths)
        ZFileFactsReader::observe(path);
    Shared &s = *m_shared;
    if (paths.isEmpty()) {
        if (whenLooked)
            whenLooked({});
        return;
    }
    int start = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.groups.push_back(
            Group{QVector<ZFileFacts>(paths.size()), nullptr, std::move(whenLooked), std::move(eachRun), 0});
        Group *group = &s.groups.back();
        group->out = group->facts.data();
        for (int first = 0; first < paths.size(); first += kRunSize) {
            const int n = std::min(kRunSize, paths.size() - first);
            s.runs.push_back(Run{group, paths.mid(first, n), first});
            ++group->runsLeft;
            s.waiting += n;
        }
        // One helper for each run waiting, up to the most there may be;
        // the first only once enough paths wait.
        const int untaken = int(s.runs.size() - s.nextRun);
        while (s.helpers < s.maxHelpers && s.helpers < untaken && (s.helpers > 0 || s.waiting >= kParallelFrom)) {
            ++s.helpers;
            ++start;
        }
    }
    QThreadPool *pool = QThreadPool::globalInstance();
    for (int i = 0; i < start; ++i) {
        const std::shared_ptr<Shared> shared = m_shared;
        pool->start(QRunnable::create([shared] { shared->work(true); }));
    }
}

QVector<ZFileFacts> ZFileFactsBatch::waitForAll()
{
    Shared &s = *m_shared;
    s.waitForRuns();
    QVector<ZFileFacts> out;
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const Group &group : s.groups)
        out += group.facts;
    return out;
}

QVector<ZFileFacts> ZFileFactsBatch::facts(const QVector<QString> &paths)
{
    ZFileFactsBatch batch;
    batch.add(paths);
    return batch.waitForAll();
}

} // namespace zvolite
