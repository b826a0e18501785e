// A small program the IPC tests run as a separate process: a record
// service, a host, a recording stand-in for the service, a pulse of the
// start-up event, or a peer of another user. It prints what happens, one
// line each, and takes commands on stdin.
//
//   zipctesthelper service [--records=N]       the record service
//                  [--max-connections=N] [--announce-ms=MS] [--stall-ms=MS]
//   zipctesthelper host [--follow-loads]       a host connected to it; with
//                       [--ping-ms=MS]         --follow-loads it asks for 40
//                       [--tally]              records of each type the
//                                              service says it has loaded;
//                                              with --ping-ms it asks for one
//                                              recent file every MS; with
//                                              --tally it counts the burst's
//                                              notifications in place of
//                                              printing each
//   zipctesthelper stall <socket>              announces itself, then never
//                                              reads; "leave N PREFIX" sends
//                                              N adds and goes at once
//   zipctesthelper recorder [--plain-only] [--hold-get]
//                                              records every call it gets
//   zipctesthelper pulse <base name>...        pulses each start-up event
//   zipctesthelper foreign-connect <socket>    connects as another user
//   zipctesthelper foreign-serve <socket>      listens as another user
//
// --setup-signal=off turns the setting "SupportZRecentfileSetupSignal" off
// for this process (its registry is its own, see the tests).

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <cerrno>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thrift/async/TAsyncProtocolProcessor.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "winapi/zwinsync.h"
#include "zpluginrecentfile.h"
#include "zrecentfile.h"
#include "zrecentfileclientprocess.h"
#include "zrecentfileclientprocessproxy.h"
#include "zrecentfilecommon.h"
#include "zrecentfileipctypes.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfileservicedatahandler.h"
#include "zrecentfileservicesprocess.h"
#include "zrecentfileservicesprocess_p.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zxloggerlite.h"
#include "zsignallistener.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zipcframe.h"
#include "zvolite/zipcservertoclientchannel.h"
#include "zvolite/zlocalserver.h"
#include "zlinecommands.h"

using namespace mira::recentfile;
using apache::thrift::async::TAsyncProtocolProcessor;
using apache::thrift::protocol::TCompactProtocolFactoryT;
using apache::thrift::transport::TMemoryBuffer;
using ztest::CommandReader;
using ztest::out;

