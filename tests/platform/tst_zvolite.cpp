// The host base library stand-in: logger, task scheduler, task poster,
// application object and the path and capability helpers.

#include <QAtomicInt>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ztestsupport.h"
#include "zvolite/zasynctask.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zfilefactsbatch.h"
#include "zvolite/zfilefactsreader.h"
#include "zvolite/zthreadtaskposter.h"
#include "zvolite/zvolitehelpers.h"
#include "zvolite/zxloggerlite.h"

using namespace zvolite;

namespace {

// Records where and how often it ran, and whether it was finished and
// deleted; `runs` times runTask() before it is done.
class ProbeTask : public ZAsyncTask
{
    Q_OBJECT
public:
    // Outlives the task. The scheduler deletes a task once it is through with it, so whatever a
    // test wants to check afterwards has to be kept here, and a record must be declared so that it
    // lives longer than the task writing to it. The two thread pointers are plain fields: each is
    // written before its counter is raised, so a test should first see the counter through
    // loadAcquire() and read the pointer after that.
    struct Record
    {
        QAtomicInt runCount;
        QAtomicInt finishCount;
        QAtomicInt deleted;
        QThread *runThread = nullptr;
        QThread *finishThread = nullptr;
    };

    ProbeTask(Record *record, int runs = 1, int delayMs = 0) : m_record(record), m_runs(runs), m_delayMs(delayMs) {}
    // Tests wait on this flag to learn that the scheduler has let go of the task. The store
    // releases and the tests load with acquire, so what the task wrote earlier is visible once the
    // flag reads 1.
    ~ProbeTask() override { m_record->deleted.storeRelease(1); }

    // Called by runTask() on whatever thread runs the task, after the run has been counted. Set it
    // before the task is posted, since the task may start at once from then on.
    std::function<void()> onRun;

signals:
    void sigFinished();

protected:
    void runTask() override
    {
        // The pointer is stored before the count goes up, so a reader that has seen the count also
        // sees the thread of that run.
        m_record->runThread = QThread::currentThread();
        m_record->runCount.fetchAndAddOrdered(1);
        if (onRun)
            onRun();
    }
    void finishTask() override
    {
        m_record->finishThread = QThread::currentThread();
        m_record->finishCount.fetchAndAddOrdered(1);
        emit sigFinished();
    }
    bool needRunAgain(int &delayMs) override
    {
        // Asked after a run. With m_runs = 3 the answer is true after the first and second run and
        // false after the third, which gives three runs with two delays between them. The delay is
        // filled in even when the answer is false.
        delayMs = m_delayMs;
        return m_record->runCount.loadAcquire() < m_runs;
    }

private:
    // Not owned; the destructor writes through it too, so it must stay valid until the task is
    // deleted.
    Record *m_record;
    int m_runs;
    int m_delayMs;
};

// Reads the whole log afresh at each call. A log that cannot be opened counts as no lines, so a
// count taken before anything was logged is 0. Skipping empty parts drops the piece after the last
// line break, which makes the size of the list the number of lines.
QStringList logLines()
{
    QFile file(ZxLoggerLite::logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestZvolite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Logger
    void logger_writesAndCaptures_data();
    void logger_writesAndCaptures();
    void logger_concurrentCallsKeepWholeLines();
    void logger_linesWrittenAtExit_data();
    void logger_linesWrittenAtExit();
    void logger_rotatesAtItsSizeLimit_data();
    void logger_rotatesAtItsSizeLimit();

    // Application object
    void application_services();

    // Scheduler
    void scheduler_finishesOnTaskThread_data();
    void scheduler_finishesOnTaskThread();
    void scheduler_runAgain();
    void scheduler_deterministic();
    void scheduler_destroyedWithTasksOutstanding();

    // Task poster
    void poster_runsInOrder();
    void poster_cancel_data();
    void poster_cancel();
    void poster_cancelWhileRunning();
    void poster_destructorCancelsPending();
    void poster_noDoneForDeletedContext_data();
    void poster_noDoneForDeletedContext();
    void poster_failingWorkIsLogged();

    // Helpers
    void capabilities();
    void deviceId();
    void networkPath_data();
    void networkPath();
    void cloudFile_data();
    void cloudFile();
    void cloudFileFromEnvironment();
    void supportedSuffix_data();
    void supportedSuffix();
    void transCloudInfo_data();
    void transCloudInfo();
    void fileFactsOfManyPaths_data();
    void fileFactsOfManyPaths();
    void fileFactsOfAList_data();
    void fileFactsOfAList();
    void fileFactsOfSeveralLists_data();
    void fileFactsOfSeveralLists();

private:
    QString m_mountFixture;
};

void TestZvolite::initTestCase()
{
    m_mountFixture = QStringLiteral(ZRF_TEST_DATA_DIR "/fixtures/mountinfo-network.txt");
    // Checked once here: when initTestCase() fails, Qt Test runs none of the test functions, so
    // networkPath() never compares against an absent mount table.
    QVERIFY(QFileInfo::exists(m_mountFixture));
}

// ---- logger -------------------------------------------------------------

void TestZvolite::logger_writesAndCaptures_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // The captured entry keeps the text as it was passed, while the file holds it on one line. The
    // two differ only in the last row, where a real line break is expected in the file as a
    // backslash followed by the letter n.
    QTest::addColumn<QString>("secondInFile");

    QTest::newRow("info, Qt texts") << "info" << false << "zrecentfile" << "ZPluginRecentFile::loadRecentLocalFiles"
                                    << "ZPluginRecentFile::loadRecentLocalFiles";
    QTest::newRow("warn, wide texts") << "warn" << true << "ZRecentFileReader" << "count: 3, 云文档"
                                      << "count: 3, 云文档";
    QTest::newRow("error, line break stays on one line")
        << "error" << false << "ZRecentFileWriter" << "first\nforged line" << "first\\nforged line";
}

void TestZvolite::logger_writesAndCaptures()
{
    QFETCH(QString, level);
    QFETCH(bool, wide);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, secondInFile);

    QCOMPARE(ZxLoggerLite::logFilePath(), qEnvironmentVariable("ZRF_LOG_DIR") + QStringLiteral("/zrecentfile.log"));

    setLogCapture(true);
    clearCapturedLogs();
    // The log is shared by all the test functions of this process, so the checks below count from
    // the lines already there instead of expecting an empty file.
    const int linesBefore = logLines().size();
    using Call = void (*)(const QString &, const QString &);
    using WideCall = void (*)(const std::wstring &, const std::wstring &);
    if (wide) {
        // Each log function has an overload for QString and one for std::wstring, so its bare name
        // is ambiguous. The cast to the pointer type selects the overload the row is about.
        const WideCall call = level == QLatin1String("info")   ? static_cast<WideCall>(&ZxLoggerLite::info)
                              : level == QLatin1String("warn") ? static_cast<WideCall>(&ZxLoggerLite::warn)
                                                               : static_cast<WideCall>(&ZxLoggerLite::error);
        call(first.toStdWString(), second.toStdWString());
    } else {
        const Call call = level == QLatin1String("info")   ? static_cast<Call>(&ZxLoggerLite::info)
                          : level == QLatin1String("warn") ? static_cast<Call>(&ZxLoggerLite::warn)
                                                           : static_cast<Call>(&ZxLoggerLite::error);
        call(first, second);
    }
    // With the capture off, the next call must still reach the file but not the captured list.
    // That is why one captured entry is expected below, yet two new lines in the file.
    setLogCapture(false);
    ZxLoggerLite::info(QStringLiteral("not"), QStringLiteral("captured"));

