// The record exports without a plug-in object (before InitRecentFile and
// after UninitRecentFile) and what some of them forward.

#include <QtTest>
#include <functional>

#include "zrecordtestsupport.h"
#include "ztestsupport.h"

using namespace ztest;

// Calls the record exports through closures while no plug-in object exists, then on live objects
// to see what they pass on. One table from addRows serves both beforeInit and afterUninit, and
// check runs each row and compares the type and the value of the answer. The other two tests start
// a ZRecordFixture and read its event log: one looks at what a rename hands to the data handler,
// the other ends the module inside a signal and looks at the order of what still happens.
typedef std::function<QVariant()> ExportCall;
// addColumn and QFETCH handle cells by meta-type, so a closure has to be declared to Qt before a
// table can hold it.
Q_DECLARE_METATYPE(ExportCall)

namespace {

// The answer of exports that return void: an invalid QVariant, equal in type and value to the
// QVariant() in the expected column.
QVariant none()
{
    return QVariant();
}

QMap<QString, QVariant> someFile()
{
    return localFileMap(testPath(QStringLiteral("some.docx")), QDateTime::fromSecsSinceEpoch(1700000000));
}

void addRows()
{
    QTest::addColumn<ExportCall>("call");
    QTest::addColumn<QVariant>("expected");

    const QString path = testPath(QStringLiteral("some.docx"));
    const QVariant emptyList = QVariant::fromValue(RecordInfoList());

    QTest::newRow("AddRecentRecord") << ExportCall([] { AddRecentRecord(someFile()); return none(); }) << QVariant();
    QTest::newRow("ContainsRecord") << ExportCall([path] { return QVariant(ContainsRecord(path)); }) << QVariant(false);
    QTest::newRow("GetRecentLocalFiles")
        << ExportCall([] { return QVariant(GetRecentLocalFiles(QStringLiteral("mira"))); }) << QVariant(QStringList());
    QTest::newRow("IsRecordLoaded") << ExportCall([] { return QVariant(IsRecordLoaded(RecentLocalFile)); })
                                    << QVariant(false);
    QTest::newRow("RecentRecords(type, count)")
        << ExportCall([] { return QVariant::fromValue(RecentRecords(RecentLocalFile, -1)); }) << emptyList;
    QTest::newRow("RecentRecords(type, count, flag)")
        << ExportCall([] { return QVariant::fromValue(RecentRecords(RecentLocalFile, -1, true)); }) << emptyList;
    QTest::newRow("RecentRoamingCloudRecords")
        << ExportCall([] { return QVariant::fromValue(RecentRoamingCloudRecords(-1)); }) << emptyList;
    // QVariant(QString()) is a valid variant holding an empty text, unlike the QVariant() of the
    // void rows, so the type comparison in check can tell the two apart.
    QTest::newRow("RecordFavoriteFileIdStatus")
        << ExportCall([] { return QVariant(RecordFavoriteFileIdStatus(QStringLiteral("F#G"))); }) << QVariant(QString());
    QTest::newRow("RecordFavoriteFolderStatus")
        << ExportCall([] { return QVariant(RecordFavoriteFolderStatus(QStringLiteral("F#G"))); }) << QVariant(false);
    QTest::newRow("RecordFavoriteGroupIdStatus")
        << ExportCall([] { return QVariant(RecordFavoriteGroupIdStatus(QStringLiteral("F#G"))); })
        << QVariant(QString());
    QTest::newRow("RecordFavoriteIdStatus")
        << ExportCall([path] { return QVariant(RecordFavoriteIdStatus(path)); }) << QVariant(QString());
    QTest::newRow("RecordFixedStatus") << ExportCall([path] { return QVariant(RecordFixedStatus(path)); })
                                       << QVariant(false);
    QTest::newRow("RecordStarTagStatus") << ExportCall([path] { return QVariant(RecordStarTagStatus(path)); })
                                         << QVariant(false);
    QTest::newRow("RemoveFavoriteRecord")
        << ExportCall([] { return QVariant(RemoveFavoriteRecord(QStringLiteral("F#G"))); }) << QVariant(false);
    QTest::newRow("RemoveRecentRecord") << ExportCall([path] { RemoveRecentRecord(path, true, true); return none(); })
                                        << QVariant();
    QTest::newRow("RenameRecentRecord")
        << ExportCall([path] { RenameRecentRecord(path + QStringLiteral(".new"), path); return none(); }) << QVariant();
    QTest::newRow("SetRecentRecordPos") << ExportCall([path] { SetRecentRecordPos(path, 2); return none(); })
                                        << QVariant();
    QTest::newRow("SetRecordFavoriteStatus")
        << ExportCall([] {
               SetRecordFavoriteStatus(QStringLiteral("F#G"), QStringLiteral("f"), QStringLiteral("F"),
                                       QStringLiteral("G"), true, true);
               return none();
           })
        << QVariant();
    QTest::newRow("SetRecordFixed") << ExportCall([path] { SetRecordFixed(path, true, true); return none(); })
                                    << QVariant();
    QTest::newRow("SetRecordStarTag") << ExportCall([path] { SetRecordStarTag(path, true); return none(); })
                                      << QVariant();
    QTest::newRow("UpdateRecentRecord") << ExportCall([] { return QVariant(UpdateRecentRecord(someFile())); })
                                        << QVariant(false);
}

} // namespace

