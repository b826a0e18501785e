// Finds the display name of a folder path under "My Documents" with one long
// name (4,096 and 8,192 characters, no display name) and of a receive
// folder of the same length (one), and prints the medians and the ratio of
// the two lengths (2 is linear). The anchor is a plain scan of the same
// path for a character it does not hold.
//
//   bench_displayname [repetitions]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

#include "zbenchstats.h"
#include "zrecentfile.h"
#include "zrecentfilecommon.h"
#include "zvolite/zcoreapplication.h"

namespace {

double timeDisplayName(const QString &path, int repetitions)
{
    QVector<double> runs;
    for (int i = 0; i < repetitions; ++i) {
        RecordInfo record;
        record.filePath = path;
        QElapsedTimer t;
        t.start();
        zrecentfile::fillFolderDisplayName(record);
        runs.append(zbench::msSince(t));
    }
    return zbench::median(runs);
}

double timeScan(const QString &path, int repetitions)
{
    QVector<double> runs;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer t;
        t.start();
        volatile int found = path.indexOf(QLatin1Char('|'));
        (void)found;
        runs.append(zbench::msSince(t));
    }
    return zbench::median(runs);
}

} // namespace

int main(int argc, char **argv)
{
    const int repetitions = argc > 1 ? qMax(1, atoi(argv[1])) : 21;
    QTemporaryDir dir;
    qputenv("ZRF_LOG_DIR", QFile::encodeName(dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    ZCoreApplication app(argc, argv);

    std::printf("repetitions: %d, medians in ms\n", repetitions);
    std::printf("%6s | %12s %12s | %12s\n", "length", "long name", "QQ folder", "scan");
    double plain[2], qq[2], scan[2];
    const int lengths[2] = {4096, 8192};
    for (int i = 0; i < 2; ++i) {
        const QString name(lengths[i], QLatin1Char('a'));
        const QString longName = QStringLiteral("/data/My Documents/") + name;
        const QString receive = QStringLiteral("/data/My Documents/Tencent Files/") + name + QStringLiteral("/FileRecv");
        plain[i] = timeDisplayName(longName, repetitions);
        qq[i] = timeDisplayName(receive, repetitions);
        scan[i] = timeScan(longName, repetitions);
        std::printf("%6d | %12.3f %12.3f | %12.4f\n", lengths[i], plain[i], qq[i], scan[i]);
    }
    std::printf("ratio 8,192 / 4,096: long name %.2f, QQ folder %.2f, scan %.2f (2 is linear)\n", plain[1] / plain[0],
                qq[1] / qq[0], scan[1] / scan[0]);
    return 0;
}
