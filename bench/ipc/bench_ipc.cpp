// The record service's costs between real processes:
//  - the round trip of getRecentRecords for 40 records from a host to the
//    service and back, against a raw QLocalSocket ping-pong of the same
//    sizes between the same two processes, the two in alternating turns
//    (medians and their ratio);
//  - beside it, in turns of their own against the same raw ping-pong: the
//    first request after a change of the service's store (the service
//    builds its answer anew, as after every add, where the row above meets
//    an answer kept ready), and the round trip up to the records that a
//    host's data handler hands to its slots (the host's conversion of the
//    reply included), for an answer kept ready and for the first after a
//    change; before each of these requests, and before each raw ping-pong
//    of their turns, the service is asked over its command pipe to change
//    one record and says when it has;
//  - the time one notification takes to reach 16 connected hosts, against
//    a raw QLocalSocket fan-out of a message of the same size to 16
//    processes, from the same service process (medians and their ratio);
//  - the stat() calls of /etc/localtime per getRecentRecords request, per
//    store query (sorted, converted to items) and per notification to the
//    hosts, in all threads of all processes, counted by running them once
//    more under strace (when it is installed).
//
//   bench_ipc [round trips] [fan-out rounds]
//
// Run it as a desktop session runs, with TZ unset.
//
// Runs itself as the service (with 40 recent local files in its store and
// a raw echo server) and as the 16 hosts, in a private runtime folder.

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QtEndian>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "zpluginrecentfile.h"
#include "zrecentfile.h"
#include "zrecentfileclientdatahandler.h"
#include "zrecentfileclientprocessproxy.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfileservicedatahandler.h"
#include "zrecentfileservices.h"
#include "zrecentfileservicesprocess.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zipcframe.h"

#include "zbenchlocaltime.h"

using namespace mira::recentfile;

namespace {

// Senders put this time into their messages and receivers in other processes subtract it from
// their own. That works because on Linux the steady clock has one starting point for the whole
// system.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes its argument by value, as sorting would otherwise reorder the caller's samples. An even
// count averages the two middle values: 1000, 2000, 3000 and 8000 ns give 2500 ns, returned as
// 2.5. No samples give 0.
double medianUs(std::vector<qint64> ns)
{
    if (ns.empty())
        return 0;
    std::sort(ns.begin(), ns.end());
    const size_t n = ns.size();
    const double mid = n % 2 ? double(ns[n / 2]) : (double(ns[n / 2 - 1]) + double(ns[n / 2])) / 2.0;
    return mid / 1000.0;
}

// The flush matters in the children: their stdout is a pipe, and a line left in the C buffer would
// keep the parent waiting in Child::waitFor.
void say(const QString &line)
{
    fprintf(stdout, "%s\n", line.toUtf8().constData());
    fflush(stdout);
}

// The listening and the connecting side both pass these names through localServerPath, so that
// they arrive at the same socket.
const QString kEchoName = QStringLiteral("bench-echo");
const QString kFanName = QStringLiteral("bench-fan");

// Reads lines from stdin.
class Lines : public QObject
{
public:
    // Calls the handler once for each complete line, without its newline, from the event loop of
    // the process.
    explicit Lines(std::function<void(const QString &)> handler)
        : m_handler(std::move(handler))
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
            char buffer[1024];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // End of input quits the application. This is how the children end: ~Child closes
            // their stdin, the read returns 0, and exec() returns in runService, runHost or
            // runRawHost.
            if (n <= 0) {
                QCoreApplication::quit();
                return;
            }
            // A read can end in the middle of a line or bring several at once, so bytes are
            // collected and cut at newlines. An unfinished line stays in m_pending for the next
            // read.
            m_pending.append(buffer, int(n));
            int nl;
            while ((nl = m_pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(m_pending.left(nl));
                m_pending.remove(0, nl + 1);
                m_handler(line);
            }
        });
    }

private:
    std::function<void(const QString &)> m_handler;
    QSocketNotifier m_notifier;
    QByteArray m_pending;
};

// ---- the service process ----------------------------------------------------

