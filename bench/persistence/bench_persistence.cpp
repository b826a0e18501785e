// Writes N recent local files through the registry list writer and reads
// them back through the reader, then does the same with GLib's bookmark
// file on the same paths, and prints the medians and their ratio.
//
//   bench_persistence [directory] [repetitions]
//
// N = 500 (five applications at the list maximum of 100) and N = 5,000
// (five applications of 1,000). Both stores write the same way: atomic
// against a crash of the process, with no fsync per write (the store
// commits in WAL mode with synchronous=NORMAL, only its periodic checkpoint
// syncs; the bookmark file is written to a temporary name without fsync and
// renamed over the old one). Pass a tmpfs folder (/dev/shm) to take the
// disk out altogether.
// The reader also looks at each file (existence and size), as it does in
// the service; the bookmark reader does not.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <glib.h>
#include <glib/gstdio.h>

#include "winapi/zwinreg.h"
#include "zrecentfilecommon.h"
#include "zrecentfilepersistentzqasync.h"
#include "zrecentfilereader.h"
#include "zrecentpersistentutil.h"
#include "zvolite/zcoreapplication.h"

namespace {

struct AppList
{
    QString app;
    RecordInfoList records;
};

const char *suffixOf(const QString &app)
{
    if (app == QLatin1String("mira"))
        return "docx";
    if (app == QLatin1String("tabu"))
        return "xlsx";
    if (app == QLatin1String("pura"))
        return "pptx";
    if (app == QLatin1String("pdf"))
        return "pdf";
    return "ofd";
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

QVector<AppList> makeLists(const QString &dir, int perApp)
{
    QVector<AppList> lists;
    for (const QString &app : zrecentpersist::listAppIds()) {
        AppList list{app, {}};
        const QString folder = dir + QStringLiteral("/files/") + app;
        QDir().mkpath(folder);
        for (int i = 0; i < perApp; ++i) {
            const QString path = QStringLiteral("%1/Quarterly report %2 (draft).%3").arg(folder).arg(i).arg(QLatin1String(suffixOf(app)));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            RecordInfo r;
            r.recordType = RecentLocalFile;
            r.appName = app;
            r.filePath = path;
            r.accessTime = QDateTime::fromSecsSinceEpoch(1700000000 + i);
            list.records << r;
        }
        lists << list;
    }
    return lists;
}

// ---- the registry lists -----------------------------------------------------

void storeLastOpenTimes(const QVector<AppList> &lists)
{
    zwin::ZRegTransaction tx;
    for (const AppList &list : lists) {
        ZRecentFilesSettings s(list.app);
        for (const RecordInfo &r : list.records)
            s.setValue(QStringLiteral("Sequence/") + r.filePath, QString::number(r.accessTime.toSecsSinceEpoch()));
    }
    tx.commit();
}

bool registryWrite(const QVector<AppList> &lists)
{
    bool ok = true;
    for (const AppList &list : lists)
        ok = ZRecentFilePersistentZqAsync(list.app, list.records, {}, false, true).writeRecentFilesArray() && ok;
    return ok;
}

int registryRead()
{
    ZRecentFileReader reader(false, true);
    QMap<QString, RecordInfo> records;
    for (const QString &id : zrecentpersist::fixedFileAppIds())
        reader.readFixedFiles(id);
    for (const QString &id : zrecentpersist::listAppIds())
        reader.constructRecentLocalFiles(records, id);
    return records.size();
}

// ---- the bookmark file --------------------------------------------------------

bool bookmarkWrite(const QVector<AppList> &lists, const QByteArray &file)
{
    GBookmarkFile *bookmarks = g_bookmark_file_new();
    for (const AppList &list : lists) {
        const QByteArray app = list.app.toUtf8();
        for (const RecordInfo &r : list.records) {
            gchar *uri = g_filename_to_uri(QFile::encodeName(r.filePath).constData(), nullptr, nullptr);
            g_bookmark_file_add_application(bookmarks, uri, app.constData(), "zrf %f");
            g_bookmark_file_add_group(bookmarks, uri, app.constData());
            GDateTime *visited = g_date_time_new_from_unix_utc(r.accessTime.toSecsSinceEpoch());
            g_bookmark_file_set_visited_date_time(bookmarks, uri, visited);
            g_date_time_unref(visited);
            g_free(uri);
        }
    }
    gsize length = 0;
    gchar *data = g_bookmark_file_to_data(bookmarks, &length, nullptr);
    const QByteArray temp = file + ".new";
    bool ok = data && g_file_set_contents_full(temp.constData(), data, gssize(length), G_FILE_SET_CONTENTS_NONE, 0600,
                                               nullptr);
    ok = ok && g_rename(temp.constData(), file.constData()) == 0;
    g_free(data);
    g_bookmark_file_free(bookmarks);
    return ok;
}

int bookmarkRead(const QByteArray &file)
{
    GBookmarkFile *bookmarks = g_bookmark_file_new();
    int count = 0;
    if (g_bookmark_file_load_from_file(bookmarks, file.constData(), nullptr)) {
        gsize n = 0;
        gchar **uris = g_bookmark_file_get_uris(bookmarks, &n);
        for (gsize i = 0; i < n; ++i) {
            gchar *path = g_filename_from_uri(uris[i], nullptr, nullptr);
            gsize groups = 0;
            gchar **names = g_bookmark_file_get_groups(bookmarks, uris[i], &groups, nullptr);
            GDateTime *visited = g_bookmark_file_get_visited_date_time(bookmarks, uris[i], nullptr);
            if (path && groups > 0 && visited && g_date_time_to_unix(visited) > 0)
                ++count;
            g_strfreev(names);
            g_free(path);
        }
        g_strfreev(uris);
    }
    g_bookmark_file_free(bookmarks);
    return count;
}

struct Result
{
    double write = 0;
    double read = 0;
};

Result runRegistry(const QVector<AppList> &lists, int total, int repetitions)
{
    QVector<double> writes, reads;
    storeLastOpenTimes(lists);
    registryWrite(lists); // warm-up, so that every timed write also backs up a full list
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer t;
        t.start();
        if (!registryWrite(lists))
            qFatal("registry write failed");
        writes << msSince(t);
        t.restart();
        const int n = registryRead();
        reads << msSince(t);
        if (n != total)
            qFatal("registry read %d of %d records", n, total);
    }
    return {median(writes), median(reads)};
}

Result runBookmarks(const QVector<AppList> &lists, const QByteArray &file, int total, int repetitions)
{
    QVector<double> writes, reads;
    bookmarkWrite(lists, file);
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer t;
        t.start();
        if (!bookmarkWrite(lists, file))
            qFatal("bookmark write failed");
        writes << msSince(t);
        t.restart();
        const int n = bookmarkRead(file);
        reads << msSince(t);
        if (n != total)
            qFatal("bookmark read %d of %d records", n, total);
    }
    return {median(writes), median(reads)};
}

} // namespace

