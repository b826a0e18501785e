// Folds a favourites answer of 40 items into a store that holds the same 40
// cloud favourites, as the cloud's push delivers it, and prints the
// medians: an answer that changes nothing, and one in which every cloud
// position moved. The anchor folds the same answer into a plain map by key
// with the same field comparison, which any implementation must do at
// least.
//
//   bench_cloudfavorites [repetitions]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include "zbenchenvironment.h"
#include "zcloudfavoriteitem.h"
#include "zfakeaccountsdk.h"
#include "zfakecloudfavorites.h"
#include "zfakecloudsvrproxy.h"
#include "zpluginrecentfile.h"
#include "zvolite/zcoreapplication.h"

namespace {

constexpr int kFavorites = 40;

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

NotifyLoadFavoriteArg answer(const ZFakeCloudFavorites &favorites, qint64 shift)
{
    NotifyLoadFavoriteArg arg;
    const mira::tarn::GetFavoriteListResult list = favorites.listResult();
    arg.userId = list.userId;
    arg.itemInfos = list.itemInfos;
    for (mira::tarn::FavoriteItem &item : arg.itemInfos)
        item.pos += shift;
    return arg;
}

// The floor: look each item up by key and compare the fields.
int plainFold(QMap<QString, RecordInfo> &store, const NotifyLoadFavoriteArg &arg)
{
    int changed = 0;
    QMap<QString, RecordInfo> remaining = store;
    for (const mira::tarn::FavoriteItem &item : arg.itemInfos) {
        const QString key = zcloud::favoriteKey(item);
        auto it = remaining.find(key);
        if (it == remaining.end() || zcloud::favoriteItemDiffers(item, *it, nullptr)) {
            RecordInfo &r = store[key];
            r.favoritePos = QString::number(item.pos);
            r.cloudPath = QString::fromStdString(item.cloudPath);
            ++changed;
        }
        if (it != remaining.end())
            remaining.erase(it);
    }
    return changed;
}

} // namespace

int main(int argc, char **argv)
{
    // A folder of this run's own for the store, the log and the cloud
    // cache: runs of other users or at the same time never meet.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/zrf-bench-favorites-XXXXXX"));
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot make a folder under %s\n", qPrintable(QDir::tempPath()));
        return 1;
    }
    zbench::usePrivateFolders(root.path());
    ZCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(5, QString::fromLocal8Bit(argv[1]).toInt()) : 201;

    ZFakeCloudSvrProxy cloud;
    ZFakeAccountSdk sdk(cloud);
    app.setCloudSvrProxy(&cloud);
    app.setAccountSDK(&sdk);
    ZFakeCloudFavorites favorites(&cloud);
    for (int n = 1; n <= kFavorites; ++n) {
        ZFakeCloudFile file;
        file.fileId = QStringLiteral("FiLe%1").arg(n);
        file.groupId = QStringLiteral("GrpA");
        file.cloudPath = QStringLiteral("云文档\\Team\\Doc%1.docx").arg(n);
        file.idPath = QStringLiteral("GrpA@g\\FiLe%1@g").arg(n);
        file.ctime = 1700000000 + n;
        favorites.appendFavorite(file);
    }
    cloud.signIn(QStringLiteral("10086"), root.filePath(QStringLiteral("cache")));

    // A plug-in object without a data handler: only the fold is measured.
    ZPluginRecentFile plugin(WorkMode(2));
    plugin.setUserId(QStringLiteral("10086"));
    cloud.emitLoadFavoriteItemsChanged(answer(favorites, 0));
    if (plugin.favoriteRecordsStore().size() != kFavorites) {
        std::fprintf(stderr, "the store holds %d favourites, not %d\n", plugin.favoriteRecordsStore().size(),
                     kFavorites);
        return 1;
    }
    QMap<QString, RecordInfo> plain = plugin.favoriteRecordsStore();

    QVector<double> unchanged, moved, anchorUnchanged, anchorMoved;
    const NotifyLoadFavoriteArg same = answer(favorites, 0);
    QElapsedTimer timer;
    for (int i = 0; i < repetitions; ++i) {
        timer.start();
        cloud.emitLoadFavoriteItemsChanged(same);
        unchanged.append(timer.nsecsElapsed() / 1000.0);

        const NotifyLoadFavoriteArg shifted = answer(favorites, i % 2 ? 0 : 1);
        timer.start();
        cloud.emitLoadFavoriteItemsChanged(shifted);
        moved.append(timer.nsecsElapsed() / 1000.0);

        timer.start();
        plainFold(plain, same);
        anchorUnchanged.append(timer.nsecsElapsed() / 1000.0);
        timer.start();
        plainFold(plain, shifted);
        anchorMoved.append(timer.nsecsElapsed() / 1000.0);
    }

    const double u = median(unchanged), m = median(moved);
    const double au = median(anchorUnchanged), am = median(anchorMoved);
    std::printf("favourites answer of %d against %d stored, %d repetitions (medians, microseconds)\n", kFavorites,
                kFavorites, repetitions);
    std::printf("  unchanged answer:      module %8.1f   plain map %8.1f   ratio %5.1f\n", u, au, u / au);
    std::printf("  every position moved:  module %8.1f   plain map %8.1f   ratio %5.1f\n", m, am, m / am);
    return 0;
}
