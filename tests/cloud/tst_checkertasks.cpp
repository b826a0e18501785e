// The background checker tasks, run on the application's scheduler: the
// existence marks of roaming items, the existence of local records, the
// cloud-area paths, the pinned roaming records (64-bit pinning times) and
// the conflict states (with millisecond modification times).

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "zcheckroamingrecordfileexisthandler.h"
#include "zfakecloudroaming.h"
#include "zlocalrecordsexistchecker.h"
#include "zrecentcachechecker.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zroamingfilesfixstatushandler.h"
#include "zroamingfixture.h"
#include "zromaingconflictrecordshandler.h"
#include "ztestsupport.h"
#include "zvolite/zasynctask.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

using mira::tarn::RecentFileItem;

using namespace ztest;

namespace {

// Posts `task` and waits for its one signal, which `spy` watches.
void runTask(zvolite::ZAsyncTask *task, QSignalSpy &spy)
{
    // The spy must be connected before this call, because the task may send its signal while
    // runPending() is still running. QTRY_COMPARE keeps the event loop turning, so a signal queued
    // from another thread is counted too.
    zvolite::ZAsyncScheduler *scheduler = ZCoreApplication::zInstance()->asyncScheduler();
    scheduler->post(task);
    scheduler->runPending();
    QTRY_COMPARE(spy.count(), 1);
}

// The 123 milliseconds matter: a checker that cut times to whole seconds would fail the rows whose
// source time differs by one millisecond.
const qint64 kModifiedMs = 1700000000123;

} // namespace

class TstCheckerTasks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void roamingExist_data();
    void roamingExist();
    void roamingExistNeedsAStore();
    void conflictStates_data();
    void conflictStates();
    void pinnedRoamingRecords();
    void localRecordsExist();
    void checkLocalRecordExistPosts_data();
    void checkLocalRecordExistPosts();
    void cacheFiles();

private:
    // The folder is deleted with the test object, so the file in it lasts through all the slots.
    QTemporaryDir m_dir;
    QString m_existing;
};

void TstCheckerTasks::initTestCase()
{
    // The spies can only store the record and item lists of the signals once their types are
    // registered.
    zrecentfile::registerMetaTypes();
    // The exist check compares an item's origin with the device id, so the id is fixed for the
    // rows.
    zvolite::setDeviceID(thisDevice());
    ZCoreApplication::zInstance()->asyncScheduler()->setDeterministic(true);
    m_existing = m_dir.path() + QStringLiteral("/Here.docx");
    QFile file(m_existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // The file is closed and opened again before its time is set: the write must have reached the
    // disk first, or its flush would replace the set time with the current one.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(kModifiedMs), QFileDevice::FileModificationTime));
}

void TstCheckerTasks::roamingExist_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("before"); // the item's "exist" mark before the check, empty for none
    QTest::addColumn<QString>("after");
    // This path must not exist on the machine that runs the test: with it, "true" can only come
    // from the device rule or from an earlier mark.
    const QString missing = QStringLiteral("/nowhere/Gone.docx");
    QTest::newRow("empty path gets no mark") << "" << thisDevice() << "" << "";
    QTest::newRow("network path counts as existing unchecked") << "//Server/Share/Plan.docx" << thisDevice() << ""
                                                               << "true";
    QTest::newRow("other device counts as existing") << missing << otherDevice() << "" << "true";
    // The lower-cased id counts as another device, so the missing file gets the mark. Compared
    // without regard to case, this row would end like the missing file on this device, with no
    // mark.
    QTest::newRow("device ids compare exactly") << missing << thisDevice().toLower() << "" << "true";
    QTest::newRow("this device, file here") << "EXISTING" << thisDevice() << "" << "true";
    // A missing file is shown by the absence of a mark, not by the value "false".
    QTest::newRow("this device, file missing") << missing << thisDevice() << "" << "";
    QTest::newRow("a mark is never removed") << missing << thisDevice() << "true" << "true";
}

