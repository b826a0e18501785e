// How results coming back to the plug-in reach its store: loaded records,
// invalid records, shell changes and the background checks' results, with
// the host signals each gives. Runs under both settings of the path rule
// (ZRF_TEST_RULE202005=false for the second run).

#include <QSignalSpy>
#include <QtTest>

#include "zrecordtestsupport.h"
#include "zrecordstorereactions.h"
#include "zrt/zbasesettings.h"
#include "zrecentfilecommon.h"
#include "ztestsupport.h"

using namespace ztest;

namespace {

// Builds a local file record whose name and folder come from the path. Every record made here has
// the same access time, 1700000000, so several of them share one entry time in the access time
// index. The path keeps its letter case, which lets the tests check how the store folds it.
RecordInfo localFile(const QString &path, const QString &recordId = QString())
{
    RecordInfo r;
    r.recordType = RecentLocalFile;
    r.appName = QStringLiteral("mira");
    r.filePath = path;
    r.fileName = QFileInfo(path).fileName();
    r.folderPath = QFileInfo(path).absolutePath();
    r.accessTime = QDateTime::fromSecsSinceEpoch(1700000000);
    r.recordId = recordId;
    r.addCurrentUser();
    return r;
}

// A cloud folder gets the last part of its path as record id, so "cloud/f" gives "f". Other folder
// types keep an empty id and can be told apart by path alone.
RecordInfo folder(const QString &path, int type = RecentFolder)
{
    RecordInfo r;
    r.recordType = type;
    r.filePath = path;
    r.folderPath = path;
    r.recordId = type == RecentCloudFolder ? QFileInfo(path).fileName() : QString();
    return r;
}

// The file name repeats the file id, so a test that wants to see whether a stored name gets
// overwritten has to change it first.
RecordInfo cloudFavorite(const QString &fileId, const QString &groupId)
{
    RecordInfo r;
    r.recordType = CloudFavoriteFile;
    r.favoriteFileId = fileId;
    r.favoriteGroupId = groupId;
    r.fileName = fileId;
    return r;
}

// Favourites are keyed by the store's own key, all other records by their path exactly as written,
// not lower-cased. Two records with the same key collapse into one, and the later one wins.
QMap<QString, RecordInfo> byKey(const RecordInfoList &records)
{
    QMap<QString, RecordInfo> out;
    for (const RecordInfo &r : records)
        out.insert(r.recordType == CloudFavoriteFile ? ZPluginRecentFile::storeKey(r) : r.filePath, r);
    return out;
}

// Tests use this to pick the expected value, so one test body serves both runs.
bool ruleOn()
{
    return zrecentfile::isRecentFileRule202005Enabled();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data supplies
// the rows for the slot of the same name, and init() and cleanup() surround every row, so no row
// sees the records or log entries of another.
class TestStoreReactions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recentFilesTakenOnce();
    void recentFilesKeepStoredRecords();
    void foldersAppliedAgain();
    void combinedFolderArrivalsMarkTheirKinds_data();
    void combinedFolderArrivalsMarkTheirKinds();
    void favouritesKeepStoredAndAnnounceNew();
    void invalidRecordsRemoved();
    void fileCreation();
    void fileDeletionMarksMissing();
    void fileRename_data();
    void fileRename();
    void folderEvents_data();
    void folderEvents();
    void hasRecentFileUnder_data();
    void hasRecentFileUnder();
    void existenceResults();
    void roamingConflictResults();
    void roamingPinResults();
    void cacheFilesRemoved();
    void recordsLoadedSignal();

private:
    // The pointer belongs to the current fixture and must not be kept past cleanup().
    ZPluginRecentFile *plugin() const { return m_fixture->plugin(); }
    // Plays the data handler's part by emitting its arrival signal. The type is a plain int
    // because some tests pass sums of several kinds, such as 21 = 16 + 4 + 1.
    void arrive(const RecordInfoList &records, int type)
    {
        emit m_fixture->handler()->sigRecordsArrived(byKey(records), RecordType(type));
    }
    // Looks up by lower-cased path, the form the store uses for its path keys. An unknown path
    // gives a default RecordInfo rather than a failure, so check hasRecord() where the presence of
    // the record itself matters.
    RecordInfo stored(const QString &path) const { return plugin()->records(false).value(path.toLower()); }
    // Drops the lines logged for the data handler and keeps the rest in order, for tests that are
    // concerned just with what the host is told.
    QStringList signalSummary() const
    {
        QStringList out;
        for (const QString &line : m_fixture->log().summary()) {
            if (!line.startsWith(QLatin1String("handler:")))
                out << line;
        }
        return out;
    }

    std::unique_ptr<ZRecordFixture> m_fixture;
};

// Runs once before all tests and data functions, so the setting is in place before any row asks
// ruleOn(). Checking the result here stops the run early if the setting did not take effect.
void TestStoreReactions::initTestCase()
{
    // Just the exact text "false" switches the rule off. An unset variable or any other value
    // takes the other branch and expects the rule to be on.
    if (qEnvironmentVariable("ZRF_TEST_RULE202005") == QLatin1String("false")) {
        zrt::ZMIRACloudSettings settings(0);
        settings.beginGroup(QStringLiteral("usercenter"));
        settings.setValue(QStringLiteral("recentFileRule202005"), QStringLiteral("false"));
        settings.endGroup();
        QVERIFY(!ruleOn());
    } else {
        QVERIFY(ruleOn());
    }
}

// The previous fixture is already gone by now, because cleanup() releases it. Without that,
// reset() would build the new fixture while the old one still existed.
void TestStoreReactions::init()
{
    m_fixture.reset(new ZRecordFixture);
    m_fixture->start();
}

void TestStoreReactions::cleanup()
{
    m_fixture.reset();
}

void TestStoreReactions::recentFilesTakenOnce()
{
    // The capital letter in "A.txt" matters: the record must be found by its original path and
    // also sit under the lower-cased key.
    const QString a = testPath("A.txt"), b = testPath("b.txt");
    arrive({localFile(a), localFile(b)}, RecentLocalFile);
    QVERIFY(plugin()->isRecordLoaded(RecentLocalFile));
    QVERIFY(plugin()->hasRecord(a));
    QVERIFY(plugin()->records(false).contains(a.toLower()));
    // Both files were opened in the same second, so the index must hold two entries under
    // 1700000000 and not let one replace the other.
    QCOMPARE(plugin()->accessTimeIndex().values(1700000000).size(), 2);
    QCOMPARE(m_fixture->log().names(), QStringList{"sigRecentFileListChanged"});

    // A second arrival of the recent files is ignored.
    m_fixture->log().clear();
    // This path is not stored yet, so its absence afterwards shows that the whole arrival is
    // dropped, not merely the paths already known.
    const QString c = testPath("c.txt");
    arrive({localFile(c)}, RecentLocalFile);
    QVERIFY(!plugin()->hasRecord(c));
    QVERIFY(m_fixture->log().names().isEmpty());
}

// A record added before the first load wins over the loaded one with the same path. The loaded
// copy gets a different display name so that an overwrite would show.
void TestStoreReactions::recentFilesKeepStoredRecords()
{
    const QString a = testPath("a.txt");
    QVERIFY(plugin()->addRecentRecord(localFileMap(a, QDateTime::currentDateTime(), false)));
    const QString kept = stored(a).displayName;
    RecordInfo loaded = localFile(a);
    loaded.displayName = QStringLiteral("from the registry");
    arrive({loaded}, RecentLocalFile);
    QCOMPARE(stored(a).displayName, kept);
}

// Unlike recent files, folders are taken on every arrival. The second arrival overwrites "one",
// leaves "two" alone although it is not in the list, and gives its own list signal.
void TestStoreReactions::foldersAppliedAgain()
{
    const QString one = testPath("one"), two = testPath("two");
    arrive({folder(one), folder(two)}, RecentFolder);
    RecordInfo again = folder(one);
    again.displayName = QStringLiteral("again");
    arrive({again}, RecentFolder);
    QCOMPARE(stored(one).displayName, QStringLiteral("again"));
    QVERIFY(plugin()->hasRecord(two));
    QCOMPARE(m_fixture->log().names(), (QStringList{"sigRecentFoldersListChanged", "sigRecentFoldersListChanged"}));
}

// A combined type marks each kind it is made of, not the sum. For example 21 = 16 + 4 + 1 marks 1,
// 4 and 16, while asking for 21 itself still says not loaded. 20 = 16 + 4 leaves 1 unmarked.
void TestStoreReactions::combinedFolderArrivalsMarkTheirKinds_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<int>>("loaded");
    QTest::addColumn<QList<int>>("notLoaded");
    QTest::newRow("21") << 21 << QList<int>{1, 4, 16} << QList<int>{21, 32};
    QTest::newRow("20") << 20 << QList<int>{4, 16} << QList<int>{1, 20};
    QTest::newRow("4") << 4 << QList<int>{4} << QList<int>{1, 16};
}

