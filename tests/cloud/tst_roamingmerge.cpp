// The roaming page merge: automatic roaming or not, this device or another,
// the existence and conflict rules, the path rule (this test runs once with
// it on and once with it off), other source types, skipped items, unsafe
// names, the change test and the time windows of a page.

#include <QSignalSpy>
#include <QtTest>

#include "zfakecloudroaming.h"
#include "zrecentfilecommon.h"
#include "zroamingfixture.h"
#include "zroamingmerger.h"
#include "zroamingrecordconverter.h"
#include "ztestsupport.h"

using mira::tarn::RecentFileItem;

using namespace ztest;

namespace {

// Puts cloud items through the plug-in's merge and reads the effect from the signals it sends and
// from its record store and time index. A ZRoamingFixture supplies a fresh plug-in for each test
// or row; stored records and local files are set up first, then the spies, then the merge runs.
// Some tests call the converter or the merger directly to check a single rule. Record ids keep
// their case inside a record, while the store's keys are lower case, so kId is looked up as
// kId.toLower().
const QString kId = QStringLiteral("FileId-AbC9");
const QString kCloudFolder = QStringLiteral("云文档\\Team\\Q1");

// Each entry of a spy is the argument list of one emission, and argument 0 is the record list. The
// id is compared with its case, so a record whose id was turned to lower case is not found.
bool contains(const QSignalSpy &spy, const QString &recordId, int recordType)
{
    for (const QList<QVariant> &args : spy) {
        for (const RecordInfo &r : args.at(0).value<RecordInfoList>()) {
            if (r.recordId == recordId && r.recordType == recordType)
                return true;
        }
    }
    return false;
}

// A roaming record with kId comes first: if both kinds were reported, the answer is "roaming". For
// local records the type alone counts, whatever their id or path. An empty answer means neither
// kind was reported.
QString kindIn(const QSignalSpy &spy)
{
    if (contains(spy, kId, RoamingFile))
        return QStringLiteral("roaming");
    for (const QList<QVariant> &args : spy) {
        for (const RecordInfo &r : args.at(0).value<RecordInfoList>()) {
            if (r.recordType == RecentLocalFile)
                return QStringLiteral("local");
        }
    }
    return QString();
}

} // namespace

class TstRoamingMerge : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void branches_data();
    void branches();
    void firstPageReplaces_data();
    void firstPageReplaces();
    void emptyPages();
    void fileNames_data();
    void fileNames();
    void changeTest_data();
    void changeTest();
    void windows_data();
    void windows();
    void pinnedRecordsCheckedOnce();
};

void TstRoamingMerge::initTestCase()
{
    // The rule has to be settled before the first merge. One run of the program checks one of the
    // two outcome columns in branches, chosen by the rule in force.
    applyPathRuleFromEnvironment();
}