void TstCheckerTasks::roamingExist()
{
    QFETCH(QString, path);
    QFETCH(QString, origin);
    QFETCH(QString, before);
    QFETCH(QString, after);
    // Rows name the real file by a fixed word, which is turned into its path here.
    if (path == QLatin1String("EXISTING"))
        path = m_existing;
    ZFakeRoamingItem builder(QStringLiteral("FileId-Q7"), QStringLiteral("Plan.docx"));
    builder.localPath(path).devices(origin, origin);
    if (!before.isEmpty())
        builder.extra(QStringLiteral("exist"), before);
    QMap<QString, RecordInfo> store;
    // One default record is enough: the task needs a store that is not empty, as
    // roamingExistNeedsAStore() shows.
    store.insert(QStringLiteral("x"), RecordInfo());

    // The same item is passed twice to show that the check does not stop after the first.
    auto *task = new ZCheckRoamingRecordFileExistHandler({builder.item(), builder.item()}, QStringLiteral("Src-Docs"),
                                                         true, false, store, thisDevice());
    QSignalSpy spy(task, SIGNAL(sigCheckRoamingFiles(std::vector<RecentFileItem>, QString, bool, bool)));
    runTask(task, spy);
    const auto items = spy.first().at(0).value<std::vector<RecentFileItem>>();
    QCOMPARE(int(items.size()), 2);
    for (const RecentFileItem &item : items) {
        const auto it = item.extraParam.find("exist");
        // A missing entry is read as an empty text, so one comparison covers both "no mark" and a
        // wrong mark.
        QCOMPARE(it == item.extraParam.end() ? QString() : QString::fromStdString(it->second), after);
    }
    // The source and the two flags must come back as they were given; their differing values would
    // show a swap.
    QCOMPARE(spy.first().mid(1), (QVariantList{QStringLiteral("Src-Docs"), true, false}));
}

void TstCheckerTasks::roamingExistNeedsAStore()
{
    // The file exists, so with a filled store the item could be marked. With the empty one the
    // signal still comes, but the item stays bare.
    auto *task = new ZCheckRoamingRecordFileExistHandler(
        {ZFakeRoamingItem(QStringLiteral("A"), QStringLiteral("a.docx")).localPath(m_existing)}, QString(), false,
        true, QMap<QString, RecordInfo>(), thisDevice());
    QSignalSpy spy(task, SIGNAL(sigCheckRoamingFiles(std::vector<RecentFileItem>, QString, bool, bool)));
    runTask(task, spy);
    QVERIFY(spy.first().at(0).value<std::vector<RecentFileItem>>().front().extraParam.empty());
}

void TstCheckerTasks::conflictStates_data()
{
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<qint64>("fver");
    QTest::addColumn<qint64>("cacheFver");
    // With the file at 1700000000123, an offset of -1 puts the source at 1700000000122, so the
    // file was changed after it. An offset of 1 puts the source later than the file.
    QTest::addColumn<int>("srcOffsetMs"); // source time minus the file's time; 999 for no source time
    QTest::addColumn<int>("current");     // the local record's state before
    // The state before differs from the expected one in every row but the last, because a state
    // that does not change is left out of the result.
    QTest::addColumn<int>("state");       // -1: not reported
    QTest::newRow("missing local file, no versions") << false << qint64(0) << qint64(0) << 999 << 0 << 2;
    QTest::newRow("no source time") << true << qint64(5) << qint64(3) << 999 << 2 << 0;
    QTest::newRow("no cache version") << true << qint64(5) << qint64(0) << -10 << 1 << 0;
    // The cloud version 5 is above the cached 3 and the file is newer than its source, so both
    // sides changed: state 3. With equal times and the same versions only the cloud moved on,
    // which gives state 1 below.
    QTest::newRow("changed here after the source, cloud newer") << true << qint64(5) << qint64(3) << -1 << 0 << 3;
    QTest::newRow("changed here after the source, cloud not newer") << true << qint64(3) << qint64(3) << -1 << 3
                                                                    << 0;
    QTest::newRow("same millisecond, cloud newer") << true << qint64(5) << qint64(3) << 0 << 0 << 1;
    QTest::newRow("same millisecond, cloud not newer") << true << qint64(2) << qint64(3) << 0 << 1 << 0;
    QTest::newRow("source later than the file") << true << qint64(5) << qint64(3) << 1 << 3 << 0;
    // Read as unsigned, -1 is 18446744073709551615 and so above 3, which gives state 3. A signed
    // comparison would find the cloud not newer.
    QTest::newRow("versions compare unsigned") << true << qint64(-1) << qint64(3) << -1 << 0 << 3;
    QTest::newRow("state unchanged is not reported") << true << qint64(5) << qint64(3) << -1 << 3 << -1;
}