class TstRecordExports : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the slots in the order declared here. beforeInit stays first, as the tests with
    // a fixture start the module.
    void beforeInit_data() { addRows(); }
    void beforeInit();
    void afterUninit_data() { addRows(); }
    void afterUninit();
    void forwarding();
    void uninitFromARecordSlot_data();
    void uninitFromARecordSlot();

private:
    void check();
};

// QFETCH reads the row of whichever data function is active, so one body serves both tests. A
// failed check only returns from this method; a caller with steps after it would still run them.
void TstRecordExports::check()
{
    QFETCH(ExportCall, call);
    QFETCH(QVariant, expected);
    QVERIFY(!RecentFileEventObject());
    const QVariant result = call();
    // QVariant equality can convert between some types, so without this line an answer of the
    // wrong type could pass the comparison below.
    QCOMPARE(result.userType(), expected.userType());
    if (expected.userType() == qMetaTypeId<RecordInfoList>())
        QVERIFY(result.value<RecordInfoList>().isEmpty());
    else
        QCOMPARE(result, expected);
    // No export brings an object into being.
    QVERIFY(!RecentFileEventObject());
}

void TstRecordExports::beforeInit()
{
    check();
}

void TstRecordExports::afterUninit()
{
    {
        // A plug-in object with records of every export's kind, then gone.
        ZRecordFixture fixture;
        fixture.signIn(QStringLiteral("1001"));
        fixture.start();
        AddRecentRecord(someFile());
        AddRecentRecord(cloudFavoriteMap(QStringLiteral("F"), QStringLiteral("G"), QDateTime::currentDateTime(),
                                         CloudFavoriteFolder));
        SetRecordFixed(testPath(QStringLiteral("some.docx")), true, false);
        fixture.plugin()->setRecordLoaded(RecentLocalFile, true);
        // Proves that the records were really there. Without it, the false and empty answers after
        // UninitRecentFile would not show that anything was dropped. The favourite added with F
        // and G is found as F#G, the id the rows use.
        QVERIFY(ContainsRecord(testPath(QStringLiteral("some.docx"))));
        QVERIFY(RecordFavoriteFolderStatus(QStringLiteral("F#G")));
        UninitRecentFile();
    }
    check();
}

