// The record exports called from many threads at once: adds, removals,
// updates, setters and queries of every record kind. Each thread works on
// its own paths, so what stays in the store and what reaches the data
// handler follow from each thread's own sequence; the favourites, which
// all threads share, only have to respect their limits.

#include <QDeadlineTimer>
#include <QPointer>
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

// The exports a thread keeps calling while the owning thread ends the
// module.
enum class Mix { Records, ConnectionAndLoading };

// One thread's calls until `stop`: `calls` counts them; once the thread has
// seen the object gone before a call, that call must answer as with no
// object, or `wrong` counts it.
void callUntilStopped(Mix mix, int t, const std::atomic<bool> *stop, std::atomic<int> *calls,
                      std::atomic<int> *callsAfterEnd, std::atomic<int> *wrong)
{
    for (int i = 0; !stop->load(); ++i) {
        const bool gone = !RecentFileEventObject();
        const QString file = filePath(t, i);
        bool answeredAsNone = true;
        if (mix == Mix::Records) {
            switch (i % 6) {
            case 0:
                AddRecentRecord(localFileMap(file, timeOf(t, i), i % 12 == 0));
                answeredAsNone = !ContainsRecord(file);
                break;
            case 1:
                answeredAsNone = !UpdateRecentRecord({{QStringLiteral("recordType"), int(RecentLocalFile)},
                                                      {QStringLiteral("appName"), QStringLiteral("mira")},
                                                      {QStringLiteral("filePath"), file},
                                                      {QStringLiteral("accessTime"), timeOf(t, i)}});
                break;
            case 2:
                answeredAsNone = RecentRecords(RecentLocalFile, 20).isEmpty()
                                 && GetRecentLocalFiles(QStringLiteral("mira")).isEmpty();
                break;
            case 3:
                AddRecentRecord(cloudFavoriteMap(QStringLiteral("F%1_%2").arg(t).arg(i % 45), QStringLiteral("G"),
                                                 timeOf(t, i), CloudFavoriteFile, false));
                answeredAsNone = !RecordFavoriteFolderStatus(QStringLiteral("F%1_%2#G").arg(t).arg(i % 45))
                                 && RecentRecords(RecordType(CloudFavoriteFolder | CloudFavoriteFile), -1).isEmpty();
                break;
            case 4:
                SetRecordFixed(file, i % 3 == 0, true);
                SetRecordStarTag(file, true);
                answeredAsNone = !RecordFixedStatus(file) && !RecordStarTagStatus(file);
                break;
            case 5:
                RemoveRecentRecord(file, true, false);
                answeredAsNone = !RemoveFavoriteRecord(QStringLiteral("F%1_%2#G").arg(t).arg(i % 45));
                break;
            }
        } else {
            switch (i % 4) {
            case 0:
                answeredAsNone = !IsRecentFileActive() && !IsRecordLoaded(RecentLocalFile);
                break;
            case 1:
                LoadRecentRecords(RecentFolder);
                ClearInvalidRecords(RecentLocalFile);
                break;
            case 2:
                ActivateRecentFile();
                CheckLocalRecordExist(RecentLocalFile);
                answeredAsNone = !IsRoamingDocument(file);
                break;
            case 3:
                SetRoamingConflictEnabled(i % 2 == 0);
                LoadCloudFavoriteItems();
                RenameRecentRecord(file + QStringLiteral(".new"), file);
                break;
            }
        }
        ++*calls;
        if (gone) {
            ++*callsAfterEnd;
            if (!answeredAsNone)
                ++*wrong;
        }
    }
}

} // namespace

Q_DECLARE_METATYPE(Mix)

