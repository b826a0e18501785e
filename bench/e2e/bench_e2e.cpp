// How long an add in one host takes to reach a second host's signal
// through the record service, against the usual way on a GTK desktop: a
// process adds to GLib's recently-used bookmark file and a second process
// learns of it through a GFileMonitor on that file and reads it again.
// Prints both medians and their ratio.
//
//   bench_e2e [rounds]          (default 100)
//
// Rounds are a quarter of a second apart on both sides, as changes to the
// recent lists come in a desktop session: GLib's file monitor reacts more
// slowly to a file that keeps changing.
//
// Runs in a private folder of its own (config, state, runtime), so the
// user's lists are not touched: a service (recentfile-host service), a
// receiving host and a receiving GLib process are started as children.
// Run it as a desktop session does, with TZ unset.

// GIO names a struct member "signals": it comes before Qt's keywords.
#include <gio/gio.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "zbenchstats.h"
#include "zlineprocess.h"
#include "zrecentfile.h"
#include "zvolite/zcoreapplication.h"

namespace {

// Send and arrival times are taken in different processes and subtracted from each other. On Linux
// the steady clock counts from one point for the whole system, so such stamps compare, and a
// change of the wall clock does not disturb them.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Flushed line by line: the children's stdout is a pipe, which C stdio buffers in full, so the
// driver would otherwise wait for a "ready" or "got" line still held in the buffer.
void say(const QString &line)
{
    fprintf(stdout, "%s\n", line.toUtf8().constData());
    fflush(stdout);
}

// Takes nanoseconds and gives microseconds, so a lone 1500 becomes 1.5. No samples give 0, which
// the ratio at the end of runDriver tests for.
double medianUs(const std::vector<qint64> &ns)
{
    QVector<double> us;
    for (qint64 v : ns)
        us << double(v) / 1000.0;
    return us.isEmpty() ? 0 : zbench::median(us);
}

// ---- the receiving host -----------------------------------------------------

class Receiver : public QObject
{
    Q_OBJECT
public slots:
    void onAdded(const RecordInfoList &records)
    {
        // One stamp for the whole batch, taken before any printing, so the cost of writing the
        // lines stays out of the measured time.
        const qint64 t = nowNs();
        for (const RecordInfo &r : records)
            say(QStringLiteral("got %1 %2").arg(r.filePath).arg(t));
    }
    // The first list tells the driver that this host is connected and has been served. Later list
    // changes print "ready" again.
    void onList() { say(QStringLiteral("ready")); }
};

int runReceiver(int argc, char **argv)
{
    ZCoreApplication app(argc, argv);
    InitRecentFile(ClientMode);
    Receiver receiver;
    QObject *events = RecentFileEventObject();
    // These connections are matched by name at run time: a changed signature still compiles but
    // leaves the slot unconnected, and the driver then waits in vain for "ready" or "got".
    QObject::connect(events, SIGNAL(sigRecentRecordsAdded(RecordInfoList)), &receiver,
                     SLOT(onAdded(RecordInfoList)));
    QObject::connect(events, SIGNAL(sigRecentFileListChanged()), &receiver, SLOT(onList()));
    const int rc = app.exec();
    UninitRecentFile();
    return rc;
}

// ---- the receiving GLib process ---------------------------------------------

struct GlibReceiver
{
    std::string path;
    // URIs reported so far. The file is read whole at each change and keeps its old entries, so
    // without this set each reload would report them again.
    std::set<std::string> seen;
};

// Runs on any event of the monitor, whatever its kind. The driver's file grows by one URI a round,
// so a reload in the third round finds three URIs, of which two are in the set, and prints one
// line.
void onBookmarkFileChanged(GFileMonitor *, GFile *, GFile *, GFileMonitorEvent, gpointer data)
{
    auto *receiver = static_cast<GlibReceiver *>(data);
    GBookmarkFile *bookmarks = g_bookmark_file_new();
    // A load that fails prints nothing and leaves the set as it was, so a URI missed here is
    // reported by the next event whose load succeeds.
    if (g_bookmark_file_load_from_file(bookmarks, receiver->path.c_str(), nullptr)) {
        gsize n = 0;
        gchar **uris = g_bookmark_file_get_uris(bookmarks, &n);
        // Taken after the file is parsed, because a desktop process knows of the new entry only
        // then. Reading the file is part of the measured time.
        const qint64 t = nowNs();
        for (gsize i = 0; i < n; ++i) {
            if (receiver->seen.insert(uris[i]).second) {
                fprintf(stdout, "got %s %lld\n", uris[i], static_cast<long long>(t));
                fflush(stdout);
            }
        }
        g_strfreev(uris);
    }
    g_bookmark_file_free(bookmarks);
}

int runGlibReceiver(const char *path)
{
    GlibReceiver receiver;
    receiver.path = path;
    GFile *file = g_file_new_for_path(path);
    GFileMonitor *monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    if (!monitor)
        return 1;
    // The handler gets a bare pointer to the local receiver. That holds because the main loop
    // below runs in this same function and nothing here quits it; the driver ends the process.
    g_signal_connect(monitor, "changed", G_CALLBACK(onBookmarkFileChanged), &receiver);
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    // Said only once the monitor exists and its handler is connected, since the driver starts
    // changing the file as soon as it reads this line.
    fprintf(stdout, "ready\n");
    fflush(stdout);
    g_main_loop_run(loop);
    return 0;
}

// ---- the driver ---------------------------------------------------------------

constexpr int kRoundGapMs = 250;

// Waits in an event loop rather than a sleep, so that this host's connection to the service goes
// on being handled between rounds.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The stamp is the last field of a "got <path> <ns>" line, so counting from the end finds it even
// if the path holds spaces.
qint64 arrivalNs(const QString &line)
{
    return line.section(QLatin1Char(' '), -1).toLongLong();
}

QMap<QString, QVariant> fileMap(const QString &path)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("recordType"), int(RecentLocalFile));
    map.insert(QStringLiteral("appName"), QStringLiteral("mira"));
    map.insert(QStringLiteral("filePath"), path);
    map.insert(QStringLiteral("accessTime"), QDateTime::currentDateTime());
    map.insert(QStringLiteral("initiative"), true);
    return map;
}