int runService()
{
    ZPluginRecentFile::createInstance(ServiceMode);
    ZPluginRecentFile *plugin = ZPluginRecentFile::serviceInstance();
    auto *handler = qobject_cast<ZRecentFileServiceDataHandler *>(plugin->dataHandler());
    ZRecentFileServicesProcess *process = handler->servicesProcess();
    // Records as the module makes and reads them: times in UTC.
    const QDateTime base = QDateTime::currentDateTimeUtc();
    RecordInfo newest;
    for (int i = 0; i < 40; ++i) {
        RecordInfo r;
        r.appName = QStringLiteral("mira");
        r.filePath = QStringLiteral("/home/user/Documents/Project %1/Quarterly report %2.docx").arg(i % 7).arg(i);
        r.fileName = QStringLiteral("Quarterly report %1.docx").arg(i);
        r.recordType = RecentLocalFile;
        r.accessTime = base.addSecs(-60 * i);
        r.fileSize = 20000 + i;
        r.recentPos = QString::number(i);
        plugin->setRecord(ZPluginRecentFile::storeKey(r), r);
        if (i == 0)
            newest = r;
    }

    // What the service's answer costs in the store alone, for reference.
    auto queries = [plugin](int count) {
        std::vector<qint64> times;
        for (int i = 0; i < count; ++i) {
            const qint64 t0 = nowNs();
            const RecordInfoList records = plugin->recentRecords(RecentLocalFile, 40, false, false);
            for (const RecordInfo &r : records)
                (void)ZRecentFileServicesProcess::toRecentRecordItem(r);
            times.push_back(nowNs() - t0);
        }
        return times;
    };
    say(QStringLiteral("query %1").arg(medianUs(queries(500)), 0, 'f', 1));

    // The raw echo: each message starts with the size of the answer wanted.
    QLocalServer echo;
    QLocalServer::removeServer(zvolite::localServerPath(kEchoName));
    echo.listen(zvolite::localServerPath(kEchoName));
    QObject::connect(&echo, &QLocalServer::newConnection, [&echo] {
        QLocalSocket *s = echo.nextPendingConnection();
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QLocalSocket::readyRead, s, [s, buffer] {
            buffer->append(s->readAll());
            while (buffer->size() >= 8) {
                const quint32 in = qFromBigEndian<quint32>(buffer->constData());
                const quint32 out = qFromBigEndian<quint32>(buffer->constData() + 4);
                if (quint32(buffer->size()) < in)
                    return;
                buffer->remove(0, int(in));
                s->write(QByteArray(int(out), 'p'));
                s->flush();
            }
        });
    });

    // The raw fan-out: 16 plain sockets that get one message each round.
    QLocalServer fan;
    std::vector<QLocalSocket *> fanPeers;
    QLocalServer::removeServer(zvolite::localServerPath(kFanName));
    fan.listen(zvolite::localServerPath(kFanName));
    QObject::connect(&fan, &QLocalServer::newConnection, [&fan, &fanPeers] {
        while (QLocalSocket *s = fan.nextPendingConnection())
            fanPeers.push_back(s);
    });

    Lines commands([plugin, process, &fanPeers, &queries, &newest, base](const QString &line) {
        if (line.startsWith(QLatin1String("touch "))) {
            // A change of the store, as an add of the newest record makes
            // it: its last-open time moves on, the order stays.
            const int n = line.mid(6).toInt();
            newest.accessTime = base.addSecs(n);
            plugin->setRecord(ZPluginRecentFile::storeKey(newest), newest);
            say(QStringLiteral("touched %1").arg(n));
        } else if (line.startsWith(QLatin1String("probequery "))) {
            queries(20);
            zbench::localtimeProbeBegin("query");
            queries(line.mid(11).toInt());
            zbench::localtimeProbeEnd("query");
            say(QStringLiteral("probequery done"));
        } else if (line.startsWith(QLatin1String("rawfanout "))) {
            const QStringList parts = line.split(QLatin1Char(' '));
            const int rounds = parts.value(1).toInt();
            const int size = parts.value(2).toInt();
            auto round = std::make_shared<int>(0);
            auto *timer = new QTimer;
            QObject::connect(timer, &QTimer::timeout, [&fanPeers, round, rounds, size, timer] {
                if ((*round)++ >= rounds) {
                    timer->deleteLater();
                    say(QStringLiteral("rawfanout done"));
                    return;
                }
                QByteArray message = QByteArray::number(*round) + ' ' + QByteArray::number(nowNs()) + ' ';
                message.append(QByteArray(std::max(1, size - message.size() - 1), 'x'));
                message.append('\n');
                for (QLocalSocket *s : fanPeers) {
                    s->write(message);
                    s->flush();
                }
            });
            timer->start(20);
        } else if (line.startsWith(QLatin1String("fanout "))) {
            const int rounds = line.mid(7).toInt();
            auto round = std::make_shared<int>(0);
            auto *timer = new QTimer;
            auto broadcastNs = std::make_shared<std::vector<qint64>>();
            QObject::connect(timer, &QTimer::timeout, [process, round, rounds, timer, broadcastNs] {
                if ((*round)++ >= rounds) {
                    timer->deleteLater();
                    say(QStringLiteral("broadcast %1").arg(medianUs(*broadcastNs), 0, 'f', 1));
                    say(QStringLiteral("fanout done"));
                    return;
                }
                NotifyFileCreateArg arg;
                arg.path = std::to_string(*round) + " " + std::to_string(nowNs());
                const qint64 t0 = nowNs();
                process->notifyFileCreate(arg);
                broadcastNs->push_back(nowNs() - t0);
            });
            timer->start(20);
        }
    });
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