// An outcome is a line of words in the order in which branches appends them: added, changed,
// merged, removed, instead, skipped, stored, localcloud. The last two describe the state after the
// merge: "stored" means that the store has a roaming record under kId, "localcloud" that the local
// record has taken kId as its own id.
void TstRoamingMerge::branches_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("sourceType");
    QTest::addColumn<QString>("origin");    // "this", "other" or "" (none given)
    QTest::addColumn<bool>("exists");       // the item's "exist" mark
    QTest::addColumn<QString>("local");     // "file" (on disk), "gone" (record only) or "none"
    QTest::addColumn<QString>("stored");    // the roaming record stored before: "none", "same", "older"
    QTest::addColumn<bool>("conflict");     // roaming conflict enabled
    QTest::addColumn<QString>("ruleOn");    // outcome with the path rule on
    QTest::addColumn<QString>("ruleOff");   // and off

    // A merged item is not added. The local record is reported as changed and takes kId, and the
    // item counts as skipped. The rule decides whether a roaming record is stored beside it. The
    // spelling "Roaming", like "ROAMING" further down, shows that the source type is matched
    // without regard to case.
    QTest::newRow("auto: own document merges into its local file")
        << true << "Roaming" << "" << true << "file" << "none" << false
        << "changed:local merged skipped=1 stored localcloud" << "changed:local merged skipped=1 localcloud";
    // Skipped does not mean refused: without the rule the record is stored all the same, but no
    // signal announces it.
    QTest::newRow("auto: this device, nothing local, file gone: skipped without the rule")
        << true << "roaming" << "this" << false << "none" << "none" << false << "added stored" << "skipped=1 stored";
    // With conflicts on, the local record takes kId even though its file is missing and the item
    // says so.
    QTest::newRow("auto: missing local file merged while conflicts are on")
        << true << "ROAMING" << "this" << false << "gone" << "none" << true
        << "added skipped=1 stored localcloud" << "skipped=1 localcloud";
    QTest::newRow("auto: other device beside a local record is added")
        << true << "roaming" << "other" << true << "file" << "none" << false << "added stored" << "added stored";
    // The item's mark decides here, not the disk: the file is there, but "exist" is false, so the
    // local record stays as it is. Conflicts are off, unlike in the row with the missing local
    // file above.
    QTest::newRow("auto: this device beside a local record without its file stays quiet")
        << true << "roaming" << "this" << false << "file" << "none" << false << "stored" << "stored";
    // Two things make the difference to the next row: the stored record is older, and the item
    // belongs to this device with its file marked as missing. Without the rule it then leaves both
    // store and index.
    QTest::newRow("auto: stored record of this device gone here is removed and not stored again")
        << true << "roaming" << "this" << false << "none" << "older" << false << "changed:roaming stored"
        << "removed:roaming";
    QTest::newRow("auto: stored record unchanged reports nothing")
        << true << "roaming" << "other" << true << "none" << "same" << false << "stored" << "stored";
    // The local record is reported as removed and the roaming one as added, which the outcome sums
    // up as "instead".
    QTest::newRow("auto: other source type shows in place of the local record")
        << true << "upload" << "this" << true << "file" << "none" << false << "removed:local instead stored"
        << "removed:local instead stored";
    QTest::newRow("auto: other source type without local record is added")
        << true << "upload" << "this" << true << "none" << "none" << false << "added stored" << "added stored";
    QTest::newRow("auto: other source type stored and changed")
        << true << "upload" << "other" << true << "none" << "older" << false << "changed:roaming stored"
        << "changed:roaming stored";
    // Manual roaming does not merge, so the same local path in item and record has no effect.
    QTest::newRow("manual: new item is added, the local file stays unmerged")
        << false << "roaming" << "" << true << "file" << "none" << false << "added stored" << "added stored";
    QTest::newRow("manual: stored and changed")
        << false << "roaming" << "" << true << "none" << "older" << false << "changed:roaming stored"
        << "changed:roaming stored";
    QTest::newRow("manual: stored and unchanged")
        << false << "roaming" << "" << true << "none" << "same" << false << "stored" << "stored";
}