void TstCheckerTasks::conflictStates()
{
    QFETCH(bool, localExists);
    QFETCH(qint64, fver);
    QFETCH(qint64, cacheFver);
    QFETCH(int, srcOffsetMs);
    QFETCH(int, current);
    QFETCH(int, state);
    RecordInfo local;
    local.filePath = m_existing;
    local.existStatus = localExists;
    local.conflictStatus = current;
    RecordInfo roaming;
    roaming.recordType = RoamingFile;
    roaming.fver = fver;
    roaming.cacheFver = cacheFver;
    // For 999 the source time stays invalid, which is how a record without one looks.
    if (srcOffsetMs != 999)
        roaming.srcMtime = QDateTime::fromMSecsSinceEpoch(kModifiedMs + srcOffsetMs);
    roaming.lastUserId = QStringLiteral("3003");
    // The time of the last change ends in 999 milliseconds, so a loss of precision on the way to
    // the result would show.
    roaming.lastUserModifyTime = 1700000000999;

    auto *task = new ZRomaingConflictRecordsHandler({qMakePair(local, roaming)});
    QSignalSpy spy(task, SIGNAL(sigRoamingConflictRecords(RecordInfoList)));
    runTask(task, spy);
    const RecordInfoList result = spy.first().at(0).value<RecordInfoList>();
    // An unchanged state still sends the signal, with an empty list; runTask() would otherwise
    // wait in vain.
    if (state < 0) {
        QVERIFY(result.isEmpty());
        return;
    }
    QCOMPARE(result.size(), 1);
    QCOMPARE(result.first().conflictStatus, state);
    QCOMPARE(result.first().lastUserId, QStringLiteral("3003"));
    QCOMPARE(result.first().lastUserModifyTime, qint64(1700000000999));
}

void TstCheckerTasks::pinnedRoamingRecords()
{
    // A pin stored with a time beyond 32 bits, under the cloud path joined
    // with "\" as the pin writers join it.
    const QString folder = QStringLiteral("云文档\\Team\\Q1");
    {
        // The settings object lives only in this block, so it is gone before the task reads the
        // pin.
        ZRecentFilesSettings settings(QStringLiteral("mira"));
        settings.setValue(QStringLiteral("FixedFiles/1/file"), folder + QStringLiteral("\\Plan.docx"));
        // The time is written as text and is far above 4294967295, the largest unsigned 32-bit
        // value.
        settings.setValue(QStringLiteral("FixedFiles/1/fixedTime"), QStringLiteral("1700000000000"));
    }
    RecordInfo pinned;
    pinned.recordType = RoamingFile;
    pinned.appName = QStringLiteral("mira");
    pinned.cloudPath = folder;
    pinned.fileName = QStringLiteral("Plan.docx");
    pinned.recordId = QStringLiteral("Pin-Me");
    // Only the first letter of the file name differs, so this record stays unpinned just when
    // names are compared with regard to case.
    RecordInfo otherCase = pinned;
    otherCase.fileName = QStringLiteral("plan.docx");
    otherCase.recordId = QStringLiteral("Not-Me");
    // This record has the pinned path and name but another application, for which no pin was
    // written.
    RecordInfo noGroup = pinned;
    noGroup.appName = QStringLiteral("tabu");
    noGroup.recordId = QStringLiteral("No-Group");

    auto *task = new ZRoamingFilesFixStatusHandler({pinned, otherCase, noGroup});
    QSignalSpy spy(task, SIGNAL(sigRoamingFixedFiles(RecordInfoList, RecentFixedFileMap)));
    runTask(task, spy);
    const RecordInfoList result = spy.first().at(0).value<RecordInfoList>();
    QCOMPARE(result.size(), 1);
    QCOMPARE(result.first().recordId, QStringLiteral("Pin-Me"));
    QVERIFY(result.first().fixedStatus);
    QCOMPARE(result.first().fixedTime.toMSecsSinceEpoch(), qint64(1700000000000));
    const RecentFixedFileMap pins = spy.first().at(1).value<RecentFixedFileMap>();
    // The map has seven entries although only one pin is written here, so an application need not
    // have that pin to be listed. The value() checks below look at what two of them hold.
    QCOMPARE(pins.size(), 7);
    QCOMPARE(pins.value(QStringLiteral("mira")).size(), 1);
    QVERIFY(pins.value(QStringLiteral("tabu")).isEmpty());
}

