#include "zhostcommands.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>

#include "winapi/zprivatedir.h"
#include "zhosttext.h"
#include "zrecentfile.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zcoreapplication.h"

namespace zhostcommands {

namespace {

// Both limits count per wait, not per command: add() may take 5 s to connect, 15 s for the first
// list and 15 s in settle(), about 35 s in all, before it gives up.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kAnswerTimeoutMs = 15000;

void printLine(const QString &line)
{
    fprintf(stdout, "%s\n", line.toUtf8().constData());
    // Output to a pipe is block-buffered, so without the flush a reader following watch() would
    // see events late and in bursts.
    fflush(stdout);
}

// Returns the exit code 1, so that a command can report and leave in one statement.
int fail(const QString &message)
{
    fprintf(stderr, "recentfile-host: %s\n", message.toUtf8().constData());
    fflush(stderr);
    return 1;
}

// Tab-separated fields; names are escaped, so each record is one line.
QString recordLine(const RecordInfo &r)
{
    QString line = zhosttext::escaped(r.filePath);
    if (!r.appName.isEmpty())
        line += QLatin1Char('\t') + zhosttext::escaped(r.appName);
    if (r.fixedStatus)
        line += QStringLiteral("\tpinned");
    return line;
}

} // namespace

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// One host process's view of the module: it initialises the module in host
// mode, follows the event object's signals and can wait for them.
class HostSession : public QObject
{
    Q_OBJECT
public:
    HostSession()
    {
        // This host lets removals and positions go to the service (its
        // feature switch), as the suite's applications do.
        zrt::zcmc::setSupport(QStringLiteral("PDFCloudDocsRecentFile"), true);
        InitRecentFile(ClientMode);
        // The signals are matched by their text at run time. A signature spelled differently from
        // the event object's still compiles, but leaves the slot uncalled with just a warning on
        // the log.
        QObject *events = RecentFileEventObject();
        connect(events, SIGNAL(sigInitFinished()), this, SLOT(onConnected()));
        connect(events, SIGNAL(sigRecentFileListChanged()), this, SLOT(onFileList()));
        connect(events, SIGNAL(sigRecentFoldersListChanged()), this, SLOT(onFolderList()));
        connect(events, SIGNAL(sigRecentRecordsAdded(RecordInfoList)), this, SLOT(onAdded(RecordInfoList)));
        connect(events, SIGNAL(sigRecentRecordsRemoved(RecordInfoList)), this, SLOT(onRemoved(RecordInfoList)));
        connect(events, SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)), this,
                SLOT(onChanged(RecordInfoList)));
        connect(events, SIGNAL(sigRecentLocalFileModifyRegistryFinished()), this, SLOT(onSaved()));
    }
    // Pairs with InitRecentFile() in the constructor, so each early return of a command after its
    // session exists still shuts the module down.
    ~HostSession() override { UninitRecentFile(); }

    // Off by default, which keeps the output of the other commands to their own lines. The
    // counters below advance either way.
    bool printing = false;
    // Asks for the lists again at every (re)connection, as an application
    // does that follows the service across restarts.
    bool reloadOnConnect = false;
    int fileLists = 0;
    int folderLists = 0;

    // Connected, and the recent local files the service sends every new
    // host have arrived.
    bool connectAndLoad()
    {
        // No service can be reached without the private folder.
        if (!zwin::privateObjectDirProblem().isEmpty())
            return false;
        if (!waitFor([] { return IsRecentFileActive(); }, kConnectTimeoutMs))
            return false;
        return waitFor([this] { return fileLists > 0; }, kAnswerTimeoutMs);
    }

    // Waits for the service to answer a load of the recent folders. The
    // answer that ends the wait may be one to another host's load (each is
    // announced to every host), sent before this host's last requests were
    // read; those reach the service all the same, since the connection
    // writes everything it holds before it closes.
    bool settle()
    {
        // Taken before the request goes out, so that an answer arriving during the call is not
        // missed. With 2 lists seen so far, the wait ends at 3.
        const int before = folderLists;
        LoadRecentRecords(RecentFolder);
        return waitFor([this, before] { return folderLists > before; }, kAnswerTimeoutMs);
    }

private slots:
    void onConnected()
    {
        print(QStringLiteral("connected"));
        if (reloadOnConnect)
            LoadRecentRecords(RecentFolder);
    }
    void onFileList()
    {
        ++fileLists;
        print(QStringLiteral("list files"));
    }
    void onFolderList()
    {
        ++folderLists;
        print(QStringLiteral("list folders"));
    }
    void onAdded(const RecordInfoList &records)
    {
        for (const RecordInfo &r : records)
            print(QStringLiteral("added ") + recordLine(r));
    }
    void onRemoved(const RecordInfoList &records)
    {
        for (const RecordInfo &r : records)
            print(QStringLiteral("removed ") + recordLine(r));
    }
    void onChanged(const RecordInfoList &records)
    {
        for (const RecordInfo &r : records)
            print(QStringLiteral("changed ") + recordLine(r));
    }
    void onSaved() { print(QStringLiteral("saved")); }

private:
    void print(const QString &line)
    {
        if (printing)
            printLine(line);
    }
};

