// Record queries: the two orderings, the count rules, which store a type
// or mask reads, existence and account filters, the host's hide switch and
// the roaming copies that local records stand in for.

#include <QtTest>

#include "zrecordtestsupport.h"
#include "zrt/zrtswitches.h"
#include "ztestsupport.h"
#include "zvolite/zvolitehelpers.h"

using namespace ztest;


namespace {

// This account is signed in by init() and attached by rec() to the records it builds, so they pass
// the account filter by default. accountFilter() uses "1002" as the foreign account.
const QString kUser = QStringLiteral("1001");

// Counts seconds from one fixed moment, so the expected order never depends on the clock. A larger
// argument means a later use: at(9) lies eight seconds after at(1).
QDateTime at(int seconds)
{
    return QDateTime::fromSecsSinceEpoch(1700000000 + seconds);
}

// The key doubles as filePath, which store() later takes as the store key. The position stays text
// because that is how a record holds it, and "-1" stands for a record without a position.
// fixedTime is left unset unless the record is pinned.
RecordInfo rec(const QString &key, int type, const QString &pos, int accessed, bool pinned = false, int pinnedAt = 0)
{
    RecordInfo r;
    r.recordType = type;
    r.appName = QStringLiteral("mira");
    r.filePath = key;
    r.recentPos = pos;
    r.accessTime = at(accessed);
    r.fixedStatus = pinned;
    if (pinned)
        r.fixedTime = at(pinnedAt);
    r.associateInfo.insertAccount(kUser);
    return r;
}

} // namespace

// Each test runs on a fixture of its own. Most records are written straight into the plugin with
// setRecord(), while favourites go through addRecentRecord() into a second store. The tests then
// read back through the exported functions, or through the plugin's own recentRecords() where the
// two have to differ. Results are compared as lists of store keys, so both the selection and the
// order are checked.
class TstRecordQueries : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void ordering_data();
    void ordering();
    void counts_data();
    void counts();
    void routing_data();
    void routing();
    void onlyExisting();
    void accountFilter();
    void hideSwitchEmptiesOnlyTheExport();
    void recentLocalFilePaths();
    void roamingCopiesOfLocalRecords();
    void roamingCloudRecords();
    void statusLookUps();

private:
    void store(const QList<RecordInfo> &records);
    ZRecordFixture *f = nullptr;
};

// The user is signed in before start(), so the plugin already runs under kUser when a test stores
// its first record.
void TstRecordQueries::init()
{
    f = new ZRecordFixture;
    f->signIn(kUser);
    f->start();
}

void TstRecordQueries::cleanup()
{
    delete f;
    f = nullptr;
    // The switch does not belong to the fixture, so deleting that does not reset it. A failed
    // check leaves a test function early, and without this line hideSwitchEmptiesOnlyTheExport()
    // could then leave the export empty for the tests after it.
    zrt::zcmc::setSupport(QStringLiteral("RecentRecordHide"), false);
}

// Writes under filePath exactly as given, with no lower-casing here. Look-ups by path use the
// lower-case key, so callers pass keys that are already in lower case. Records without a path,
// such as the cloud kinds in routing(), cannot go through here.
void TstRecordQueries::store(const QList<RecordInfo> &records)
{
    for (const RecordInfo &r : records)
        f->plugin()->setRecord(r.filePath, r);
}

