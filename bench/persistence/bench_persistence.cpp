// Writes N recent local files through the registry list writer and reads
// them back through the reader, then does the same with GLib's bookmark
// file on the same paths, and prints the medians and their ratios.
//
//   bench_persistence [directory] [repetitions] [records ...]
//
// N = 500 (five applications at the list maximum of 100) and N = 5,000
// (five applications of 1,000), or the multiples of five given. Every timed write stores a list that
// differs from the stored one in every entry (two orders take turns), as
// the bookmark file is rewritten whole. The cold read runs on a thread of
// its own, so on a fresh connection to the store, as a service starting up
// reads; the warm read follows on the same connection. The cycle loads
// everything (cold), moves one record of one application to the front and
// saves, against loading the bookmark file, changing one bookmark and
// saving it.
//
// Both stores write the same way: atomic against a crash of the process,
// with no fsync per write (the store commits in WAL mode with
// synchronous=NORMAL, only its periodic checkpoint syncs; the bookmark file
// is written to a temporary name without fsync and renamed over the old
// one). Pass a tmpfs folder (/dev/shm) to take the disk out altogether.
// The reader also looks at each file (existence, size, modification time),
// as it does in the service; the bookmark reader does not.
//
// The two sides take turns repetition by repetition (which of them goes
// first alternates), so that both are timed over the same minutes: the
// speed of a shared machine drifts by half or more within a run, and
// timing one side after the other would put that drift into the ratio.
// Beside the medians it prints each side's fastest run and their ratio.
//
// The rows above time the registry lists alone, while the bookmark file
// writes every bookmark's visit time in the same save. The service writes
// a record's last-open time (a value of the application's "Sequence"
// group) at each add, so the rows after them time the same work on both
// sides, in turns of their own: the lists and every record's last-open
// time (changed in every run, in one transaction after the lists) written
// in one timed step against the bookmark file written with the same
// times; and the cycle with the moved record's new last-open time written
// as an add writes it (a commit of its own), against the bookmark cycle
// that changes one visit time.
//
// A line of its own splits the cold read, from runs of its own: opening the
// store (the first call on the fresh thread), the read after it on that
// connection, and how far that read lies above the warm one after it.
//
// It also prints the store's SQL statements per record written and, when
// strace is installed, the stat() calls of /etc/localtime per record read
// (a read under strace, in a child process, with TZ unset as on a
// desktop).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <glib.h>
#include <glib/gstdio.h>

#include "registry/zregistrystore.h"
#include "winapi/zwinreg.h"
#include "zrecentfilecommon.h"
#include "zrecentfilepersistentzqasync.h"
#include "zrecentfilereader.h"
#include "zrecentpersistentutil.h"
#include "zvolite/zcoreapplication.h"