    const QList<ZLogEntry> captured = capturedLogs();
    QCOMPARE(captured.size(), 1);
    QCOMPARE(captured.at(0).level, level);
    QCOMPARE(captured.at(0).first, first);
    QCOMPARE(captured.at(0).second, second);

    const QStringList lines = logLines();
    QCOMPARE(lines.size(), linesBefore + 2);
    // Index linesBefore is the first line added by this test, the one from the call under test;
    // the "not captured" line follows it.
    const QString line = lines.at(linesBefore);
    QVERIFY2(line.contains(QStringLiteral("[%1]").arg(level)), qPrintable(line));
    QVERIFY2(line.contains(first + QStringLiteral(" | ") + secondInFile), qPrintable(line));
}

void TestZvolite::logger_concurrentCallsKeepWholeLines()
{
    constexpr int kThreads = 6;
    constexpr int kCalls = 200;
    // Six threads with 200 calls each must add exactly 1200 lines. A lost line or one broken in
    // two changes the count, and lines run together do so as well.
    const int linesBefore = logLines().size();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kCalls; ++i)
                ZxLoggerLite::info(QStringLiteral("concurrent-%1").arg(t), QStringLiteral("message %1 end").arg(i));
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    const QStringList lines = logLines().mid(linesBefore);
    QCOMPARE(lines.size(), kThreads * kCalls);
    // Anchored only at the end, because the time and the level stand before the text. One digit is
    // enough for the thread number, which goes from 0 to 5. The order of the lines is not checked,
    // since the threads are free to overtake each other.
    static const QRegularExpression whole(QStringLiteral("concurrent-\\d \\| message \\d+ end$"));
    for (const QString &line : lines)
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
}

void TestZvolite::logger_linesWrittenAtExit_data()
{
    QTest::addColumn<int>("lines");
    // One line waits for the exit handling; many keep the flusher busy while
    // the process ends.
    QTest::newRow("one line waiting") << 1;
    QTest::newRow("flusher busy at exit") << 2000;
}

// Lines still buffered when a process ends are written whole, with their
// local time, and the process ends normally.
void TestZvolite::logger_linesWrittenAtExit()
{
    QFETCH(int, lines);
    // The first group captures the time stamp with its milliseconds, which is parsed again below.
    // The text after the bar is left open, as only the start of the line matters here.
    static const QRegularExpression stamped(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}) \\[info\\] \\[0x[0-9a-f]+\\] exit test \\| "));
    // What happens at exit depends on timing, so each row is repeated ten times, each run with a
    // fresh folder and therefore an empty log.
    for (int run = 0; run < 10; ++run) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child inherits the environment of the test, including its log folder. Replacing the
        // variable keeps the child's lines out of the log that the other tests count.
        env.insert(QStringLiteral("ZRF_LOG_DIR"), dir.path());
        p.setProcessEnvironment(env);
        const QDateTime started = QDateTime::currentDateTime();
        p.start(QStringLiteral(ZRF_LOGGEREXIT), {QString::number(lines)});
        QVERIFY(p.waitForFinished(60000));
        // The exit status is compared as well as the code, because a crash during the exit
        // handling would show up there even if all the lines had been written.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);

        QFile file(dir.path() + QStringLiteral("/zrecentfile.log"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList written = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The file must hold one line more than the number passed on the command line: 2 for the
        // first row and 2001 for the second.
        QCOMPARE(written.size(), lines + 1);
        for (const QString &line : written) {
            const QRegularExpressionMatch m = stamped.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            // The stamp carries no zone, so fromString() reads it as local time, the same as
            // `started`. A stamp written in UTC would be off by the zone's offset and miss the
            // five minutes allowed, except on a machine that itself runs on UTC.
            const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
            QVERIFY2(qAbs(started.msecsTo(at)) < 5 * 60 * 1000, qPrintable(line));
        }
    }
}

void TestZvolite::logger_rotatesAtItsSizeLimit_data()
{
    QTest::addColumn<int>("processes");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("keep");
    QTest::newRow("one process, lines written at once") << 1 << 2000 << "plain" << 3;
    QTest::newRow("one process, buffered lines") << 1 << 2000 << "buffered" << 3;
    QTest::newRow("four processes at once") << 4 << 1500 << "mixed" << 3;
    QTest::newRow("no old file kept") << 1 << 1000 << "plain" << 0;
}