void TstCheckerTasks::localRecordsExist()
{
    RecordInfo stillThere;
    stillThere.filePath = m_existing;
    RecordInfo gone;
    gone.filePath = m_dir.path() + QStringLiteral("/Gone.docx");
    // The file is there but the record says it is missing: the change from missing to present must
    // be reported as well.
    RecordInfo back = stillThere;
    back.existStatus = false;
    auto *task = new ZLocalRecordsExistChecker({stillThere, gone, back});
    QSignalSpy spy(task, SIGNAL(sigExistChangedRecords(RecordInfoList)));
    runTask(task, spy);
    const RecordInfoList changed = spy.first().at(0).value<RecordInfoList>();
    // Only records whose mark disagrees with the disk are reported, in the order they were given;
    // `stillThere` already agrees and is left out.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(0).filePath, gone.filePath);
    QVERIFY(!changed.at(0).existStatus);
    QCOMPARE(changed.at(1).filePath, m_existing);
    QVERIFY(changed.at(1).existStatus);
}

void TstCheckerTasks::checkLocalRecordExistPosts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("withLocalFile");
    QTest::addColumn<int>("posted");
    // The two rows of other types do have a local file in the store, so it is the type that keeps
    // the task from being posted, not a lack of files.
    QTest::newRow("roaming records are not checked") << int(RoamingFile) << true << 0;
    QTest::newRow("cloud favourites are not checked") << int(CloudFavoriteFile) << true << 0;
    QTest::newRow("no recent local files") << int(RecentLocalFile) << false << 0;
    QTest::newRow("recent local files") << int(RecentLocalFile) << true << 1;
}

void TstCheckerTasks::checkLocalRecordExistPosts()
{
    QFETCH(int, type);
    QFETCH(bool, withLocalFile);
    QFETCH(int, posted);
    ZRoamingFixture f;
    if (withLocalFile)
        f.addLocalFile(m_existing, QDateTime::fromSecsSinceEpoch(1600000000));
    QSignalSpy changed(f.plugin(), SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    f.plugin()->checkLocalRecordExist(RecordType(type));
    // The count is taken before the tasks run, while a posted one is still waiting.
    QCOMPARE(f.pendingTasks(), posted);
    // A posted task is run to its end here, while the fixture it reports to still exists.
    f.runTasks();
}

void TstCheckerTasks::cacheFiles()
{
    zvolite::setCloudArea(QStringLiteral("/home/u/CloudDocs"));
    // The first path lies in the area with other letter case, the second lies outside, and the
    // third is the area's root itself.
    auto *task = new ZRecentCacheChecker({QStringLiteral("/home/u/clouddocs/team/a.docx"),
                                          QStringLiteral("/home/u/Documents/b.docx"),
                                          QStringLiteral("/home/u/CloudDocs")});
    QSignalSpy spy(task, SIGNAL(sigCacheFiles(QStringList)));
    runTask(task, spy);
    // The root counts as part of the area, letter case is ignored, and the paths come back in
    // order with their spelling unchanged.
    QCOMPARE(spy.first().at(0).toStringList(),
             (QStringList{QStringLiteral("/home/u/clouddocs/team/a.docx"), QStringLiteral("/home/u/CloudDocs")}));
    // The cloud area is global state, so it is put back for whatever runs afterwards in this
    // process.
    zvolite::resetCloudArea();
}

ZRF_TEST_MAIN(TstCheckerTasks)
#include "tst_checkertasks.moc"
