// The service's cost for a burst of 1,000 adds from one host:
//  - the time until the last add is applied to the service's store and
//    until the burst is saved (the hosts told that the registry write has
//    run), against a raw QLocalSocket carrying 1,000 messages of the same
//    size to a server (medians and their ratio);
//  - the registry-store transactions the burst caused (and the value writes
//    in them), and how many of them were rewrites of the recent-files
//    lists.
//
//   bench_service [rounds] [adds]
//
// The service and the host run in this process, on a registry store in a
// private temporary folder.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "registry/zregistrystore.h"
#include "zpluginrecentfile.h"
#include "zrecentfile.h"
#include "zrecentfileclientprocessproxy.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfilesavetimer.h"
#include "zrecentfileservicedatahandler.h"
#include "zvolite/zcoreapplication.h"
#include "zbenchenvironment.h"

// The record service structs under their plain names.
using namespace mira::recentfile;

namespace {

using zbench::spinUntil;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The anchor: `count` messages of `size` bytes over a raw local socket,
// from the first write until the server has read them all, in ms.
double rawSocketMs(int count, int size)
{
    QLocalServer server;
    const QString name = QStringLiteral("bench_service_raw_%1").arg(QCoreApplication::applicationPid());
    QLocalServer::removeServer(name);
    if (!server.listen(name))
        return -1;
    QLocalSocket client;
    client.connectToServer(name);
    if (!client.waitForConnected(5000) || !spinUntil([&] { return server.hasPendingConnections(); }, 5000))
        return -1;
    QLocalSocket *peer = server.nextPendingConnection();
    qint64 received = 0;
    QObject::connect(peer, &QLocalSocket::readyRead, [&] { received += peer->readAll().size(); });
    const QByteArray message(size, 'x');
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        client.write(message);
        client.flush();
    }
    spinUntil([&] { return received >= qint64(count) * size; });
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // A private store, runtime folder and log.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString root = dir.path();
    zbench::usePrivateFolders(root);

    ZCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? qMax(1, args.at(1).toInt()) : 5;
    const int adds = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 1000;
    zrecentfile::registerMetaTypes();

    ZPluginRecentFile::createInstance(ServiceMode);
    ZPluginRecentFile *plugin = ZPluginRecentFile::serviceInstance();
    auto *handler = qobject_cast<ZRecentFileServiceDataHandler *>(plugin->dataHandler());
    if (!handler)
        return 1;
    int saves = 0;
    QObject::connect(handler->saveTimer(), &ZRecentFileSaveTimer::saveChangedDue, [&] { ++saves; });
    int applied = 0;
    QObject::connect(plugin, &ZPluginRecentFile::sigRecentRecordsAdded, [&] { ++applied; });

    ZRecentFileClientProcessProxy host;
    int written = 0, loaded = 0;
    QObject::connect(&host, &ZRecentFileClientProcessProxy::notifyRecentLocalFileModifyRegistryFinished,
                     [&] { ++written; });
    QObject::connect(&host, &ZRecentFileClientProcessProxy::notifyRecentRecordsLoaded, [&] { ++loaded; });
    if (!zbench::connectAndLoadFiles(host))
        return 1;
    spinUntil([&] { return plugin->isRecordLoaded(RecentLocalFile); });

    std::vector<double> appliedMs, savedMs, rawMs, transactions, writes, rewrites;
    const QString folder = root + QStringLiteral("/files");
    for (int round = 0; round < rounds; ++round) {
        const qint64 serial0 = zreg::ZRegistryStore::instance().changeStamp().serial;
        const qint64 commits0 = zreg::ZRegistryStore::committedTransactionCount();
        const int saves0 = saves, written0 = written;
        applied = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < adds; ++i) {
            AddRecentRecordArg arg;
            arg.type = RecentLocalFile;
            arg.appName = "mira";
            arg.path = zrecentfile::qStringToUtf8(folder + QStringLiteral("/r%1/document-%2.docx").arg(round).arg(i));
            host.addRecentRecord(arg);
        }
        if (!spinUntil([&] { return applied >= adds; })) {
            std::fprintf(stderr, "round %d: only %d of %d adds applied\n", round, applied, adds);
            return 1;
        }
        appliedMs.push_back(clock.nsecsElapsed() / 1e6);
        // Saved: every save of the burst has run its registry write and the
        // timer is back at its long period.
        if (!spinUntil([&] {
                return saves > saves0 && written - written0 == saves - saves0
                       && handler->saveTimer()->timer().interval() != ZRecentFileSaveTimer::kBurstDelayMs;
            })) {
            std::fprintf(stderr, "round %d: the burst was not saved\n", round);
            return 1;
        }
        savedMs.push_back(clock.nsecsElapsed() / 1e6);
        transactions.push_back(double(zreg::ZRegistryStore::committedTransactionCount() - commits0));
        writes.push_back(double(zreg::ZRegistryStore::instance().changeStamp().serial - serial0));
        // Each save rewrites the list of every application id.
        rewrites.push_back(double(saves - saves0) * 5);
        rawMs.push_back(rawSocketMs(adds, 160));
    }

    const double applied50 = median(appliedMs), saved50 = median(savedMs), raw50 = median(rawMs);
    std::printf("bench_service: %d rounds of %d adds from one host\n", rounds, adds);
    std::printf("  last add applied     median %9.1f ms\n", applied50);
    std::printf("  burst saved          median %9.1f ms\n", saved50);
    std::printf("  raw local socket     median %9.1f ms (%d messages of 160 bytes)\n", raw50, adds);
    std::printf("  ratio applied / raw         %9.1f\n", raw50 > 0 ? applied50 / raw50 : 0.0);
    std::printf("  registry transactions median %8.0f per burst (%.0f of them list rewrites, %.0f value writes)\n",
                median(transactions), median(rewrites), median(writes));
    return 0;
}