void TstRoamingMerge::branches()
{
    QFETCH(bool, automatic);
    QFETCH(QString, sourceType);
    QFETCH(QString, origin);
    QFETCH(bool, exists);
    QFETCH(QString, local);
    QFETCH(QString, stored);
    QFETCH(bool, conflict);
    QFETCH(QString, ruleOn);
    QFETCH(QString, ruleOff);

    ZRoamingFixture f;
    ZPluginRecentFile *p = f.plugin();
    f.setRoamingAuto(automatic);
    p->setRoamingConflictEnabled(conflict);

    const QString localPath = f.localFile(QStringLiteral("Docs/Plan.docx"), local == QLatin1String("file"));
    // "gone" registers a record for a path whose file was not made; "none" leaves out both.
    if (local != QLatin1String("none"))
        f.addLocalFile(localPath, QDateTime::fromSecsSinceEpoch(1600000000));

    // The current device is the other one in each row, so the origin alone tells whether the
    // document belongs to this device.
    const QString originId =
        origin == QLatin1String("this") ? thisDevice() : origin == QLatin1String("other") ? otherDevice() : QString();
    const RecentFileItem item = ZFakeRoamingItem(kId, QStringLiteral("Plan.docx"))
                                    .sourceType(sourceType)
                                    .devices(originId, otherDevice())
                                    .localPath(localPath)
                                    .cloudPath(kCloudFolder)
                                    .mtime(1700000000)
                                    .extra(QStringLiteral("exist"), exists ? "true" : "false");
    if (stored != QLatin1String("none")) {
        RecordInfo before;
        // The copy differs from the item at most in its time. "same" must therefore count as
        // unchanged, and "older", 1690000000 against 1700000000, as changed.
        RecentFileItem old = item;
        if (stored == QLatin1String("older"))
            old.mtime = 1690000000;
        ZRoamingRecordConverter::fromRecentFileItem(before, QStringLiteral("Plan.docx"), old, RecentFixedFileMap());
        p->setRecord(kId.toLower(), before);
        // Record and index entry are set up together, because the check at the end expects the
        // index to agree with the store.
        p->insertAccessTime(old.mtime, kId);
    }

    // The spies start after the setup, so signals caused by preparing the records do not enter the
    // outcome.
    QSignalSpy added(p, SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QSignalSpy changed(p, SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    QSignalSpy removed(p, SIGNAL(sigRecentRecordsRemoved(RecordInfoList)));
    QSignalSpy merged(p, SIGNAL(sigRoamingMergeRecordsAdded(RecordInfoList)));
    QSignalSpy fileAdded(p, SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)));

    int skipped = -1;
    const bool result = p->mergeRoamingFileList({item}, QString(), false, false, skipped);

    QStringList outcome;
    const bool wasAdded = contains(added, kId, RoamingFile);
    // An added record of another source type beside a local file is named "instead" and not
    // "added", so each row shows only one of the two words.
    const bool instead = wasAdded && sourceType != QLatin1String("roaming") && local == QLatin1String("file");
    if (wasAdded && !instead)
        outcome << QStringLiteral("added");
    if (!kindIn(changed).isEmpty())
        outcome << QStringLiteral("changed:") + kindIn(changed);
    if (merged.count())
        outcome << QStringLiteral("merged");
    if (!kindIn(removed).isEmpty())
        outcome << QStringLiteral("removed:") + kindIn(removed);
    if (instead)
        outcome << QStringLiteral("instead");
    if (skipped > 0)
        outcome << QStringLiteral("skipped=%1").arg(skipped);
    if (f.stored(kId.toLower()))
        outcome << QStringLiteral("stored");
    RecordInfo localRecord;
    // The local record is found by its lower-case path, which does not change when the record
    // takes a cloud id.
    if (f.stored(localPath.toLower(), &localRecord) && localRecord.recordId == kId)
        outcome << QStringLiteral("localcloud");

    // Both columns stay in the table, and the rule in force picks the one to compare.
    QCOMPARE(outcome.join(QLatin1Char(' ')), zrecentfile::isRecentFileRule202005Enabled() ? ruleOn : ruleOff);
    // The merge returns whether a record was added. A page that only changes or removes records
    // returns false.
    QCOMPARE(result, wasAdded);
    // A stored roaming record is in the index exactly once; one that is not
    // stored has no entry left.
    QCOMPARE(f.indexed(kId), f.stored(kId.toLower()));
    // Whatever was added went to the host with an empty source.
    if (wasAdded)
        QCOMPARE(fileAdded.last().at(1).toString(), QString());
}

void TstRoamingMerge::firstPageReplaces_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("fetchMore");
    QTest::addColumn<bool>("oldKept");
    QTest::addColumn<int>("skipped");
    // A first page clears the old records only once an item of it is accepted. Here both suffixes
    // are refused, so the old record stays and both items are counted.
    QTest::newRow("only rejected suffixes keep the stored records") << QStringList{"tool.exe", "notes.zzz"} << false
                                                                   << true << 2;
    // One of the two items is accepted, which is enough for the old record to go; the count is 1,
    // for the refused one.
    QTest::newRow("one accepted item replaces them") << QStringList{"tool.exe", "Plan.xlsx"} << false << false << 1;
    QTest::newRow("a further page adds beside them") << QStringList{"Plan.xlsx"} << true << true << 0;
}

void TstRoamingMerge::firstPageReplaces()
{
    QFETCH(QStringList, names);
    QFETCH(bool, fetchMore);
    QFETCH(bool, oldKept);
    QFETCH(int, skipped);

    ZRoamingFixture f;
    f.setRoamingAuto(false);
    RecordInfo old;
    ZRoamingRecordConverter::fromRecentFileItem(
        old, QStringLiteral("Old.docx"), ZFakeRoamingItem(QStringLiteral("Old-ID"), QStringLiteral("Old.docx")),
        RecentFixedFileMap());
    f.plugin()->setRecord(QStringLiteral("old-id"), old);

    std::vector<RecentFileItem> items;
    // The times rise by one second per item, so no two items of the page share a time.
    for (int i = 0; i < names.size(); ++i)
        items.push_back(ZFakeRoamingItem(QStringLiteral("Id-%1").arg(i), names.at(i)).mtime(1700000000 + i));
    int counted = -1;
    f.plugin()->mergeRoamingFileList(items, QString(), fetchMore, false, counted);
    QCOMPARE(counted, skipped);
    QCOMPARE(f.stored(QStringLiteral("old-id")), oldKept);
}

