// Merges a first page of 500 roaming records into a store of 100, 1,000 and
// 10,000 recent local files, as the plug-in does with a page the cloud
// answered: half of the page are documents of this device that merge into
// their local records, half are new roaming records of another device.
// The anchor is one full copy of the same store, the unit that a pass over
// the store costs. Prints the medians, the merge/anchor ratio per size and
// the 10,000/1,000 ratio of the merge.
//
//   bench_roaming [repetitions]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "zfakeaccountsdk.h"
#include "zfakecloudroaming.h"
#include "zfakecloudsvrproxy.h"
#include "zpluginrecentfile.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zasynctask.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

using mira::tarn::RecentFileItem;

namespace {

const int kPage = 500;
const QString kDevice = QStringLiteral("Dev-Bench-7F");

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString localPath(const QString &root, int i)
{
    return QStringLiteral("%1/docs/Report-%2.docx").arg(root).arg(i);
}

std::vector<RecentFileItem> firstPage(const QString &root, int storeSize)
{
    std::vector<RecentFileItem> items;
    for (int i = 0; i < kPage; ++i) {
        const bool merges = i % 2 == 0;
        ZFakeRoamingItem item(QStringLiteral("Roam-%1-AbC").arg(i), QStringLiteral("Report-%1.docx").arg(i));
        item.cloudPath(QStringLiteral("云文档\\Team\\Reports")).mtime(1700000000 - i * 60).versions(3, 3);
        if (merges) {
            item.devices(kDevice, kDevice).localPath(localPath(root, (i * 7) % storeSize));
            item.extra(QStringLiteral("exist"), QStringLiteral("true"));
        } else {
            item.devices(QStringLiteral("Dev-Other-A1"), QStringLiteral("Dev-Other-A1"));
        }
        items.push_back(item);
    }
    return items;
}

struct Result
{
    double mergeMs;
    double anchorMs;
};

Result run(const QString &root, int storeSize, int repetitions)
{
    std::unique_ptr<ZPluginRecentFile> plugin(new ZPluginRecentFile(ClientMode));
    // Stored as the load of the recent local files stores them: through the
    // store operations, tied to the signed-in account.
    for (int i = 0; i < storeSize; ++i) {
        RecordInfo record;
        record.appName = QStringLiteral("mira");
        record.filePath = localPath(root, i);
        record.fileName = QFileInfo(record.filePath).fileName();
        record.folderPath = QFileInfo(record.filePath).absolutePath();
        record.accessTime = QDateTime::fromSecsSinceEpoch(1600000000 + i);
        record.associateInfo.insertAccount(QStringLiteral("1001"));
        plugin->setRecord(record.filePath.toLower(), record);
        plugin->insertAccessTime(1600000000 + i, record.filePath);
    }
    plugin->setUserId(QStringLiteral("1001"));
    const std::vector<RecentFileItem> page = firstPage(root, storeSize);
    zvolite::ZAsyncScheduler *scheduler = ZCoreApplication::zInstance()->asyncScheduler();

    std::vector<double> merge, anchor;
    for (int r = 0; r <= repetitions; ++r) {
        QElapsedTimer timer;
        timer.start();
        int skipped = 0;
        plugin->mergeRoamingFileList(page, QStringLiteral("Src-Docs"), false, false, skipped);
        const double mergeMs = timer.nsecsElapsed() / 1e6;

        timer.restart();
        QMap<QString, RecordInfo> copy = plugin->records(false);
        copy.detach();
        const double anchorMs = timer.nsecsElapsed() / 1e6;

        // The background checks the merge posted are not part of it.
        scheduler->runPending();
        QCoreApplication::processEvents();
        if (r == 0)
            continue; // warm-up
        merge.push_back(mergeMs);
        anchor.push_back(anchorMs);
    }
    return {median(merge), median(anchor)};
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    qputenv("ZRF_REGISTRY_DB", QFile::encodeName(dir.filePath(QStringLiteral("registry.db"))));
    qputenv("ZRF_LOG_DIR", QFile::encodeName(dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("state"))));
    ZCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(3, atoi(argv[1])) : 15;

    ZFakeCloudSvrProxy cloud;
    ZFakeAccountSdk accountSdk(cloud);
    app.setCloudSvrProxy(&cloud);
    app.setAccountSDK(&accountSdk);
    cloud.signIn(QStringLiteral("1001"), dir.filePath(QStringLiteral("cache")));
    zvolite::setDeviceID(kDevice);
    zrt::zcmc::setEnable(QStringLiteral("CloudDocOnline"), true);
    app.asyncScheduler()->setDeterministic(true);

    std::printf("first page of %d roaming records, automatic roaming, median of %d runs\n", kPage, repetitions);
    std::printf("%8s %12s %14s %8s\n", "store", "merge ms", "store copy ms", "ratio");
    double merge1000 = 0;
    double merge10000 = 0;
    for (int size : {100, 1000, 10000}) {
        const Result r = run(dir.path(), size, repetitions);
        std::printf("%8d %12.3f %14.3f %8.2f\n", size, r.mergeMs, r.anchorMs, r.mergeMs / r.anchorMs);
        if (size == 1000)
            merge1000 = r.mergeMs;
        if (size == 10000)
            merge10000 = r.mergeMs;
    }
    std::printf("merge 10,000 / 1,000: %.2f (linear: 10)\n", merge10000 / merge1000);
    app.setAccountSDK(nullptr);
    app.setCloudSvrProxy(nullptr);
    return 0;
}
