// recentfile-host: a small host application for the recent-files module.
// It provides what a host of the suite provides (application object, cloud
// service object, account SDK) and runs one sub-command.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <functional>

#include "zfakeaccountsdk.h"
#include "zfakecloudfavorites.h"
#include "zfakecloudroaming.h"
#include "zhostcommands.h"
#include "zhosttext.h"
#include "zfakecloudsvrproxy.h"
#include "registry/zregistrystore.h"
#include "zrecentfile.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zcoreapplication.h"

// The record service between processes.
#include <QTimer>
#include <thrift/async/TAsyncProtocolProcessor.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include "winapi/zprivatedir.h"
#include "winapi/zwinapi.h"
#include "winapi/zwinsync.h"
#include "zrecentfileservices.h"
#include "zvolite/zipcclientchannel.h"

namespace {

// One stream for the whole program, built on first use, so the text goes through a single buffer
// in the order it was written. Because it buffers, the functions here flush after a block of
// lines; a reader on a pipe would otherwise get the text late while this process sits in its event
// loop.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Kept apart from out() so that messages stay out of a redirected listing. The two buffers are
// independent, so each needs its own flush.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// What the host application provides to the module, installed on the
// application object for as long as it lives.
struct HostServices
{
    // `accountSdk` is built from `cloud`, which already exists by then: members are initialised in
    // the order of their declaration, not in the order of this list.
    explicit HostServices(ZCoreApplication &app) : app(app), accountSdk(cloud)
    {
        app.setCloudSvrProxy(&cloud);
        app.setAccountSDK(&accountSdk);
    }
    // Takes both pointers back before the members they point at are destroyed, in the reverse
    // order of the constructor. The application object outlives this one and would otherwise keep
    // dangling pointers.
    ~HostServices()
    {
        app.setAccountSDK(nullptr);
        app.setCloudSvrProxy(nullptr);
    }
    // A copy, when destroyed, would unregister the services of the first object, since both would
    // refer to the same application.
    HostServices(const HostServices &) = delete;
    HostServices &operator=(const HostServices &) = delete;

    ZCoreApplication &app;

    // Must stay declared above `accountSdk`, whose constructor reads from it.
    ZFakeCloudSvrProxy cloud;
    ZFakeAccountSdk accountSdk;
};

// The generic cache location carries no application name, so the host appends its own; with the
// usual Linux default this gives ~/.cache/zrecentfile-host/demo-user. The last part equals the id
// runDemo() signs in with.
QString demoCachePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
           + QStringLiteral("/zrecentfile-host/demo-user");
}

// ---- records through the exports ------------------------------------------
//
// What a host does with its recent files, through the exported functions
// only: it adds records, pins one, renames it, lists them and removes one,
// and prints every signal the module's event object sends it. Records are
// added with "initiative" false and pinned and removed without handing the
// change on, so the demonstration leaves the user's stored lists alone.

class DemoSignalPrinter : public QObject
{
    Q_OBJECT
public:
    explicit DemoSignalPrinter(QObject *events)
    {
        connect(events, SIGNAL(sigRecentRecordsAdded(RecordInfoList)), this, SLOT(onAdded(RecordInfoList)));
        connect(events, SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)), this,
                SLOT(onFileRecordsAdded(RecordInfoList, QString, bool, bool)));
        connect(events, SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)), this, SLOT(onChanged(RecordInfoList)));
        connect(events, SIGNAL(sigRecentRecordsRemoved(RecordInfoList)), this, SLOT(onRemoved(RecordInfoList)));
        connect(events, SIGNAL(sigRecentFoldersListChanged()), this, SLOT(onFolderList()));
    }

    // Record-folder lists received (not printed): the answers to the loads
    // that settle the exchange with the service.
    int folderLists() const { return m_folderLists; }