void TestStoreReactions::combinedFolderArrivalsMarkTheirKinds()
{
    QFETCH(int, type);
    QFETCH(QList<int>, loaded);
    QFETCH(QList<int>, notLoaded);
    // Each row sends the same single folder, so the different marks can come just from the type
    // argument, not from the record. An arrival that covers several kinds still gives one signal.
    arrive({folder(testPath("cloud/f"), RecentCloudFolder)}, type);
    for (int t : loaded)
        QVERIFY2(plugin()->isRecordLoaded(RecordType(t)), qPrintable(QString::number(t)));
    for (int t : notLoaded)
        QVERIFY2(!plugin()->isRecordLoaded(RecordType(t)), qPrintable(QString::number(t)));
    QCOMPARE(m_fixture->log().names(), QStringList{"sigRecentFoldersListChanged"});
}

// A favourite already stored keeps its data but is still announced as changed, and a new one is
// announced as added. The folder list signal follows last. Keys are the file id and group id
// joined by "#", as in "Kept#G1".
void TestStoreReactions::favouritesKeepStoredAndAnnounceNew()
{
    QVERIFY(plugin()->addRecentRecord(cloudFavoriteMap(QStringLiteral("Kept"), QStringLiteral("G1"),
                                                       QDateTime::currentDateTime(), CloudFavoriteFile, false)));
    const RecordInfo before = plugin()->favoriteRecord(QStringLiteral("Kept#G1"));
    m_fixture->log().clear();

    RecordInfo kept = cloudFavorite(QStringLiteral("Kept"), QStringLiteral("G1"));
    // Makes the arriving copy differ from the stored one, so that the name comparison below would
    // catch an overwrite.
    kept.fileName = QStringLiteral("changed");
    arrive({kept, cloudFavorite(QStringLiteral("NewOne"), QStringLiteral("G1"))}, 48);

    // Cloud ids keep their letter case.
    QVERIFY(plugin()->hasFavoriteRecord(QStringLiteral("NewOne#G1")));
    QCOMPARE(plugin()->favoriteRecord(QStringLiteral("Kept#G1")).fileName, before.fileName);
    // 48 = 32 + 16 is itself reported as loaded here, unlike the sums 21 and 20 in the folder
    // arrivals.
    QVERIFY(plugin()->isRecordLoaded(RecordType(48)));
    QCOMPARE(signalSummary(), (QStringList{"sigRecentRecordsInfoChanged:Kept#G1", "sigRecentRecordsAdded:NewOne#G1",
                                           "sigRecentFoldersListChanged:"}));
}

