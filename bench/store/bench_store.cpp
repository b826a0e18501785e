// Adds N recent local files through AddRecentRecord into a fresh host-mode
// plug-in object, then looks each one up with ContainsRecord, for N = 1,000
// and N = 10,000, and prints the medians and the ratio of the two sizes (an
// add or a lookup that is independent of the store's size keeps it near 10).
// The anchor is the same N records inserted into a plain QMap under the same
// keys, measured in the same run. Then the stat() calls of /etc/localtime
// per add and per lookup, from one more run of 1,000 under strace (when it
// is installed); the host hands its times in local time.
//
//   bench_store [repetitions]
//
// Run it as a desktop session runs (TZ unset).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

#include "zbenchlocaltime.h"
#include "zbenchstats.h"
#include "zpluginrecentfile.h"
#include "zrecentfile.h"
#include "zvolite/zcoreapplication.h"

namespace {

struct Result
{
    double add = 0;
    double lookup = 0;
    double anchor = 0;
};

QVector<QMap<QString, QVariant>> makeMaps(const QString &dir, int n)
{
    QVector<QMap<QString, QVariant>> maps;
    maps.reserve(n);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000);
    for (int i = 0; i < n; ++i) {
        QMap<QString, QVariant> map;
        map.insert(QStringLiteral("recordType"), int(RecentLocalFile));
        map.insert(QStringLiteral("appName"), QStringLiteral("mira"));
        map.insert(QStringLiteral("filePath"), QStringLiteral("%1/Quarterly report %2 (draft).docx").arg(dir).arg(i));
        map.insert(QStringLiteral("accessTime"), base.addSecs(i));
        map.insert(QStringLiteral("initiative"), false);
        maps.append(map);
    }
    return maps;
}

Result runOnce(const QVector<QMap<QString, QVariant>> &maps, bool probe = false)
{
    Result r;
    // No data handler: the store alone is measured, not the connection.
    ZPluginRecentFile::createInstance(ClientMode, [](ZPluginRecentFile *, WorkMode) {
        return static_cast<ZRecentFileDataHandler *>(nullptr);
    });
    QElapsedTimer t;
    t.start();
    if (probe)
        zbench::localtimeProbeBegin("add");
    for (const QMap<QString, QVariant> &map : maps)
        AddRecentRecord(map);
    r.add = zbench::msSince(t);
    if (probe) {
        zbench::localtimeProbeEnd("add");
        zbench::localtimeProbeBegin("lookup");
    }
    t.restart();
    int found = 0;
    for (const QMap<QString, QVariant> &map : maps)
        found += ContainsRecord(map.value(QStringLiteral("filePath")).toString()) ? 1 : 0;
    r.lookup = zbench::msSince(t);
    if (probe)
        zbench::localtimeProbeEnd("lookup");
    if (found != maps.size())
        qFatal("%d of %d records found", found, maps.size());
    UninitRecentFile();

    t.restart();
    QMap<QString, RecordInfo> plain;
    for (const QMap<QString, QVariant> &map : maps) {
        RecordInfo record;
        record.filePath = map.value(QStringLiteral("filePath")).toString();
        record.accessTime = map.value(QStringLiteral("accessTime")).toDateTime();
        plain.insert(record.filePath.toLower(), record);
    }
    r.anchor = zbench::msSince(t);
    return r;
}

Result run(const QVector<QMap<QString, QVariant>> &maps, int repetitions)
{
    QVector<double> add, lookup, anchor;
    for (int i = 0; i < repetitions; ++i) {
        const Result r = runOnce(maps);
        add.append(r.add);
        lookup.append(r.lookup);
        anchor.append(r.anchor);
    }
    return {zbench::median(add), zbench::median(lookup), zbench::median(anchor)};
}

} // namespace

int main(int argc, char **argv)
{
    const bool probe = argc > 1 && QByteArray(argv[1]) == "--probe";
    const int repetitions = argc > 1 && !probe ? qMax(1, atoi(argv[1])) : 5;
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zrf-bench-XXXXXX"));
    if (!dir.isValid())
        qFatal("cannot make a temporary folder");
    qputenv("ZRF_REGISTRY_DB", QFile::encodeName(dir.filePath(QStringLiteral("registry.db"))));
    qputenv("ZRF_LOG_DIR", QFile::encodeName(dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    ZCoreApplication app(argc, argv);
    const int probed = 1000;
    if (probe) {
        runOnce(makeMaps(dir.filePath(QStringLiteral("files")), probed), true);
        return 0;
    }

    std::printf("repetitions: %d, medians in ms\n", repetitions);
    std::printf("%6s | %10s %10s | %10s\n", "N", "add", "lookup", "QMap");
    Result results[2];
    const int sizes[2] = {1000, 10000};
    for (int i = 0; i < 2; ++i) {
        results[i] = run(makeMaps(dir.filePath(QStringLiteral("files")), sizes[i]), repetitions);
        std::printf("%6d | %10.2f %10.2f | %10.2f\n", sizes[i], results[i].add, results[i].lookup, results[i].anchor);
    }
    std::printf("ratio 10,000 / 1,000: add %.2f, lookup %.2f, QMap %.2f (10 is linear)\n",
                results[1].add / results[0].add, results[1].lookup / results[0].lookup,
                results[1].anchor / results[0].anchor);

    QString error;
    const QMap<QByteArray, int> stats = zbench::tracedLocaltimeStats({QStringLiteral("--probe")}, &error);
    for (const char *name : {"add", "lookup"}) {
        if (!error.isEmpty())
            std::printf("stat() of /etc/localtime per %s: %s\n", name, qPrintable(error));
        else
            std::printf("stat() of /etc/localtime per %s: %.2f (%d in %d)\n", name,
                        double(stats.value(name)) / probed, stats.value(name), probed);
    }
    return 0;
}
