// The record exports called from many threads at once: adds, removals,
// updates, setters and queries of every record kind. Each thread works on
// its own paths, so what stays in the store and what reaches the data
// handler follow from each thread's own sequence; the favourites, which
// all threads share, only have to respect their limits.

#include <QtTest>
#include <atomic>
#include <memory>

#include "zpluginrecentfile.h"
#include "zrecordtestsupport.h"
#include "ztestsupport.h"

using namespace ztest;

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 2000;
constexpr int kFilesPerThread = 50;

// Counts the hand-ons and notes any that arrives off the object's thread.
class ThreadCheckingHandler : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    explicit ThreadCheckingHandler(ZPluginRecentFile *owner)
        : ZRecentFileDataHandler(owner, owner)
    {
    }

    // Hand-ons of recent local files, whose number each thread's sequence
    // fixes, and of anything else.
    std::atomic<int> fileCalls{0};
    std::atomic<int> otherCalls{0};
    std::atomic<int> offThread{0};

    void addRecentRecord(const QMap<QString, QVariant> &map) override
    {
        note(map.value(QStringLiteral("recordType")).toInt());
    }
    void updateRecentRecord(const QMap<QString, QVariant> &map) override
    {
        note(map.value(QStringLiteral("recordType")).toInt());
    }
    void removeRecentRecord(const QString &, RecordType type) override { note(type); }
    void setRecentRecordPos(const QString &, int, RecordType type) override { note(type); }
    void fixedRecentRecord(const QString &, const QString &, RecordType type, const QString &, bool) override
    {
        note(type);
    }
    void favoriteRecentRecord(const QString &, const QString &, const QString &, const QString &, bool) override
    {
        note(0);
    }

private:
    void note(int type)
    {
        ++(type == RecentLocalFile ? fileCalls : otherCalls);
        if (QThread::currentThread() != thread())
            ++offThread;
    }
};

// Receives the record signals the way a host does: on its own thread.
class HostReceiver : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> received{0};
    std::atomic<int> offThread{0};

public slots:
    void onRecords(const RecordInfoList &)
    {
        ++received;
        if (QThread::currentThread() != thread())
            ++offThread;
    }
};

QString filePath(int thread, int i)
{
    return testPath(QStringLiteral("t%1/f%2.docx").arg(thread).arg(i % kFilesPerThread));
}

QDateTime timeOf(int thread, int i)
{
    return QDateTime::fromSecsSinceEpoch(1700000000 + thread * 100000 + i);
}

// One thread's calls. `model` follows which of its files are stored and
// counts the hand-ons they cause; the same sequence drives the check.
struct ThreadModel
{
    QSet<QString> stored;
    int handOns = 0;
};

void run(int t, ThreadModel *model)
{
    for (int i = 0; i < kCallsPerThread; ++i) {
        const QString file = filePath(t, i);
        const QString key = file.toLower();
        switch (i % 8) {
        case 0: {
            const bool initiative = i % 16 == 0;
            AddRecentRecord(localFileMap(file, timeOf(t, i), initiative));
            if (!model->stored.contains(key)) {
                model->stored.insert(key);
                model->handOns += initiative ? 1 : 0;
            }
            break;
        }
        case 1:
            UpdateRecentRecord({{QStringLiteral("recordType"), int(RecentLocalFile)},
                                {QStringLiteral("appName"), QStringLiteral("mira")},
                                {QStringLiteral("filePath"), file},
                                {QStringLiteral("accessTime"), timeOf(t, i)}});
            break;
        case 2:
            RecentRecords(RecentLocalFile, 20);
            ContainsRecord(file);
            GetRecentLocalFiles(QStringLiteral("mira"));
            break;
        case 3:
            AddRecentRecord(folderMap(testPath(QStringLiteral("t%1/d%2").arg(t).arg(i / 8 % 10)), RecentFolder,
                                      QString(), false));
            RecentRecords(RecentFolder, -1);
            break;
        case 4:
            AddRecentRecord(localFavoriteMap(testPath(QStringLiteral("t%1/fav%2.pdf").arg(t).arg(i % 70)),
                                             timeOf(t, i), false));
            RecentRecords(LocalFavoriteFile, -1);
            break;
        case 5:
            AddRecentRecord(cloudFavoriteMap(QStringLiteral("F%1_%2").arg(t).arg(i % 45), QStringLiteral("G"),
                                             timeOf(t, i), CloudFavoriteFile, false));
            RecordFavoriteFolderStatus(QStringLiteral("F%1_%2#G").arg(t).arg(i % 45));
            RecentRecords(RecordType(CloudFavoriteFolder | CloudFavoriteFile), -1);
            break;
        case 6:
            SetRecordFixed(file, i % 3 == 0, true);
            SetRecordStarTag(file, true);
            RecordFixedStatus(file);
            RecordStarTagStatus(file);
            if (model->stored.contains(key))
                ++model->handOns;
            break;
        case 7:
            RemoveRecentRecord(file, true, false);
            RemoveFavoriteRecord(testPath(QStringLiteral("t%1/fav%2.pdf").arg(t).arg((i + 3) % 70)));
            if (model->stored.remove(key))
                ++model->handOns;
            break;
        }
    }
}

} // namespace