private slots:
    void onAdded(const RecordInfoList &records) { print("sigRecentRecordsAdded", records); }
    void onFileRecordsAdded(const RecordInfoList &records, const QString &, bool, bool)
    {
        print("sigRecentFileRecordsAdded", records);
    }
    void onChanged(const RecordInfoList &records) { print("sigRecentRecordsInfoChanged", records); }
    void onRemoved(const RecordInfoList &records) { print("sigRecentRecordsRemoved", records); }
    void onFolderList() { ++m_folderLists; }

private:
    // Joins the records of one signal into one line, so each line stands for one emission, for
    // example "a.docx (pinned), b.xlsx".
    static void print(const char *signal, const RecordInfoList &records)
    {
        QStringList names;
        for (const RecordInfo &r : records)
            names << r.fileName + (r.fixedStatus ? QStringLiteral(" (pinned)") : QString());
        out() << "    signal " << signal << ": " << names.join(QStringLiteral(", ")) << '\n';
        out().flush();
    }

    int m_folderLists = 0;
};

// ---- waiting for each step --------------------------------------------------
//
// Every step waits for the state it expects (the host's lists as the
// module reports them) and the walk-through ends there, with one line and
// a non-zero exit, when that state does not come in time.

constexpr int kDefaultStepTimeoutMs = 30000;

// The host value "DemoStepTimeoutMs", else 30 s.
int stepTimeoutMs()
{
    bool ok = false;
    const int ms = zrt::zcc::value(QStringLiteral("DemoStepTimeoutMs")).toInt(&ok);
    return ok && ms > 0 ? ms : kDefaultStepTimeoutMs;
}

// Waits until `state()` is `expected`; otherwise says which step it was,
// what it expected and what it saw.
bool awaitState(const QString &step, const std::function<QStringList()> &state, const QStringList &expected)
{
    const int ms = stepTimeoutMs();
    if (zhostcommands::waitFor([&] { return state() == expected; }, ms))
        return true;
    const QStringList seen = state();
    err() << "recentfile-host: demo: " << step << ": expected " << expected.join(QStringLiteral(", ")) << " within "
          << ms << " ms, got " << (seen.isEmpty() ? QStringLiteral("none") : seen.join(QStringLiteral(", ")))
          << '\n';
    err().flush();
    return false;
}

bool serviceRuns()
{
    zwin::HANDLE mutex = zwin::OpenMutexW(zwin::SYNCHRONIZE, 0, u"__#_MIRA_RECENTFILE_SERVER_INIT_KEY_#__");
    if (!mutex)
        return false;
    zwin::CloseHandle(mutex);
    return true;
}

// With a record service running, waits until it has handled everything
// this host sent so far: it answers a host's requests in order and sends
// its notifications on the same connection, so once a later load is
// answered, what it sent back for the earlier requests has arrived.
bool settleWithService(const DemoSignalPrinter &printer)
{
    if (!serviceRuns())
        return true;
    const auto connected = [] { return QStringList{IsRecentFileActive() ? "connected" : "not connected"}; };
    if (!awaitState(QStringLiteral("connect to the record service"), connected, {"connected"}))
        return false;
    const int before = printer.folderLists();
    LoadRecentRecords(RecentFolder);
    const auto answered = [&printer, before] {
        return QStringList{printer.folderLists() > before ? "answered" : "not answered"};
    };
    return awaitState(QStringLiteral("answer of the record service"), answered, {"answered"});
}

// The module in host mode for one part of the walk-through.
struct HostModule
{
    HostModule() { InitRecentFile(ClientMode); }
    ~HostModule() { UninitRecentFile(); }
    HostModule(const HostModule &) = delete;
    HostModule &operator=(const HostModule &) = delete;
};

QStringList recentFileNames()
{
    QStringList names;
    for (const RecordInfo &r : RecentRecords(RecentLocalFile, -1))
        names << r.fileName + (r.fixedStatus ? QStringLiteral(" (pinned)") : QString());
    return names;
}