void TstRoamingMerge::emptyPages()
{
    ZRoamingFixture f;
    RecordInfo old;
    old.recordType = RoamingFile;
    old.recordId = QStringLiteral("Old-ID");
    f.plugin()->setRecord(QStringLiteral("old-id"), old);
    // An empty page leaves the counter alone, so 7 is still there after the call. A caller must
    // set it beforehand.
    int skipped = 7;
    QVERIFY(!f.plugin()->mergeRoamingFileList({}, QStringLiteral("Src-Docs"), true, false, skipped));
    QVERIFY(f.stored(QStringLiteral("old-id")));
    QCOMPARE(skipped, 7);
    QSignalSpy removed(f.plugin(), SIGNAL(sigRecentRecordsRemoved(RecordInfoList)));
    // An empty first page does clear the source, unlike a first page whose items were all refused;
    // an empty further page, as above, changes nothing.
    QVERIFY(!f.plugin()->mergeRoamingFileList({}, QStringLiteral("Src-Docs"), false, false, skipped));
    QVERIFY(!f.stored(QStringLiteral("old-id")));
    QCOMPARE(removed.count(), 1);
}

void TstRoamingMerge::fileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hasPath");
    QTest::newRow("plain name") << "Plan Q1.docx" << true;
    QTest::newRow("parent folder") << "../../outside.docx" << false;
    QTest::newRow("slash inside") << "sub/inner.docx" << false;
    // The backslash is refused too, although the path here is built with slashes.
    QTest::newRow("backslash inside") << "sub\\inner.docx" << false;
    QTest::newRow("dot dot") << ".." << false;
}

void TstRoamingMerge::fileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, hasPath);
    const QString cache = QStringLiteral("/home/u/.cache/cloud/Grp-X1");
    RecordInfo r;
    ZRoamingRecordConverter::fromRecentFileItem(r, name, ZFakeRoamingItem(kId, name).cachePath(cache),
                                                RecentFixedFileMap());
    QCOMPARE(r.folderPath, cache);
    QCOMPARE(r.fileName, name);
    // A refused name costs the record only its filePath. Folder and name stay as delivered, so
    // code that needs a path has to check for an empty one.
    QCOMPARE(r.filePath, hasPath ? cache + QLatin1Char('/') + name : QString());
}

void TstRoamingMerge::changeTest_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("changed");
    QTest::newRow("upload by mac") << "extend_uploadByMac" << true;
    QTest::newRow("path extension") << "extend_pathEx" << true;
    // The new id, "fileid-abc9", differs from kId in case alone, and that is no change. The same
    // kind of difference in the file name is one.
    QTest::newRow("record id only") << "recordId" << false;
    QTest::newRow("file name case") << "fileName" << true;
    // Not every extension counts: this key is new in b, yet the records are taken as equal.
    QTest::newRow("unknown extension") << "extend_upCode" << false;
    QTest::newRow("exists here") << "localFileExists" << true;
}

void TstRoamingMerge::changeTest()
{
    QFETCH(QString, field);
    QFETCH(bool, changed);
    RecordInfo a;
    ZRoamingRecordConverter::fromRecentFileItem(
        a, QStringLiteral("Plan.docx"),
        ZFakeRoamingItem(kId, QStringLiteral("Plan.docx")).extra(QStringLiteral("pathEx"), QStringLiteral("X")),
        RecentFixedFileMap());
    // b starts as a copy and gets one edit chosen by the row's field. A field name without a
    // branch below would leave b equal to a, so a new row may need a new branch.
    RecordInfo b = a;
    if (field.startsWith(QLatin1String("extend_")))
        b.extendParams.insert(field, QStringLiteral("1"));
    else if (field == QLatin1String("recordId"))
        b.recordId = QStringLiteral("fileid-abc9");
    else if (field == QLatin1String("fileName"))
        b.fileName = QStringLiteral("plan.docx");
    else if (field == QLatin1String("localFileExists"))
        b.localFileExists = !a.localFileExists;
    QCOMPARE(ZRoamingRecordConverter::isRoamingRecordChanged(a, b), changed);
}