void TstRecordExports::forwarding()
{
    ZRecordFixture fixture;
    fixture.start();
    RenameRecentRecord(QStringLiteral("/new/path.docx"), QStringLiteral("/old/path.docx"));
    // Comparing the whole list of names also rules out signals: the handler call is the only event
    // this rename logs.
    QCOMPARE(fixture.log().names(), QStringList{"handler:renameRecentRecord"});
    QCOMPARE(fixture.log().events().first().args, (QVariantList{"/new/path.docx", "/old/path.docx"}));

    // Without a data handler there is nobody to rename.
    fixture.restartWithoutHandler();
    RenameRecentRecord(QStringLiteral("/a"), QStringLiteral("/b"));
    // The log outlives the restart, so the one event is still the first rename; a second would
    // mean that the rename of /b to /a was passed on.
    QCOMPARE(fixture.log().events().size(), 1);
}

void TstRecordExports::uninitFromARecordSlot_data()
{
    QTest::addColumn<ExportCall>("setup");
    QTest::addColumn<ExportCall>("call");
    QTest::addColumn<QStringList>("expected");

    const QString path = testPath(QStringLiteral("some.docx"));
    const ExportCall nothing([] { return none(); });
    const ExportCall addFile([] { AddRecentRecord(someFile()); return none(); });
    QTest::newRow("adding a recent local file")
        << nothing << addFile
        << QStringList{"handler:addRecentRecord", "sigRecentRecordsAdded", "sigRecentFileRecordsAdded", "destroyed"};
    // For a folder the signal comes first, so the module is ended before the handler is told, and
    // that call must still be made.
    QTest::newRow("adding a recent folder")
        << nothing << ExportCall([] {
               AddRecentRecord(folderMap(testPath(QStringLiteral("Folder"))));
               return none();
           })
        << QStringList{"sigRecentRecordsAdded", "handler:addRecentRecord", "destroyed"};
    // The removal is emitted first, so the module is ended halfway and both additions must still
    // follow. The row needs a stored file to rename, hence addFile as its setup.
    QTest::newRow("renaming a recent local file")
        << addFile << ExportCall([path] {
               QMap<QString, QVariant> map = localFileMap(path);
               map.insert(QStringLiteral("fileName"), QStringLiteral("other.docx"));
               return QVariant(UpdateRecentRecord(map));
           })
        << QStringList{"sigRecentRecordsRemoved", "sigRecentRecordsAdded", "sigRecentFileRecordsAdded", "destroyed"};
}

void TstRecordExports::uninitFromARecordSlot()
{
    // A host that ends the module from a slot of a record signal: the
    // operation that emitted finishes on a live object, which goes when
    // it returns.
    QFETCH(ExportCall, setup);
    QFETCH(ExportCall, call);
    QFETCH(QStringList, expected);

    ZRecordFixture fixture;
    fixture.start();
    // Runs before the slots below are connected; the signal of its own add would otherwise end the
    // module too early. Clearing the log then keeps its events out of the comparison.
    setup();
    fixture.log().clear();
    ZPluginRecentFile *plugin = fixture.plugin();
    ZRecordEventLog *log = &fixture.log();
    QObject::connect(plugin, &QObject::destroyed, [log] { log->append({QStringLiteral("destroyed"), {}, {}, true}); });
    const auto uninit = [] {
        // The renaming row fires both connected signals, so this slot runs twice; UninitRecentFile
        // is called only while the module still reports an object.
        if (RecentFileEventObject())
            UninitRecentFile();
    };
    QObject::connect(plugin, &ZPluginRecentFile::sigRecentRecordsAdded, uninit);
    QObject::connect(plugin, &ZPluginRecentFile::sigRecentRecordsRemoved, uninit);
    // Turns null when the object is destroyed. No event loop runs between the return of call() and
    // the check, so a deletion left for later would fail here.
    QPointer<ZPluginRecentFile> guard(plugin);

    call();
    QVERIFY(!guard);
    QVERIFY(!RecentFileEventObject());
    QCOMPARE(fixture.log().names(), expected);
    // The exports act on nothing afterwards.
    QVERIFY(!ContainsRecord(testPath(QStringLiteral("some.docx"))));
}

ZRF_TEST_MAIN(TstRecordExports)
#include "tst_recordexports.moc"