namespace {

struct AppList
{
    QString app;
    RecordInfoList records;
};

const char *suffixOf(const QString &app)
{
    if (app == QLatin1String("mira"))
        return "docx";
    if (app == QLatin1String("tabu"))
        return "xlsx";
    if (app == QLatin1String("pura"))
        return "pptx";
    if (app == QLatin1String("pdf"))
        return "pdf";
    return "ofd";
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

double minimum(const QVector<double> &values)
{
    return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
}

// The median (the headline) and the fastest of the runs of one step: the
// fastest shows the cost with the least noise of a loaded machine.
struct Timing
{
    double median = 0;
    double min = 0;
};

Timing timingOf(const QVector<double> &values)
{
    return {median(values), minimum(values)};
}

Timing operator+(const Timing &a, const Timing &b)
{
    return {a.median + b.median, a.min + b.min};
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

QVector<AppList> makeLists(const QString &dir, int perApp)
{
    QVector<AppList> lists;
    for (const QString &app : zrecentpersist::listAppIds()) {
        AppList list{app, {}};
        const QString folder = dir + QStringLiteral("/files/") + app;
        QDir().mkpath(folder);
        for (int i = 0; i < perApp; ++i) {
            const QString path = QStringLiteral("%1/Quarterly report %2 (draft).%3").arg(folder).arg(i).arg(QLatin1String(suffixOf(app)));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            RecordInfo r;
            r.recordType = RecentLocalFile;
            r.appName = app;
            r.filePath = path;
            r.accessTime = QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC);
            list.records << r;
        }
        lists << list;
    }
    return lists;
}

// ---- the registry lists -----------------------------------------------------

// The last-open time of a record, as the service stores it with encryption
// off: seconds since 1970 under the record's path in "Sequence".
void setLastOpenTime(ZRecentFilesSettings &settings, const RecordInfo &record)
{
    settings.setValue(QStringLiteral("Sequence/") + QDir::toNativeSeparators(record.filePath),
                      QString::number(record.accessTime.toSecsSinceEpoch()));
}

// One record's last-open time written as the service writes it at an add:
// a settings object of its own, committed on its own.
void storeLastOpenTime(const QString &app, const RecordInfo &record)
{
    ZRecentFilesSettings settings(app);
    setLastOpenTime(settings, record);
}

// Every record's last-open time, in one transaction.
void storeLastOpenTimes(const QVector<AppList> &lists)
{
    zwin::ZRegTransaction tx;
    for (const AppList &list : lists) {
        ZRecentFilesSettings settings(list.app);
        for (const RecordInfo &r : list.records)
            setLastOpenTime(settings, r);
    }
    if (!tx.commit())
        qFatal("last-open times not stored");
}

// The lists written as the service saves them: together, in one write.
bool registryWrite(const QVector<AppList> &lists)
{
    std::vector<std::shared_ptr<ZRecentFilePersistentZqAsync>> jobs;
    for (const AppList &list : lists)
        jobs.push_back(std::make_shared<ZRecentFilePersistentZqAsync>(list.app, list.records,
                                                                      QMap<QString, RecordPathEncryptInfo>(), false, true));
    return ZRecentFilePersistentZqAsync::writeTogether(jobs);
}

QMap<QString, RecordInfo> registryReadRecords()
{
    ZRecentFileReader reader(false, true);
    QMap<QString, RecordInfo> records;
    reader.readAll(records);
    return records;
}

int registryRead()
{
    return registryReadRecords().size();
}

// Runs `work` on a thread of its own: its own, fresh connection to the
// store, as a process starting up has.
template <typename Work>
void onFreshConnection(Work work)
{
    QThread *thread = QThread::create(work);
    thread->start();
    thread->wait();
    delete thread;
}

// The same lists with every application's records rotated by one: every
// entry of every list changes.
QVector<AppList> rotated(QVector<AppList> lists)
{
    for (AppList &list : lists) {
        if (!list.records.isEmpty())
            list.records.append(list.records.takeFirst());
    }
    return lists;
}

// The lists as a save after a load would pass them: the records of each
// application in the order of the stored list, with one record moved.
QVector<AppList> changeOne(const QVector<AppList> &lists)
{
    QVector<AppList> out = lists;
    RecordInfoList &first = out[0].records;
    if (first.size() > 1)
        first.prepend(first.takeLast());
    return out;
}

// ---- the bookmark file --------------------------------------------------------

bool bookmarkWrite(const QVector<AppList> &lists, const QByteArray &file)
{
    GBookmarkFile *bookmarks = g_bookmark_file_new();
    for (const AppList &list : lists) {
        const QByteArray app = list.app.toUtf8();
        for (const RecordInfo &r : list.records) {
            gchar *uri = g_filename_to_uri(QFile::encodeName(r.filePath).constData(), nullptr, nullptr);
            g_bookmark_file_add_application(bookmarks, uri, app.constData(), "zrf %f");
            g_bookmark_file_add_group(bookmarks, uri, app.constData());
            GDateTime *visited = g_date_time_new_from_unix_utc(r.accessTime.toSecsSinceEpoch());
            g_bookmark_file_set_visited_date_time(bookmarks, uri, visited);
            g_date_time_unref(visited);
            g_free(uri);
        }
    }
    gsize length = 0;
    gchar *data = g_bookmark_file_to_data(bookmarks, &length, nullptr);
    const QByteArray temp = file + ".new";
    bool ok = data && g_file_set_contents_full(temp.constData(), data, gssize(length), G_FILE_SET_CONTENTS_NONE, 0600,
                                               nullptr);
    ok = ok && g_rename(temp.constData(), file.constData()) == 0;
    g_free(data);
    g_bookmark_file_free(bookmarks);
    return ok;
}

int bookmarkRead(const QByteArray &file)
{
    GBookmarkFile *bookmarks = g_bookmark_file_new();
    int count = 0;
    if (g_bookmark_file_load_from_file(bookmarks, file.constData(), nullptr)) {
        gsize n = 0;
        gchar **uris = g_bookmark_file_get_uris(bookmarks, &n);
        for (gsize i = 0; i < n; ++i) {
            gchar *path = g_filename_from_uri(uris[i], nullptr, nullptr);
            gsize groups = 0;
            gchar **names = g_bookmark_file_get_groups(bookmarks, uris[i], &groups, nullptr);
            GDateTime *visited = g_bookmark_file_get_visited_date_time(bookmarks, uris[i], nullptr);
            if (path && groups > 0 && visited && g_date_time_to_unix(visited) > 0)
                ++count;
            g_strfreev(names);
            g_free(path);
        }
        g_strfreev(uris);
    }
    g_bookmark_file_free(bookmarks);
    return count;
}

// Loads the bookmark file, changes the visit of one bookmark and saves it.
bool bookmarkCycle(const QByteArray &file, qint64 visitedSecs)
{
    GBookmarkFile *bookmarks = g_bookmark_file_new();
    bool ok = g_bookmark_file_load_from_file(bookmarks, file.constData(), nullptr);
    gsize n = 0;
    gchar **uris = ok ? g_bookmark_file_get_uris(bookmarks, &n) : nullptr;
    ok = ok && n > 0;
    if (ok) {
        GDateTime *visited = g_date_time_new_from_unix_utc(visitedSecs);
        g_bookmark_file_set_visited_date_time(bookmarks, uris[n - 1], visited);
        g_date_time_unref(visited);
    }
    g_strfreev(uris);
    gsize length = 0;
    gchar *data = ok ? g_bookmark_file_to_data(bookmarks, &length, nullptr) : nullptr;
    const QByteArray temp = file + ".new";
    ok = data && g_file_set_contents_full(temp.constData(), data, gssize(length), G_FILE_SET_CONTENTS_NONE, 0600,
                                          nullptr);
    ok = ok && g_rename(temp.constData(), file.constData()) == 0;
    g_free(data);
    g_bookmark_file_free(bookmarks);
    return ok;
}

struct Result
{
    Timing write;
    Timing read;     // cold: a fresh connection
    Timing warmRead; // the same connection again
    Timing cycle;    // load, change one, save
    double statementsPerRecord = 0;
    double cycleLoadStatements = 0; // SQL statements of a cycle's load
    double cycleSaveStatements = 0; // and of its save (one list changed)
};

// The runs of one kind of step of one side: times in ms, and the SQL
// statements the registry side ran in them.
struct Samples
{
    QVector<double> writes, reads, warmReads, cycles;
    quint64 statements = 0;     // of the writes
    quint64 loadStatements = 0; // of the cycles' loads
    quint64 saveStatements = 0; // and of their saves

    Result result(int total) const
    {
        const double reps = double(qMax(1, writes.size()));
        const double cycleCount = double(qMax(1, cycles.size()));
        return {timingOf(writes),
                timingOf(reads),
                timingOf(warmReads.isEmpty() ? reads : warmReads),
                timingOf(cycles),
                double(statements) / double(total) / reps,
                double(loadStatements) / cycleCount,
                double(saveStatements) / cycleCount};
    }
};

// The lists with every record's time `seconds` later: every last-open time
// differs from the one stored before.
QVector<AppList> withTimesLater(QVector<AppList> lists, int seconds)
{
    for (AppList &list : lists) {
        for (RecordInfo &r : list.records)
            r.accessTime = r.accessTime.addSecs(seconds);
    }
    return lists;
}

// The registry side, one repetition at a time.
class RegistrySide
{
public:
    RegistrySide(const QVector<AppList> &lists, int total)
        : m_lists(lists)
        , m_other(rotated(lists))
        , m_total(total)
    {
        storeLastOpenTimes(lists);
        registryWrite(lists); // warm-up, so that every timed write also replaces a full list
    }

    // The lists of repetition `r`: every entry differs from the one stored
    // before (two orders take turns); with `timesLater`, every record's
    // last-open time does too.
    QVector<AppList> version(int r, bool timesLater) const
    {
        const QVector<AppList> &lists = r % 2 ? m_lists : m_other;
        return timesLater ? withTimesLater(lists, r + 1) : lists;
    }

    // The lists alone, then read back.
    void writeAndRead(int r) { timedWriteAndRead(version(r, false), false, m_alone); }
    // The lists and every record's last-open time in one timed step, then
    // read back.
    void writeWithTimesAndRead(const QVector<AppList> &lists)
    {
        timedWriteAndRead(lists, true, m_withTimes);
        if (m_withTimes.writes.size() == 1)
            checkLastOpenTimes(lists);
    }

    // The cycle: a cold load, one record moved, every list saved.
    void cycle() { timedCycle(false, m_alone); }
    // The same, with the moved record's new last-open time written as an
    // add writes it.
    void cycleWithTime() { timedCycle(true, m_withTimes); }

    Result result() const { return m_alone.result(m_total); }
    Result resultWithTimes() const { return m_withTimes.result(m_total); }

private:
    void timedWriteAndRead(const QVector<AppList> &lists, bool withTimes, Samples &s)
    {
        QElapsedTimer t;
        const quint64 before = zwin::RegStoreStatementCount();
        t.start();
        if (!registryWrite(lists))
            qFatal("registry write failed");
        if (withTimes)
            storeLastOpenTimes(lists);
        s.writes << msSince(t);
        s.statements += zwin::RegStoreStatementCount() - before;
        int n = 0;
        onFreshConnection([&] {
            QElapsedTimer cold;
            cold.start();
            n = registryRead();
            s.reads << msSince(cold);
            cold.restart();
            if (registryRead() != n)
                qFatal("warm read differs");
            s.warmReads << msSince(cold);
        });
        if (n != m_total)
            qFatal("registry read %d of %d records", n, m_total);
    }

    // Outside the timed steps: the reader gives every record the last-open
    // time written with the lists.
    void checkLastOpenTimes(const QVector<AppList> &lists) const
    {
        const QMap<QString, RecordInfo> read = registryReadRecords();
        for (const AppList &list : lists) {
            for (const RecordInfo &r : list.records) {
                if (read.value(r.filePath).accessTime.toSecsSinceEpoch() != r.accessTime.toSecsSinceEpoch())
                    qFatal("the last-open time of %s was not read back", qPrintable(r.filePath));
            }
        }
    }

    void timedCycle(bool withTime, Samples &s)
    {
        if (m_current.isEmpty()) {
            m_current = m_lists;
            registryWrite(m_current);
        }
        QVector<AppList> next = changeOne(m_current);
        if (withTime)
            next[0].records[0].accessTime = QDateTime::fromSecsSinceEpoch(1800000000 + ++m_opened, Qt::UTC);
        const AppList &changed = next.at(0);
        onFreshConnection([&] {
            QElapsedTimer t;
            const quint64 atStart = zwin::RegStoreStatementCount();
            t.start();
            const QMap<QString, RecordInfo> loaded = registryReadRecords();
            const quint64 loadedAt = zwin::RegStoreStatementCount();
            if (withTime)
                storeLastOpenTime(changed.app, changed.records.first());
            if (loaded.size() != m_total || !registryWrite(next))
                qFatal("registry cycle failed");
            s.cycles << msSince(t);
            s.loadStatements += loadedAt - atStart;
            s.saveStatements += zwin::RegStoreStatementCount() - loadedAt;
        });
        m_current = next;
    }

    const QVector<AppList> m_lists;
    const QVector<AppList> m_other;
    const int m_total;
    QVector<AppList> m_current;
    int m_opened = 0; // last-open times given by the cycles
    Samples m_alone, m_withTimes;
};

// The cold read in parts (medians): opening the store, the read after it,
// and the read less the warm read that follows it (run by run).
struct ColdParts
{
    double open = 0;
    double read = 0;
    double aboveWarm = 0;
};

ColdParts coldReadParts(const QVector<AppList> &lists, int total, int repetitions)
{
    QVector<double> opens, reads, above;
    const QVector<AppList> other = rotated(lists);
    for (int r = 0; r < repetitions; ++r) {
        if (!registryWrite(r % 2 ? lists : other))
            qFatal("registry write failed");
        int n = 0;
        onFreshConnection([&] {
            QElapsedTimer t;
            t.start();
            zreg::ZRegistryStore::instance().changeStamp();
            opens << msSince(t);
            t.restart();
            n = registryRead();
            const double cold = msSince(t);
            t.restart();
            if (registryRead() != n)
                qFatal("warm read differs");
            reads << cold;
            above << cold - msSince(t);
        });
        if (n != total)
            qFatal("registry read %d of %d records", n, total);
    }
    return {median(opens), median(reads), median(above)};
}

// The bookmark side, one repetition at a time; the runs of the turns
// against the lists alone and of those against the lists with their
// last-open times are kept apart.
class BookmarkSide
{
public:
    BookmarkSide(const QVector<AppList> &lists, const QByteArray &file, int total)
        : m_lists(lists)
        , m_file(file)
        , m_total(total)
    {
        bookmarkWrite(lists, file);
    }

    void writeAndRead() { timedWriteAndRead(m_lists, m_alone); }
    // The same lists with the same times as the registry side's turn.
    void writeWithTimesAndRead(const QVector<AppList> &lists) { timedWriteAndRead(lists, m_withTimes); }
    void cycle() { timedCycle(m_alone); }
    void cycleWithTime() { timedCycle(m_withTimes); }

    Result result() const { return m_alone.result(m_total); }
    Result resultWithTimes() const { return m_withTimes.result(m_total); }

private:
    void timedWriteAndRead(const QVector<AppList> &lists, Samples &s)
    {
        QElapsedTimer t;
        t.start();
        if (!bookmarkWrite(lists, m_file))
            qFatal("bookmark write failed");
        s.writes << msSince(t);
        t.restart();
        const int n = bookmarkRead(m_file);
        s.reads << msSince(t);
        if (n != m_total)
            qFatal("bookmark read %d of %d records", n, m_total);
    }

    void timedCycle(Samples &s)
    {
        QElapsedTimer t;
        t.start();
        if (!bookmarkCycle(m_file, 1800000000 + ++m_visited))
            qFatal("bookmark cycle failed");
        s.cycles << msSince(t);
    }

    const QVector<AppList> m_lists;
    const QByteArray m_file;
    const int m_total;
    int m_visited = 0; // visit times given by the cycles
    Samples m_alone, m_withTimes;
};

// stat() calls of /etc/localtime per record read, from a child process that
// reads the store once under strace; -1 without strace.
double localtimeStatsPerRecord(const QString &self, const QString &dir, int total)
{
    const QString trace = dir + QStringLiteral("/strace.txt");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TZ"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                                        QStringLiteral("trace=%stat"), QStringLiteral("-o"), trace, self,
                                        QStringLiteral("--read-once"), QString::number(total / 5)});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    const int read = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt();
    QFile f(trace);
    if (read <= 0 || !f.open(QIODevice::ReadOnly))
        return -1;
    int stats = 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        stats += line.contains("/etc/localtime") ? 1 : 0;
    return double(stats) / double(read);
}

} // namespace

