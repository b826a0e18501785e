// The record service's costs between real processes:
//  - the round trip of getRecentRecords for 40 records from a host to the
//    service and back, against a raw QLocalSocket ping-pong of the same
//    sizes between the same two processes (medians and their ratio);
//  - the time one notification takes to reach 16 connected hosts.
//
//   bench_ipc [round trips] [fan-out rounds]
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
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "zpluginrecentfile.h"
#include "zrecentfile.h"
#include "zrecentfileclientprocessproxy.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfileservicedatahandler.h"
#include "zrecentfileservices.h"
#include "zrecentfileservicesprocess.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zipcframe.h"

using namespace mira::recentfile;

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double medianUs(std::vector<qint64> ns)
{
    if (ns.empty())
        return 0;
    std::sort(ns.begin(), ns.end());
    const size_t n = ns.size();
    const double mid = n % 2 ? double(ns[n / 2]) : (double(ns[n / 2 - 1]) + double(ns[n / 2])) / 2.0;
    return mid / 1000.0;
}

void say(const QString &line)
{
    fprintf(stdout, "%s\n", line.toUtf8().constData());
    fflush(stdout);
}

const QString kEchoName = QStringLiteral("bench-echo");

// Reads lines from stdin.
class Lines : public QObject
{
public:
    explicit Lines(std::function<void(const QString &)> handler)
        : m_handler(std::move(handler))
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
            char buffer[1024];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                QCoreApplication::quit();
                return;
            }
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
    const QDateTime base = QDateTime::currentDateTime();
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
    }

    // What the service's answer costs in the store alone, for reference.
    std::vector<qint64> query;
    for (int i = 0; i < 500; ++i) {
        const qint64 t0 = nowNs();
        const RecordInfoList records = plugin->recentRecords(RecentLocalFile, 40, false, false);
        for (const RecordInfo &r : records)
            (void)ZRecentFileServicesProcess::toRecentRecordItem(r);
        query.push_back(nowNs() - t0);
    }
    say(QStringLiteral("query %1").arg(medianUs(query), 0, 'f', 1));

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

    Lines commands([process](const QString &line) {
        if (line.startsWith(QLatin1String("fanout "))) {
            const int rounds = line.mid(7).toInt();
            auto round = std::make_shared<int>(0);
            auto *timer = new QTimer;
            QObject::connect(timer, &QTimer::timeout, [process, round, rounds, timer] {
                if ((*round)++ >= rounds) {
                    timer->deleteLater();
                    say(QStringLiteral("fanout done"));
                    return;
                }
                NotifyFileCreateArg arg;
                arg.path = std::to_string(*round) + " " + std::to_string(nowNs());
                process->notifyFileCreate(arg);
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
    ZRecentFileClientProcessProxy proxy;
    QObject::connect(&proxy, &ZRecentFileClientProcessProxy::connected, [] { say(QStringLiteral("connected")); });
    QObject::connect(&proxy, &ZRecentFileClientProcessProxy::notifyFileCreate, [](const NotifyFileCreateArg &arg) {
        const qint64 now = nowNs();
        const QStringList parts = QString::fromStdString(arg.path).split(QLatin1Char(' '));
        say(QStringLiteral("lat %1 %2").arg(parts.value(0)).arg(now - parts.value(1).toLongLong()));
    });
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
    QProcess process;
    QByteArray buffer;
    QStringList lines;
};

QByteArray serializedReply(const GetRecentRecordsResult &result)
{
    using namespace apache::thrift;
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

QByteArray serializedCall(const GetRecentRecordsArg &arg)
{
    using namespace apache::thrift;
    auto buffer = std::make_shared<transport::TMemoryBuffer>();
    protocol::TCompactProtocolT<transport::TMemoryBuffer> proto(buffer);
    proto.writeMessageBegin("getRecentRecords", protocol::T_CALL, 0);
    mira::recentfile::zrecentfileservices_getRecentRecords_pargs pargs;
    pargs.arg = &arg;
    pargs.write(&proto);
    proto.writeMessageEnd();
    return QByteArray::fromStdString(buffer->getBufferAsString());
}

int runMeasure(int roundTrips, int fanoutRounds)
{
    Child service({QStringLiteral("--service")});
    if (!service.waitFor(QStringLiteral("ready")))
        return 1;

    // getRecentRecords through the module's host side.
    ZRecentFileClientProcessProxy proxy;
    {
        QEventLoop loop;
        QObject::connect(&proxy, &ZRecentFileClientProcessProxy::connected, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!proxy.isConnected())
            loop.exec();
        if (!proxy.isConnected()) {
            say(QStringLiteral("could not connect"));
            return 1;
        }
    }
    GetRecentRecordsArg ask;
    ask.type = RecentLocalFile;
    ask.count = 40;
    GetRecentRecordsResult last;
    std::vector<qint64> rpc;
    const int warmUp = 200;
    for (int i = 0; i < warmUp + roundTrips; ++i) {
        QEventLoop loop;
        auto c = QObject::connect(&proxy,
                                  QOverload<const GetRecentRecordsResult &>::of(
                                      &ZRecentFileClientProcessProxy::getRecentRecords),
                                  &loop, [&](const GetRecentRecordsResult &r) {
                                      last = r;
                                      loop.quit();
                                  });
        const qint64 t0 = nowNs();
        proxy.getRecentRecords(ask);
        loop.exec();
        const qint64 t1 = nowNs();
        QObject::disconnect(c);
        if (i >= warmUp)
            rpc.push_back(t1 - t0);
    }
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
    std::vector<qint64> plain;
    for (int i = 0; i < warmUp + roundTrips; ++i) {
        const qint64 t0 = nowNs();
        raw.write(ping);
        raw.flush();
        qint64 got = 0;
        while (got < replyBytes) {
            if (!raw.bytesAvailable() && !raw.waitForReadyRead(3000))
                return 1;
            got += raw.read(replyBytes - got).size();
        }
        const qint64 t1 = nowNs();
        if (i >= warmUp)
            plain.push_back(t1 - t0);
    }
    const double rpcUs = medianUs(rpc);
    const double rawUs = medianUs(plain);
    say(QStringLiteral("getRecentRecords (40 records, %1-byte call, %2-byte reply): median %3 us over %4 round trips")
            .arg(callBytes)
            .arg(replyBytes)
            .arg(rpcUs, 0, 'f', 1)
            .arg(roundTrips));
    say(QStringLiteral("raw QLocalSocket ping-pong, same sizes and processes:   median %1 us")
            .arg(rawUs, 0, 'f', 1));
    say(QStringLiteral("ratio: %1").arg(rpcUs / rawUs, 0, 'f', 2));
    for (const QString &l : service.lines) {
        if (l.startsWith(QLatin1String("query ")))
            say(QStringLiteral("  of which the service's store query and conversion alone: median %1 us")
                    .arg(l.mid(6)));
    }

    // One notification to 16 hosts.
    std::vector<std::unique_ptr<Child>> hosts;
    for (int i = 0; i < 16; ++i) {
        hosts.emplace_back(new Child({QStringLiteral("--host")}));
        if (!hosts.back()->waitFor(QStringLiteral("connected")))
            return 1;
    }
    service.process.write(QStringLiteral("fanout %1\n").arg(fanoutRounds).toUtf8());
    if (!service.waitFor(QStringLiteral("fanout done"), 60000))
        return 1;
    // Let the last notifications arrive.
    QElapsedTimer settle;
    settle.start();
    auto received = [&] {
        int n = 0;
        for (auto &h : hosts)
            n += h->lines.filter(QStringLiteral("lat ")).size();
        return n;
    };
    while (received() < 16 * fanoutRounds && settle.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    std::vector<qint64> lastHost, perHost;
    for (int round = 1; round <= fanoutRounds; ++round) {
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
        if (seen == 16)
            lastHost.push_back(worst);
    }
    say(QStringLiteral("notification to 16 hosts: median %1 us until the last host has it (%2 of %3 rounds "
                       "complete); median %4 us per host")
            .arg(medianUs(lastHost), 0, 'f', 1)
            .arg(lastHost.size())
            .arg(fanoutRounds)
            .arg(medianUs(perHost), 0, 'f', 1));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool child = argc > 1 && argv[1][0] == '-';
    std::unique_ptr<QTemporaryDir> root;
    if (!child) {
        // A private world for this run; the children inherit it.
        root.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/zrfbench-XXXXXX")));
        const QString r = root->path();
        for (const char *sub : {"runtime", "config", "state", "cache"})
            QDir().mkpath(r + QLatin1Char('/') + QLatin1String(sub));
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
    const int roundTrips = args.value(0).toInt() > 0 ? args.value(0).toInt() : 2000;
    const int rounds = args.value(1).toInt() > 0 ? args.value(1).toInt() : 200;
    return runMeasure(roundTrips, rounds);
}