// ---- a host process for the fan-out ------------------------------------------

int runHost()
{
    // Reports "connected" once the proxy has its connection, then one "lat <round> <ns>" line per
    // notification. The delay is computed here, so the pipe to the parent is not part of it.
    ZRecentFileClientProcessProxy proxy;
    QObject::connect(&proxy, &ZRecentFileClientProcessProxy::connected, [] { say(QStringLiteral("connected")); });
    QObject::connect(&proxy, &ZRecentFileClientProcessProxy::notifyFileCreate, [](const NotifyFileCreateArg &arg) {
        const qint64 now = nowNs();
        const QStringList parts = QString::fromStdString(arg.path).split(QLatin1Char(' '));
        say(QStringLiteral("lat %1 %2").arg(parts.value(0)).arg(now - parts.value(1).toLongLong()));
    });
    // No commands are expected. The reader is there so that the process quits when the parent
    // closes its stdin.
    Lines commands([](const QString &) {});
    return QCoreApplication::exec();
}

// ---- a raw host for the raw fan-out -------------------------------------------

int runRawHost()
{
    QLocalSocket socket;
    QByteArray buffer;
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] {
        buffer.append(socket.readAll());
        int nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
            // Stamped for each line separately, as one read may bring more than one message, and
            // before the splitting, so that the parsing is not counted.
            const qint64 now = nowNs();
            const QList<QByteArray> parts = buffer.left(nl).split(' ');
            buffer.remove(0, nl + 1);
            say(QStringLiteral("lat %1 %2").arg(QString::fromLatin1(parts.value(0))).arg(now - parts.value(1).toLongLong()));
        }
    });
    socket.connectToServer(zvolite::localServerPath(kFanName));
    // On failure the process ends without saying "connected", and the parent gives up when its
    // wait runs out.
    if (!socket.waitForConnected(3000))
        return 1;
    say(QStringLiteral("connected"));
    Lines commands([](const QString &) {});
    return QCoreApplication::exec();
}

// ---- the measuring host ----------------------------------------------------------

class Child
{
public:
    explicit Child(const QStringList &args)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            buffer.append(process.readAllStandardOutput());
            int nl;
            while ((nl = buffer.indexOf('\n')) >= 0) {
                lines << QString::fromUtf8(buffer.left(nl));
                buffer.remove(0, nl + 1);
            }
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), args);
    }
    ~Child()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(2000))
            process.kill();
        process.waitForFinished(2000);
    }
    bool waitFor(const QString &line, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (!lines.contains(line) && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return lines.contains(line);
    }
    // `command` written to the child, then its answer `line` waited for and
    // taken.
    bool ask(const QString &command, const QString &line)
    {
        process.write((command + QLatin1Char('\n')).toUtf8());
        const bool answered = waitFor(line);
        lines.removeAll(line);
        return answered;
    }
    QProcess process;
    QByteArray buffer;
    QStringList lines;
};

QByteArray serializedReply(const GetRecentRecordsResult &result)
{
    using namespace apache::thrift;
    // Writes the reply into memory just to learn its length, which the raw ping-pong then copies.
    // The result struct holds a pointer to a changeable object, hence the local copy, and the
    // success field is written only when its __isset flag is true.
    auto buffer = std::make_shared<transport::TMemoryBuffer>();
    protocol::TCompactProtocolT<transport::TMemoryBuffer> proto(buffer);
    proto.writeMessageBegin("getRecentRecords", protocol::T_REPLY, 0);
    mira::recentfile::zrecentfileservices_getRecentRecords_presult presult;
    GetRecentRecordsResult copy = result;
    presult.success = &copy;
    presult.__isset.success = true;
    presult.write(&proto);
    proto.writeMessageEnd();
    return QByteArray::fromStdString(buffer->getBufferAsString());
}