// Asks the module afresh on every call, so the list shows its present state and not something
// gathered from the signals.
void printRecentFiles(const char *title)
{
    out() << "  " << title << ":\n";
    const QList<RecordInfo> records = RecentRecords(RecentLocalFile, -1);
    int n = 0;
    for (const RecordInfo &r : records) {
        out() << "    " << ++n << ". " << r.fileName << (r.fixedStatus ? " (pinned)" : "") << "  [" << r.appName
              << ", " << r.accessTime.toString(Qt::ISODate) << "]\n";
    }
    if (records.isEmpty())
        out() << "    (none)\n";
    out().flush();
}

// Builds the argument map for AddRecentRecord(). The keys come from GetRecordParamKey() and not
// from literals, so they follow the module's own naming; the record type goes in as a plain int.
QMap<QString, QVariant> recentFile(const QString &path, const QString &appName, const QDateTime &accessTime)
{
    QMap<QString, QVariant> map;
    map.insert(GetRecordParamKey(RecordParamRecordType), int(RecentLocalFile));
    map.insert(GetRecordParamKey(RecordParamAppName), appName);
    map.insert(GetRecordParamKey(RecordParamFilePath), path);
    map.insert(GetRecordParamKey(RecordParamAccessTime), accessTime);
    map.insert(GetRecordParamKey(RecordParamInitiative), false);
    return map;
}

int runRecordsDemo()
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QString report = QDir::toNativeSeparators(folder.filePath(QStringLiteral("Quarterly report.docx")));
    const QString budget = QDir::toNativeSeparators(folder.filePath(QStringLiteral("Budget.xlsx")));
    for (const QString &path : {report, budget}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("demo");
    }

    out() << "records through the exports:\n";
    HostModule module;
    DemoSignalPrinter printer(RecentFileEventObject());
    const QDateTime now = QDateTime::currentDateTime();

    out() << "  add " << QFileInfo(report).fileName() << " and " << QFileInfo(budget).fileName() << '\n';
    AddRecentRecord(recentFile(report, QStringLiteral("mira"), now.addSecs(-60)));
    AddRecentRecord(recentFile(budget, QStringLiteral("tabu"), now));
    if (!awaitState(QStringLiteral("add"), recentFileNames, {"Budget.xlsx", "Quarterly report.docx"}))
        return 1;
    printRecentFiles("recent files");

    out() << "  pin " << QFileInfo(report).fileName() << '\n';
    SetRecordFixed(report, true, false);
    if (!awaitState(QStringLiteral("pin"), recentFileNames, {"Quarterly report.docx (pinned)", "Budget.xlsx"}))
        return 1;
    printRecentFiles("recent files, pinned first");

    const QString renamed = QDir::toNativeSeparators(folder.filePath(QStringLiteral("Annual report.docx")));
    out() << "  rename " << QFileInfo(report).fileName() << " to " << QFileInfo(renamed).fileName() << '\n';
    QFile::rename(report, renamed);
    QMap<QString, QVariant> rename;
    rename.insert(GetRecordParamKey(RecordParamRecordType), int(RecentLocalFile));
    rename.insert(GetRecordParamKey(RecordParamAppName), QStringLiteral("mira"));
    rename.insert(GetRecordParamKey(RecordParamFilePath), report);
    rename.insert(GetRecordParamKey(RecordParamFileName), QFileInfo(renamed).fileName());
    UpdateRecentRecord(rename);
    if (!awaitState(QStringLiteral("rename"), recentFileNames, {"Annual report.docx (pinned)", "Budget.xlsx"}))
        return 1;
    printRecentFiles("recent files");
    out() << "  still pinned: " << (RecordFixedStatus(renamed) ? "yes" : "no") << '\n';

    out() << "  remove " << QFileInfo(budget).fileName() << '\n';
    RemoveRecentRecord(budget, false, false);
    if (!awaitState(QStringLiteral("remove"), recentFileNames, {"Annual report.docx (pinned)"}))
        return 1;
    printRecentFiles("recent files");
    out() << "  listed: " << QFileInfo(budget).fileName() << " " << (ContainsRecord(budget) ? "yes" : "no") << ", "
          << QFileInfo(renamed).fileName() << " " << (ContainsRecord(renamed) ? "yes" : "no") << '\n';
    out().flush();
    return 0;
}