namespace {

// Why the service cannot be reached, naming the private folder when that
// is what stands in the way.
QString unreachable()
{
    const QString problem = zwin::privateObjectDirProblem();
    const QString text = QStringLiteral("the record service cannot be reached");
    return problem.isEmpty() ? text : text + QStringLiteral(": ") + problem;
}

// Relative paths are resolved against the process's current directory; the file need not exist and
// symbolic links are not followed. Adding and looking up both go through here, so the same
// argument given in the same directory names the same record.
QString absolutePath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

QMap<QString, QVariant> fileMap(const QString &path, const QString &appName)
{
    QMap<QString, QVariant> map;
    map.insert(GetRecordParamKey(RecordParamRecordType), int(RecentLocalFile));
    map.insert(GetRecordParamKey(RecordParamAppName), appName);
    map.insert(GetRecordParamKey(RecordParamFilePath), path);
    // Read anew for each path, so files named later in one command normally carry the later time.
    map.insert(GetRecordParamKey(RecordParamAccessTime), QDateTime::currentDateTime());
    map.insert(GetRecordParamKey(RecordParamInitiative), true);
    return map;
}

// The ids accepted after --app. The comparison is case-sensitive, so Mira is refused.
const QStringList kAppIds = {"mira", "tabu", "pura", "pdf", "ofd"};

} // namespace

void applyHostSettings(ZCoreApplication &app)
{
    bool ok = false;
    // Zero, negative numbers and text that is not a number leave the application's count as it
    // was.
    const int max = zrt::zcc::value(QStringLiteral("RecentFilesMaxCount")).toInt(&ok);
    if (ok && max > 0)
        app.setRecentFilesMaxCount(max);
}

namespace {

// The signal handler does no more than set this flag, because calling into Qt from a handler is
// not allowed; the timer in quitOnTerminate() does the quitting.
std::atomic<bool> g_terminate{false};

void onTerminateSignal(int)
{
    g_terminate.store(true);
}

} // namespace

void quitOnTerminate()
{
    std::signal(SIGTERM, onTerminateSignal);
    std::signal(SIGINT, onTerminateSignal);
    // Owned by the application object, which must therefore exist already. While an event loop
    // runs, the flag is noticed within about 50 ms.
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [] {
        if (g_terminate.load())
            QCoreApplication::quit();
    });
    timer->start(50);
}

int add(const QStringList &args)
{
    QStringList paths;
    QString appName = QStringLiteral("mira");
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--app")) {
            appName = args.value(++i);
            if (!kAppIds.contains(appName))
                return fail(QStringLiteral("unknown application id: \"%1\"").arg(zhosttext::escaped(appName)));
        } else if (!args.at(i).isEmpty()) {
            paths << absolutePath(args.at(i));
        }
    }
    if (paths.isEmpty())
        return fail(QStringLiteral("usage: add PATH... [--app ID]"));
    HostSession session;
    if (!session.connectAndLoad())
        return fail(unreachable());
    for (const QString &path : qAsConst(paths)) {
        const QMap<QString, QVariant> map = fileMap(path, appName);
        // A file on the list already is used again rather than added.
        if (ContainsRecord(path))
            UpdateRecentRecord(map);
        else
            AddRecentRecord(map);
        if (!ContainsRecord(path))
            return fail(QStringLiteral("refused: %1").arg(zhosttext::escaped(path)));
    }
    if (!session.settle())
        return fail(unreachable());
    return 0;
}

int list(const QStringList &args)
{
    const QString what = args.value(0, QStringLiteral("files"));
    RecordType type;
    if (what == QLatin1String("files"))
        type = RecentLocalFile;
    else if (what == QLatin1String("folders"))
        type = RecentFolder;
    else if (what == QLatin1String("favorites"))
        type = LocalFavoriteFile;
    else
        return fail(QStringLiteral("usage: list [files|folders|favorites]"));
    HostSession session;
    if (!session.connectAndLoad())
        return fail(unreachable());
    if (type == RecentFolder && !session.settle())
        return fail(unreachable());
    if (type == LocalFavoriteFile) {
        LoadRecentRecords(LocalFavoriteFile);
        if (!waitFor([] { return IsRecordLoaded(LocalFavoriteFile); }, kAnswerTimeoutMs))
            return fail(unreachable());
    }
    for (const RecordInfo &r : RecentRecords(type, -1))
        printLine(recordLine(r));
    return 0;
}

namespace {

int changeOne(const QStringList &args, const char *usage, const std::function<void(const QString &)> &change)
{
    if (args.size() != 1 || args.first().isEmpty())
        return fail(QString::fromLatin1(usage));
    const QString path = absolutePath(args.first());
    HostSession session;
    if (!session.connectAndLoad())
        return fail(unreachable());
    if (!ContainsRecord(path))
        return fail(QStringLiteral("not a recent file: %1").arg(zhosttext::escaped(path)));
    change(path);
    if (!session.settle())
        return fail(unreachable());
    return 0;
}

} // namespace

int pin(const QStringList &args)
{
    return changeOne(args, "usage: pin PATH", [](const QString &path) { SetRecordFixed(path, true, true); });
}

int remove(const QStringList &args)
{
    return changeOne(args, "usage: remove PATH",
                     [](const QString &path) { RemoveRecentRecord(path, true, false); });
}

int watch(const QStringList &args)
{
    // Zero stands for no limit and comes only from a missing argument; a typed 0 is refused below.
    int seconds = 0;
    if (!args.isEmpty()) {
        bool ok = false;
        seconds = args.first().toInt(&ok);
        if (!ok || seconds <= 0)
            return fail(QStringLiteral("usage: watch [SECONDS]"));
    }
    // No wait for the service here: watching may begin before it can be reached, and the reload at
    // each connection brings the list. Both flags are set before the event loop runs.
    HostSession session;
    session.printing = true;
    session.reloadOnConnect = true;
    printLine(QStringLiteral("watching"));
    // Without a time it runs until it is stopped.
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    // The session outlives this loop, so the module is still initialised when aboutToQuit is
    // emitted.
    return QCoreApplication::exec();
}

} // namespace zhostcommands

#include "zhostcommands.moc"