// Removal must ignore letter case, drop the record from the access time index too, and leave paths
// that were never stored out of the signal. The full log summary is compared at the end, so an
// unexpected call to the data handler would fail the test as well.
void TestStoreReactions::invalidRecordsRemoved()
{
    const QString a = testPath("Gone.txt"), b = testPath("here.txt");
    arrive({localFile(a), localFile(b)}, RecentLocalFile);
    m_fixture->log().clear();
    emit m_fixture->handler()->clearInvalidRecordsFinished({a.toUpper(), testPath("never-stored.txt")});
    QVERIFY(!plugin()->hasRecord(a));
    QVERIFY(plugin()->hasRecord(b));
    QVERIFY(!plugin()->accessTimeIndex().values().contains(a.toLower()));
    // The list came from the data handler: it is not told again.
    QCOMPARE(m_fixture->log().summary(), QStringList{"sigRecentRecordsRemoved:" + a.toLower()});
}

void TestStoreReactions::fileCreation()
{
    const QString a = testPath("a.txt");
    // The record has to start out missing, otherwise the creation could not be seen to change
    // anything when the rule is off.
    RecordInfo missing = localFile(a);
    missing.existStatus = false;
    arrive({missing}, RecentLocalFile);
    m_fixture->log().clear();
    emit m_fixture->handler()->shellNotifyFileCreate(a);
    // Under the path rule a creation changes nothing.
    QCOMPARE(stored(a).existStatus, !ruleOn());
    QCOMPARE(m_fixture->log().names().contains(QStringLiteral("sigRecentRecordsInfoChanged")), !ruleOn());
}