// ---- cloud favourites -------------------------------------------------------
//
// The stand-in cloud sets, moves and cancels favourites as the user's other
// devices would, and pushes each new list; the module folds every push into
// its favourites and the host sees the signals and the ordered list.

QList<RecordInfo> favoriteRecords()
{
    return RecentRecords(RecordType(CloudFavoriteFolder | CloudFavoriteFile), -1);
}

void printFavorites(const char *title)
{
    out() << "  " << title << ":\n";
    const QList<RecordInfo> records = favoriteRecords();
    int n = 0;
    for (const RecordInfo &r : records)
        out() << "    " << ++n << ". " << r.fileName << "  [" << r.cloudPath << ", cloud position " << r.favoritePos
              << "]\n";
    if (records.isEmpty())
        out() << "    (none)\n";
    out().flush();
}

// The host's favourites as name and cloud position, in its order.
QStringList favoriteStates()
{
    QStringList states;
    for (const RecordInfo &r : favoriteRecords())
        states << QStringLiteral("%1 at %2").arg(r.fileName, r.favoritePos);
    return states;
}

// The same of the cloud's list: what the host shows once it has followed.
QStringList cloudFavoriteStates(const ZFakeCloudFavorites &favorites)
{
    QStringList states;
    for (const mira::tarn::FavoriteItem &item : favorites.favorites())
        states << QStringLiteral("%1 at %2").arg(QString::fromStdString(item.fname)).arg(item.pos);
    return states;
}

// ---- a roaming page -----------------------------------------------------------
//
// The stand-in cloud lists two documents the user opened on another device
// and says the list changed; the module fetches the first page and the host
// sees the roaming records.

QStringList roamingNames()
{
    QStringList names;
    for (const RecordInfo &r : RecentRecords(RoamingFile, -1))
        names << r.fileName;
    return names;
}

int runRoamingDemo(HostServices &host)
{
    out() << "roaming records:\n";
    // This host offers the cloud documents online.
    zrt::zcmc::setEnable(QStringLiteral("CloudDocOnline"), true);
    HostModule module;
    DemoSignalPrinter printer(RecentFileEventObject());
    ZFakeCloudRoaming roaming(host.cloud);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    roaming.addItem(QStringLiteral("recent"), ZFakeRoamingItem(QStringLiteral("FiLe-Notes"), QStringLiteral("Notes.docx"))
                                                  .devices(QStringLiteral("OtherDevice"), QStringLiteral("OtherDevice"))
                                                  .cloudPath(QStringLiteral("云文档\\Team"))
                                                  .mtime(now - 120));
    roaming.addItem(QStringLiteral("recent"), ZFakeRoamingItem(QStringLiteral("FiLe-Sheet"), QStringLiteral("Sheet.xlsx"))
                                                  .appType(QStringLiteral("tabu"))
                                                  .devices(QStringLiteral("OtherDevice"), QStringLiteral("OtherDevice"))
                                                  .cloudPath(QStringLiteral("云文档\\Team"))
                                                  .mtime(now - 60));
    out() << "  the cloud's roaming list changed; the first page is fetched\n";
    roaming.pushChanged(QStringLiteral("recent"));
    if (!awaitState(QStringLiteral("roaming page"), roamingNames, {"Sheet.xlsx", "Notes.docx"}))
        return 1;
    out() << "  roaming records:\n";
    int n = 0;
    for (const RecordInfo &r : RecentRecords(RoamingFile, -1))
        out() << "    " << ++n << ". " << r.fileName << "  [" << r.cloudPath << "]\n";
    out().flush();
    return 0;
}