// Polls every 5 ms with the event loop running in between, as the connection is made through
// events. Gives false once more than ms milliseconds have passed.
bool waitConnected(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!IsRecentFileActive()) {
        if (timer.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

int runDriver(int argc, char **argv, int rounds)
{
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    // The variables are set before the application object and the children are created, so that
    // this process and all it starts share the same private folders.
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const QString dir = root.filePath(QString::fromLatin1(var).toLower());
        QDir().mkpath(dir);
        qputenv(var, dir.toLocal8Bit());
    }
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // The runtime folder is open to its owner alone, as the XDG base directory rules demand of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    // A value inherited from the caller's environment would otherwise reach this process and its
    // children.
    qunsetenv("ZRF_REGISTRY_DB");

    ZCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();

    // Through the service.
    std::vector<qint64> service;
    {
        ztest::LineProcess serviceProcess(QStringLiteral(ZRF_RECENTFILE_HOST), {QStringLiteral("service")});
        if (serviceProcess.takeLine(QStringLiteral("record service listening"), 20000).isEmpty()) {
            say(QStringLiteral("the service did not start"));
            return 1;
        }
        // The same executable started in another mode. It comes after the service is listening,
        // because its "ready" depends on the list the service sends.
        ztest::LineProcess receiver(self, {QStringLiteral("receiver")});
        if (receiver.takeLine(QStringLiteral("ready"), 20000).isEmpty()) {
            say(QStringLiteral("the receiving host did not get its list from the service"));
            return 1;
        }
        InitRecentFile(ClientMode);
        if (!waitConnected(20000)) {
            say(QStringLiteral("this host did not connect"));
            return 1;
        }
        for (int i = 0; i < rounds; ++i) {
            pause(kRoundGapMs);
            const QString path = QStringLiteral("/bench/e2e/service-%1.docx").arg(i);
            // Stamped before the record map is built, so building it counts as part of the add.
            const qint64 sent = nowNs();
            AddRecentRecord(fileMap(path));
            const QString got = receiver.takeLine(QStringLiteral("got %1 ").arg(path), 10000);
            if (got.isEmpty()) {
                say(QStringLiteral("no arrival for %1").arg(path));
                return 1;
            }
            // The arrival was stamped inside the receiver, so the way of the "got" line back
            // through the pipe is not counted.
            service.push_back(arrivalNs(got) - sent);
        }
        UninitRecentFile();
        receiver.terminate();
        serviceProcess.terminate();
    }

    // Through GLib's bookmark file and its file monitor.
    std::vector<qint64> glib;
    {
        const QByteArray file = root.filePath(QStringLiteral("recently-used.xbel")).toLocal8Bit();
        GBookmarkFile *bookmarks = g_bookmark_file_new();
        // Writes an empty bookmark file first, so that the receiver starts watching a file that
        // exists.
        g_bookmark_file_to_file(bookmarks, file.constData(), nullptr);
        ztest::LineProcess receiver(self, {QStringLiteral("glib-receiver"), QString::fromLocal8Bit(file)});
        if (receiver.takeLine(QStringLiteral("ready"), 20000).isEmpty())
            return 1;
        for (int i = 0; i < rounds; ++i) {
            pause(kRoundGapMs);
            const QByteArray uri = QStringLiteral("file:///bench/e2e/glib-%1.docx").arg(i).toUtf8();
            const qint64 sent = nowNs();
            g_bookmark_file_set_mime_type(bookmarks, uri.constData(), "application/octet-stream");
            // GLib leaves a bookmark without a registered application out of the file it writes,
            // so without this call the URI would not reach the receiver.
            g_bookmark_file_add_application(bookmarks, uri.constData(), "bench_e2e", "bench_e2e %u");
            g_bookmark_file_to_file(bookmarks, file.constData(), nullptr);
            const QString got = receiver.takeLine(QStringLiteral("got %1 ").arg(QString::fromUtf8(uri)), 10000);
            if (got.isEmpty()) {
                say(QStringLiteral("no arrival for %1").arg(QString::fromUtf8(uri)));
                return 1;
            }
            glib.push_back(arrivalNs(got) - sent);
        }
        receiver.terminate();
        g_bookmark_file_free(bookmarks);
    }

    const double serviceUs = medianUs(service);
    const double glibUs = medianUs(glib);
    say(QStringLiteral("add in one host to the second host's signal through the service: median %1 us over %2")
            .arg(serviceUs, 0, 'f', 1)
            .arg(service.size()));
    say(QStringLiteral("GLib bookmark file to a second process through GFileMonitor:      median %1 us over %2")
            .arg(glibUs, 0, 'f', 1)
            .arg(glib.size()));
    say(QStringLiteral("ratio (service / GLib): %1").arg(glibUs > 0 ? serviceUs / glibUs : 0, 0, 'f', 3));
    return 0;
}

} // namespace

// The driver starts this program again with "receiver" or "glib-receiver" as first argument.
// Otherwise the argument is the number of rounds; a missing, non-numeric or non-positive one gives
// 100.
int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("receiver"))
        return runReceiver(argc, argv);
    if (mode == QLatin1String("glib-receiver") && argc > 2)
        return runGlibReceiver(argv[2]);
    bool ok = false;
    const int rounds = mode.toInt(&ok);
    return runDriver(argc, argv, ok && rounds > 0 ? rounds : 100);
}

#include "bench_e2e.moc"