// A deleted file stays in the store and is only marked missing, and the host gets a change signal,
// not a removal.
void TestStoreReactions::fileDeletionMarksMissing()
{
    const QString a = testPath("a.txt");
    arrive({localFile(a)}, RecentLocalFile);
    m_fixture->log().clear();
    emit m_fixture->handler()->shellNotifyFileDelete(a);
    QVERIFY(!stored(a).existStatus);
    QCOMPARE(signalSummary(), QStringList{"sigRecentRecordsInfoChanged:" + a.toLower()});
    // An empty path comes last, after the signals have been compared; here it only matters that
    // the call returns.
    emit m_fixture->handler()->shellNotifyFileDelete(QString());
}

void TestStoreReactions::fileRename_data()
{
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<QString>("afterName");  // the record the store then holds
    QTest::addColumn<bool>("exists");
    // The stored record starts out missing.
    QTest::newRow("known old path moves to the new name, as it was")
        << "old.txt" << "new.txt" << "old.txt" << "new.txt" << false;
    // The old path is unknown, so there is nothing to move. The record under the new name is
    // marked existing because the rename shows that a file is there now.
    QTest::newRow("only the new path known: marked existing") << "new.txt" << "new.txt" << "other.txt" << "new.txt"
                                                              << true;
    QTest::newRow("neither known: nothing") << "kept.txt" << "x.txt" << "y.txt" << "kept.txt" << false;
}

void TestStoreReactions::fileRename()
{
    QFETCH(QString, storedName);
    QFETCH(QString, newName);
    QFETCH(QString, oldName);
    QFETCH(QString, afterName);
    QFETCH(bool, exists);
    RecordInfo record = localFile(testPath(storedName));
    // Starting as missing tells the cases apart: a moved record keeps false, while one found by
    // its new name turns true.
    record.existStatus = false;
    arrive({record}, RecentLocalFile);
    // The new path is the first argument and the old path the second; swapping them would turn the
    // first row into the second case.
    emit m_fixture->handler()->shellNotifyFileRename(testPath(newName), testPath(oldName));
    QVERIFY(plugin()->hasRecord(testPath(afterName)));
    // Only the first row changes the name. In the others this check would contradict the one above
    // it.
    if (afterName != storedName)
        QVERIFY(!plugin()->hasRecord(testPath(storedName)));
    QCOMPARE(stored(testPath(afterName)).existStatus, exists);
}

void TestStoreReactions::folderEvents_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QStringList>("missing");  // records marked missing
    QTest::addColumn<QStringList>("existing"); // records marked existing again
    QTest::newRow("folder deleted") << "delete" << QStringList{"Docs/a.txt", "Docs/sub/b.txt"} << QStringList{};
    // Paths are not rewritten: records under the old name show as missing;
    // without the path rule those under the new name exist again.
    QTest::newRow("folder renamed") << "rename" << QStringList{"Docs/a.txt", "Docs/sub/b.txt"}
                                    << (ruleOn() ? QStringList{} : QStringList{"Docs2/c.txt"});
}

// One folder event must reach all files below the folder, at any depth, and give a single signal.
// "other/d.txt" lies outside both folders and must stay untouched, and "Docs2/c.txt" starts
// missing so that a rename can bring it back.
void TestStoreReactions::folderEvents()
{
    QFETCH(QString, event);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, existing);
    RecordInfo underNew = localFile(testPath("Docs2/c.txt"));
    underNew.existStatus = false;
    arrive({localFile(testPath("Docs/a.txt"), QStringLiteral("r1")), localFile(testPath("Docs/sub/b.txt")), underNew,
            localFile(testPath("other/d.txt"))},
           RecentLocalFile);
    // This record shares the id "r1" and the path with the local "Docs/a.txt", which makes the two
    // a merged pair. It is put straight into the store under its id, without an arrival.
    RecordInfo roaming;
    roaming.recordType = RoamingFile;
    roaming.recordId = QStringLiteral("r1");
    roaming.filePath = testPath("Docs/a.txt");
    plugin()->setRecord(QStringLiteral("r1"), roaming);
    m_fixture->log().clear();

    // The deletion names the folder "docs" while the records say "Docs", so the folder match has
    // to ignore letter case.
    if (event == QLatin1String("delete"))
        emit m_fixture->handler()->shellNotifyDirDelete(testPath("docs"));
    else
        emit m_fixture->handler()->shellNotifyDirRename(testPath("Docs2"), testPath("Docs"));

    for (const QString &m : missing)
        QVERIFY2(!stored(testPath(m)).existStatus, qPrintable(m));
    for (const QString &e : existing)
        QVERIFY2(stored(testPath(e)).existStatus, qPrintable(e));
    QVERIFY(stored(testPath("other/d.txt")).existStatus);
    // "Docs2" is not inside "Docs".
    if (existing.isEmpty())
        QVERIFY(!stored(testPath("Docs2/c.txt")).existStatus);

    // However many records change, the host gets one signal that carries them all.
    const QList<ZRecordEvent> events = m_fixture->log().signalEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0).name, QStringLiteral("sigRecentRecordsInfoChanged"));
    QStringList keys = keysOf(events.at(0).records);
    // While the rule is on, the roaming record merged with a missing file
    // is announced with it.
    QCOMPARE(keys.contains(QStringLiteral("r1")), ruleOn());
    // With "r1" taken out, the count covers local files alone. A deletion gives 2 in both runs; a
    // rename gives 2 with the rule on and 2 + 1 = 3 with it off.
    keys.removeAll(QStringLiteral("r1"));
    QCOMPARE(keys.size(), missing.size() + existing.size());
}