int runFavoritesDemo(HostServices &host)
{
    out() << "cloud favourites:\n";
    HostModule module;
    DemoSignalPrinter printer(RecentFileEventObject());
    ZFakeCloudFavorites favorites(&host.cloud);
    const QString group = QStringLiteral("GrpDemo");
    for (const QString &name : {QStringLiteral("Plan.docx"), QStringLiteral("Budget.xlsx")}) {
        ZFakeCloudFile file;
        file.fileId = QStringLiteral("FiLe-") + name.section(QLatin1Char('.'), 0, 0);
        file.groupId = group;
        file.cloudPath = QStringLiteral("云文档\\Team\\") + name;
        file.idPath = QStringLiteral("Team@g\\") + file.fileId + QStringLiteral("@g");
        file.ctime = QDateTime::currentSecsSinceEpoch();
        favorites.addFile(file);
    }
    // The host hands each new favourite on to the service, which sends it
    // back to every host; each change waits for that exchange to end, so
    // that what comes back is not older than the next push.
    const auto followed = [&favorites, &printer](const QString &step) {
        const auto expected = [&favorites] { return cloudFavoriteStates(favorites); };
        return awaitState(step, favoriteStates, expected()) && settleWithService(printer)
               && awaitState(step, favoriteStates, expected());
    };

    // Both are set on another device; the cloud pushes the new list once.
    out() << "  set Plan.docx and Budget.xlsx as favourites\n";
    favorites.set(QStringLiteral("FiLe-Plan"), group, QStringLiteral("0"), nullptr);
    favorites.set(QStringLiteral("FiLe-Budget"), group, QStringLiteral("0"), nullptr);
    favorites.pushList();
    if (!followed(QStringLiteral("set favourites")))
        return 1;
    printFavorites("favourites");

    // From now on each change is pushed.
    favorites.setPushAfterChange(true);

    const QStringList ids = favorites.favoriteIds();
    out() << "  move Plan.docx to the top\n";
    favorites.move(ids.value(1), QStringLiteral("0"));
    if (!followed(QStringLiteral("move Plan.docx")))
        return 1;
    printFavorites("favourites");

    out() << "  cancel Budget.xlsx\n";
    favorites.cancel(favorites.favoriteIds().value(1));
    if (!followed(QStringLiteral("cancel Budget.xlsx")))
        return 1;
    printFavorites("favourites");
    return 0;
}

int runDemo(ZCoreApplication &app, HostServices &host, const QStringList &args)
{
    Q_UNUSED(app);
    Q_UNUSED(args);
    // Signing in has to come first: while the user id is empty, getAccount() returns null and the
    // account line would read "(none)".
    host.cloud.signIn(QStringLiteral("demo-user"), demoCachePath(),
                      {QDir::homePath() + QStringLiteral("/CloudSync")});
    // An empty id asks for whichever account is signed in; another id would have to match the
    // current one.
    const auto account = host.accountSdk.getAccount(QString());
    out() << "signed in: " << host.cloud.value(QStringLiteral("userID")).toString() << '\n'
          << "cache path: " << host.cloud.value(QStringLiteral("cachePath")).toString() << '\n'
          << "account: " << (account ? account->userId() : QStringLiteral("(none)")) << '\n';
    out().flush();
    // Each demonstration starts and shuts down the module itself, so they can follow one another
    // in one process. The first non-zero result ends the sequence and becomes the exit code.
    if (const int failed = runRecordsDemo())
        return failed;
    if (const int failed = runRoamingDemo(host))
        return failed;
    return runFavoritesDemo(host);
}

// ---- the record service between processes ---------------------------------
//
// "service" runs the module's record service in this process (the exported
// InitRecentFile in service mode): it listens on its two local server
// names, holds its named mutexes and pulses the start-up event. "client",
// run in another process, is a host on the host library's channel: it finds
// the service, connects, announces itself and prints the recent local files
// the service answers with.

class ServicePrinter : public mira::recentfile::zrecentfileservicesCobSvNull
{
public:
    // The other service calls keep the do-nothing handlers of the base class. `cob` tells the
    // processor that the handler has finished, so an override has to call it on every path.
    void notifyRecentRecordsLoaded(std::function<void()> cob,
                                   const mira::recentfile::NotifyRecentRecordsLoadedArg &arg) override
    {
        out() << "  notification: records of type " << arg.type << " loaded\n";
        out().flush();
        cob();
    }
};