// The records are listed in an order other than the expected one, so a result that merely keeps
// the order of insertion fails.
void TstRecordQueries::ordering_data()
{
    QTest::addColumn<QList<RecordInfo>>("records");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("expected");

    // Compared as text, "10" would come before "3". The access times 9, 1, 0 and 5 would put p10
    // first, so the row also shows that a position outranks the time of last use.
    QTest::newRow("positions compare as integers")
        << QList<RecordInfo>{rec("p10", 2, "10", 9), rec("p3", 2, "3", 1), rec("pnone", 2, "-1", 0),
                             rec("p0", 2, "0", 5)}
        << 2 << QStringList{"pnone", "p0", "p3", "p10"};
    // "x" converts to 0 and so falls between -1 and 1. Sorting by latest use would give the
    // reverse order.
    QTest::newRow("text that is no number counts as 0")
        << QList<RecordInfo>{rec("one", 2, "1", 9), rec("text", 2, "x", 1), rec("minus", 2, "-1", 0)}
        << 2 << QStringList{"minus", "text", "one"};
    // Type 3 is the mask 1 | 2. The folder comes first although its key sorts later and its last
    // use is older, 1 against 9.
    QTest::newRow("folders before files of the same position")
        << QList<RecordInfo>{rec("afile", 2, "-1", 9), rec("bfolder", 1, "-1", 1)}
        << 3 << QStringList{"bfolder", "afile"};
    // d was pinned at 20 and b at 10, so d leads. Both were used long before c (60) and a (50), so
    // sorting by use alone would put them last.
    QTest::newRow("pinned first, later pin first, then later use first")
        << QList<RecordInfo>{rec("a", 2, "-1", 50), rec("b", 2, "-1", 1, true, 10), rec("c", 2, "-1", 60),
                             rec("d", 2, "-1", 2, true, 20)}
        << 2 << QStringList{"d", "b", "c", "a"};
    // Position 1 comes before position 2, and the pin on the second record is not looked at
    // because the positions already differ.
    QTest::newRow("a position beats a pin")
        << QList<RecordInfo>{rec("pinned", 2, "2", 1, true, 10), rec("placed", 2, "1", 0)}
        << 2 << QStringList{"placed", "pinned"};
    QTest::newRow("ties keep the key order")
        << QList<RecordInfo>{rec("m", 2, "-1", 5), rec("c", 2, "-1", 5), rec("x", 2, "-1", 5)}
        << 2 << QStringList{"c", "m", "x"};
    QTest::newRow("pinned at the same time keep the key order")
        << QList<RecordInfo>{rec("z", 2, "-1", 1, true, 7), rec("k", 2, "-1", 9, true, 7)}
        << 2 << QStringList{"k", "z"};
}

void TstRecordQueries::ordering()
{
    QFETCH(QList<RecordInfo>, records);
    QFETCH(int, type);
    QFETCH(QStringList, expected);
    store(records);
    // The cast lets a row ask for a mask such as 3 as well as for a single type.
    QCOMPARE(keysOf(RecentRecords(RecordType(type), -1)), expected);
}

void TstRecordQueries::counts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("-1: all") << -1 << QStringList{"a", "b", "c"};
    QTest::newRow("0: none") << 0 << QStringList{};
    // Among the negative counts tried here, -1 alone means no limit; -2 yields nothing, just as 0
    // does.
    QTest::newRow("-2: none") << -2 << QStringList{};
    QTest::newRow("2: the first two") << 2 << QStringList{"a", "b"};
    QTest::newRow("more than stored: all") << 10 << QStringList{"a", "b", "c"};
}

void TstRecordQueries::counts()
{
    QFETCH(int, count);
    QFETCH(QStringList, expected);
    // The access times 3, 2 and 1 give the order a, b, c. The folder has the latest use, so it
    // would lead the list if the type filter let it through.
    store({rec("c", 2, "-1", 1), rec("a", 2, "-1", 3), rec("b", 2, "-1", 2), rec("folder", 1, "-1", 9)});
    QCOMPARE(keysOf(RecentRecords(RecentLocalFile, count)), expected);
    // The favourites store follows the same rules.
    for (const QString &name : {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}) {
        // Gives the favourites the same times as the records above, so one expected list serves
        // both stores.
        const int t = name == QLatin1String("a") ? 3 : name == QLatin1String("b") ? 2 : 1;
        f->plugin()->addRecentRecord(localFavoriteMap(name, at(t), false));
    }
    QCOMPARE(keysOf(RecentRecords(LocalFavoriteFile, count)), expected);
}