void TestStoreReactions::hasRecentFileUnder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("under");
    QTest::newRow("its folder") << "a/Docs" << true;
    QTest::newRow("other letter case") << "a/docs" << true;
    QTest::newRow("with a trailing separator") << "a/Docs/" << true;
    QTest::newRow("a parent") << "a" << true;
    // "a/Doc" is a leading part of "a/Docs/x.txt" as text, so a plain prefix test would wrongly
    // accept it. The match has to end at a separator.
    QTest::newRow("a longer name is another folder") << "a/Doc" << false;
    QTest::newRow("a sibling") << "a/Docs2" << false;
    // A path does not count as being under itself.
    QTest::newRow("the file itself") << "a/Docs/x.txt" << false;
}

void TestStoreReactions::hasRecentFileUnder()
{
    QFETCH(QString, folder);
    QFETCH(bool, under);
    arrive({localFile(testPath("a/Docs/x.txt"))}, RecentLocalFile);
    QCOMPARE(plugin()->hasRecentFileUnder(testPath(folder)), under);
    // Checks the same separator rule on the helper directly, this time with the longer name in the
    // file's path.
    QVERIFY(!ZRecordStoreReactions::isUnderFolder(testPath("a/Docs2/x"), testPath("a/Docs")));
}

void TestStoreReactions::existenceResults()
{
    const QString a = testPath("a.txt"), b = testPath("b.txt");
    arrive({localFile(a, QStringLiteral("roam-a")), localFile(b)}, RecentLocalFile);
    m_fixture->log().clear();
    // The received record has no record id. Only the stored one carries "roam-a", so the conflict
    // status expected below depends on the stored record being the one examined.
    RecordInfo gone = localFile(a);
    gone.existStatus = false;
    RecordInfo unknown = localFile(testPath("unknown.txt"));
    unknown.existStatus = false;
    // The slot is found by its name at run time. Renaming it, or changing its parameter types,
    // still compiles but makes invokeMethod() return false, which QVERIFY reports.
    QVERIFY(QMetaObject::invokeMethod(plugin(), "onSigExistChangedRecords",
                                      Q_ARG(RecordInfoList, RecordInfoList({gone, unknown}))));
    QVERIFY(!stored(a).existStatus);
    // Roaming is automatic on the stand-in cloud: a vanished roamed file
    // conflicts.
    QCOMPARE(stored(a).conflictStatus, 2);
    // This file was not in the list of results, so it must keep its status.
    QVERIFY(stored(b).existStatus);
    // The list as received, the unknown record too.
    QCOMPARE(signalSummary(),
             QStringList{"sigRecentRecordsInfoChanged:" + a.toLower() + "," + testPath("unknown.txt").toLower()});

    // An empty result list must not produce a signal with no records in it.
    m_fixture->log().clear();
    QVERIFY(QMetaObject::invokeMethod(plugin(), "onSigExistChangedRecords", Q_ARG(RecordInfoList, RecordInfoList())));
    QVERIFY(m_fixture->log().names().isEmpty());
}