class ClientEvents : public ZChannelNotifyHandler
{
public:
    // Both functions must be set before connectToServer(), as calling an empty std::function
    // throws.
    std::function<void()> connected;
    std::function<void(int)> failed;
    // Queued to the application object's thread, whichever thread the channel calls from, so the
    // callback runs later from the event loop and not inside the channel's own call.
    void onConnected() override { QMetaObject::invokeMethod(qApp, connected, Qt::QueuedConnection); }
    void onDisconnected() override { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }); }
    void onError(int code) override
    {
        // Captures `this`, so the handler must still exist when the event is delivered;
        // runClient() holds it until its event loop has ended.
        QMetaObject::invokeMethod(qApp, [this, code] { failed(code); }, Qt::QueuedConnection);
    }
};

QString loginName()
{
    zwin::WCHAR buffer[260] = {};
    // The size is counted in characters, not bytes, and must match the buffer's length. The buffer
    // starts zeroed, and fromUtf16() reads up to the terminating zero.
    zwin::DWORD size = 260;
    zwin::GetUserNameW(buffer, &size);
    return QString::fromUtf16(buffer);
}

int runService(ZCoreApplication &app, HostServices &, const QStringList &args)
{
    // Without its private folder the service could neither listen nor
    // hold its named objects: it says why and does not run.
    const QString problem = zwin::privateObjectDirProblem();
    if (!problem.isEmpty()) {
        err() << "recentfile-host: the record service cannot listen: " << problem << '\n';
        err().flush();
        return 1;
    }
    zhostcommands::quitOnTerminate();
    InitRecentFile(ServiceMode);
    out() << "record service listening on \"recentfile_server\" and \"recentfile_server" << loginName()
          << "\"\n";
    out().flush();
    bool ok = false;
    const int seconds = args.value(0).toInt(&ok);
    if (ok && seconds > 0)
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}

int runClient(ZCoreApplication &app, HostServices &, const QStringList &)
{
    using namespace mira::recentfile;
    if (!serviceRuns()) {
        err() << "no record service is running (start one with: recentfile-host service)\n";
        err().flush();
        return 1;
    }

    auto factory = std::make_shared<apache::thrift::protocol::TCompactProtocolFactoryT<
        apache::thrift::transport::TMemoryBuffer>>();
    auto events = std::make_shared<ClientEvents>();
    auto channel = std::make_shared<ZIPCClientChannel>(events);
    channel->setServiceProcessor(std::make_shared<apache::thrift::async::TAsyncProtocolProcessor>(
        std::make_shared<zrecentfileservicesAsyncProcessor>(std::make_shared<ServicePrinter>()), factory));
    auto client = std::make_shared<zrecentfileservicesCobClient>(channel, factory.get());

    events->failed = [](int code) {
        err() << "connecting failed, error " << code << '\n';
        err().flush();
        QCoreApplication::exit(1);
    };
    events->connected = [client] {
        out() << "connected\n";
        ApplicationConnectedArg hello;
        hello.appName = QCoreApplication::applicationName().toStdString();
        client->applicationConnected([](zrecentfileservicesCobClient *) {}, hello);
        GetRecentRecordsArg ask;
        ask.type = RecentLocalFile;
        ask.count = 40;
        client->getRecentRecords(
            [](zrecentfileservicesCobClient *c) {
                GetRecentRecordsResult result;
                try {
                    c->recv_getRecentRecords(result);
                } catch (const std::exception &e) {
                    err() << "no record list: " << e.what() << '\n';
                    err().flush();
                    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); });
                    return;
                }
                out() << "recent local files from the service: " << result.itemList.size() << '\n';
                int n = 0;
                for (const RecentRecordItem &item : result.itemList) {
                    out() << "  " << ++n << ". " << QString::fromStdString(item.fullPath) << "  ["
                          << QString::fromStdString(item.appName) << (item.fixed ? ", pinned" : "") << "]\n";
                }
                out().flush();
                QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); });
            },
            ask);
        out().flush();
    };
    channel->connectToServer((QStringLiteral("recentfile_server") + loginName()).toStdWString(), 3000);
    QTimer::singleShot(5000, &app, [] {
        err() << "no answer from the service\n";
        err().flush();
        QCoreApplication::exit(1);
    });
    const int rc = app.exec();
    channel->shutdown();
    return rc;
}