// The log and the few old files kept stay about their size limit however
// much is logged, by however many processes; every line is whole, and one
// process loses only its oldest lines.
void TestZvolite::logger_rotatesAtItsSizeLimit()
{
    QFETCH(int, processes);
    QFETCH(int, lines);
    QFETCH(QString, mode);
    QFETCH(int, keep);
    // Small enough for each row to go far past it. The pattern below makes a line longer than 70
    // bytes, so 2000 lines come to over 140,000 bytes, while the log and three old files of 16,384
    // bytes make 65,536.
    constexpr qint64 kMax = 16 * 1024;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZRF_LOG_DIR"), dir.path());
    env.insert(QStringLiteral("ZRF_LOG_MAX_SIZE"), QString::number(kMax));
    env.insert(QStringLiteral("ZRF_LOG_KEEP"), QString::number(keep));
    // QProcess can be neither copied nor moved, so the vector holds pointers. All the writers are
    // started in this loop before the first one is waited for; waiting inside it would run them
    // one after another and the row with four processes would no longer test them together.
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < processes; ++i) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->setProcessEnvironment(env);
        writers.back()->start(QStringLiteral(ZRF_LOGGERLINES), {QString::number(lines), QStringLiteral("p%1").arg(i), mode});
    }
    for (auto &writer : writers) {
        QVERIFY(writer->waitForFinished(120000));
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer->exitCode(), 0);
    }

    // The index in this list is also the age: 0 is the current log and n the old file with the
    // suffix n. The loop that reads the files relies on this.
    QStringList allowed{QStringLiteral("zrecentfile.log")};
    for (int n = 1; n <= keep; ++n)
        allowed << QStringLiteral("zrecentfile.log.%1").arg(n);
    // Hidden files are listed too, so a lock or temporary file left behind under a dot name fails
    // the test as well.
    const QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names)
        QVERIFY2(allowed.contains(name), qPrintable(name));
    // Together with the check of the names this means each allowed file exists. The rows must
    // therefore log enough to fill all the old files: with keep = 3 there are four files, with
    // keep = 0 just the log.
    QCOMPARE(names.size(), keep + 1);

    // Oldest file first.
    static const QRegularExpression whole(
        QStringLiteral("^\\S+ \\[info\\] \\[0x[0-9a-f]+\\] rotation (p\\d) \\| line (\\d+) x{40} end$"));
    // Line numbers by writer ("p0", "p1" and so on), in the order they are found. A writer all of
    // whose lines have been rotated away has no entry, so each list in the map has at least one
    // number.
    QMap<QString, QList<int>> numbers;
    qint64 total = 0;
    // The highest suffix is the oldest file, so counting down to 0 reads the lines in the order
    // they were written. Reading the other way would make the sorted check below fail on a correct
    // log.
    for (int n = keep; n >= 0; --n) {
        QFile file(dir.filePath(allowed.at(n)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        total += bytes.size();
        // A file goes once it reaches the limit; what lands in it after
        // that is one piece of a batch and the lines of the other writers.
        QVERIFY2(bytes.size() <= 2 * kMax, qPrintable(QString::number(bytes.size())));
        // Only the old files must have reached the limit, as reaching it is what moves them aside.
        // The current log may be of any size below the upper bound, even empty.
        if (n > 0)
            QVERIFY2(bytes.size() >= kMax, qPrintable(QString::number(bytes.size())));
        QVERIFY(bytes.endsWith('\n') || bytes.isEmpty());
        for (const QString &line : QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = whole.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            numbers[m.captured(1)] << m.captured(2).toInt();
        }
    }
    // With keep = 3 the total has to lie between 49,152 and 131,072 bytes; with keep = 0 between 0
    // and 32,768.
    QVERIFY2(total <= (keep + 1) * 2 * kMax, qPrintable(QString::number(total)));
    QVERIFY(total >= keep * kMax);
    for (auto it = numbers.cbegin(); it != numbers.cend(); ++it) {
        const QList<int> &kept = it.value();
        // Never a line twice, and each writer's lines in their order.
        QVERIFY(std::is_sorted(kept.cbegin(), kept.cend()));
        // is_sorted() accepts equal neighbours, so duplicates need this second check. Both
        // together mean that the numbers strictly increase.
        QVERIFY(std::adjacent_find(kept.cbegin(), kept.cend()) == kept.cend());
        if (processes == 1) {
            // One writer keeps its newest lines, without a gap.
            QCOMPARE(kept.last(), lines - 1);
            // As the numbers strictly increase, the span equals the count only when none is
            // missing between the first and the last. If 1500 to 1999 were kept, the span would be
            // 1999 - 1500 + 1 = 500 and the list would need 500 entries.
            QCOMPARE(kept.last() - kept.first() + 1, kept.size());
        }
    }
}

// ---- application object ----------------------------------------------------

void TestZvolite::application_services()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    QVERIFY(app);
    QCOMPARE(app, QCoreApplication::instance());
    QVERIFY(!app->cloudSvrProxy());
    QVERIFY(!app->getAccountSDK());
    QCOMPARE(app->getRecentFilesMaxCount(), 20);
    QVERIFY(app->getThreadTiming());
    QVERIFY(app->getThreadTiming()->isThreadTimingFinished());

    // Kept so that the application gets its own scheduler back after the block below has replaced
    // it.
    ZAsyncScheduler *own = app->asyncScheduler();
    QVERIFY(own);

    {
        // A scheduler owned elsewhere is never handed out after it is gone.
        ZAsyncScheduler other;
        app->setAsyncScheduler(&other);
        QCOMPARE(app->asyncScheduler(), &other);
    }
    // The getter gives null once the scheduler that was set is destroyed. It neither returns the
    // old address nor falls back to the application's own scheduler, which has to be set again by
    // hand.
    QVERIFY(!app->asyncScheduler());
    app->setAsyncScheduler(own);
    QCOMPARE(app->asyncScheduler(), own);

    ZThreadTiming timing;
    QSignalSpy settled(&timing, &ZThreadTiming::threadTiming);
    app->setThreadTiming(&timing);
    // The timing the application starts with already counts as finished; a new ZThreadTiming does
    // not until finish() is called, and the getter must now report the new one.
    QVERIFY(!app->getThreadTiming()->isThreadTimingFinished());
    timing.finish();
    // The second call must do nothing: the signal is expected once, so a listener does not act
    // twice on the same event.
    timing.finish();
    QCOMPARE(settled.count(), 1);
    QVERIFY(timing.isThreadTimingFinished());
}

// ---- scheduler ----------------------------------------------------------

void TestZvolite::scheduler_finishesOnTaskThread_data()
{
    QTest::addColumn<bool>("taskOnWorkerThread");
    QTest::newRow("created on the main thread") << false;
    QTest::newRow("living on another thread") << true;
}

void TestZvolite::scheduler_finishesOnTaskThread()
{
    QFETCH(bool, taskOnWorkerThread);
    // A started QThread runs an event loop by default. The task that lives there needs it, because
    // its completion is delivered on the task's own thread.
    QThread owner;
    owner.start();

    ZAsyncScheduler scheduler;
    ProbeTask::Record record;
    auto *task = new ProbeTask(&record);
    QThread *expectedFinishThread = QThread::currentThread();
    if (taskOnWorkerThread) {
        // Must come before post(): the thread a QObject lives on can only be changed from that
        // thread, and once posted the task may already be running or finished.
        task->moveToThread(&owner);
        expectedFinishThread = &owner;
    }
    // From here the scheduler owns the task, and the pointer must not be used again. The record is
    // what the checks below read.
    scheduler.post(task);

    QTRY_COMPARE(record.finishCount.loadAcquire(), 1);
    QTRY_COMPARE(record.deleted.loadAcquire(), 1);
    QCOMPARE(record.runCount.loadAcquire(), 1);
    // The work runs on neither the test's thread nor the task's own thread; only finishTask() goes
    // back to the thread the task lives on.
    QVERIFY(record.runThread != QThread::currentThread());
    QVERIFY(record.runThread != &owner);
    QCOMPARE(record.finishThread, expectedFinishThread);

    // Stopped only after the deletion has been seen. Without its event loop the thread could not
    // deliver the completion of the task living on it.
    owner.quit();
    owner.wait();
}

void TestZvolite::scheduler_runAgain()
{
    ZAsyncScheduler scheduler;
    ProbeTask::Record record;
    auto *task = new ProbeTask(&record, 3, 20);
    // Connected before the task is posted so that no signal can be missed. The spy is a separate
    // object and keeps its count after the task is deleted.
    QSignalSpy finished(task, &ProbeTask::sigFinished);
    QElapsedTimer clock;
    clock.start();
    scheduler.post(task);

    QTRY_COMPARE(record.deleted.loadAcquire(), 1);
    QCOMPARE(record.runCount.loadAcquire(), 3);
    QCOMPARE(record.finishCount.loadAcquire(), 1);
    QCOMPARE(finished.count(), 1);
    // Two waits of 20 ms between the three runs.
    QVERIFY(clock.elapsed() >= 40);
}

void TestZvolite::scheduler_deterministic()
{
    ZAsyncScheduler scheduler;
    scheduler.setDeterministic(true);
    QVERIFY(scheduler.isDeterministic());

    ProbeTask::Record first, second, child;
    // Two runs with a minute between them. In this mode the second follows without waiting,
    // otherwise runPending() would hold the test for 60 seconds.
    auto *task1 = new ProbeTask(&first, 2, 60000); // the delay does not apply here
    auto *task2 = new ProbeTask(&second);
    task2->onRun = [&] { scheduler.post(new ProbeTask(&child)); };
    scheduler.post(task1);
    scheduler.post(task2);
    QCOMPARE(scheduler.pendingCount(), 2);
    // Shows that the event loop does not start a held task: only runPending() or leaving the mode
    // does.
    QCoreApplication::processEvents();
    QCOMPARE(first.runCount.loadAcquire(), 0);

    // Counts tasks, not runs: task1 runs twice but counts once, then come task2 and the child that
    // task2 posts while it runs. That is 3 tasks with 4 runs, so tasks posted during the call are
    // worked off by the same call.
    QCOMPARE(scheduler.runPending(), 3);
    QCOMPARE(scheduler.pendingCount(), 0);
    QCOMPARE(first.runCount.loadAcquire(), 2);
    QCOMPARE(child.runCount.loadAcquire(), 1);
    QCOMPARE(first.runThread, QThread::currentThread());
    // The completions still go through the event loop.
    QCOMPARE(first.finishCount.loadAcquire(), 0);
    // The child is posted last and so completes last. Once it is gone, the other two are expected
    // to have finished without further waiting; only their deletion is waited for below.
    QTRY_COMPARE(child.deleted.loadAcquire(), 1);
    QCOMPARE(first.finishCount.loadAcquire(), 1);
    QCOMPARE(second.finishCount.loadAcquire(), 1);
    QCOMPARE(child.finishCount.loadAcquire(), 1);
    QTRY_VERIFY(first.deleted.loadAcquire() && second.deleted.loadAcquire());

    // Leaving the mode starts what waits.
    ProbeTask::Record late;
    // Posted while the mode is still on, so the task is held and nobody calls runPending() for it.
    // Switching the mode off is the only thing that can start it.
    scheduler.post(new ProbeTask(&late));
    scheduler.setDeterministic(false);
    QTRY_COMPARE(late.deleted.loadAcquire(), 1);
    QCOMPARE(late.finishCount.loadAcquire(), 1);
}