// A call message of the service as the host's client writes it.
template <class Pargs, class Arg>
QByteArray serializedCallOf(const char *method, const Arg &arg)
{
    using namespace apache::thrift;
    auto buffer = std::make_shared<transport::TMemoryBuffer>();
    protocol::TCompactProtocolT<transport::TMemoryBuffer> proto(buffer);
    proto.writeMessageBegin(method, protocol::T_CALL, 0);
    Pargs pargs;
    // The generated struct keeps a pointer instead of a copy, so arg has to outlive the write()
    // below.
    pargs.arg = &arg;
    pargs.write(&proto);
    proto.writeMessageEnd();
    return QByteArray::fromStdString(buffer->getBufferAsString());
}

QByteArray serializedCall(const GetRecentRecordsArg &arg)
{
    return serializedCallOf<mira::recentfile::zrecentfileservices_getRecentRecords_pargs>("getRecentRecords", arg);
}

QByteArray serializedNotification(const NotifyFileCreateArg &arg)
{
    return serializedCallOf<mira::recentfile::zrecentfileservices_notifyFileCreate_pargs>("notifyFileCreate", arg);
}

// Asks for exactly as many records as runService() stores, so an answer of another length shows
// that the benchmark is not measuring what it claims.
GetRecentRecordsArg fortyRecentFiles()
{
    GetRecentRecordsArg ask;
    ask.type = RecentLocalFile;
    ask.count = 40;
    return ask;
}

// Returns at once if the proxy is already connected. Otherwise the loop ends at the connected
// signal or after ten seconds, and isConnected() decides which of the two it was.
bool waitConnected(ZRecentFileClientProcessProxy &proxy)
{
    QEventLoop loop;
    QObject::connect(&proxy, &ZRecentFileClientProcessProxy::connected, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!proxy.isConnected())
        loop.exec();
    if (!proxy.isConnected())
        say(QStringLiteral("could not connect"));
    return proxy.isConnected();
}

// `count` getRecentRecords round trips through the module's host side; the
// time of each. The last answer is kept (a copy the others do not pay for,
// as the raw ping-pong only reads its bytes).
std::vector<qint64> roundTrips(ZRecentFileClientProcessProxy &proxy, const GetRecentRecordsArg &ask, int count,
                               GetRecentRecordsResult *last)
{
    std::vector<qint64> times;
    for (int i = 0; i < count; ++i) {
        // A fresh loop for each trip. It is also the context object of the connection, so no
        // handler can outlive it.
        QEventLoop loop;
        const bool keep = i == count - 1;
        // The request method and the signal with its answer share the name getRecentRecords. The
        // overload chosen by its argument type is the signal.
        auto c = QObject::connect(&proxy,
                                  QOverload<const GetRecentRecordsResult &>::of(
                                      &ZRecentFileClientProcessProxy::getRecentRecords),
                                  &loop, [&](const GetRecentRecordsResult &r) {
                                      if (keep)
                                          *last = r;
                                      loop.quit();
                                  });
        // The clock starts after the handler is connected, so setting up the trip is not counted.
        const qint64 t0 = nowNs();
        proxy.getRecentRecords(ask);
        loop.exec();
        times.push_back(nowNs() - t0);
        QObject::disconnect(c);
    }
    return times;
}

// `count` getRecentRecords round trips through a host's data handler: each
// request goes out through the handler's proxy and is timed until the
// records of its reply reach a slot on the handler's sigRecordsArrived
// (after the plug-in's own slot). The number of records the last brought.
std::vector<qint64> roundTripsToRecords(ZRecentFileClientDataHandler *handler, const GetRecentRecordsArg &ask,
                                        int count, int *lastRecords)
{
    std::vector<qint64> times;
    for (int i = 0; i < count; ++i) {
        QEventLoop loop;
        auto c = QObject::connect(handler, &ZRecentFileDataHandler::sigRecordsArrived, &loop,
                                  [&](const QMap<QString, RecordInfo> &records, RecordType) {
                                      *lastRecords = records.size();
                                      loop.quit();
                                  });
        const qint64 t0 = nowNs();
        handler->proxy()->getRecentRecords(ask);
        loop.exec();
        times.push_back(nowNs() - t0);
        QObject::disconnect(c);
    }
    return times;
}

using RawTrips = std::function<bool(int count, std::vector<qint64> *times)>;

void sayBeside(const QString &what, const std::vector<qint64> &rpc, const std::vector<qint64> &raw)
{
    const double rpcUs = medianUs(rpc);
    const double rawUs = medianUs(raw);
    say(QStringLiteral("  %1 median %2 us, raw %3 us, ratio %4")
            .arg(what, -56)
            .arg(rpcUs, 0, 'f', 1)
            .arg(rawUs, 0, 'f', 1)
            .arg(rpcUs / rawUs, 0, 'f', 2));
}