// "lists" prints the stored lists as the registry store holds them: each
// application's recent local files (the array "PersistentStatus" points at),
// the recent folders and the local favourite files. Paths stored only in
// encrypted form are shown as such; only the module holds the key.
QString storedPath(zrt::ZBaseSettings &settings)
{
    // Reads relative to the array entry the caller has selected. A plain path wins over an
    // encrypted one, so "(encrypted)" appears only where no plain path is stored.
    const QString plain = settings.value(QStringLiteral("path")).toString();
    if (!plain.isEmpty())
        return zrt::path::fromNSHomePath(plain);
    // An empty result tells printArray() that the slot holds no path.
    return settings.contains(QStringLiteral("pathEncrypt")) ? QStringLiteral("(encrypted)") : QString();
}

// Prints the entries of `array`; `count` (when not negative) is the number
// of entries the list holds, else the array's own "size" says it.
void printArray(zrt::ZBaseSettings &settings, const QString &array, const QString &timeKey, int count = -1)
{
    const int size = settings.beginReadArray(array);
    // A `count` of 0 means an empty list and does not fall back to the array's size.
    const int entries = count >= 0 ? count : size;
    int shown = 0;
    for (int i = 0; i < entries; ++i) {
        settings.setArrayIndex(i);
        const QString path = storedPath(settings);
        if (path.isEmpty())
            continue;
        ++shown;
        // Numbers by stored position, not by lines shown: if only slots 0 and 2 hold a path, the
        // lines are "1." and "3.".
        out() << "    " << (i + 1) << ". " << path;
        if (!timeKey.isEmpty()) {
            // A missing time reads as 0 and is left out, so it is not shown as 1970. Times are
            // printed in UTC: 86400 gives 1970-01-02T00:00:00Z.
            const qint64 seconds = settings.value(timeKey).toLongLong();
            if (seconds > 0)
                out() << "  [" << QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate) << ']';
        }
        out() << '\n';
    }
    // Leaves the array again, so that the caller's next read starts from its own group.
    settings.endArray();
    if (shown == 0)
        out() << "    (none)\n";
}

// The registry store's problem on one line, and the exit code 1.
int storeProblem(const zreg::ZRegistryStore::Availability &store)
{
    err() << "recentfile-host: " << store.problem << '\n';
    err().flush();
    return 1;
}

// A command that went well ends with 1 all the same, naming the problem,
// while the registry store cannot be written: the service keeps its lists
// in memory meanwhile.
int withStoreOutcome(int exitCode)
{
    if (exitCode != 0)
        return exitCode;
    const zreg::ZRegistryStore::Availability store = zreg::ZRegistryStore::availability();
    return store.writable ? 0 : storeProblem(store);
}