void TestZvolite::scheduler_destroyedWithTasksOutstanding()
{
    // Declared outside the block because the tasks write to them, up to their destructors, while
    // the schedulers are being destroyed and even in the events processed afterwards.
    ProbeTask::Record waiting, completed, sleeping;
    QElapsedTimer clock;
    {
        ZAsyncScheduler deterministic;
        deterministic.setDeterministic(true);
        deterministic.post(new ProbeTask(&waiting));

        // Waiting a minute before its next run.
        ZAsyncScheduler sleepingPool;
        sleepingPool.post(new ProbeTask(&sleeping, 2, 60000));
        // The wait processes events, so this step has to come before the task for `pool` is
        // posted. Placed after it, it could deliver that task's completion and spoil the case.
        QTRY_COMPARE(sleeping.runCount.loadAcquire(), 1);

        // Ran, with its completion queued but not yet delivered (no event
        // is processed from here on).
        ZAsyncScheduler pool;
        pool.post(new ProbeTask(&completed));
        // Blocks until the run is over without processing events, which leaves the completion
        // queued when the scheduler is destroyed.
        QVERIFY(pool.waitForDone(10000));
        QCOMPARE(completed.runCount.loadAcquire(), 1);
        // Started as the last step of the block, so it measures just the three destructors. They
        // must not sit out the minute the sleeping task has left.
        clock.start();
    }
    QVERIFY2(clock.elapsed() < 10000, "the scheduler waited out a task's delay");
    // Gives a completion that wrongly survived its scheduler the chance to arrive, so that
    // finishCount = 0 below means something. Deferred deletions need the explicit second call,
    // because processEvents() does not carry them out by itself.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    for (ProbeTask::Record *r : {&waiting, &completed, &sleeping}) {
        QCOMPARE(r->deleted.loadAcquire(), 1);
        QCOMPARE(r->finishCount.loadAcquire(), 0);
    }
    QCOMPARE(waiting.runCount.loadAcquire(), 0);
    QCOMPARE(sleeping.runCount.loadAcquire(), 1);
}

// ---- task poster --------------------------------------------------------

void TestZvolite::poster_runsInOrder()
{
    ZThreadTaskPoster poster;
    QObject context;
    // Guards what the work functions write on the worker thread. `done` needs no lock, as the
    // completions run on the thread of `context`, which is the test's own.
    QMutex mutex;
    QList<int> worked;
    QList<int> done;
    QThread *workerThread = nullptr;
    constexpr int kTasks = 20;
    for (int i = 0; i < kTasks; ++i) {
        poster.postTask(
            [&, i](const volatile bool &) {
                QMutexLocker lock(&mutex);
                worked.append(i);
                workerThread = QThread::currentThread();
            },
            &context,
            [&, i] {
                // A failing QCOMPARE returns only from this lambda, not from the test. The number
                // is then not appended and the wait for all 20 completions below fails.
                QCOMPARE(QThread::currentThread(), context.thread());
                done.append(i);
            });
    }
    QTRY_COMPARE(done.size(), kTasks);
    QList<int> expected;
    for (int i = 0; i < kTasks; ++i)
        expected.append(i);
    // The last completion comes after the last work function, so `worked` is no longer written to
    // and can be read without the lock.
    QCOMPARE(worked, expected);
    QCOMPARE(done, expected);
    QVERIFY(workerThread != QThread::currentThread());
}

void TestZvolite::poster_cancel_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel()") << "cancel";
    QTest::newRow("canceller dropped with cancel-when-destroy") << "drop";
}

// A task cancelled while it waits behind another never runs and gets no
// completion; the tasks around it are not affected.
void TestZvolite::poster_cancel()
{
    QFETCH(QString, how);
    ZThreadTaskPoster poster;
    QObject context;
    QSemaphore started, go;
    QAtomicInt ranSecond;
    bool doneFirst = false, doneSecond = false, doneThird = false;

    // Holds the worker until `go` is released, so that the tasks posted next are certain to be
    // still waiting when one of them is cancelled. The canceller returned here is dropped at once,
    // and the task must still complete: dropping it alone cancels nothing.
    poster.postTask([&](const volatile bool &) { started.release(); go.acquire(); }, &context,
                    [&] { doneFirst = true; });
    // Waits with a limit of ten seconds, so a worker that never starts fails the test instead of
    // hanging it.
    QVERIFY(started.tryAcquire(1, 10000));
    auto canceller = poster.postTask([&](const volatile bool &) { ranSecond.storeRelease(1); }, &context,
                                     [&] { doneSecond = true; });
    poster.postTask([](const volatile bool &) {}, &context, [&] { doneThird = true; });
    // The running task is not counted, only the two behind it.
    QCOMPARE(poster.pendingCount(), 2);

    if (how == QLatin1String("cancel")) {
        canceller->cancel();
        QVERIFY(canceller->isCancelled());
    } else {
        // Without this setting, the reset below would merely give up the handle and the second
        // task would run.
        canceller->setCancelWhenDestroy();
        canceller.reset();
    }
    // Only after the cancelling. Released earlier, the worker could reach the second task first.
    go.release();

    // The completions arrive in the order of the tasks, so after the third one the first must have
    // been seen and a wrong one for the second would have been seen too.
    QTRY_VERIFY(doneThird);
    QVERIFY(doneFirst);
    QVERIFY(!doneSecond);
    QCOMPARE(ranSecond.loadAcquire(), 0);
}

void TestZvolite::poster_cancelWhileRunning()
{
    ZThreadTaskPoster poster;
    QObject context;
    QSemaphore started;
    QAtomicInt sawFlag;
    bool done = false, doneNext = false;

    // The flag is passed by reference, so the running work sees it change. Nothing interrupts the
    // work from outside: it has to look at the flag itself and return.
    auto canceller = poster.postTask(
        [&](const volatile bool &cancelled) {
            started.release();
            QElapsedTimer guard;
            guard.start();
            // The time limit ends the loop if the flag never changes. sawFlag then stays 0 and the
            // test fails instead of hanging in the poster's destructor.
            while (!cancelled && guard.elapsed() < 10000)
                QThread::yieldCurrentThread();
            sawFlag.storeRelease(cancelled ? 1 : 0);
        },
        &context, [&] { done = true; });
    // Cancelling before the work has begun would be the case of poster_cancel(), where the work
    // function never runs.
    QVERIFY(started.tryAcquire(1, 10000));
    canceller->cancel();
    // A marker task: its completion comes after the place where the first task's would have come,
    // so `done` can be checked without waiting for a fixed time.
    poster.postTask([](const volatile bool &) {}, &context, [&] { doneNext = true; });

    QTRY_VERIFY(doneNext);
    QCOMPARE(sawFlag.loadAcquire(), 1);
    QVERIFY(!done);
}