int main(int argc, char **argv)
{
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    const int repetitions = argc > 2 ? qMax(1, atoi(argv[2])) : 11;
    QTemporaryDir dir(base + QStringLiteral("/zrf-bench-XXXXXX"));
    if (!dir.isValid())
        qFatal("cannot make a folder in %s", qPrintable(base));
    // A store and a state folder of its own, next to the bookmark file.
    qputenv("ZRF_REGISTRY_DB", QFile::encodeName(dir.filePath(QStringLiteral("registry.db"))));
    qputenv("ZRF_LOG_DIR", QFile::encodeName(dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    ZCoreApplication app(argc, argv);

    std::printf("folder: %s, repetitions: %d, medians in ms\n", qPrintable(dir.path()), repetitions);
    std::printf("%6s | %12s %12s %12s | %12s %12s %12s | %8s %8s %8s\n", "N", "reg write", "reg read", "reg total",
                "bm write", "bm read", "bm total", "w ratio", "r ratio", "ratio");
    for (const int total : {500, 5000}) {
        const int perApp = total / 5;
        app.setRecentFilesMaxCount(perApp);
        const QVector<AppList> lists = makeLists(dir.filePath(QStringLiteral("n%1").arg(total)), perApp);
        const Result reg = runRegistry(lists, total, repetitions);
        const Result bm = runBookmarks(lists, QFile::encodeName(dir.filePath(QStringLiteral("recent-%1.xbel").arg(total))),
                                       total, repetitions);
        std::printf("%6d | %12.2f %12.2f %12.2f | %12.2f %12.2f %12.2f | %8.2f %8.2f %8.2f\n", total, reg.write,
                    reg.read, reg.write + reg.read, bm.write, bm.read, bm.write + bm.read, reg.write / bm.write,
                    reg.read / bm.read, (reg.write + reg.read) / (bm.write + bm.read));
    }
    std::printf("ratio = registry lists / bookmark file (above 1: the registry lists are slower)\n");
    return 0;
}