int runLists(ZCoreApplication &, HostServices &, const QStringList &)
{
    // What can be read is printed; a store that cannot be written (or not
    // be read at all) is named on one line, and the exit code says so.
    const zreg::ZRegistryStore::Availability store = zreg::ZRegistryStore::availability();
    if (!store.readable)
        return storeProblem(store);
    {
        zrt::ZPluginsSettings plugin(0);
        plugin.beginGroup(QStringLiteral("zrecentfile"));
        const bool encryption = plugin.value(QStringLiteral("recentFilesPlainTextEnableEncryptionV2"), false).toBool();
        const QString key = plugin.value(QStringLiteral("recentRecordPathKeyStatus")).toString();
        out() << "path encryption: "
              << (!encryption ? QStringLiteral("off")
                              : key.isEmpty() ? QStringLiteral("on")
                                              : QStringLiteral("on, path key %1").arg(key))
              << '\n';
        if (encryption && key == QLatin1String("not usable"))
            out() << "    encrypted entries cannot be read and are kept as stored; new entries are stored only "
                     "while plain-text saving is on\n";
    }
    for (const char *app : {"mira", "tabu", "pura", "pdf", "ofd"}) {
        zrt::ZVersionSettings settings(0);
        settings.beginGroup(QString::fromLatin1(app));
        settings.beginGroup(QStringLiteral("RecentFiles"));
        const QVariant status = settings.value(QStringLiteral("PersistentStatus"));
        // A 4-byte 0 (a DWORD, which the settings read as an int) while a
        // rewrite was under way: the backup holds the list. As the module's
        // reader, a 0 of any other type or size does not count.
        const QString array = status.userType() == QMetaType::Int && status.toInt() == 0
                                  ? QStringLiteral("files_bak")
                                  : QStringLiteral("files");
        out() << "recent files of " << app << " (" << array << "):\n";
        // The list's length is its "count"; the array keeps no "size".
        printArray(settings, array, QString(), settings.value(QStringLiteral("count")).toInt());
    }
    zrt::ZCommonSettings common(0);
    common.beginGroup(QStringLiteral("FileDialog"));
    out() << "recent folders:\n";
    printArray(common, QStringLiteral("RecentFolder"), QStringLiteral("accessTime"));
    out() << "local favourite files:\n";
    printArray(common, QStringLiteral("LocalFavoriteFile"), QStringLiteral("accessTime"));
    out().flush();
    return store.writable ? 0 : storeProblem(store);
}

// One row of the command table. The common signature lets main() start any command the same way,
// so some commands leave parameters unused.
struct Command
{
    const char *name;
    const char *help;
    std::function<int(ZCoreApplication &, HostServices &, const QStringList &)> run;
};

const Command kCommands[] = {
    {"demo", "sign in to the stand-in cloud and show the account", runDemo},
    {"service", "run the record service (optionally for N seconds)", runService},
    {"client", "connect to the record service and print its recent local files", runClient},
    {"lists", "print the stored lists of recent files, folders and favourites", runLists},
    {"add", "PATH... [--app ID]: add recent local files through the service",
     [](ZCoreApplication &, HostServices &, const QStringList &a) { return withStoreOutcome(zhostcommands::add(a)); }},
    {"list", "[files|folders|favorites]: the list this host loads from the service",
     [](ZCoreApplication &, HostServices &, const QStringList &a) { return withStoreOutcome(zhostcommands::list(a)); }},
    {"pin", "PATH: pin a recent local file",
     [](ZCoreApplication &, HostServices &, const QStringList &a) { return zhostcommands::pin(a); }},
    {"remove", "PATH: remove a recent local file",
     [](ZCoreApplication &, HostServices &, const QStringList &a) { return zhostcommands::remove(a); }},
    {"watch", "[SECONDS]: print every change this host is told about",
     [](ZCoreApplication &, HostServices &, const QStringList &a) { return zhostcommands::watch(a); }},
};

// Returns 2, so that a wrong call can be told from a command that failed with 1.
int usage()
{
    err() << "usage: recentfile-host <command> [arguments]\n";
    for (const Command &c : kCommands)
        err() << "  " << c.name << "  " << c.help << '\n';
    err().flush();
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    ZCoreApplication app(argc, argv);
    // Names are stored as text: bytes that are not UTF-8 would come back
    // as another name, of no file.
    for (int i = 1; i < argc; ++i) {
        if (!zhosttext::isValidUtf8(QByteArray(argv[i]))) {
            err() << "recentfile-host: not valid UTF-8: " << zhosttext::escapedBytes(QByteArray(argv[i])) << '\n';
            err().flush();
            return 1;
        }
    }
    zhostcommands::applyHostSettings(app);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString name = args.takeFirst();
    for (const Command &c : kCommands) {
        if (name == QLatin1String(c.name)) {
            HostServices host(app);
            return c.run(app, host, args);
        }
    }
    return usage();
}

#include "main.moc"