int main(int argc, char **argv)
{
    // The child of localtimeStatsPerRecord(): one read of the store the
    // parent wrote, printing the number of records read.
    if (argc > 2 && qstrcmp(argv[1], "--read-once") == 0) {
        ZCoreApplication app(argc, argv);
        app.setRecentFilesMaxCount(atoi(argv[2]));
        std::printf("%d\n", registryRead());
        return 0;
    }

    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    const int repetitions = argc > 2 ? qMax(1, atoi(argv[2])) : 11;
    QTemporaryDir dir(base + QStringLiteral("/zrf-bench-XXXXXX"));
    if (!dir.isValid())
        qFatal("cannot make a folder in %s", qPrintable(base));
    // A store and a state folder of its own, next to the bookmark file.
    qputenv("ZRF_REGISTRY_DB", QFile::encodeName(dir.filePath(QStringLiteral("registry.db"))));
    qputenv("ZRF_LOG_DIR", QFile::encodeName(dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    ZCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();

    std::printf("folder: %s, repetitions: %d, times in ms, TZ %s\n", qPrintable(dir.path()), repetitions,
                qEnvironmentVariableIsSet("TZ") ? "set" : "unset");
    QVector<int> totals;
    for (int i = 3; i < argc; ++i) {
        const int total = atoi(argv[i]);
        if (total < 5 || total % 5 != 0)
            qFatal("a record count must be a multiple of five: %s", argv[i]);
        totals << total;
    }
    if (totals.isEmpty())
        totals = {500, 5000};
    for (const int total : qAsConst(totals)) {
        const int perApp = total / 5;
        app.setRecentFilesMaxCount(perApp);
        const QVector<AppList> lists = makeLists(dir.filePath(QStringLiteral("n%1").arg(total)), perApp);
        RegistrySide registry(lists, total);
        BookmarkSide bookmarks(lists, QFile::encodeName(dir.filePath(QStringLiteral("recent-%1.xbel").arg(total))),
                               total);
        // The registry side first in even repetitions, the bookmark side in
        // odd ones.
        const auto inTurn = [](int r, const auto &registryStep, const auto &bookmarkStep) {
            if (r % 2) {
                bookmarkStep();
                registryStep();
            } else {
                registryStep();
                bookmarkStep();
            }
        };
        for (int r = 0; r < repetitions; ++r)
            inTurn(r, [&] { registry.writeAndRead(r); }, [&] { bookmarks.writeAndRead(); });
        for (int r = 0; r < repetitions; ++r)
            inTurn(r, [&] { registry.cycle(); }, [&] { bookmarks.cycle(); });
        // The same work on both sides: every record's last-open time
        // written with the lists, and the moved record's with the cycle.
        for (int r = 0; r < repetitions; ++r) {
            const QVector<AppList> version = registry.version(r, true);
            inTurn(r, [&] { registry.writeWithTimesAndRead(version); },
                   [&] { bookmarks.writeWithTimesAndRead(version); });
        }
        for (int r = 0; r < repetitions; ++r)
            inTurn(r, [&] { registry.cycleWithTime(); }, [&] { bookmarks.cycleWithTime(); });
        const Result reg = registry.result();
        const Result bm = bookmarks.result();
        const Result regTimes = registry.resultWithTimes();
        const Result bmTimes = bookmarks.resultWithTimes();
        const ColdParts coldParts = coldReadParts(lists, total, repetitions);
        const double stats = localtimeStatsPerRecord(self, dir.path(), total);
        std::printf("N = %d\n", total);
        std::printf("  %-28s %10s %10s %8s   %10s %10s %8s\n", "", "registry", "bookmarks", "ratio", "min reg.",
                    "min bm.", "ratio");
        const auto row = [](const char *name, const Timing &r, const Timing &b) {
            std::printf("  %-28s %10.2f %10.2f %8.2f   %10.2f %10.2f %8.2f\n", name, r.median, b.median,
                        r.median / b.median, r.min, b.min, r.min / b.min);
        };
        row("write", reg.write, bm.write);
        row("cold read", reg.read, bm.read);
        row("warm read", reg.warmRead, bm.read);
        row("write + cold read", reg.write + reg.read, bm.write + bm.read);
        row("write + warm read", reg.write + reg.warmRead, bm.write + bm.read);
        row("load, change one, save", reg.cycle, bm.cycle);
        std::printf("  the same work on both sides: the registry side also writes last-open times\n");
        row("write with last-open times", regTimes.write, bmTimes.write);
        row("  + cold read", regTimes.write + regTimes.read, bmTimes.write + bmTimes.read);
        row("  + warm read", regTimes.write + regTimes.warmRead, bmTimes.write + bmTimes.read);
        row("cycle with last-open time", regTimes.cycle, bmTimes.cycle);
        std::printf("  cold read in parts: opening the store %.2f, the read after it %.2f, that read %.2f above the "
                    "warm one\n",
                    coldParts.open, coldParts.read, coldParts.aboveWarm);
        std::printf("  SQL statements per record written: %.2f\n", reg.statementsPerRecord);
        std::printf("  SQL statements per load, change one, save: %.1f to load, %.1f to save\n",
                    reg.cycleLoadStatements, reg.cycleSaveStatements);
        std::printf("  with last-open times: SQL statements per record written %.2f; per cycle %.1f to load, %.1f "
                    "to save\n",
                    regTimes.statementsPerRecord, regTimes.cycleLoadStatements, regTimes.cycleSaveStatements);
        if (stats < 0)
            std::printf("  stat() of /etc/localtime per record read: not measured (no strace)\n");
        else
            std::printf("  stat() of /etc/localtime per record read: %.2f\n", stats);
    }
    std::printf("ratio = registry lists / bookmark file (above 1: the registry lists are slower); the first three\n"
                "columns are medians, the last three the fastest runs (sums: of each side's medians or minima)\n");
    return 0;
}