// The rows beside the round trip above, each against the raw ping-pong of
// its own turns: the first request after a change of the service's store,
// and the round trip up to the records a host's slot receives (an answer
// kept ready, and the first after a change). A host-mode plug-in object in
// this process supplies the host's data handler; it is gone again at the
// end.
bool measureBeside(Child &service, ZRecentFileClientProcessProxy &proxy, const GetRecentRecordsArg &ask,
                   const RawTrips &rawTrips, int count)
{
    ZPluginRecentFile::createInstance(ClientMode);
    ZPluginRecentFile *host = ZPluginRecentFile::hostInstance();
    auto *handler = qobject_cast<ZRecentFileClientDataHandler *>(host ? host->dataHandler() : nullptr);
    if (!handler || !waitConnected(*handler->proxy()))
        return false;
    // The host's own start-up first: its load of the recent local files.
    QElapsedTimer settle;
    settle.start();
    while ((!host->isRecordLoaded(RecentLocalFile) || settle.elapsed() < 300) && settle.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    int records = 0;
    roundTripsToRecords(handler, ask, 200, &records);
    if (!host->isRecordLoaded(RecentLocalFile) || records != 40) {
        say(QStringLiteral("the host's data handler got %1 records, not 40").arg(records));
        return false;
    }

    // Each request of these meets a store changed just before it; so does
    // each raw ping-pong of their turns, which waits on the same change.
    int touches = 0;
    const auto touch = [&] {
        const QString n = QString::number(++touches);
        return service.ask(QStringLiteral("touch ") + n, QStringLiteral("touched ") + n);
    };
    std::vector<qint64> changed, changedToRecords, changedRaw;
    GetRecentRecordsResult last;
    for (int i = 0; i < count; ++i) {
        if (!touch())
            return false;
        const std::vector<qint64> one = roundTrips(proxy, ask, 1, &last);
        changed.insert(changed.end(), one.begin(), one.end());
        if (!touch())
            return false;
        const std::vector<qint64> toRecords = roundTripsToRecords(handler, ask, 1, &records);
        changedToRecords.insert(changedToRecords.end(), toRecords.begin(), toRecords.end());
        if (!touch() || !rawTrips(1, &changedRaw))
            return false;
    }
    if (last.itemList.size() != 40 || records != 40) {
        say(QStringLiteral("expected 40 records after a change, got %1 and %2").arg(last.itemList.size()).arg(records));
        return false;
    }

    // An answer kept ready, up to the records: in turns of 100 with the raw
    // ping-pong, as the round trip above.
    std::vector<qint64> ready, readyRaw;
    for (int done = 0; done < count; done += 100) {
        const int n = std::min(100, count - done);
        const std::vector<qint64> turn = roundTripsToRecords(handler, ask, n, &records);
        ready.insert(ready.end(), turn.begin(), turn.end());
        if (!rawTrips(n, &readyRaw))
            return false;
    }
    if (records != 40)
        return false;

    say(QStringLiteral("beside it (%1 round trips each, the raw ping-pong of the same turns):").arg(count));
    sayBeside(QStringLiteral("first request after a store change:"), changed, changedRaw);
    sayBeside(QStringLiteral("up to the records a host's slot receives, answer ready:"), ready, readyRaw);
    sayBeside(QStringLiteral("the same, first request after a store change:"), changedToRecords, changedRaw);
    ZPluginRecentFile::destroyHostInstance();
    return true;
}

// `command` to the service, which sends `rounds` messages to the hosts and
// then says `doneLine`; waits until every host has said it got every one, or
// `settleMs` more. Whether the service finished, and whether all arrived.
std::pair<bool, bool> sendRounds(Child &service, std::vector<std::unique_ptr<Child>> &hosts, const QString &command,
                                 const QString &doneLine, int rounds, int settleMs)
{
    service.process.write((command + QLatin1Char('\n')).toUtf8());
    // No closing line within two minutes means that the service failed; both answers are then
    // false.
    if (!service.waitFor(doneLine, 120000))
        return {false, false};
    // Removed so that the next command with the same closing line waits for its own. runProbe()
    // sends "fanout" twice to one service.
    service.lines.removeAll(doneLine);
    QElapsedTimer settle;
    settle.start();
    auto received = [&] {
        // Counts the delay lines of all hosts since their lists were last cleared. For 16 hosts
        // and 200 rounds the target is 3200. A caller that uses the same hosts twice has to clear
        // their lines first.
        int n = 0;
        for (auto &h : hosts)
            n += h->lines.filter(QStringLiteral("lat ")).size();
        return n;
    };
    const int expected = int(hosts.size()) * rounds;
    while (received() < expected && settle.elapsed() < settleMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return {true, received() == expected};
}

// 16 children of `kind` connected, `command` to the service, the median of
// the time until the last child has a round's message.
double fanout(Child &service, const QString &kind, const QString &command, const QString &doneLine, int rounds,
              double *perHostUs, int *complete)
{
    // The hosts live as long as this vector, so they are gone when the function returns and do not
    // load the machine during the next fan-out. They are started one by one, each connected before
    // the next.
    std::vector<std::unique_ptr<Child>> hosts;
    for (int i = 0; i < 16; ++i) {
        hosts.emplace_back(new Child({kind}));
        if (!hosts.back()->waitFor(QStringLiteral("connected")))
            return -1;
    }
    // Let the connections settle on the service's side.
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // Only the service's failure ends the measurement. Messages missing after the settling time
    // are tolerated, and show as a lower number of complete rounds.
    if (!sendRounds(service, hosts, command, doneLine, rounds, 10000).first)
        return -1;
    std::vector<qint64> lastHost, perHost;
    // Rounds start at 1, as the service numbers them. Each host's delay goes into perHost, and the
    // largest of the round is kept as the time the last host had it.
    for (int round = 1; round <= rounds; ++round) {
        qint64 worst = -1;
        int seen = 0;
        for (auto &h : hosts) {
            for (const QString &l : h->lines) {
                const QStringList parts = l.split(QLatin1Char(' '));
                if (parts.value(0) == QLatin1String("lat") && parts.value(1).toInt() == round) {
                    const qint64 ns = parts.value(2).toLongLong();
                    perHost.push_back(ns);
                    worst = std::max(worst, ns);
                    ++seen;
                }
            }
        }
        // A round that some host missed has no true last arrival, so it is left out. With delays
        // from 80 to 140 us from 16 hosts the round counts as 140; with 15 reports it adds to
        // perHost alone.
        if (seen == 16)
            lastHost.push_back(worst);
    }
    *perHostUs = medianUs(perHost);
    *complete = static_cast<int>(lastHost.size());
    return medianUs(lastHost);
}

int runMeasure(int roundTripCount, int fanoutRounds)
{
    Child service({QStringLiteral("--service")});
    if (!service.waitFor(QStringLiteral("ready")))
        return 1;

    // getRecentRecords through the module's host side.
    ZRecentFileClientProcessProxy proxy;
    if (!waitConnected(proxy))
        return 1;
    const GetRecentRecordsArg ask = fortyRecentFiles();
    GetRecentRecordsResult last;
    const int warmUp = 200;
    roundTrips(proxy, ask, warmUp, &last);
    if (last.itemList.size() != 40) {
        say(QStringLiteral("expected 40 records, got %1").arg(last.itemList.size()));
        return 1;
    }
    // Frame header included on both sides, as the channel sends it.
    const int callBytes = serializedCall(ask).size() + zvolite::ipcframe::HeaderSize;
    const int replyBytes = serializedReply(last).size() + zvolite::ipcframe::HeaderSize;

    // The raw ping-pong of the same sizes between the same two processes.
    QLocalSocket raw;
    raw.connectToServer(zvolite::localServerPath(kEchoName));
    if (!raw.waitForConnected(3000))
        return 1;
    QByteArray ping(callBytes, 'q');
    qToBigEndian<quint32>(quint32(callBytes), ping.data());
    qToBigEndian<quint32>(quint32(replyBytes), ping.data() + 4);
    const RawTrips rawTrips = [&](int count, std::vector<qint64> *times) {
        for (int i = 0; i < count; ++i) {
            const qint64 t0 = nowNs();
            raw.write(ping);
            raw.flush();
            qint64 got = 0;
            while (got < replyBytes) {
                if (!raw.bytesAvailable() && !raw.waitForReadyRead(3000))
                    return false;
                got += raw.read(replyBytes - got).size();
            }
            const qint64 t1 = nowNs();
            if (times)
                times->push_back(t1 - t0);
        }
        return true;
    };
    if (!rawTrips(warmUp, nullptr))
        return 1;

    // Both in turns of 100, so that a change in the machine's load while
    // the bench runs meets both alike.
    std::vector<qint64> rpc;
    std::vector<qint64> plain;
    for (int done = 0; done < roundTripCount; done += 100) {
        const int n = std::min(100, roundTripCount - done);
        const std::vector<qint64> turn = roundTrips(proxy, ask, n, &last);
        rpc.insert(rpc.end(), turn.begin(), turn.end());
        if (!rawTrips(n, &plain))
            return 1;
    }
    if (last.itemList.size() != 40) {
        say(QStringLiteral("expected 40 records, got %1").arg(last.itemList.size()));
        return 1;
    }
    const double rpcUs = medianUs(rpc);
    const double rawUs = medianUs(plain);
    say(QStringLiteral("getRecentRecords (40 records, %1-byte call, %2-byte reply): median %3 us over %4 round trips")
            .arg(callBytes)
            .arg(replyBytes)
            .arg(rpcUs, 0, 'f', 1)
            .arg(roundTripCount));
    say(QStringLiteral("raw QLocalSocket ping-pong, same sizes and processes:   median %1 us")
            .arg(rawUs, 0, 'f', 1));
    say(QStringLiteral("ratio: %1").arg(rpcUs / rawUs, 0, 'f', 2));
    for (const QString &l : service.lines) {
        if (l.startsWith(QLatin1String("query ")))
            say(QStringLiteral("  of which the service's store query and conversion alone: median %1 us")
                    .arg(l.mid(6)));
    }
    if (!measureBeside(service, proxy, ask, rawTrips, roundTripCount / 4))
        return 1;

    // One notification to 16 hosts, then the raw fan-out of the same size.
    NotifyFileCreateArg sample;
    sample.path = std::to_string(fanoutRounds) + " " + std::to_string(nowNs());
    const int notifyBytes = serializedNotification(sample).size() + zvolite::ipcframe::HeaderSize;
    double perHostUs = 0;
    int complete = 0;
    const double notifyUs = fanout(service, QStringLiteral("--host"), QStringLiteral("fanout %1").arg(fanoutRounds),
                                   QStringLiteral("fanout done"), fanoutRounds, &perHostUs, &complete);
    say(QStringLiteral("notification to 16 hosts (%1-byte frame): median %2 us until the last host has it (%3 of %4 "
                       "rounds complete); median %5 us per host")
            .arg(notifyBytes)
            .arg(notifyUs, 0, 'f', 1)
            .arg(complete)
            .arg(fanoutRounds)
            .arg(perHostUs, 0, 'f', 1));
    const double rawFanUs =
        fanout(service, QStringLiteral("--rawhost"), QStringLiteral("rawfanout %1 %2").arg(fanoutRounds).arg(notifyBytes),
               QStringLiteral("rawfanout done"), fanoutRounds, &perHostUs, &complete);
    say(QStringLiteral("raw QLocalSocket fan-out to 16 processes, same size:       median %1 us until the last has "
                       "it (%2 of %3 rounds complete); median %4 us per process")
            .arg(rawFanUs, 0, 'f', 1)
            .arg(complete)
            .arg(fanoutRounds)
            .arg(perHostUs, 0, 'f', 1));
    say(QStringLiteral("fan-out ratio: %1").arg(notifyUs / rawFanUs, 0, 'f', 2));
    for (const QString &l : service.lines) {
        if (l.startsWith(QLatin1String("broadcast ")))
            say(QStringLiteral("  of which the broadcast call on the service's main thread: median %1 us").arg(l.mid(10)));
    }
    return 0;
}

// The probed stretches, once more under strace: the stat() calls of
// /etc/localtime per call of each.
void countLocaltimeStats(int requests)
{
    QString error;
    // Runs this program in its --probe mode with the number of requests. The result maps the name
    // of each marked stretch to its count.
    const QMap<QByteArray, int> stats =
        zbench::tracedLocaltimeStats({QStringLiteral("--probe"), QString::number(requests)}, &error);
    const struct
    {
        const char *name;
        const char *what;
    } stretches[] = {{"request", "getRecentRecords request"},
                     {"query", "store query (sorted, converted to items)"},
                     {"notification", "notification to 4 hosts"}};
    for (const auto &stretch : stretches) {
        const QString what = QStringLiteral("stat() of /etc/localtime per %1: ").arg(QLatin1String(stretch.what));
        // A trace that cannot be had costs only these lines: the reason is printed for each
        // stretch and the benchmark still succeeds.
        if (!error.isEmpty() || !stats.contains(stretch.name)) {
            say(what + (error.isEmpty() ? QStringLiteral("not probed") : error));
            continue;
        }
        const int n = stats.value(stretch.name);
        // The total is divided by the requests made, so 3000 calls in 1000 requests print as 3.00.
        say(what + QStringLiteral("%1 (%2 in %3, all threads of all processes)")
                       .arg(double(n) / requests, 0, 'f', 2)
                       .arg(n)
                       .arg(requests));
    }
}

// The traced run: service, warm-up, then the counted requests between two
// marks that the trace shows.
int runProbe(int requests)
{
    Child service({QStringLiteral("--service")});
    if (!service.waitFor(QStringLiteral("ready")))
        return 1;
    ZRecentFileClientProcessProxy proxy;
    if (!waitConnected(proxy))
        return 1;
    const GetRecentRecordsArg ask = fortyRecentFiles();
    GetRecentRecordsResult last;
    // A hundred requests before the first mark, so that what happens only on first use does not
    // enter the count.
    roundTrips(proxy, ask, 100, &last);
    zbench::localtimeProbeBegin("request");
    roundTrips(proxy, ask, requests, &last);
    zbench::localtimeProbeEnd("request");
    if (last.itemList.size() != 40)
        return 1;

    // The service sets the marks around these queries itself, as they run in its process without
    // any request from this host.
    service.process.write(QStringLiteral("probequery %1\n").arg(requests).toUtf8());
    if (!service.waitFor(QStringLiteral("probequery done"), 120000))
        return 1;

    // Notifications: four hosts, a first round to warm up, then the counted
    // rounds until every host has every one.
    std::vector<std::unique_ptr<Child>> hosts;
    for (int i = 0; i < 4; ++i) {
        hosts.emplace_back(new Child({QStringLiteral("--host")}));
        if (!hosts.back()->waitFor(QStringLiteral("connected")))
            return 1;
    }
    auto notifications = [&](int rounds) {
        // sendRounds() counts all delay lines a host has. Without clearing, the 20 lines of the
        // five warm-up rounds would count towards the 4000 expected from 1000 rounds, and the end
        // mark could come too early.
        for (auto &h : hosts)
            h->lines.clear();
        return sendRounds(service, hosts, QStringLiteral("fanout %1").arg(rounds), QStringLiteral("fanout done"),
                          rounds, 60000)
            .second;
    };
    if (!notifications(5))
        return 1;
    zbench::localtimeProbeBegin("notification");
    // Returns when the four hosts have reported each round or the minute of settling is over, so
    // the work of receiving also falls between the marks. Missing messages make the probe fail.
    const bool all = notifications(requests);
    zbench::localtimeProbeEnd("notification");
    return all ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Decided from the raw arguments, because the environment must be ready before the application
    // object is created. Modes start with a dash, while the counts of a normal run do not; --probe
    // counts as a child too and uses the folders it inherits.
    const bool child = argc > 1 && argv[1][0] == '-';
    std::unique_ptr<QTemporaryDir> root;
    if (!child) {
        // A private world for this run; the children inherit it.
        root.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/zrfbench-XXXXXX")));
        const QString r = root->path();
        for (const char *sub : {"runtime", "config", "state", "cache"})
            QDir().mkpath(r + QLatin1Char('/') + QLatin1String(sub));
        // The runtime folder is for its owner alone, as the XDG base directory rules ask of
        // XDG_RUNTIME_DIR.
        QFile::setPermissions(r + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", (r + QStringLiteral("/runtime")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (r + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_STATE_HOME", (r + QStringLiteral("/state")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (r + QStringLiteral("/cache")).toLocal8Bit());
        qputenv("ZRF_REGISTRY_DB", (r + QStringLiteral("/config/registry.db")).toLocal8Bit());
        qputenv("ZRF_LOG_DIR", (r + QStringLiteral("/state")).toLocal8Bit());
    }
    ZCoreApplication app(argc, argv);
    zrecentfile::registerMetaTypes();
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--service"))
        return runService();
    if (args.value(0) == QLatin1String("--host"))
        return runHost();
    if (args.value(0) == QLatin1String("--rawhost"))
        return runRawHost();
    // A missing, non-numeric or non-positive count gives 1000 here; the two counts of a normal run
    // fall back to 2000 and 200 in the same way.
    if (args.value(0) == QLatin1String("--probe"))
        return runProbe(args.value(1).toInt() > 0 ? args.value(1).toInt() : 1000);
    const int roundTrips = args.value(0).toInt() > 0 ? args.value(0).toInt() : 2000;
    const int rounds = args.value(1).toInt() > 0 ? args.value(1).toInt() : 200;
    const int result = runMeasure(roundTrips, rounds);
    // The traced run comes last and apart, as strace slows down what it watches and would spoil
    // the times. It is left out when the measurement failed.
    if (result == 0)
        countLocaltimeStats(1000);
    return result;
}