void TstRoamingMerge::windows_data()
{
    QTest::addColumn<int>("mode");
    // The order counts, from oldest to newest. A first page starts at its oldest record, 300,
    // which leaves out 100, and runs to the newest local file, 600. The roaming record at 550
    // belongs to another page and is passed over.
    QTest::addColumn<QStringList>("shown");
    // Index: local files at 100, 200, 400, 500 and 600 (the one at 200 is
    // gone from disk), roaming records of the page at 300 and 450, and
    // roaming records of other pages at 50 and 550.
    QTest::newRow("first page: from its oldest record on") << 0
        << QStringList{"Roam-300", "local-400", "Roam-450", "local-500", "local-600"};
    // The span runs from 300 to 450 and takes in 400. After it comes 500, but 600 lies beyond the
    // roaming record at 550, which belongs to another page, and is left out.
    QTest::newRow("middle page: its span and the local files right after it") << 1
        << QStringList{"Roam-300", "local-400", "Roam-450", "local-500"};
    // The start moves back to the beginning of the index, which brings in 100. The roaming record
    // at 50 is not of this page, and 200 is gone. The upper end is that of a middle page.
    QTest::newRow("last page: from the start of the index") << 2
        << QStringList{"local-100", "Roam-300", "local-400", "Roam-450", "local-500"};
}

void TstRoamingMerge::windows()
{
    QFETCH(int, mode);
    QFETCH(QStringList, shown);
    ZRoamingFixture f;
    ZPluginRecentFile *p = f.plugin();
    const int base = 1700000000;
    for (int t : {100, 200, 400, 500, 600}) {
        const QString path = f.localFile(QStringLiteral("local-%1.docx").arg(t));
        f.addLocalFile(path, QDateTime::fromSecsSinceEpoch(base + t));
        // Only the record's existStatus is turned off and the file is not deleted, so the window
        // has to go by the record to leave it out.
        if (t == 200) {
            RecordInfo r;
            QVERIFY(f.stored(path.toLower(), &r));
            r.existStatus = false;
            p->updateCachedRecord(path.toLower(), r);
        }
    }
    RecordInfoList page;
    for (int t : {50, 300, 450, 550}) {
        RecordInfo r;
        ZRoamingRecordConverter::fromRecentFileItem(
            r, QStringLiteral("r.docx"),
            ZFakeRoamingItem(QStringLiteral("Roam-%1").arg(t), QStringLiteral("r.docx")).mtime(base + t),
            RecentFixedFileMap());
        p->setRecord(r.recordId.toLower(), r);
        p->insertAccessTime(base + t, r.recordId);
        // The four records are stored and indexed alike; only their place in this list sets 300
        // and 450 apart from the other two.
        if (t == 300 || t == 450)
            page.append(r);
    }
    const RecordInfoList window = ZRoamingMerger(p).roamingRecordsInWindow(page, page, mode);
    QStringList names;
    // Roaming records share one file name and are told apart by id; local ones are named by their
    // path, as in "local-400".
    for (const RecordInfo &r : window)
        names << (r.recordType == RoamingFile ? r.recordId : QFileInfo(r.filePath).completeBaseName());
    QCOMPARE(names, shown);
}

void TstRoamingMerge::pinnedRecordsCheckedOnce()
{
    // Until the pinned files have arrived, each stored page asks for them
    // in the background; the page's records are checked against the
    // cloud-path pins.
    ZRoamingFixture f;
    f.setRoamingAuto(false);
    int skipped = 0;
    QVERIFY(f.plugin()->mergeRoamingFileList(
        {ZFakeRoamingItem(kId, QStringLiteral("Plan.docx")).cloudPath(kCloudFolder).mtime(1700000000)}, QString(),
        false, false, skipped));
    // The merge itself only queues the check. Running it must not queue another, or the second
    // count would not be 0.
    QCOMPARE(f.pendingTasks(), 1);
    f.runTasks();
    QCOMPARE(f.pendingTasks(), 0);
}

ZRF_TEST_MAIN(TstRoamingMerge)
#include "tst_roamingmerge.moc"