void TestZvolite::poster_destructorCancelsPending()
{
    QSemaphore started, go;
    QAtomicInt ranPending;
    QAtomicInt runningEnded;
    // Holds the canceller of the last of the three waiting tasks. It stays usable after the poster
    // is deleted, which the last check relies on.
    QSharedPointer<ZThreadTaskCanceller> pending;
    auto *poster = new ZThreadTaskPoster;
    poster->postTask([&](const volatile bool &) {
        started.release();
        go.acquire();
        runningEnded.storeRelease(1);
    }, nullptr, {});
    QVERIFY(started.tryAcquire(1, 10000));
    for (int i = 0; i < 3; ++i)
        pending = poster->postTask([&](const volatile bool &) { ranPending.fetchAndAddOrdered(1); }, nullptr, {});

    // Lets the running task end once the destructor has cancelled the rest.
    std::thread releaser([&] {
        QElapsedTimer guard;
        guard.start();
        // Needs a thread of its own, because `delete poster` blocks the test's thread until the
        // running work returns, and that work waits for `go`. Releasing `go` before the delete
        // would let the worker start the waiting tasks before they are cancelled.
        while (!pending->isCancelled() && guard.elapsed() < 10000)
            QThread::yieldCurrentThread();
        go.release();
    });
    // Returns only when the running work has ended, which is why runningEnded must be 1 below. The
    // work functions refer to the semaphores and counters of this function, so none may run on
    // after it.
    delete poster;
    releaser.join();

    QCOMPARE(runningEnded.loadAcquire(), 1);
    QCOMPARE(ranPending.loadAcquire(), 0);
    QVERIFY(pending->isCancelled());
}

void TestZvolite::poster_noDoneForDeletedContext_data()
{
    QTest::addColumn<bool>("deleteWhileRunning");
    QTest::newRow("context deleted while the work runs") << true;
    QTest::newRow("context deleted with the completion queued") << false;
}

void TestZvolite::poster_noDoneForDeletedContext()
{
    QFETCH(bool, deleteWhileRunning);
    ZThreadTaskPoster poster;
    QObject survivor;
    // On the heap so that it can be deleted in the middle of the test; `survivor` stays and shows
    // that the poster goes on working.
    auto *context = new QObject;
    QSemaphore started, go, blockerStarted, blockerGo;
    bool doneGone = false, doneSurvivor = false;

    poster.postTask(
        [&](const volatile bool &) {
            // In the other row the first task returns at once, so that its completion is already
            // queued when the context goes.
            if (deleteWhileRunning) {
                started.release();
                go.acquire();
            }
        },
        context, [&] { doneGone = true; });
    // Runs after the first task, so once it has started the first task's
    // completion has been handed to the context's thread.
    poster.postTask(
        [&](const volatile bool &) {
            blockerStarted.release();
            blockerGo.acquire();
        },
        &survivor, [&] { doneSurvivor = true; });

    if (deleteWhileRunning) {
        QVERIFY(started.tryAcquire(1, 10000));
        // Deleted while the work is held in go.acquire(): at this moment no completion has been
        // queued, so the poster has to notice later that the context is gone.
        delete context;
        go.release();
    } else {
        // Waiting on a semaphore processes no events. The first completion is therefore still
        // queued on this thread when the context is deleted on the next line.
        QVERIFY(blockerStarted.tryAcquire(1, 10000));
        delete context;
    }
    if (deleteWhileRunning)
        QVERIFY(blockerStarted.tryAcquire(1, 10000));
    blockerGo.release();

    // The survivor's completion is queued after the first one on the same thread. Once it has run,
    // a completion for the deleted context would have run as well.
    QTRY_VERIFY(doneSurvivor);
    QVERIFY(!doneGone);
}

void TestZvolite::poster_failingWorkIsLogged()
{
    setLogCapture(true);
    clearCapturedLogs();
    ZThreadTaskPoster poster;
    QObject context;
    bool doneNext = false;
    // Posted with a location and without a context or completion; the location is what ties the
    // log entry to the place that posted the work.
    poster.postTask([](const volatile bool &) { throw std::runtime_error("disk gone"); },
                    ZTHREAD_TASK_LOCATION("TestZvolite::poster_failingWorkIsLogged"));
    // Shows that the exception ended neither the worker thread nor the queue. Waiting for this
    // completion also makes sure that the failure has been logged before the entries are read.
    poster.postTask([](const volatile bool &) {}, &context, [&] { doneNext = true; });
    QTRY_VERIFY(doneNext);
    setLogCapture(false);

    const QList<ZLogEntry> logs = capturedLogs();
    // Exactly one entry: the failure is logged once, and the task that went well logs nothing.
    QCOMPARE(logs.size(), 1);
    QCOMPARE(logs.at(0).level, QStringLiteral("error"));
    QCOMPARE(logs.at(0).first, QStringLiteral("ZThreadTaskPoster"));
    QVERIFY2(logs.at(0).second.contains(QStringLiteral("TestZvolite::poster_failingWorkIsLogged")),
             qPrintable(logs.at(0).second));
    QVERIFY(logs.at(0).second.contains(QStringLiteral("disk gone")));
}

// ---- helpers ------------------------------------------------------------

void TestZvolite::capabilities()
{
    QVERIFY(!isSupported(0x40000));
    setSupported(0x40000, true);
    QVERIFY(isSupported(0x40000));
    // Setting one capability must leave another one untouched.
    QVERIFY(!isSupported(0x20000));
    setSupported(0x40000, false);
    QVERIFY(!isSupported(0x40000));
}

void TestZvolite::deviceId()
{
    const QString id = deviceID();
    QVERIFY(!id.isEmpty());
    QCOMPARE(deviceID(), id);
    QFile machineId(QStringLiteral("/etc/machine-id"));
    // Not each system has this file or lets it be read, so the check applies only where it can.
    // The id must not contain the machine's raw id, in either letter case.
    if (machineId.open(QIODevice::ReadOnly)) {
        const QString raw = QString::fromLatin1(machineId.readAll().trimmed());
        if (!raw.isEmpty())
            QVERIFY(!id.contains(raw, Qt::CaseInsensitive));
    }
    setDeviceID(QStringLiteral("other-device"));
    QCOMPARE(deviceID(), QStringLiteral("other-device"));
    // An empty id does not become the device id: it withdraws the one set before, and the id found
    // at the start is returned again.
    setDeviceID(QString());
    QCOMPARE(deviceID(), id);
}