class TstRecordThreads : public QObject
{
    Q_OBJECT

private slots:
    void exportsFromManyThreads();
};

void TstRecordThreads::exportsFromManyThreads()
{
    ThreadCheckingHandler *handler = nullptr;
    ZPluginRecentFile::createInstance(ClientMode, [&handler](ZPluginRecentFile *owner, WorkMode) {
        handler = new ThreadCheckingHandler(owner);
        return handler;
    });
    ZPluginRecentFile *plugin = ZPluginRecentFile::hostInstance();
    QVERIFY(plugin && handler);
    HostReceiver host;
    connect(plugin, SIGNAL(sigRecentRecordsAdded(RecordInfoList)), &host, SLOT(onRecords(RecordInfoList)));
    connect(plugin, SIGNAL(sigRecentRecordsRemoved(RecordInfoList)), &host, SLOT(onRecords(RecordInfoList)));
    connect(plugin, SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)), &host, SLOT(onRecords(RecordInfoList)));

    std::vector<ThreadModel> models(kThreads);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(QThread::create(run, t, &models[size_t(t)]));
    for (auto &thread : threads)
        thread->start();
    // The owning thread keeps its event loop running meanwhile, as a host
    // does: the hand-ons and signals queued to it run while the threads go on.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(threads.begin(), threads.end(),
                                         [](const std::unique_ptr<QThread> &t) { return t->isFinished(); }),
                             240000);

    QSet<QString> expectedFiles;
    int expectedHandOns = 0;
    for (const ThreadModel &model : models) {
        expectedFiles += model.stored;
        expectedHandOns += model.handOns;
    }
    QTRY_COMPARE_WITH_TIMEOUT(handler->fileCalls.load(), expectedHandOns, 30000);
    // The favourites removed by the exports were handed on too.
    QVERIFY(handler->otherCalls.load() > 0);
    QCOMPARE(handler->offThread.load(), 0);
    QTRY_VERIFY(host.received.load() > 0);
    QCOMPARE(host.offThread.load(), 0);

    QSet<QString> files;
    int folders = 0;
    for (const RecordInfo &record : plugin->records(false)) {
        if (record.recordType == RecentLocalFile)
            files.insert(ZPluginRecentFile::storeKey(record));
        else if (record.recordType == RecentFolder)
            ++folders;
    }
    QCOMPARE(files, expectedFiles);
    QCOMPARE(folders, kThreads * 10);
    // One index entry per stored file, none for what is gone.
    const QList<QString> indexed = plugin->accessTimeIndex().values();
    QCOMPARE(QSet<QString>(indexed.begin(), indexed.end()), expectedFiles);
    QCOMPARE(indexed.size(), expectedFiles.size());

    int localFavorites = 0;
    int cloudFavorites = 0;
    for (const RecordInfo &record : plugin->favoriteRecordsStore())
        (record.recordType == LocalFavoriteFile ? localFavorites : cloudFavorites)++;
    QVERIFY(localFavorites > 0 && localFavorites <= 60);
    QVERIFY(cloudFavorites > 0 && cloudFavorites <= 40);

    UninitRecentFile();
}

ZRF_TEST_MAIN(TstRecordThreads)
#include "tst_recordthreads.moc"