// The type is a bit mask, and its value also decides which store is read. 48 (16 | 32) and 64 go
// to the favourites, while 16 or 32 alone, or 16 within 21 (1 | 4 | 16), read the record store.
void TstRecordQueries::routing_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("expected");
    // The folder cd was used at 2 and the file cf at 3, so the kind outranks the later use here.
    QTest::newRow("48: the cloud favourites, folders first") << 48 << QStringList{"cd#g", "cf#g"};
    QTest::newRow("64: the local favourites") << 64 << QStringList{"lf"};
    QTest::newRow("16 alone: the record store, as a folder kind") << 16 << QStringList{"store16#g"};
    QTest::newRow("32 alone: the record store, as a file kind") << 32 << QStringList{"store32#g"};
    QTest::newRow("1: recent folders") << 1 << QStringList{"folder"};
    QTest::newRow("2: recent files") << 2 << QStringList{"file"};
    // 10 is 2 | 8. The roaming record was used at 5 and the file at 1, hence this order.
    QTest::newRow("10: files and roaming") << 10 << QStringList{"roam", "file"};
    QTest::newRow("21: the folder kinds of the record store") << 21 << QStringList{"folder", "store16#g"};
    QTest::newRow("0: nothing") << 0 << QStringList{};
    QTest::newRow("256: nothing") << 256 << QStringList{};
}

void TstRecordQueries::routing()
{
    QFETCH(int, type);
    QFETCH(QStringList, expected);
    store({rec("file", 2, "-1", 1), rec("folder", 1, "-1", 2)});
    // Cloud kinds in the record store, under their favourite ids.
    for (int cloudType : {16, 32}) {
        // The path stays empty because storeKey() builds the key of these kinds from the two
        // favourite ids, for instance "store16#g".
        RecordInfo r = rec(QString(), cloudType, "-1", 1);
        r.favoriteFileId = QStringLiteral("store%1").arg(cloudType);
        r.favoriteGroupId = QStringLiteral("g");
        f->plugin()->setRecord(ZPluginRecentFile::storeKey(r), r);
    }
    RecordInfo roaming = rec("roam", 8, "-1", 5);
    roaming.recordId = QStringLiteral("roam");
    f->plugin()->setRecord(QStringLiteral("roam"), roaming);
    ZPluginRecentFile *p = f->plugin();
    // The last argument, false, marks a change applied from the other side, which is not handed on
    // to the data handler.
    p->addRecentRecord(localFavoriteMap(QStringLiteral("lf"), at(1), false));
    p->addRecentRecord(cloudFavoriteMap(QStringLiteral("cf"), QStringLiteral("g"), at(3), CloudFavoriteFile, false));
    p->addRecentRecord(cloudFavoriteMap(QStringLiteral("cd"), QStringLiteral("g"), at(2), CloudFavoriteFolder, false));

    QCOMPARE(keysOf(RecentRecords(RecordType(type), -1)), expected);
}

// The missing file has the later use, so it heads the list whenever it is let in.
void TstRecordQueries::onlyExisting()
{
    RecordInfo gone = rec("gone", 2, "-1", 5);
    gone.existStatus = false;
    store({gone, rec("here", 2, "-1", 1)});
    QCOMPARE(keysOf(RecentRecords(RecentLocalFile, -1, true)), QStringList{"here"});
    QCOMPARE(keysOf(RecentRecords(RecentLocalFile, -1, false)), (QStringList{"gone", "here"}));
    // The count counts what qualifies.
    QCOMPARE(keysOf(RecentRecords(RecentLocalFile, 1, true)), QStringList{"here"});
}

void TstRecordQueries::accountFilter()
{
    // Where records are not kept apart by account, the filter has nothing to separate and the
    // expected lists below would not hold.
    if (!localRecordVisibility())
        QSKIP("needs per-account visibility");
    RecordInfo other = rec("other", 2, "-1", 5);
    // Replaces the association that rec() made with kUser, so the record belongs to the other
    // account alone.
    other.associateInfo = RecordAssociateInfo(false, QStringLiteral("1002"));
    store({other, rec("mine", 2, "-1", 1)});
    ZPluginRecentFile *p = f->plugin();
    QCOMPARE(keysOf(p->recentRecords(RecentLocalFile, -1, false, true)), QStringList{"mine"});
    // The savers and the service's record lists read every account's.
    QCOMPARE(keysOf(p->recentRecords(RecentLocalFile, -1, false, false)), (QStringList{"other", "mine"}));
    // The exported function has no argument for the account and applies the filter by itself.
    QCOMPARE(keysOf(RecentRecords(RecentLocalFile, -1)), QStringList{"mine"});
}