class TstRecordThreads : public QObject
{
    Q_OBJECT

private slots:
    void exportsFromManyThreads();
    void uninitWhileOtherThreadsExport_data();
    void uninitWhileOtherThreadsExport();
    void runningExportKeepsTheObject();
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

void TstRecordThreads::uninitWhileOtherThreadsExport_data()
{
    QTest::addColumn<Mix>("mix");
    QTest::newRow("record changes and queries") << Mix::Records;
    QTest::newRow("connection, loading and checks") << Mix::ConnectionAndLoading;
}

void TstRecordThreads::uninitWhileOtherThreadsExport()
{
    // The owning thread ends the module while eight threads are in the
    // middle of their exports, again and again. An export that runs keeps
    // the object until it returns; the ones after the end answer as with no
    // object.
    QFETCH(Mix, mix);
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        ZPluginRecentFile::createInstance(ClientMode, [](ZPluginRecentFile *owner, WorkMode) {
            return new ThreadCheckingHandler(owner);
        });
        QPointer<ZPluginRecentFile> plugin = ZPluginRecentFile::hostInstance();
        QVERIFY(plugin);
        HostReceiver host;
        connect(plugin, SIGNAL(sigRecentRecordsAdded(RecordInfoList)), &host, SLOT(onRecords(RecordInfoList)));
        connect(plugin, SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)), &host,
                SLOT(onRecords(RecordInfoList)));

        std::atomic<bool> stop{false};
        std::vector<std::atomic<int>> calls(kThreads);
        std::vector<std::atomic<int>> callsAfterEnd(kThreads);
        std::atomic<int> wrong{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create(callUntilStopped, mix, t, &stop, &calls[size_t(t)],
                                                 &callsAfterEnd[size_t(t)], &wrong));
            threads.back()->start();
        }
        const auto eachThread = [&](const std::vector<std::atomic<int>> &counts, int atLeast) {
            return std::all_of(counts.begin(), counts.end(),
                               [atLeast](const std::atomic<int> &n) { return n.load() >= atLeast; });
        };
        // Every thread is under way before the end, and goes on after it.
        QTRY_VERIFY_WITH_TIMEOUT(eachThread(calls, 20), 60000);
        UninitRecentFile();
        QVERIFY(!plugin);
        QVERIFY(!RecentFileEventObject());
        QTRY_VERIFY_WITH_TIMEOUT(eachThread(callsAfterEnd, 20), 60000);
        stop = true;
        for (auto &thread : threads)
            QVERIFY(thread->wait(60000));
        QCOMPARE(wrong.load(), 0);
    }
}

void TstRecordThreads::runningExportKeepsTheObject()
{
    // A host slot connected directly to a record signal runs on the thread
    // of the export that emits. While it runs, the owning thread ends the
    // module: UninitRecentFile returns once that export has returned, and
    // an export that starts meanwhile sees no object.
    ZPluginRecentFile::createInstance(ClientMode, [](ZPluginRecentFile *owner, WorkMode) {
        return new ThreadCheckingHandler(owner);
    });
    ZPluginRecentFile *plugin = ZPluginRecentFile::hostInstance();
    QVERIFY(plugin);
    std::atomic<bool> destroyed{false};
    connect(plugin, &QObject::destroyed, plugin, [&destroyed] { destroyed = true; }, Qt::DirectConnection);

    const QString path = filePath(0, 0);
    std::atomic<bool> inSlot{false};
    std::atomic<bool> endSeen{false};
    std::atomic<bool> aliveAtEnd{false};
    std::atomic<bool> laterExportSawNone{false};
    connect(
        plugin, &ZPluginRecentFile::sigRecentRecordsAdded, plugin,
        [&](const RecordInfoList &) {
            inSlot = true;
            QDeadlineTimer deadline(60000);
            while (RecentFileEventObject() && !deadline.hasExpired())
                QThread::yieldCurrentThread();
            endSeen = !RecentFileEventObject();
            // The owning thread is inside UninitRecentFile now: a deletion
            // that did not wait for this export would come within this time.
            QDeadlineTimer grace(500);
            while (!destroyed.load() && !grace.hasExpired())
                QThread::msleep(5);
            aliveAtEnd = !destroyed.load();
            laterExportSawNone = !ContainsRecord(path) && RecentRecords(RecentLocalFile, -1).isEmpty();
        },
        Qt::DirectConnection);

    std::unique_ptr<QThread> adder(QThread::create([&path] { AddRecentRecord(localFileMap(path)); }));
    adder->start();
    QTRY_VERIFY_WITH_TIMEOUT(inSlot.load(), 60000);
    UninitRecentFile();
    QVERIFY(destroyed.load());
    QVERIFY(adder->wait(60000));
    QVERIFY(endSeen.load());
    QVERIFY(aliveAtEnd.load());
    QVERIFY(laterExportSawNone.load());
}

ZRF_TEST_MAIN(TstRecordThreads)
#include "tst_recordthreads.moc"