namespace {

// The length is passed on, so a text with a NUL inside is converted whole and not cut at the first
// zero byte.
QString text(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Returns what follows "--name=" in the first argument that starts with it: for "records",
// "--records=40" gives "40". A bare "--records" does not match and gives the fallback, while
// "--records=" matches and gives an empty text.
QString option(const QStringList &args, const QString &name, const QString &fallback = QString())
{
    const QString prefix = QStringLiteral("--%1=").arg(name);
    for (const QString &a : args) {
        if (a.startsWith(prefix))
            return a.mid(prefix.size());
    }
    return fallback;
}

// ---------------------------------------------------------------------------
// The record service: the service-mode plug-in with N recent local files.

void fillStore(ZPluginRecentFile *plugin, int count)
{
    // A fixed UTC time, not the current one, so that the same records come out on every run and a
    // test can compare exact values.
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    for (int i = 0; i < count; ++i) {
        RecordInfo r;
        r.appName = QStringLiteral("mira");
        // The number is padded to three digits, so record 7 is "/data/file-007.docx" and the names
        // sort in the order of creation up to 999.
        r.filePath = QStringLiteral("/data/file-%1.docx").arg(i, 3, 10, QLatin1Char('0'));
        r.fileName = QStringLiteral("file-%1.docx").arg(i, 3, 10, QLatin1Char('0'));
        r.recordType = RecentLocalFile;
        // Each record is one second older than the one before it, which makes record 0 the most
        // recent, in line with its recentPos of 0.
        r.accessTime = base.addSecs(-i);
        r.fileSize = 1000 + i;
        r.recentPos = QString::number(i);
        r.originFileType = QStringLiteral("docx");
        r.extendParams.insert(QStringLiteral("extend_note"), QStringLiteral("n%1").arg(i));
        r.recordId = QStringLiteral("id-%1").arg(i);
        // Record 2 has no valid access time, so reading the list also exercises the conversion of
        // a null date.
        if (i == 2)
            r.accessTime = QDateTime();
        // Record 3 carries an association with two accounts in one text, parted by "|". A host
        // prints them in its "assoc" line.
        if (i == 3)
            r.associateInfo = RecordAssociateInfo(true, QStringLiteral("acc-1|acc-2"));
        if (i == 1) {
            // The edge cases of the conversion.
            r.recentPos = QStringLiteral("-1");
            // This block overrides what was set above for record 1: its position "1" has become
            // "-1". The fixed time has a part below a second (123 ms), so a conversion to whole
            // seconds shows in the output.
            r.fixedStatus = true;
            r.fixedTime = QDateTime::fromMSecsSinceEpoch(1600000000123LL, Qt::UTC);
        }
        // The key is taken from the record after all its fields are set. Computed earlier, it
        // could differ from the key of the record that is stored.
        plugin->setRecord(ZPluginRecentFile::storeKey(r), r);
    }
}

int runService(const QStringList &args)
{
    ZPluginRecentFile::createInstance(ServiceMode);
    ZPluginRecentFile *plugin = ZPluginRecentFile::serviceInstance();
    auto *handler = qobject_cast<ZRecentFileServiceDataHandler *>(plugin ? plugin->dataHandler() : nullptr);
    ZRecentFileServicesProcess *process = handler ? handler->servicesProcess() : nullptr;
    if (!process) {
        out(QStringLiteral("error no service process"));
        return 1;
    }
    fillStore(plugin, option(args, QStringLiteral("records"), QStringLiteral("0")).toInt());
    zvolite::setLogCapture(true);
    const int announceMs = option(args, QStringLiteral("announce-ms"), QStringLiteral("0")).toInt();
    if (announceMs > 0)
        process->setAnnounceTimeout(announceMs);
    const int maxConnections = option(args, QStringLiteral("max-connections"), QStringLiteral("0")).toInt();
    if (maxConnections > 0)
        ZRecentFileServicesProcess::setConnectionLimit(maxConnections);
    const int stallMs = option(args, QStringLiteral("stall-ms"), QStringLiteral("0")).toInt();
    if (stallMs > 0)
        ZRecentFileServicesProcess::setStallTimeout(stallMs);

    QObject::connect(process, &ZRecentFileServicesProcess::loadRecentRecords, [](const LoadRecentRecordsArg &a) {
        out(QStringLiteral("signal loadRecentRecords %1").arg(a.type));
    });
    QObject::connect(process, &ZRecentFileServicesProcess::addRecentRecord, [](const AddRecentRecordArg &a) {
        out(QStringLiteral("signal addRecentRecord %1").arg(text(a.path)));
    });
    QObject::connect(process, &ZRecentFileServicesProcess::renameRecentRecord, [](const RenameRecentRecordArg &a) {
        out(QStringLiteral("signal renameRecentRecord %1 %2").arg(text(a.newPath), text(a.oldPath)));
    });

    CommandReader commands([process](const QStringList &cmd) {
        if (cmd.value(0) == QLatin1String("broadcast") && cmd.size() >= 2) {
            NotifyFileCreateArg arg;
            arg.path = zrecentfile::qStringToUtf8(cmd.at(1));
            process->notifyFileCreate(arg);
            out(QStringLiteral("broadcasted %1").arg(cmd.at(1)));
        } else if (cmd.value(0) == QLatin1String("flood") && cmd.size() >= 3) {
            // Large notifications to every host, one every 10 ms.
            const int n = cmd.at(1).toInt();
            const std::string filler(static_cast<size_t>(cmd.at(2).toInt()), 'f');
            auto sent = std::make_shared<int>(0);
            auto *timer = new QTimer;
            QObject::connect(timer, &QTimer::timeout, [process, filler, n, sent, timer] {
                for (int k = 0; k < 1 && *sent < n; ++k, ++*sent) {
                    NotifyFileCreateArg arg;
                    arg.path = "/flood/" + std::to_string(*sent) + "/" + filler;
                    process->notifyFileCreate(arg);
                }
                if (*sent >= n) {
                    timer->deleteLater();
                    out(QStringLiteral("flooded %1").arg(n));
                }
            });
            timer->start(10);
        } else if (cmd.value(0) == QLatin1String("burst") && cmd.size() >= 3) {
            // Notifications to every host, all at once, as fast as the
            // service makes them: "/burst/<n>/" and filler, SIZE bytes each.
            const int n = cmd.at(1).toInt();
            const size_t size = static_cast<size_t>(cmd.at(2).toInt());
            for (int i = 0; i < n; ++i) {
                NotifyFileCreateArg arg;
                arg.path = "/burst/" + std::to_string(i) + "/";
                arg.path.resize(std::max(size, arg.path.size()), 'b');
                process->notifyFileCreate(arg);
            }
            out(QStringLiteral("burst sent %1").arg(n));
        } else if (cmd.value(0) == QLatin1String("limit") && cmd.size() >= 2) {
            ZRecentFileServicesProcess::setConnectionLimit(cmd.at(1).toInt());
            out(QStringLiteral("limit %1").arg(cmd.at(1).toInt()));
        } else if (cmd.value(0) == QLatin1String("logcount") && cmd.size() >= 2) {
            const QString text = cmd.mid(1).join(QLatin1Char(' '));
            int n = 0;
            for (const zvolite::ZLogEntry &e : zvolite::capturedLogs())
                n += e.second.contains(text) ? 1 : 0;
            out(QStringLiteral("logcount %1 %2").arg(n).arg(text));
        } else if (cmd.value(0) == QLatin1String("tables")) {
            ZRecentFileServicesProcessPrivate *d = ZRecentFileServicesProcessPrivate::get(process);
            out(QStringLiteral("tables %1 %2 %3 %4")
                    .arg(d->processors.size())
                    .arg(d->protocolFactories.size())
                    .arg(d->clients.size())
                    .arg(d->connections.size()));
        }
    });
    out(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

// ---------------------------------------------------------------------------
// A host.

// Blocks this thread until the next line on stdin: a host that stops
// reading everything, its connection included.
void stallUntilNextLine()
{
    // Printed before blocking, so that a test knows when the host has stopped. This runs on the
    // thread of the event loop, so no socket, timer or signal is handled until it returns.
    out(QStringLiteral("stalling"));
    char c = 0;
    // Reads one byte at a time so that nothing after the line's end is taken from stdin; what
    // follows is left for the command reader. End of input or a read error ends the wait too.
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
    out(QStringLiteral("resumed"));
}

int runHost(const QStringList &args)
{
    ZRecentFileClientProcessProxy proxy;
    QObject::connect(&proxy, &ZRecentFileClientProcessProxy::connected, [] { out(QStringLiteral("connected")); });
    const bool followLoads = args.contains(QStringLiteral("--follow-loads"));
    QObject::connect(&proxy, &ZRecentFileClientProcessProxy::notifyRecentRecordsLoaded,
                     [&proxy, followLoads](const NotifyRecentRecordsLoadedArg &a) {
                         out(QStringLiteral("notify recordsLoaded %1").arg(a.type));
                         if (!followLoads)
                             return;
                         GetRecentRecordsArg get;
                         get.type = a.type;
                         get.count = 40;
                         proxy.getRecentRecords(get);
                     });
    // With --tally, the burst's notifications are counted and checked for
    // order: "tally N" after every thousandth, "tally gap" for one out of
    // its place.
    const bool tally = args.contains(QStringLiteral("--tally"));
    auto tallied = std::make_shared<int>(0);
    QObject::connect(&proxy, &ZRecentFileClientProcessProxy::notifyFileCreate,
                     [tally, tallied](const NotifyFileCreateArg &a) {
                         const std::string prefix = "/burst/";
                         if (!tally || a.path.compare(0, prefix.size(), prefix) != 0) {
                             out(QStringLiteral("notify fileCreate %1").arg(text(a.path)));
                             return;
                         }
                         const int index = std::atoi(a.path.c_str() + prefix.size());
                         if (index != *tallied)
                             out(QStringLiteral("tally gap %1 %2").arg(*tallied).arg(index));
                         *tallied = index + 1;
                         if (*tallied % 1000 == 0)
                             out(QStringLiteral("tally %1").arg(*tallied));
                     });
    const int pingMs = option(args, QStringLiteral("ping-ms"), QStringLiteral("0")).toInt();
    QTimer ping;
    if (pingMs > 0) {
        // A host that keeps asking, as an application in use does.
        QObject::connect(&ping, &QTimer::timeout, [&proxy] {
            GetRecentRecordsArg get;
            get.type = RecentLocalFile;
            get.count = 1;
            proxy.getRecentRecords(get);
        });
        ping.start(pingMs);
    }
    QObject::connect(&proxy, QOverload<const GetRecentRecordsResult &>::of(&ZRecentFileClientProcessProxy::getRecentRecords),
                     [](const GetRecentRecordsResult &r) {
                         out(QStringLiteral("records %1 %2").arg(r.type).arg(r.itemList.size()));
                         for (const RecentRecordItem &item : r.itemList) {
                             out(QStringLiteral("item %1 type=%2 app=%3 id=%4 size=%5 time=%6 exist=%7 fixed=%8 "
                                                "fixedTime=%9 recentPos=%10 favoritePos=%11 origin=[%12] extra=%13")
                                     .arg(text(item.fullPath))
                                     .arg(item.type)
                                     .arg(text(item.appName), text(item.id))
                                     .arg(item.fileSize)
                                     .arg(item.fileTime)
                                     .arg(item.exist)
                                     .arg(item.fixed)
                                     .arg(item.fixedTime)
                                     .arg(item.recentPos)
                                     .arg(item.favoritePos)
                                     .arg(text(item.originFileType))
                                     .arg(item.extraParam.size()));
                             QStringList accounts;
                             for (const std::string &a : item.associateAccountList)
                                 accounts << text(a);
                             accounts.sort();
                             out(QStringLiteral("assoc %1 device=%2 accounts=[%3]")
                                     .arg(text(item.fullPath))
                                     .arg(item.associatDevice)
                                     .arg(accounts.join(QLatin1Char('|'))));
                         }
                         out(QStringLiteral("end"));
                     });
    CommandReader commands([&proxy](const QStringList &cmd) {
        if (cmd.value(0) == QLatin1String("get") && cmd.size() >= 3) {
            GetRecentRecordsArg arg;
            arg.type = cmd.at(1).toInt();
            arg.count = cmd.at(2).toInt();
            proxy.getRecentRecords(arg);
        } else if (cmd.value(0) == QLatin1String("add") && cmd.size() >= 2) {
            AddRecentRecordArg arg;
            arg.type = RecentLocalFile;
            arg.path = zrecentfile::qStringToUtf8(cmd.at(1));
            proxy.addRecentRecord(arg);
        } else if (cmd.value(0) == QLatin1String("adds") && cmd.size() >= 3) {
            // N adds in one go, PREFIX followed by 0 to N-1.
            const int n = cmd.at(1).toInt();
            for (int i = 0; i < n; ++i) {
                AddRecentRecordArg arg;
                arg.type = RecentLocalFile;
                arg.path = zrecentfile::qStringToUtf8(cmd.at(2) + QString::number(i));
                proxy.addRecentRecord(arg);
            }
            out(QStringLiteral("sent %1").arg(n));
        } else if (cmd.value(0) == QLatin1String("connect")) {
            proxy.connectToServer();
        } else if (cmd.value(0) == QLatin1String("stall")) {
            stallUntilNextLine();
        }
    });
    out(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

// ---------------------------------------------------------------------------
// The recorder: serves every request of the record service by printing it;
// stands in for the service where a test needs to see what a host sends.

class RecordingHandler : public zrecentfileservicesCobSvNull
{
public:
    explicit RecordingHandler(bool holdGet)
        : m_holdGet(holdGet)
    {
    }

    // Prints the call and then completes it through `cob`. Without that the caller would get no
    // reply to its request. The next two methods follow the same pattern.
    void applicationConnected(std::function<void()> cob, const ApplicationConnectedArg &a) override
    {
        out(QStringLiteral("call applicationConnected %1").arg(text(a.appName)));
        cob();
    }
    void loadRecentRecords(std::function<void()> cob, const LoadRecentRecordsArg &a) override
    {
        out(QStringLiteral("call loadRecentRecords %1").arg(a.type));
        cob();
    }
    void addRecentRecord(std::function<void()> cob, const AddRecentRecordArg &a) override
    {
        out(QStringLiteral("call addRecentRecord %1").arg(text(a.path)));
        cob();
    }
    // The answer carries the requested type in its path, such as "answer-for-2", so a test can
    // tell which request an answer belongs to even when the answers arrive in another order.
    void getRecentRecords(std::function<void(const GetRecentRecordsResult &)> cob,
                          const GetRecentRecordsArg &a) override
    {
        out(QStringLiteral("call getRecentRecords %1 %2").arg(a.type).arg(a.count));
        GetRecentRecordsResult result;
        result.type = a.type;
        RecentRecordItem item;
        item.type = a.type;
        item.fullPath = "answer-for-" + std::to_string(a.type);
        result.itemList.push_back(item);
        if (m_holdGet)
            held.emplace_back(cob, result);
        else
            cob(result);
    }

    // Answers not yet given, in the order of the requests, each with the callback that completes
    // it. It is filled only with --hold-get and emptied by the "release-reverse" command.
    std::vector<std::pair<std::function<void(const GetRecentRecordsResult &)>, GetRecentRecordsResult>> held;

private:
    bool m_holdGet;
};

class RecorderServer : public ZLocalServer
{
public:
    RecorderServer(const QString &name, bool holdGet)
        : ZLocalServer(name, nullptr)
        , m_holdGet(holdGet)
    {
    }

    // What belongs to one connected host. The client's channel is built on a plain pointer to the
    // connection, so the two are kept together. Fields are destroyed from last to first, which
    // lets go of the client before the connection.
    struct Peer
    {
        std::shared_ptr<ZIPCServerConnection> connection;
        std::shared_ptr<zrecentfileservicesCobClient> client;
        std::shared_ptr<RecordingHandler> handler;
    };
    std::map<quintptr, Peer> peers;

protected:
    std::shared_ptr<ZIPCServerConnection> createConnection(quintptr id) override
    {
        auto factory = std::make_shared<TCompactProtocolFactoryT<TMemoryBuffer>>();
        // The client below gets the factory as a plain pointer, so this list keeps the factory
        // alive. Entries stay until the server object is destroyed, one for each connection made.
        m_factories.push_back(factory);
        Peer peer;
        peer.handler = std::make_shared<RecordingHandler>(m_holdGet);
        auto processor = std::make_shared<zrecentfileservicesAsyncProcessor>(peer.handler);
        peer.connection =
            ZIPCServerConnection::create(std::make_shared<TAsyncProtocolProcessor>(processor, factory), id);
        peer.client = std::make_shared<zrecentfileservicesCobClient>(
            std::make_shared<ZIPCServerToClientChannel>(peer.connection.get()), factory.get());
        // Captures the id and not the peer: a copy of the peer held here would keep the connection
        // alive through its own signal. With `this` as context, the handler is cut off when the
        // server object goes.
        connect(peer.connection.get(), &ZIPCServerConnection::connectionFinished, this, [this, id] {
            out(QStringLiteral("peer gone"));
            peers.erase(id);
        });
        peers[id] = peer;
        out(QStringLiteral("peer connected"));
        return peer.connection;
    }

private:
    bool m_holdGet;
    std::vector<std::shared_ptr<TCompactProtocolFactoryT<TMemoryBuffer>>> m_factories;
};

// Serves two names at once, the plain one and the one localServerName() gives for an empty
// argument, so a test can see a host's calls on either. With --plain-only the second server object
// exists but does not listen, and commands find no peers in it.
int runRecorder(const QStringList &args)
{
    const bool plainOnly = args.contains(QStringLiteral("--plain-only"));
    const bool holdGet = args.contains(QStringLiteral("--hold-get"));
    RecorderServer plain(QStringLiteral("recentfile_server"), holdGet);
    RecorderServer user(zrecentfile::localServerName(QString()), holdGet);
    plain.serve(QString());
    if (!plainOnly)
        user.serve(QString());
    // The handle stays open until the event loop has ended, so the named mutex exists for as long
    // as the recorder serves. It is created before "ready" is printed, so a test that waits for
    // that line finds it in place.
    zwin::HANDLE mutex = zwin::CreateMutexW(nullptr, 0, u"__#_MIRA_RECENTFILE_SERVER_INIT_KEY_#__");
    CommandReader commands([&](const QStringList &cmd) {
        for (RecorderServer *server : {&plain, &user}) {
            if (cmd.value(0) == QLatin1String("drop")) {
                for (auto &entry : server->peers)
                    entry.second.connection->close();
                server->peers.clear();
            } else if (cmd.value(0) == QLatin1String("notify") && cmd.size() >= 2) {
                for (auto &entry : server->peers) {
                    NotifyFileCreateArg arg;
                    arg.path = zrecentfile::qStringToUtf8(cmd.at(1));
                    // The line comes from the callback of the call, not from the sending, so one
                    // command with two connected hosts can give two lines.
                    entry.second.client->notifyFileCreate([](zrecentfileservicesCobClient *) {
                        out(QStringLiteral("notify answered"));
                    }, arg);
                }
            } else if (cmd.value(0) == QLatin1String("release-reverse")) {
                for (auto &entry : server->peers) {
                    auto &held = entry.second.handler->held;
                    // Answers the latest request first: held requests for types 2 and 8 are
                    // answered as 8, then 2. The order is reversed within each peer, and the list
                    // is cleared so that a second command does not answer them again.
                    for (auto it = held.rbegin(); it != held.rend(); ++it)
                        it->first(it->second);
                    held.clear();
                }
            }
        }
        // Outside the loop over the servers, so that one command gives one line and not one for
        // each server.
        if (cmd.value(0) == QLatin1String("drop"))
            out(QStringLiteral("dropped"));
    });
    out(QStringLiteral("ready"));
    const int rc = QCoreApplication::exec();
    zwin::CloseHandle(mutex);
    return rc;
}

// ---------------------------------------------------------------------------

int runPulse(const QStringList &names)
{
    for (const QString &base : names) {
        const QString name = ZSignalListener::eventName(base);
        // A manual-reset event that starts unset. `name` has to be a variable of its own, because
        // utf16() points into it and must stay valid during the call.
        zwin::HANDLE event = zwin::CreateEventW(nullptr, 1, 0, reinterpret_cast<const zwin::WCHAR *>(name.utf16()));
        // Stops at the first name that fails; the events named before it have already been pulsed.
        if (!event) {
            out(QStringLiteral("error %1").arg(base));
            return 1;
        }
        // In the Windows API a pulse releases the threads waiting at that moment and leaves the
        // event unset, so a listener has to be waiting before this runs.
        zwin::PulseEvent(event);
        zwin::CloseHandle(event);
    }
    out(QStringLiteral("pulsed"));
    return 0;
}

// Becomes user `nobody` for what counts (the effective id, which the peer
// credentials report) while keeping root's file-system id, so that it can
// still reach the other user's private folder.
bool becomeOtherUser()
{
    // Only root may switch to another user and back to file-system id 0 here. Started by anyone
    // else, the helper gives up before changing anything.
    if (::geteuid() != 0)
        return false;
    // Has to come before setfsuid(): on Linux, changing the effective id sets the file-system id
    // along with it and would undo an earlier setfsuid(0).
    if (::seteuid(65534) != 0)
        return false;
    ::setfsuid(0);
    // setfsuid() reports no errors; it returns the id that was in force before the call. The
    // invalid id -1 changes nothing, so this call just reads the current value, and 0 proves that
    // the line above took effect.
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == 0;
}

bool fillAddress(const QString &path, sockaddr_un *addr)
{
    const QByteArray p = path.toLocal8Bit();
    // The path must leave room for the closing zero byte. With the 108 bytes that sun_path has on
    // Linux, 107 is the longest path accepted. An empty path is refused as well.
    if (p.isEmpty() || p.size() >= static_cast<int>(sizeof addr->sun_path))
        return false;
    // Clearing the whole structure also supplies the zero byte after the path, which the memcpy
    // below does not copy.
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, p.constData(), static_cast<size_t>(p.size()));
    return true;
}

// Sends a whole frame; false if the peer is gone. MSG_NOSIGNAL: a peer
// that refuses the connection may close it before the frame goes out, and
// the write must then fail with EPIPE rather than end this process by
// SIGPIPE before it can say so.
bool sendFrame(int fd, const QByteArray &frame)
{
    // A partial send counts as failure too, since the receiver would be left with an unfinished
    // frame.
    return ::send(fd, frame.constData(), static_cast<size_t>(frame.size()), MSG_NOSIGNAL) == frame.size();
}

// Waits up to `ms` for the peer to send something or close.
QString awaitPeer(int fd, int ms)
{
    // Splits milliseconds into seconds and microseconds: 5000 becomes 5 s and 0 us, 1500 becomes 1
    // s and 500000 us. The microseconds must stay below one million.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[256];
    // What arrives is not looked at; the result matters only as data, end of stream or error.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0)
        return QStringLiteral("closed");
    if (n > 0)
        return QStringLiteral("data");
    // With the receive timeout set, a read that runs out of time fails with EAGAIN, hence
    // "silent". Other errors, such as a reset by a peer that closed with our frame unread, count
    // as closed.
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? QStringLiteral("silent") : QStringLiteral("closed");
}

// An addRecentRecord call of a recent local file, framed with
// correlation id `id`.
QByteArray addFrame(quint32 id, const std::string &path)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    apache::thrift::protocol::TCompactProtocolT<TMemoryBuffer> protocol(buffer);
    AddRecentRecordArg arg;
    arg.type = RecentLocalFile;
    arg.path = path;
    arg.appName = "mira";
    zrecentfileservices_addRecentRecord_pargs args;
    args.arg = &arg;
    protocol.writeMessageBegin("addRecentRecord", apache::thrift::protocol::T_CALL, 0);
    args.write(&protocol);
    protocol.writeMessageEnd();
    return zvolite::ipcframe::encode(zvolite::ipcframe::Call, id,
                                     QByteArray::fromStdString(buffer->getBufferAsString()));
}

// A host that connects and announces itself, then never reads again.
int runStall(const QString &path)
{
    sockaddr_un addr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !fillAddress(path, &addr) || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        out(QStringLiteral("connect failed %1").arg(errno));
        return 1;
    }
    // applicationConnected with the application name "stall".
    const QByteArray call = QByteArray::fromHex("822100146170706c69636174696f6e436f6e6e65637465641c18057374616c6c0000");
    const QByteArray frame = zvolite::ipcframe::encode(zvolite::ipcframe::Call, 1, call);
    if (!sendFrame(fd, frame))
        return 1;
    out(QStringLiteral("stalled"));
    CommandReader commands([fd](const QStringList &cmd) {
        if (cmd.value(0) != QLatin1String("leave") || cmd.size() < 3)
            return;
        // Requests sent as its last words, unread what the service sent.
        const int n = cmd.at(1).toInt();
        QByteArray frames;
        for (int i = 0; i < n; ++i)
            frames += addFrame(static_cast<quint32>(i + 2), zrecentfile::qStringToUtf8(cmd.at(2) + QString::number(i)));
        const bool sent = sendFrame(fd, frames);
        ::close(fd);
        out(sent ? QStringLiteral("left %1").arg(n) : QStringLiteral("leaving failed"));
        ::_exit(0);
    });
    const int rc = QCoreApplication::exec();
    ::close(fd);
    return rc;
}

// The exit code tells setup from outcome: 2 if the user cannot be changed, 1 if there is no
// connection, 0 once connected, whatever the peer then does. That outcome is in the printed line.
int runForeignConnect(const QString &path)
{
    // The user must change before connect(), because Linux records the credentials that the other
    // side can query at that moment.
    if (!becomeOtherUser()) {
        out(QStringLiteral("cannot change user"));
        return 2;
    }
    sockaddr_un addr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !fillAddress(path, &addr) || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        out(QStringLiteral("connect failed %1").arg(errno));
        return 1;
    }
    // A well-formed request: loadRecentRecords of type 2.
    const QByteArray call = QByteArray::fromHex("822100116c6f6164526563656e745265636f7264731c150400" "00");
    const QByteArray frame = zvolite::ipcframe::encode(zvolite::ipcframe::Call, 1, call);
    // A peer that refuses may close before the frame is out or after it. Both cases print "peer
    // closed", so a test need not care which came first.
    if (!sendFrame(fd, frame)) {
        out(QStringLiteral("peer closed"));
        return 0;
    }
    out(QStringLiteral("peer %1").arg(awaitPeer(fd, 5000)));
    ::close(fd);
    return 0;
}

int runForeignServe(const QString &path)
{
    // Changed before listen(), since the credentials that a connecting client can query are those
    // in force when the socket began to listen.
    if (!becomeOtherUser()) {
        out(QStringLiteral("cannot change user"));
        return 2;
    }
    sockaddr_un addr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind() fails if something already exists at the path, which is why the socket file is
    // removed at the end of a run.
    if (fd < 0 || !fillAddress(path, &addr) || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(fd, 4) != 0) {
        out(QStringLiteral("listen failed %1").arg(errno));
        return 1;
    }
    out(QStringLiteral("listening"));
    // Takes one connection and has no time limit: the helper waits here until a host connects. The
    // five seconds below start only after that.
    const int peer = ::accept(fd, nullptr, nullptr);
    if (peer < 0) {
        out(QStringLiteral("accept failed"));
        return 1;
    }
    // "peer data" means that the host sent something to a service run by another user, "peer
    // closed" that it hung up without sending, and "peer silent" that it did neither in time.
    out(QStringLiteral("peer %1").arg(awaitPeer(peer, 5000)));
    ::close(peer);
    ::close(fd);
    ::unlink(path.toLocal8Bit().constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    ZCoreApplication app(argc, argv);
    // Without the program's name the mode is the first word, followed by its options or operands.
    QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    // Without --app-name the name follows from the mode, such as "helper-host".
    app.setApplicationName(option(args, QStringLiteral("app-name"), QStringLiteral("helper-") + mode));
    // Written before a mode is started, so that the code run there finds the setting already in
    // place.
    if (option(args, QStringLiteral("setup-signal")) == QLatin1String("off")) {
        zrt::ZMIRACloudSettings settings(0);
        settings.setValue(QStringLiteral("SupportZRecentfileSetupSignal"), QStringLiteral("false"));
    }
    // The feature values of the test that started this helper (a test run
    // under other values sets them the same way).
    for (const QString &pair : qEnvironmentVariable("ZRF_TEST_ZCC").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Splits at the first "=", so "a=b=c" sets "a" to "b=c". Entries without "=" or with
        // nothing before it are skipped.
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0)
            zrt::zcc::setValue(pair.left(eq), pair.mid(eq + 1));
    }
    // Qt can pass a type through a queued signal only once it is registered, so this comes before
    // the modes create objects and connect signals.
    zrecentfile::registerMetaTypes();

    if (mode == QLatin1String("service"))
        return runService(args);
    if (mode == QLatin1String("host"))
        return runHost(args);
    if (mode == QLatin1String("recorder"))
        return runRecorder(args);
    // This mode takes all remaining words as names. The socket modes below take one, and a missing
    // path becomes an empty text, which fillAddress() refuses.
    if (mode == QLatin1String("pulse"))
        return runPulse(args.mid(1));
    if (mode == QLatin1String("stall"))
        return runStall(args.value(1));
    if (mode == QLatin1String("foreign-connect"))
        return runForeignConnect(args.value(1));
    if (mode == QLatin1String("foreign-serve"))
        return runForeignServe(args.value(1));
    out(QStringLiteral("unknown mode"));
    return 2;
}