// While the switch is on, the exported RecentRecords() returns nothing, but the plugin's own
// recentRecords() still reads both stores.
void TstRecordQueries::hideSwitchEmptiesOnlyTheExport()
{
    store({rec("file", 2, "-1", 1), rec("folder", 1, "-1", 1)});
    f->plugin()->addRecentRecord(localFavoriteMap(QStringLiteral("lf"), at(1), false));
    zrt::zcmc::setSupport(QStringLiteral("RecentRecordHide"), true);
    for (int type : {1, 2, 64, 48}) {
        QVERIFY(RecentRecords(RecordType(type), -1).isEmpty());
        QVERIFY(RecentRecords(RecordType(type), -1, true).isEmpty());
    }
    // What is saved and sent is still there.
    ZPluginRecentFile *p = f->plugin();
    QCOMPARE(keysOf(p->recentRecords(RecentLocalFile, -1, false, false)), QStringList{"file"});
    QCOMPARE(keysOf(p->recentRecords(RecentFolder, -1, false, true)), QStringList{"folder"});
    QCOMPARE(keysOf(p->recentRecords(LocalFavoriteFile, -1, false, true)), QStringList{"lf"});
    // The record is back without being stored again, so the switch hides records and does not
    // delete them.
    zrt::zcmc::setSupport(QStringLiteral("RecentRecordHide"), false);
    QCOMPARE(keysOf(RecentRecords(RecentLocalFile, -1)), QStringList{"file"});
}

// The paths are picked by application name regardless of case, so "MIRA" finds "mira", and come in
// the order of latest use: a at 5, then b at 1. The folder and the favourite must stay out of
// these lists.
void TstRecordQueries::recentLocalFilePaths()
{
    RecordInfo pdf = rec("c", 2, "-1", 9);
    pdf.appName = QStringLiteral("pdf");
    store({rec("b", 2, "-1", 1), rec("a", 2, "-1", 5), pdf, rec("folder", 1, "-1", 7)});
    f->plugin()->addRecentRecord(localFavoriteMap(QStringLiteral("fav"), at(1), false));
    QCOMPARE(GetRecentLocalFiles(QStringLiteral("MIRA")), (QStringList{"a", "b"}));
    QCOMPARE(GetRecentLocalFiles(QStringLiteral("pdf")), QStringList{"c"});
    QVERIFY(GetRecentLocalFiles(QStringLiteral("tabu")).isEmpty());
}

// A roaming copy (type 8) is left out when a local record with the same path stands in for it. The
// steps below change one condition at a time: the device, the existence of the local file, the
// roaming mode.
void TstRecordQueries::roamingCopiesOfLocalRecords()
{
    // The cloud object of the fixture roams automatically.
    QVERIFY(ZPluginRecentFile::isRoamingAuto());
    const QString localPath = testPath(QStringLiteral("Shared.docx"));
    RecordInfo local = rec(localPath.toLower(), 2, "-1", 1);
    local.filePath = localPath;
    f->plugin()->setRecord(localPath.toLower(), local);
    // Its use at 9 sorts the copy ahead of the local record, used at 1. The checks with a count of
    // 1 depend on that.
    RecordInfo roaming = rec(QStringLiteral("r1"), 8, "-1", 9);
    roaming.recordId = QStringLiteral("R1");
    // Upper case here and lower case in the local key show that the two paths are matched
    // regardless of case.
    roaming.localPath = localPath.toUpper();
    roaming.fileSrcType = QStringLiteral("Roaming");
    roaming.oriDevId = zvolite::deviceID();
    f->plugin()->setRecord(QStringLiteral("r1"), roaming);

    const QString localKey = localPath.toLower();
    QCOMPARE(keysOf(RecentRecords(RecordType(10), -1)), QStringList{localKey});
    // With a count the hidden copy still takes its place.
    QVERIFY(RecentRecords(RecordType(10), 1).isEmpty());
    QCOMPARE(keysOf(RecentRecords(RecordType(10), 2)), QStringList{localKey});

    // From another device the copy shows in the full list.
    roaming.oriDevId = QStringLiteral("another-device");
    f->plugin()->setRecord(QStringLiteral("r1"), roaming);
    QCOMPARE(keysOf(RecentRecords(RecordType(10), -1)), (QStringList{"r1", localKey}));
    // The device matters for the full list alone. With a count, the copy is hidden even though it
    // came from another device.
    QVERIFY(RecentRecords(RecordType(10), 1).isEmpty());

    // A local record that is gone does not stand in.
    local.existStatus = false;
    f->plugin()->setRecord(localKey, local);
    QCOMPARE(keysOf(RecentRecords(RecordType(10), 1)), QStringList{"r1"});

    // Without automatic roaming every copy shows.
    local.existStatus = true;
    // The local record is made present again before the mode changes, so r1 can reappear only
    // because of the mode.
    f->plugin()->setRecord(localKey, local);
    f->cloud().setValue(QStringLiteral("roamingMode"), QStringLiteral("manual"));
    QCOMPARE(keysOf(RecentRecords(RecordType(10), 1)), QStringList{"r1"});
}

