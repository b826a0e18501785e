// The record service's memory and store with ever-new paths: one host adds
// recent local files under paths never used before, and every `sample`
// adds (once the service has saved them) the service process's resident
// memory, the registry store's files on disk and the stored entries of the
// list are printed. The anchor, measured in this process in the same run:
// what holding every one of those records in a plain map costs, the growth
// an unbounded store would show.
//
//   bench_servicememory [paths] [sample]
//
// The store's size is that of its database file; its write-ahead log is
// reused from its start after each checkpoint.
//
// The service is a recentfile-host process of its own, on a registry store
// in a private temporary folder; its list keeps 20 files (the default).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include "zrecentfile.h"
#include "zrecentfileclientprocessproxy.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zcoreapplication.h"
#include "zbenchenvironment.h"

// The record service structs under their plain names.
using namespace mira::recentfile;

namespace {

using zbench::spinUntil;

// Resident memory of a process in KiB, from /proc.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The database file alone: its write-ahead log is reused from its start
// after each checkpoint, so its length is no measure of what is stored.
qint64 storeKiB(const QString &db)
{
    return QFileInfo(db).size() / 1024;
}

QString pathOf(const QString &root, int i)
{
    return root + QStringLiteral("/folder-%1/document-%2.docx").arg(i / 100).arg(i);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString root = dir.path();
    const QString db = zbench::usePrivateFolders(root);

    ZCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int paths = args.size() > 1 ? qMax(1, args.at(1).toInt()) : 50000;
    const int sample = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 5000;
    zrecentfile::registerMetaTypes();

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(ZRF_RECENTFILE_HOST), {QStringLiteral("service")});
    QByteArray out;
    if (!spinUntil([&] {
            out += service.readAllStandardOutput();
            return out.contains("record service listening");
        }, 20000)) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }

    ZRecentFileClientProcessProxy host;
    int added = 0, written = 0, loaded = 0;
    QObject::connect(&host, &ZRecentFileClientProcessProxy::notifyAddRecentRecord, [&] { ++added; });
    QObject::connect(&host, &ZRecentFileClientProcessProxy::notifyRecentLocalFileModifyRegistryFinished,
                     [&] { ++written; });
    QObject::connect(&host, &ZRecentFileClientProcessProxy::notifyRecentRecordsLoaded, [&] { ++loaded; });
    if (!zbench::connectAndLoadFiles(host))
        return 1;
    spinUntil([&] { return loaded > 0; });

    const QString files = root + QStringLiteral("/files");
    std::printf("bench_servicememory: %d new paths, a sample every %d\n", paths, sample);
    std::printf("  %8s  %12s  %12s  %14s\n", "paths", "service KiB", "database KiB", "stored entries");
    qint64 firstRss = -1, lastRss = -1, firstStore = -1, lastStore = -1;
    int firstAt = 0, lastAt = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < paths; ++i) {
        AddRecentRecordArg arg;
        arg.type = RecentLocalFile;
        arg.appName = "mira";
        arg.path = zrecentfile::qStringToUtf8(pathOf(files, i));
        host.addRecentRecord(arg);
        const bool atSample = (i + 1) % sample == 0 || i + 1 == paths;
        if ((i + 1) % 500 != 0 && !atSample)
            continue;
        // Applied before the next batch goes out.
        if (!spinUntil([&] { return added >= i + 1; })) {
            std::fprintf(stderr, "only %d of %d adds applied\n", added, i + 1);
            return 1;
        }
        if (!atSample)
            continue;
        // Saved: a registry write after the last add has run.
        const int before = written;
        if (!spinUntil([&] { return written > before; })) {
            std::fprintf(stderr, "the adds were not saved\n");
            return 1;
        }
        const qint64 rss = residentKiB(service.processId());
        const qint64 store = storeKiB(db);
        zrt::ZVersionSettings settings;
        settings.beginGroup(QStringLiteral("mira"));
        settings.beginGroup(QStringLiteral("RecentFiles"));
        const int stored = settings.value(QStringLiteral("count")).toInt();
        std::printf("  %8d  %12lld  %12lld  %14d\n", i + 1, rss, store, stored);
        std::fflush(stdout);
        if (firstRss < 0) {
            firstRss = rss;
            firstStore = store;
            firstAt = i + 1;
        }
        lastRss = rss;
        lastStore = store;
        lastAt = i + 1;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    service.kill();
    service.waitForFinished(5000);

    // The anchor: the same records held in a plain map in this process.
    const qint64 rss0 = residentKiB(QCoreApplication::applicationPid());
    {
        QMap<QString, RecordInfo> map;
        for (int i = 0; i < paths; ++i) {
            RecordInfo record;
            record.recordType = RecentLocalFile;
            record.appName = QStringLiteral("mira");
            record.filePath = pathOf(files, i);
            record.fileName = QFileInfo(record.filePath).fileName();
            record.folderPath = QFileInfo(record.filePath).absolutePath();
            map.insert(record.filePath.toLower(), record);
        }
        const qint64 rss1 = residentKiB(QCoreApplication::applicationPid());
        std::printf("  anchor: a plain map of all %d records takes %lld KiB (%.0f bytes a path)\n", paths,
                    rss1 - rss0, paths > 0 ? (rss1 - rss0) * 1024.0 / paths : 0.0);
    }
    const int span = lastAt - firstAt;
    std::printf("  service from %d to %d paths: %+lld KiB (%.1f bytes a new path); store %+lld KiB\n", firstAt, lastAt,
                lastRss - firstRss, span > 0 ? (lastRss - firstRss) * 1024.0 / span : 0.0, lastStore - firstStore);
    std::printf("  %.1f s for %d adds\n", seconds, paths);
    return 0;
}