// The conflict status, last user and last modify time are copied into the stored record, which is
// found in spite of the upper-cased path. The unknown "x" is left out of the signal here, whereas
// the existence results pass it on.
void TestStoreReactions::roamingConflictResults()
{
    const QString a = testPath("a.txt");
    arrive({localFile(a)}, RecentLocalFile);
    m_fixture->log().clear();
    RecordInfo conflict = localFile(a.toUpper());
    conflict.conflictStatus = 1;
    conflict.lastUserId = QStringLiteral("someone");
    conflict.lastUserModifyTime = 42;
    QVERIFY(QMetaObject::invokeMethod(plugin(), "onSigRoamingConflictRecords",
                                      Q_ARG(RecordInfoList, RecordInfoList({conflict, localFile(testPath("x"))}))));
    const RecordInfo r = stored(a);
    QCOMPARE(r.conflictStatus, 1);
    QCOMPARE(r.lastUserId, QStringLiteral("someone"));
    QCOMPARE(r.lastUserModifyTime, qint64(42));
    QCOMPARE(signalSummary(), QStringList{"sigRecentRecordsInfoChanged:" + a.toLower()});
}

// Pin results bring two things in one call: roaming records whose pin state goes into the store,
// and the pinned files per application, which must show up in fixedFiles().
void TestStoreReactions::roamingPinResults()
{
    RecordInfo roaming;
    roaming.recordType = RoamingFile;
    roaming.recordId = QStringLiteral("Roam1");
    roaming.filePath = QStringLiteral("roaming-file.docx");
    // The key is the lower-cased id, "roam1" for "Roam1", so the result can reach this record only
    // if the slot folds the id the same way.
    plugin()->setRecord(QStringLiteral("roam1"), roaming);
    m_fixture->log().clear();

    RecordInfo pinned = roaming;
    pinned.fixedStatus = true;
    // The odd 123 milliseconds show that the pin time is kept in full and not cut to whole
    // seconds.
    pinned.fixedTime = QDateTime::fromMSecsSinceEpoch(1700000000123);
    ZRecentFixedFiles files;
    files.append(QStringLiteral("/p/x.txt"), pinned.fixedTime);
    RecentFixedFileMap map;
    map.insert(QStringLiteral("mira"), files);
    QVERIFY(QMetaObject::invokeMethod(plugin(), "onSigRoamingFixedFiles", Q_ARG(RecordInfoList, {pinned}),
                                      Q_ARG(RecentFixedFileMap, map)));
    QVERIFY(plugin()->fixedFiles().value(QStringLiteral("mira")).contains(QStringLiteral("/p/x.txt")));
    const RecordInfo r = plugin()->records(false).value(QStringLiteral("roam1"));
    QVERIFY(r.fixedStatus);
    QCOMPARE(r.fixedTime.toMSecsSinceEpoch(), qint64(1700000000123));
    QCOMPARE(signalSummary(), QStringList{"sigRecentRecordsInfoChanged:roam1"});
}

// Both paths are reported as cache files, yet only the file record is removed and announced. A
// folder record with a reported path stays.
void TestStoreReactions::cacheFilesRemoved()
{
    const QString file = testPath("cached.txt"), dir = testPath("kept-folder");
    arrive({localFile(file)}, RecentLocalFile);
    arrive({folder(dir)}, RecentFolder);
    m_fixture->log().clear();
    QVERIFY(QMetaObject::invokeMethod(plugin(), "onSigCacheFiles", Q_ARG(QStringList, QStringList({file, dir}))));
    QVERIFY(!plugin()->hasRecord(file));
    QVERIFY(plugin()->hasRecord(dir));
    QCOMPARE(signalSummary(), QStringList{"sigRecentRecordsRemoved:" + file.toLower()});
}

// The flag picks the signal: true announces the folder list, false the recent file list. Nothing
// has been loaded, so neither signal depends on there being records.
void TestStoreReactions::recordsLoadedSignal()
{
    QVERIFY(QMetaObject::invokeMethod(plugin(), "onSigRecordsLoaded", Q_ARG(bool, true)));
    QVERIFY(QMetaObject::invokeMethod(plugin(), "onSigRecordsLoaded", Q_ARG(bool, false)));
    QCOMPARE(m_fixture->log().names(), (QStringList{"sigRecentFoldersListChanged", "sigRecentFileListChanged"}));
}

// The class uses Q_OBJECT inside a source file, so the moc output has to be included after its
// declaration. Without it the meta-object code is missing and the program does not link.
ZRF_TEST_MAIN(TestStoreReactions)
#include "tst_storereactions.moc"