void TestZvolite::networkPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("network");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("backslash share") << "\\\\server\\share\\a.docx" << true;
    QTest::newRow("slash share") << "//server/share/a.docx" << true;
    // Exactly two leading slashes name a server. With three the path is an ordinary one below the
    // root.
    QTest::newRow("three slashes are the root") << "///home/u/a.docx" << false;
    QTest::newRow("long local path") << "\\\\?\\C:\\docs\\a.docx" << false;
    QTest::newRow("long share path") << "\\\\?\\UNC\\server\\share\\a.docx" << true;
    QTest::newRow("drive path") << "C:\\Users\\u\\a.docx" << false;
    // A single letter before the colon is a drive and not a URL scheme, even with two slashes
    // after it.
    QTest::newRow("drive with slashes is no URL") << "C://Users/u/a.docx" << false;
    QTest::newRow("smb URL") << "smb://server/share/a.docx" << true;
    QTest::newRow("https URL") << "https://example.org/a.docx" << true;
    QTest::newRow("local file URL") << "file:///home/u/a.docx" << false;
    QTest::newRow("file URL on a network mount") << "file:///mnt/nfs/a.docx" << true;
    QTest::newRow("file URL of a server") << "file://server/share/a.docx" << true;
    QTest::newRow("relative") << "docs/a.docx" << false;
    QTest::newRow("local disk") << "/home/u/a.docx" << false;
    // From here on the answer depends on the mount table of the fixture. The mount that applies is
    // the innermost one containing the path, compared by whole names: /mnt/nfs covers
    // /mnt/nfs/team but not /mnt/nfs2, and the local disk at /mnt/nfs/local overrides the network
    // mount around it.
    QTest::newRow("under nfs4") << "/mnt/nfs/team/a.docx" << true;
    QTest::newRow("the nfs4 mount point") << "/mnt/nfs" << true;
    QTest::newRow("name sharing the mount's prefix") << "/mnt/nfs2/a.docx" << false;
    QTest::newRow("local disk mounted inside nfs") << "/mnt/nfs/local/a.docx" << false;
    // The path is cleaned before it is looked up. It becomes /mnt/a.docx, which lies outside
    // /mnt/nfs.
    QTest::newRow("dot-dot leaves the mount") << "/mnt/nfs/../a.docx" << false;
    // The mount table writes a space in a mount point as \040. Only the table is decoded, never
    // the path asked about, so a path that really contains those four characters does not match in
    // the next row.
    QTest::newRow("escaped space in mount point") << "/mnt/my share/a.docx" << true;
    QTest::newRow("escape taken literally") << "/mnt/my\\040share/a.docx" << false;
    QTest::newRow("escaped backslash in mount point") << "/srv/back\\slash/a.docx" << true;
    QTest::newRow("fuse sshfs") << "/mnt/sshfs/a.docx" << true;
    QTest::newRow("network mount over a local one") << "/mnt/cover/a.docx" << true;
    QTest::newRow("xfs") << "/data/a.docx" << false;
}

void TestZvolite::networkPath()
{
    QFETCH(QString, path);
    QFETCH(bool, network);
    setMountInfoPath(m_mountFixture);
    QCOMPARE(isNetWorkPath(path), network);
    // The same answer from the table taken once for many paths; one taken
    // before the table changed keeps the table it took.
    const NetworkPathCheck check;
    QCOMPARE(check.contains(path), network);
    // An empty path drops the fixture again, so later calls no longer use it. `check` was built
    // while the fixture was set and must keep giving the fixture's answer.
    setMountInfoPath(QString());
    QCOMPARE(check.contains(path), network);
}

void TestZvolite::cloudFile_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("cloud");

    QTest::newRow("no area") << "" << "/x/cloud/a.docx" << false;
    QTest::newRow("inside") << "/x/cloud" << "/x/cloud/a.docx" << true;
    QTest::newRow("deeper") << "/x/cloud" << "/x/cloud/team/b/a.docx" << true;
    QTest::newRow("the area itself") << "/x/cloud" << "/x/cloud" << true;
    // The prefix must end at a separator: /x/cloud2 begins with the same characters but lies
    // outside the area.
    QTest::newRow("sibling with the same prefix") << "/x/cloud" << "/x/cloud2/a.docx" << false;
    QTest::newRow("parent") << "/x/cloud" << "/x" << false;
    // Letter case is ignored on both sides, and separators may be of either kind, so a path in
    // lower-cased or backslash form still matches the area.
    QTest::newRow("lower-cased key") << "/Home/U/Cloud Docs" << "/home/u/cloud docs/a.docx" << true;
    QTest::newRow("upper-case path") << "/x/cloud" << "/X/CLOUD/A.DOCX" << true;
    QTest::newRow("area with trailing separator") << "/x/cloud/" << "/x/cloud/a.docx" << true;
    QTest::newRow("backslash path") << "/x/cloud" << "\\x\\cloud\\a.docx" << true;
    QTest::newRow("empty path") << "/x/cloud" << "" << false;
}

void TestZvolite::cloudFile()
{
    QFETCH(QString, area);
    QFETCH(QString, path);
    QFETCH(bool, cloud);
    setCloudArea(area);
    QCOMPARE(checkIsCloudFile(path), cloud);
    // The area is a global setting. Resetting it keeps a row from influencing the next one and
    // cloudFileFromEnvironment().
    resetCloudArea();
}

void TestZvolite::cloudFileFromEnvironment()
{
    // The variable counts only while no area has been set at run time, so the test starts by
    // dropping whatever was set.
    resetCloudArea();
    QVERIFY(!checkIsCloudFile(QStringLiteral("/env/cloud/a.docx")));
    qputenv("ZRF_CLOUD_AREA", "/env/cloud");
    // The same path was answered with false just before. The change shows that the variable is
    // looked at again and the first answer is not kept.
    QVERIFY(checkIsCloudFile(QStringLiteral("/env/cloud/a.docx")));
    // What is set at run time wins, even an empty area.
    setCloudArea(QString());
    QVERIFY(!checkIsCloudFile(QStringLiteral("/env/cloud/a.docx")));
    // Dropping the run-time area brings the variable back into play, so it has to be removed too
    // before the path stops being a cloud file.
    resetCloudArea();
    qunsetenv("ZRF_CLOUD_AREA");
    QVERIFY(!checkIsCloudFile(QStringLiteral("/env/cloud/a.docx")));
}

void TestZvolite::supportedSuffix_data()
{
    QTest::addColumn<QString>("appId");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("supported");

    // The id selects the set of suffixes: "tarn" takes documents, spreadsheets and presentations
    // alike, while "mira" refuses a spreadsheet. Letter case is ignored in both arguments and a
    // leading dot is accepted; an unknown id supports nothing.
    QTest::newRow("tarn document") << "tarn" << "docx" << true;
    QTest::newRow("tarn upper case") << "tarn" << "DOCX" << true;
    QTest::newRow("tarn spreadsheet") << "tarn" << "xlsx" << true;
    QTest::newRow("tarn presentation") << "tarn" << "pptx" << true;
    QTest::newRow("tarn pdf with dot") << "tarn" << ".pdf" << true;
    QTest::newRow("tarn ofd") << "tarn" << "ofd" << true;
    QTest::newRow("tarn txt") << "tarn" << "txt" << true;
    QTest::newRow("tarn program") << "tarn" << "exe" << false;
    QTest::newRow("tarn no suffix") << "tarn" << "" << false;
    QTest::newRow("documents take no spreadsheet") << "mira" << "xlsx" << false;
    QTest::newRow("documents") << "mira" << "doc" << true;
    QTest::newRow("spreadsheets") << "tabu" << "csv" << true;
    QTest::newRow("presentations") << "pura" << "ppt" << true;
    QTest::newRow("pdf") << "pdf" << "pdf" << true;
    QTest::newRow("ofd takes no pdf") << "ofd" << "pdf" << false;
    QTest::newRow("app id case") << "TARN" << "docx" << true;
    QTest::newRow("unknown app") << "paint" << "docx" << false;
}

void TestZvolite::supportedSuffix()
{
    QFETCH(QString, appId);
    QFETCH(QString, suffix);
    QFETCH(bool, supported);
    QCOMPARE(checkIsMiraVodiruSupport(appId, suffix), supported);
}