void TstRecordQueries::roamingCloudRecords()
{
    RecordInfo merged = rec("merged", 2, "-1", 3);
    // A filled localPath is what sets this type 2 record apart from "plain", and it is enough to
    // count it among the roaming cloud records.
    merged.localPath = QStringLiteral("merged");
    RecordInfo roaming = rec("roam", 8, "-1", 2);
    roaming.recordId = QStringLiteral("roam");
    store({rec("plain", 2, "-1", 9), merged, roaming, rec("folder", 1, "-1", 9)});
    QCOMPARE(keysOf(RecentRoamingCloudRecords(-1)), (QStringList{"merged", "roam"}));
    QCOMPARE(keysOf(RecentRoamingCloudRecords(1)), QStringList{"merged"});
    QVERIFY(RecentRoamingCloudRecords(0).isEmpty());
    QVERIFY(RecentRoamingCloudRecords(-3).isEmpty());
}

// Paths are lower-cased before the look-up in the record store, so different spellings find the
// same record. Favourite keys are looked up as given, so "fx#gy" does not find "Fx#Gy". An empty
// or unknown key gives false or an empty string.
void TstRecordQueries::statusLookUps()
{
    RecordInfo folder = rec("/data/team", 1, "-1", 1);
    folder.favoriteId = QStringLiteral("fav-9");
    folder.starTagStatus = true;
    f->plugin()->setRecord(QStringLiteral("/data/team"), folder);
    QCOMPARE(RecordFavoriteIdStatus(QStringLiteral("/DATA/Team")), QStringLiteral("fav-9"));
    QVERIFY(RecordStarTagStatus(QStringLiteral("/Data/TEAM")));
    QVERIFY(RecordFavoriteIdStatus(QString()).isEmpty());
    QVERIFY(!RecordStarTagStatus(QString()));
    QVERIFY(!RecordStarTagStatus(QStringLiteral("/data/other")));

    // Favourite status reads the favourites store, with the path as given.
    f->plugin()->addRecentRecord(
        cloudFavoriteMap(QStringLiteral("Fx"), QStringLiteral("Gy"), at(1), CloudFavoriteFolder, false));
    QVERIFY(RecordFavoriteFolderStatus(QStringLiteral("Fx#Gy")));
    QCOMPARE(RecordFavoriteFileIdStatus(QStringLiteral("Fx#Gy")), QStringLiteral("Fx"));
    QCOMPARE(RecordFavoriteGroupIdStatus(QStringLiteral("Fx#Gy")), QStringLiteral("Gy"));
    QVERIFY(!RecordFavoriteFolderStatus(QStringLiteral("fx#gy")));
    QVERIFY(RecordFavoriteFileIdStatus(QStringLiteral("fx#gy")).isEmpty());
    QVERIFY(RecordFavoriteGroupIdStatus(QStringLiteral("FX#GY")).isEmpty());
}

// The class is defined in this source file, so the moc output has to be included here too;
// otherwise the code behind Q_OBJECT would be missing at link time.
ZRF_TEST_MAIN(TstRecordQueries)
#include "tst_recordqueries.moc"