void TestZvolite::transCloudInfo_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expectedPath");
    QTest::addColumn<QString>("expectedId");

    // Slashes become backslashes and the blanks around the id are removed, so " 1234 " turns into
    // "1234". Values already in that form must come back unchanged.
    QTest::newRow("slashes") << "team/docs/plan" << " 1234 " << "team\\docs\\plan" << "1234";
    QTest::newRow("already cloud form") << "team\\docs" << "abc" << "team\\docs" << "abc";
    QTest::newRow("empty") << "" << "" << "" << "";
}

void TestZvolite::transCloudInfo()
{
    QFETCH(QString, path);
    QFETCH(QString, id);
    QFETCH(QString, expectedPath);
    QFETCH(QString, expectedId);
    // Changes both strings in place, so they must be variables. The namespace has to be written
    // out because this test function has the same name and hides the free function inside the
    // class.
    zvolite::transCloudInfo(path, id);
    QCOMPARE(path, expectedPath);
    QCOMPARE(id, expectedId);
    QCOMPARE(toNativeSeparators(QStringLiteral("/a/b")), QStringLiteral("/a/b"));
}

void TestZvolite::fileFactsOfManyPaths_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    // Below a temporary folder: dir/a.txt (3 bytes), dir/b.txt (5 bytes),
    // dir/sub/c.txt (1 byte), link -> dir. "rm:x" removes x between two
    // looks.
    QTest::newRow("one folder") << QStringList{"dir/a.txt", "dir/b.txt", "dir/gone", "dir/sub", "dir/a.txt"}
                                << QStringList{"file 3", "file 5", "none", "dir", "file 3"};
    QTest::newRow("folders taking turns") << QStringList{"dir/a.txt", "dir/sub/c.txt", "dir/b.txt", "dir/sub/c.txt", "dir/sub/c.txt"}
                                          << QStringList{"file 3", "file 1", "file 5", "file 1", "file 1"};
    QTest::newRow("through a linked folder") << QStringList{"link/a.txt", "link/b.txt", "dir/b.txt"}
                                             << QStringList{"file 3", "file 5", "file 5"};
    QTest::newRow("missing folder") << QStringList{"nodir/a.txt", "nodir/b.txt", "nodir/c.txt", "dir/a.txt"}
                                    << QStringList{"none", "none", "none", "file 3"};
    QTest::newRow("a file taken for a folder") << QStringList{"dir/a.txt/x", "dir/a.txt/y"}
                                               << QStringList{"none", "none"};
    // A separator at the end is fine after a folder but makes a file not found, so "dir/a.txt/"
    // gives "none" although dir/a.txt exists.
    QTest::newRow("separator at the end, parent parts") << QStringList{"dir/sub/", "dir/sub/..", "dir/sub/../a.txt", "dir/a.txt/"}
                                                        << QStringList{"dir", "dir", "file 3", "none"};
    // The "rm:" step has no entry in the expected list, hence five steps and four results. The
    // reader has already looked at dir/b.txt here and must not repeat its earlier answer.
    QTest::newRow("file removed between two looks") << QStringList{"dir/a.txt", "dir/b.txt", "rm:dir/b.txt", "dir/b.txt", "dir/a.txt"}
                                                    << QStringList{"file 3", "file 5", "none", "file 3"};
    QTest::newRow("the top and empty") << QStringList{"/", "", "dir/a.txt"} << QStringList{"dir", "none", "file 3"};
}

// One reader over many paths says of each what a look at that path alone
// says, whichever folders the paths before lay in.
void TestZvolite::fileFactsOfManyPaths()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("dir/sub")));
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(root.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QVERIFY(write(QStringLiteral("dir/a.txt"), "abc"));
    QVERIFY(write(QStringLiteral("dir/b.txt"), "abcde"));
    QVERIFY(write(QStringLiteral("dir/sub/c.txt"), "a"));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("dir")), root.filePath(QStringLiteral("link"))));

    const auto text = [](const ZFileFacts &f) {
        if (!f.exists)
            return QStringLiteral("none");
        if (f.isDir)
            return QStringLiteral("dir");
        // A file needs a time of change to count as one. "other" appears in none of the expected
        // lists, so a missing time fails the comparison.
        return f.isFile && f.modifiedMSecs > 0 ? QStringLiteral("file %1").arg(f.size) : QStringLiteral("other");
    };
    QStringList seen;
    QStringList alone;
    QStringList observed;
    setFileFactsObserver([&observed](const QString &path) { observed << path; });
    QStringList asked;
    {
        ZFileFactsReader reader;
        for (const QString &step : steps) {
            if (step.startsWith(QLatin1String("rm:"))) {
                QVERIFY(QFile::remove(root.filePath(step.mid(3))));
                continue;
            }
            // The empty path and absolute ones are passed on as they are; joining them to the
            // temporary folder would turn them into different paths.
            const QString path = step.isEmpty() || step.startsWith(QLatin1Char('/')) ? step : root.filePath(step);
            asked << path;
            // One reader is used for all the steps, so anything it carries over from earlier
            // folders is put to the test. The next line asks for the same path without a reader,
            // as the reference.
            seen << text(reader.facts(path));
            alone << text(fileFacts(path));
        }
    }
    // The observer refers to a local list and is global, so it has to be removed before this
    // function returns.
    setFileFactsObserver({});
    QCOMPARE(seen, expected);
    QCOMPARE(alone, expected);
    QStringList twice;
    // Each path was asked for once through the reader and once alone, so the observer must have
    // seen it twice in a row, including the empty and the missing ones.
    for (const QString &path : asked)
        twice << path << path;
    QCOMPARE(observed, twice);
}

void TestZvolite::fileFactsOfAList_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("poolBusy"); // every thread of the global pool taken meanwhile
    QTest::newRow("short list") << 5 << false;
    QTest::newRow("long list") << 700 << false;
    QTest::newRow("long list, busy pool") << 700 << true;
}

// The facts of a whole list are those of each path looked at alone, in the
// order of the list, whether other threads help or not; the observer sees
// every path, on the calling thread.
void TestZvolite::fileFactsOfAList()
{
    QFETCH(int, count);
    QFETCH(bool, poolBusy);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Files of several folders in turns, some missing, some folders, a name
    // beyond ASCII, a link.
    QVector<QString> paths;
    for (int i = 0; i < count; ++i) {
        // Fifty paths in a row share a folder, then the next of four follows: 0 to 49 lie in d0,
        // 50 to 99 in d1, and 200 to 249 in d0 again. The short list stays within d0.
        const QString folder = root.filePath(QStringLiteral("d%1").arg(i / 50 % 4));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/f\u00e4 %1.docx").arg(i);
        // Of seven paths in a row the one with remainder 3 becomes a folder, the one with
        // remainder 5 is left missing and the others become files. Their sizes go from 0 to 12
        // bytes: number 16 is a file of 3 bytes.
        if (i % 7 == 3) {
            QVERIFY(QDir().mkpath(path));
        } else if (i % 7 != 5) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(i % 13, 'x'));
        }
        paths << path;
    }
    // The target is number 0, a file of 0 bytes. The link, the empty path and the root come on
    // top, so the list is three longer than `count`.
    QVERIFY(QFile::link(paths.first(), root.filePath(QStringLiteral("link"))));
    paths << root.filePath(QStringLiteral("link")) << QString() << QStringLiteral("/");

    ztest::BusyGlobalPool busy;
    if (poolBusy) {
        busy.take();
        // The batch must not start before all the pool's threads are taken, or some of them could
        // still help and the row would not test a busy pool.
        QTRY_COMPARE(busy.taken(), busy.wanted());
    }
    QVector<QString> observed;
    QVector<QThread *> observedOn;
    // Writes to the two lists without a lock, which works only because each call comes on the
    // calling thread; the last loop checks just that.
    setFileFactsObserver([&](const QString &path) {
        observed << path;
        observedOn << QThread::currentThread();
    });
    const QVector<ZFileFacts> facts = ZFileFactsBatch::facts(paths);
    // Removed before the comparison below, whose own fileFacts() calls would otherwise be added to
    // `observed`.
    setFileFactsObserver({});
    busy.release();

    QCOMPARE(facts.size(), paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        const ZFileFacts alone = fileFacts(paths.at(i));
        QVERIFY2(facts.at(i).exists == alone.exists && facts.at(i).isDir == alone.isDir
                     && facts.at(i).isFile == alone.isFile && facts.at(i).size == alone.size
                     && facts.at(i).modifiedMSecs == alone.modifiedMSecs,
                 qPrintable(paths.at(i)));
    }
    // Equal lists mean that each path was reported once and in the order of the list, even where
    // other threads did the looking.
    QCOMPARE(observed, paths);
    for (QThread *thread : observedOn)
        QCOMPARE(thread, QThread::currentThread());
}

void TestZvolite::fileFactsOfSeveralLists_data()
{
    QTest::addColumn<QVector<int>>("sizes");
    QTest::addColumn<bool>("poolBusy");
    QTest::addColumn<bool>("waitForAll"); // else the batch only goes out of scope
    QTest::newRow("one short list") << QVector<int>{5} << false << true;
    QTest::newRow("lists of every size") << QVector<int>{100, 0, 37, 200, 1} << false << true;
    QTest::newRow("lists of every size, busy pool") << QVector<int>{100, 0, 37, 200, 1} << true << true;
    QTest::newRow("left without waiting") << QVector<int>{300, 64} << false << false;
}

// Paths added list by list: each list's callback gets the facts of its own
// paths in their order, once, also for an empty list, and none is still
// running once the facts are asked for or the batch is gone.
void TestZvolite::fileFactsOfSeveralLists()
{
    QFETCH(QVector<int>, sizes);
    QFETCH(bool, poolBusy);
    QFETCH(bool, waitForAll);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVector<QVector<QString>> lists;
    QVector<QString> every;
    for (int l = 0; l < sizes.size(); ++l) {
        QVector<QString> paths;
        for (int i = 0; i < sizes.at(l); ++i) {
            const QString path = root.filePath(QStringLiteral("l%1/d%2/f %3").arg(l).arg(i % 3).arg(i));
            // The folder is made even when the file is left out, so a missing path here is a
            // missing name in an existing folder.
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            // The path with remainder 1 of four stays missing. The size also depends on the list:
            // number 6 has 6 bytes in list 0 and 8 bytes in list 2, so facts handed to the wrong
            // list can be told apart.
            if (i % 4 != 1) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(QByteArray(i % 11 + l, 'x'));
            }
            paths << path;
        }
        lists << paths;
        every += paths;
    }

    ztest::BusyGlobalPool busy;
    if (poolBusy) {
        busy.take();
        QTRY_COMPARE(busy.taken(), busy.wanted());
    }
    QVector<QString> observed;
    setFileFactsObserver([&](const QString &path) { observed << path; });
    // The callbacks may run on other threads, several at a time, and all write to the lists
    // declared below it.
    QMutex mutex;
    QVector<int> calls(lists.size(), 0);
    QVector<QVector<ZFileFacts>> got(lists.size());
    // Per list: the facts each run handed on, by place, and how many of
    // the list's paths the runs had handed on when the whole list was.
    QVector<QVector<ZFileFacts>> byRun(lists.size());
    QVector<QVector<int>> runHits(lists.size());
    // -1 stands for a list whose callback has not come. An empty list must end up with 0, which
    // tells the two cases apart.
    QVector<int> handedOnBefore(lists.size(), -1);
    QVector<ZFileFacts> all;
    {
        ZFileFactsBatch batch;
        for (int l = 0; l < lists.size(); ++l) {
            // Sized before add(), because from then on the callbacks may run and write straight to
            // their places.
            byRun[l].resize(lists.at(l).size());
            runHits[l].fill(0, lists.at(l).size());
            batch.add(
                lists.at(l),
                [&, l](const QVector<ZFileFacts> &facts) {
                    QMutexLocker lock(&mutex);
                    ++calls[l];
                    // The place in `got` is chosen by the captured list number, so the callbacks
                    // may arrive in any order.
                    got[l] = facts;
                    // Counts the places handed on exactly once. It equals the length of the list
                    // only when all its runs came before this call.
                    handedOnBefore[l] = int(std::count(runHits[l].begin(), runHits[l].end(), 1));
                },
                [&, l](int first, int count, const ZFileFacts *facts) {
                    QMutexLocker lock(&mutex);
                    for (int i = 0; i < count; ++i) {
                        // `first` is the place in the list of the run's first path, while `facts`
                        // starts at 0: a run with first = 64 and count = 2 fills places 64 and 65.
                        byRun[l][first + i] = facts[i];
                        ++runHits[l][first + i];
                    }
                });
        }
        if (waitForAll) {
            // Returns the facts of all the lists joined in the order they were added. With the
            // sizes 100, 0 and 37, the third list starts at index 100.
            all = batch.waitForAll();
            QMutexLocker lock(&mutex);
            QCOMPARE(calls, QVector<int>(lists.size(), 1));
        }
    }
    // Only after the batch is gone, so the observer stays in place for everything the batch does,
    // also when it is left without waiting.
    setFileFactsObserver({});
    busy.release();

    // Checked after the batch has been destroyed, in all the rows. For the row that does not wait,
    // it shows that leaving the scope still completes each list instead of dropping it.
    QCOMPARE(calls, QVector<int>(lists.size(), 1));
    QCOMPARE(observed, every);
    const auto same = [](const ZFileFacts &a, const ZFileFacts &b) {
        return a.exists == b.exists && a.isDir == b.isDir && a.isFile == b.isFile && a.size == b.size
               && a.modifiedMSecs == b.modifiedMSecs;
    };
    for (int l = 0; l < lists.size(); ++l) {
        QCOMPARE(got.at(l).size(), lists.at(l).size());
        // Every path handed on by exactly one run, all before the list.
        QCOMPARE(runHits.at(l), QVector<int>(lists.at(l).size(), 1));
        QCOMPARE(handedOnBefore.at(l), lists.at(l).size());
        for (int i = 0; i < lists.at(l).size(); ++i) {
            // Looked at again one by one as the reference. The files have not been changed since
            // the batch, so sizes and times must agree.
            const ZFileFacts alone = fileFacts(lists.at(l).at(i));
            QVERIFY2(same(got.at(l).at(i), alone), qPrintable(lists.at(l).at(i)));
            QVERIFY2(same(byRun.at(l).at(i), alone), qPrintable(lists.at(l).at(i)));
        }
    }
    if (waitForAll) {
        QCOMPARE(all.size(), every.size());
        for (int i = 0; i < every.size(); ++i)
            QVERIFY2(same(all.at(i), fileFacts(every.at(i))), qPrintable(every.at(i)));
    }
}

ZRF_TEST_MAIN(TestZvolite)
#include "tst_zvolite.moc"
