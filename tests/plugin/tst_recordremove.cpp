// Removing and trimming records, and the setters of position, pin,
// favourite ids and star tag: what reaches the host and what reaches the
// data handler.

#include <QtTest>

#include "zpluginrecentfile_p.h"
#include "zrecordtestsupport.h"
#include "ztestsupport.h"

using namespace ztest;

namespace {

const QString kUser = QStringLiteral("1001");

// The records of init() use at(1) to at(3), and most tests add theirs with larger offsets, which
// makes the records of init() the oldest and the first to be trimmed.
QDateTime at(int seconds)
{
    return QDateTime::fromSecsSinceEpoch(1700000000 + seconds);
}

// Functions and not constants, so testPath() runs when a test asks for the path and not while
// static objects are being set up. The capital letters tell the stored path from the store key,
// which is in lower case.
QString file() { return testPath(QStringLiteral("Doc.docx")); }
QString folder() { return testPath(QStringLiteral("Work")); }

} // namespace

// Each test starts from four records: a recent file, a recent folder, a local favourite and a
// cloud favourite. The sizes the tests expect build on these, such as 41 favourites after 39 more
// are added or 3 recent records after one more. A change to init() therefore shifts many numbers
// below.
class TstRecordRemove : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void removalFlags_data();
    void removalFlags();
    void removalRestoresTheMergedRoamingRecord();
    void clearRecords();
    void removeFavoriteRecord_data();
    void removeFavoriteRecord();
    void trimCloudFavorites_data();
    void trimCloudFavorites();
    void trimLocalFavorites();
    void trimRecentLocalFiles_data();
    void trimRecentLocalFiles();
    void notifyRecordsOlderThan();
    void notifyRecordsOlderThanAtTheBoundary_data();
    void notifyRecordsOlderThanAtTheBoundary();

    void setRecentRecordPos_data();
    void setRecentRecordPos();
    void setRecordFixed();
    void setRecordFixedOfRoamingRecord();
    void setRecordFavoriteStatus();
    void setRecordStarTag();

private:
    // Made anew by init() and deleted by cleanup() for every row, which makes it safe for a test
    // to fill up or clear the stores.
    ZRecordFixture *f = nullptr;
};

void TstRecordRemove::init()
{
    f = new ZRecordFixture;
    f->signIn(kUser);
    f->start();
    ZPluginRecentFile *p = f->plugin();
    // All four come from the other side, the false in each call, so the data handler is not called
    // for them. The access times rise from the file at at(1) over the local favourite at at(2) to
    // the cloud favourite at at(3).
    QVERIFY(p->addRecentRecord(localFileMap(file(), at(1), false)));
    QVERIFY(p->addRecentRecord(folderMap(folder(), RecentFolder, QString(), false)));
    QVERIFY(p->addRecentRecord(localFavoriteMap(testPath(QStringLiteral("fav.pdf")), at(2), false)));
    QVERIFY(p->addRecentRecord(cloudFavoriteMap(QStringLiteral("FileA"), QStringLiteral("GroupB"), at(3), 32, false)));
    // The signals of the four adds are dropped, so a test that expects an empty log can check it
    // without subtracting them.
    f->log().clear();
}

void TstRecordRemove::cleanup()
{
    delete f;
    f = nullptr;
}

// "recentfiles" hands a stored record's removal on with that record's own type. "forceRemove"
// hands it on as type 2, even when nothing is stored. A reportedType of 0 stands in rows where no
// hand-on is expected and the value is not looked at.
void TstRecordRemove::removalFlags_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("recentfiles");
    QTest::addColumn<bool>("forceRemove");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("reportedType");

    // The keys are given in capitals although the store has them in lower case, so each removal
    // also shows that the lookup ignores case.
    const QString f2 = file().toUpper();
    const QString d = folder().toUpper();
    const QString absent = testPath(QStringLiteral("absent.doc"));
    const QStringList removed{"sigRecentRecordsRemoved"};
    const QStringList removedAndHandedOn{"sigRecentRecordsRemoved", "handler:removeRecentRecord"};

    QTest::newRow("stored, neither flag: removed here only") << f2 << false << false << removed << 0;
    QTest::newRow("stored file, recentfiles") << f2 << true << false << removedAndHandedOn << 2;
    QTest::newRow("stored folder, recentfiles: its own type") << d << true << false << removedAndHandedOn << 1;
    // The forced flag alone does not look at the kind of the record: the folder goes out as type
    // 2. With both flags set, the next row, the record's own type 1 wins.
    QTest::newRow("stored folder, forced only: type 2") << d << false << true << removedAndHandedOn << 2;
    QTest::newRow("stored folder, both") << d << true << true << removedAndHandedOn << 1;
    QTest::newRow("not stored, neither flag") << absent << false << false << QStringList{} << 0;
    QTest::newRow("not stored, recentfiles") << absent << true << false << QStringList{} << 0;
    // Nothing is stored here, so there is no signal, yet the data handler is told. An empty key
    // stops everything, even with both flags set.
    QTest::newRow("not stored, forced: handed on as type 2")
        << absent << false << true << QStringList{"handler:removeRecentRecord"} << 2;
    QTest::newRow("empty key") << QString() << true << true << QStringList{} << 0;
}

void TstRecordRemove::removalFlags()
{
    QFETCH(QString, key);
    QFETCH(bool, recentfiles);
    QFETCH(bool, forceRemove);
    QFETCH(QStringList, expected);
    QFETCH(int, reportedType);

    f->probeStore(true);
    RemoveRecentRecord(key, recentfiles, forceRemove);
    QCOMPARE(f->log().names(), expected);
    for (const ZRecordEvent &e : f->log().events()) {
        // The log was told to probe the store before the removal, so this fails if a signal or
        // handler call went out while the record mutex was held.
        QVERIFY2(e.storeFree, qPrintable(e.name));
        // Both receivers get the key in lower case, whatever the caller wrote.
        if (e.name == QLatin1String("handler:removeRecentRecord"))
            QCOMPARE(e.args, (QVariantList{key.toLower(), reportedType}));
        else
            QCOMPARE(keysOf(e.records), QStringList{key.toLower()});
    }
    // The store is looked at where a removal was announced. The index by access time has to lose
    // its entry together with the record, or it would lead to a key that no longer exists.
    if (!expected.isEmpty() && expected.first() == QLatin1String("sigRecentRecordsRemoved")) {
        QVERIFY(!ContainsRecord(key));
        QCOMPARE(f->plugin()->accessTimeIndex().values().count(key.toLower()), 0);
    }
}

// When a local file and a roaming record are the same document, the roaming one is set aside under
// its id and the local one stands for both. Removing the local record must bring the roaming one
// back. The merged state is built by hand here, in the store and in the private map.
void TstRecordRemove::removalRestoresTheMergedRoamingRecord()
{
    ZPluginRecentFile *p = f->plugin();
    RecordInfo local = p->records(false).value(file().toLower());
    local.recordId = QStringLiteral("CloudID");
    local.localPath = file();
    // This overwrites the record that init() stored under the same key, now with the id that links
    // it to the roaming record.
    p->setRecord(file().toLower(), local);
    RecordInfo roaming;
    roaming.recordType = RoamingFile;
    roaming.appName = QStringLiteral("mira");
    roaming.recordId = QStringLiteral("CloudID");
    roaming.fileName = QStringLiteral("Doc.docx");
    roaming.accessTime = at(7);
    roaming.localPath = testPath(QStringLiteral("missing/Doc.docx"));
    roaming.localFileExists = false;
    // The private map uses the id with its case kept, "CloudID", while the store uses "cloudid".
    // The restored record must change from the first form to the second.
    ZPluginRecentFilePrivate::get(p)->mergedRoamingById.insert(QStringLiteral("CloudID"), roaming);

    RemoveRecentRecord(file(), true, false);
    // The roaming record is a record of its own again, under its key.
    const QMap<QString, RecordInfo> store = p->records(false);
    QVERIFY(!store.contains(file().toLower()));
    QVERIFY(store.contains(QStringLiteral("cloudid")));
    QVERIFY(!store.contains(QStringLiteral("CloudID")));
    // The index is keyed by whole seconds since the epoch, so at(7) stands at 1700000007. The
    // restored record gets its entry with its own time, not with that of the removed file.
    QCOMPARE(p->accessTimeIndex().value(at(7).toSecsSinceEpoch()), QStringLiteral("cloudid"));
    // The record is moved and not copied. If it stayed here, it would still count as merged with a
    // local file that is gone.
    QVERIFY(ZPluginRecentFilePrivate::get(p)->mergedRoamingById.isEmpty());
    QCOMPARE(keysOf(RecentRecords(RoamingFile, -1)), QStringList{QStringLiteral("cloudid")});
}

void TstRecordRemove::clearRecords()
{
    ZPluginRecentFile *p = f->plugin();
    // No roaming record is stored yet, and clearing a kind without records must not send a signal
    // with an empty list.
    p->clearRecords(RoamingFile);
    QVERIFY(f->log().events().isEmpty());

    for (int i = 0; i < 3; ++i) {
        RecordInfo roaming;
        roaming.recordType = RoamingFile;
        roaming.recordId = QStringLiteral("R%1").arg(i);
        roaming.accessTime = at(10 + i);
        p->setRecord(ZPluginRecentFile::storeKey(roaming), roaming);
        // setRecord() writes the store alone, so the index entry is made separately. The entries
        // stand at 10, 11 and 12 and not at the epoch seconds of the records' access times, so
        // clearing has to find them by record key.
        p->insertAccessTime(10 + i, ZPluginRecentFile::storeKey(roaming));
    }
    p->clearRecords(RoamingFile);
    QCOMPARE(f->log().names(), QStringList{"sigRecentRecordsRemoved"});
    // One signal carries all three records, under the lower-case keys made from R0, R1 and R2, and
    // the data handler is not called.
    QCOMPARE(keysOf(f->log().events().first().records), (QStringList{"r0", "r1", "r2"}));
    QVERIFY(f->log().handlerCalls().isEmpty());
    // The two recent records of init() stay. QMap returns its keys sorted, and in the same folder
    // "doc.docx" comes before "work".
    QCOMPARE(p->records(false).keys(), (QStringList{file().toLower(), folder().toLower()}));
    // The file's entry is the one left in the index; the folder had none to begin with.
    QCOMPARE(p->accessTimeIndex().values(), QStringList{file().toLower()});
}

// Keys of local favourites are paths and match in any case. Those of cloud favourites are built
// from ids and must match exactly, so "filea#groupb" finds nothing. handedOnKey is the key as
// stored, not as given.
void TstRecordRemove::removeFavoriteRecord_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("handedOnKey");
    QTest::addColumn<int>("type");

    const QString fav = testPath(QStringLiteral("fav.pdf"));
    QTest::newRow("local favourite in capitals") << fav.toUpper() << true << fav.toLower() << 64;
    QTest::newRow("cloud favourite by its exact key") << "FileA#GroupB" << true << "FileA#GroupB" << 32;
    QTest::newRow("cloud favourite in another case") << "filea#groupb" << false << QString() << 0;
    QTest::newRow("not stored") << "x#y" << false << QString() << 0;
    QTest::newRow("empty key") << QString() << false << QString() << 0;
}

void TstRecordRemove::removeFavoriteRecord()
{
    QFETCH(QString, key);
    QFETCH(bool, removed);
    QFETCH(QString, handedOnKey);
    QFETCH(int, type);

    QCOMPARE(RemoveFavoriteRecord(key), removed);
    if (!removed) {
        QVERIFY(f->log().events().isEmpty());
        // Two favourites come from init(), and a key that matches neither must leave both.
        QCOMPARE(f->plugin()->favoriteRecordsStore().size(), 2);
        return;
    }
    QCOMPARE(f->log().names(), (QStringList{"sigRecentRecordsRemoved", "handler:removeRecentRecord"}));
    QCOMPARE(f->log().handlerCalls().first().args, (QVariantList{handedOnKey, type}));
    QVERIFY(!f->plugin()->hasFavoriteRecord(handedOnKey));

    // Applied from the other side: removed, not handed back.
    f->log().clear();
    // The first half has removed the favourite, so it is added once more, from the other side. The
    // local path may be in capitals here, since it leads to the same lower-case key.
    QVERIFY(f->plugin()->addRecentRecord(type == 64 ? localFavoriteMap(key, at(2), false)
                                                    : cloudFavoriteMap("FileA", "GroupB", at(3), 32, false)));
    f->log().clear();
    // The false says that the removal was applied elsewhere first; the hosts still get their
    // signal, and the data handler does not get its own news back.
    QVERIFY(f->plugin()->removeFavoriteRecord(key, false));
    QCOMPARE(f->log().names(), QStringList{"sigRecentRecordsRemoved"});
}

// The key under which a favourite is stored and the key its ids would give can part. After the ids
// change, the removed record shows the new pair FileC#GroupD although it was stored as
// FileA#GroupB.
void TstRecordRemove::trimCloudFavorites_data()
{
    QTest::addColumn<bool>("idsChanged");
    QTest::addColumn<QString>("removedAs"); // the key the removed record carries

    QTest::newRow("the oldest as it was stored") << false << "FileA#GroupB";
    QTest::newRow("the oldest after its ids changed") << true << "FileC#GroupD";
}

void TstRecordRemove::trimCloudFavorites()
{
    QFETCH(bool, idsChanged);
    QFETCH(QString, removedAs);

    ZPluginRecentFile *p = f->plugin();
    // Mixed-case ids, as the cloud hands them out; FileA#GroupB is at(3).
    for (int i = 0; i < 39; ++i)
        QVERIFY(p->addRecentRecord(
            cloudFavoriteMap(QStringLiteral("Id%1X").arg(i), QStringLiteral("Grp"), at(100 + i), 32 - 16 * (i % 2), false)));
    // 41 is the 40 cloud favourites plus the local one, and nothing has been trimmed so far.
    QCOMPARE(p->favoriteRecordsStore().size(), 41);
    QVERIFY(p->hasFavoriteRecord(QStringLiteral("FileA#GroupB")));
    // New ids leave the favourite under the key it was stored with.
    if (idsChanged)
        SetRecordFavoriteStatus(QStringLiteral("FileA#GroupB"), "fav-9", "FileC", "GroupD", false, false);
    f->log().clear();

    // The 41st cloud favourite: the one used longest ago goes, and with it
    // the hosts and the data handler hear of exactly that key.
    QVERIFY(p->addRecentRecord(cloudFavoriteMap(QStringLiteral("NewOne"), QStringLiteral("Grp"), at(500))));
    // The eviction is told in full before the addition. The handler gets the stored key
    // FileA#GroupB in both rows, since that is what it knows the record by, while the signal shows
    // the key of the record's present ids. The last entry shows a path because the hand-on carries
    // the caller's map.
    QCOMPARE(f->log().summary(),
             (QStringList{"sigRecentRecordsRemoved:" + removedAs, "handler:removeRecentRecord:FileA#GroupB",
                          "sigRecentRecordsAdded:NewOne#Grp", "handler:addRecentRecord:/cloud/team/NewOne"}));
    QVERIFY(!p->hasFavoriteRecord(QStringLiteral("FileA#GroupB")));
    int cloud = 0;
    for (const RecordInfo &r : p->favoriteRecordsStore())
        cloud += (r.recordType & 48) ? 1 : 0;
    QCOMPARE(cloud, 40);
    // The local favourite does not count.
    QVERIFY(p->hasFavoriteRecord(testPath(QStringLiteral("fav.pdf")).toLower()));
}

void TstRecordRemove::trimLocalFavorites()
{
    ZPluginRecentFile *p = f->plugin();
    // 59 more with fav.pdf from init() make 60, the limit. Newest.pdf is the 61st, and fav.pdf, at
    // at(2), is the one used longest ago.
    for (int i = 0; i < 59; ++i)
        QVERIFY(p->addRecentRecord(localFavoriteMap(testPath(QStringLiteral("F%1.pdf").arg(i)), at(100 + i), false)));
    f->log().clear();
    const QString newest = testPath(QStringLiteral("Newest.pdf"));
    QVERIFY(p->addRecentRecord(localFavoriteMap(newest, at(900), true)));
    const QString evicted = testPath(QStringLiteral("fav.pdf")).toLower();
    // Three of the entries show the key in lower case; the last shows the path as given, since the
    // added map is handed on unchanged.
    QCOMPARE(f->log().summary(),
             (QStringList{"sigRecentRecordsRemoved:" + evicted, "handler:removeRecentRecord:" + evicted,
                          "sigRecentRecordsAdded:" + newest.toLower(), "handler:addRecentRecord:" + newest}));
    QCOMPARE(RecentRecords(LocalFavoriteFile, -1).size(), 60);

    // From the other side the trim is not handed back either.
    f->log().clear();
    // The list is full again, so this add takes out F0.pdf, at at(100) now the oldest. Its removal
    // is signalled, and the data handler hears of neither step.
    QVERIFY(p->addRecentRecord(localFavoriteMap(testPath(QStringLiteral("Later.pdf")), at(901), false)));
    QCOMPARE(f->log().names(), (QStringList{"sigRecentRecordsRemoved", "sigRecentRecordsAdded"}));
}

// With a limit of 2, mira keeps P and B and loses A and Doc, while tabu keeps both of its files.
// With 1, P stays although it is the oldest, because it is pinned and leads the list. A pin gives
// the first place and no exemption: with 0, P goes too. -1 means no limit.
void TstRecordRemove::trimRecentLocalFiles_data()
{
    QTest::addColumn<int>("maxPerApp");
    QTest::addColumn<QStringList>("evicted");
    QTest::newRow("room for every file") << 10 << QStringList{};
    QTest::newRow("no limit") << -1 << QStringList{};
    QTest::newRow("the oldest of each application go") << 2 << QStringList{"A.docx", "Doc.docx"};
    QTest::newRow("pinned files keep their place") << 1 << QStringList{"A.docx", "B.docx", "Doc.docx", "T1.docx"};
    QTest::newRow("nothing kept") << 0 << QStringList{"A.docx", "B.docx", "Doc.docx", "P.docx", "T1.docx", "T2.docx"};
}

// Each application's recent local files are held to the first of its list:
// the others leave the store and are announced, nothing else is touched
// and the data handler is not called.
void TstRecordRemove::trimRecentLocalFiles()
{
    QFETCH(int, maxPerApp);
    QFETCH(QStringList, evicted);
    ZPluginRecentFile *p = f->plugin();
    // mira: P pinned (oldest), B, A, Doc (at 1); tabu: T2, T1.
    QVERIFY(p->addRecentRecord(localFileMap(testPath(QStringLiteral("P.docx")), at(0), false)));
    p->setRecordFixed(testPath(QStringLiteral("P.docx")), true, false);
    QVERIFY(p->addRecentRecord(localFileMap(testPath(QStringLiteral("A.docx")), at(10), false)));
    QVERIFY(p->addRecentRecord(localFileMap(testPath(QStringLiteral("B.docx")), at(30), false)));
    QVERIFY(p->addRecentRecord(localFileMap(testPath(QStringLiteral("T1.docx")), at(15), false, QStringLiteral("tabu"))));
    QVERIFY(p->addRecentRecord(localFileMap(testPath(QStringLiteral("T2.docx")), at(25), false, QStringLiteral("tabu"))));
    const QMap<QString, RecordInfo> before = p->records(false);
    f->log().clear();

    const RecordInfoList out = p->trimRecentLocalFiles(maxPerApp);
    // The lists are compared after sorting, so the order in which the files are trimmed is left
    // open. The names in the rows are in alphabetical order for the same reason.
    QStringList keys = keysOf(out);
    keys.sort();
    QStringList expected;
    for (const QString &name : evicted)
        expected << testPath(name).toLower();
    QCOMPARE(keys, expected);

    const QMap<QString, RecordInfo> after = p->records(false);
    // Every key from before the trim is checked both ways: an evicted one must be gone, and any
    // other, the folder included, must still be there.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(after.contains(it.key()), !expected.contains(it.key()));
    for (const QString &key : expected)
        QVERIFY(!p->accessTimeIndex().values().contains(key));
    QCOMPARE(RecentRecords(LocalFavoriteFile, -1).size(), 1);
    QVERIFY(after.contains(folder().toLower()));
    // When nothing is evicted there is no signal at all. Otherwise one signal covers the files of
    // both applications, with the same records as the returned list.
    if (expected.isEmpty()) {
        QVERIFY(f->log().names().isEmpty());
    } else {
        QCOMPARE(f->log().names(), QStringList{QStringLiteral("sigRecentRecordsRemoved")});
        QStringList announced = keysOf(f->log().events().first().records);
        announced.sort();
        QCOMPARE(announced, expected);
    }
}

// This call announces records as removed and leaves them in the store. Three recent records are
// there before and after: the file, the folder and the one added here.
void TstRecordRemove::notifyRecordsOlderThan()
{
    ZPluginRecentFile *p = f->plugin();
    RecordInfo gone = p->records(false).value(file().toLower());
    const QString other = testPath(QStringLiteral("other.doc"));
    QVERIFY(p->addRecentRecord(localFileMap(other, at(50), false)));
    f->log().clear();

    // A null time selects nothing. It must not be compared, since a null QDateTime has no place
    // among real ones.
    p->notifyRecordsOlderThan(RecentLocalFile, QDateTime(), false);
    QVERIFY(f->log().events().isEmpty());
    p->notifyRecordsOlderThan(RecentLocalFile, at(10), false);
    QCOMPARE(f->log().summary(), QStringList{"sigRecentRecordsRemoved:" + file().toLower()});
    QCOMPARE(p->records(false).size(), 3);

    // With true as third argument, records whose existStatus is false are left out. Both files are
    // older than at(100), at at(1) and at(50), but the first is now marked as missing, so the
    // signal names the second alone.
    gone.existStatus = false;
    p->setRecord(file().toLower(), gone);
    f->log().clear();
    p->notifyRecordsOlderThan(RecentLocalFile, at(100), true);
    QCOMPARE(f->log().summary(), QStringList{"sigRecentRecordsRemoved:" + other.toLower()});
}

// Older means strictly earlier, to the millisecond. A record at at(1) is not older than at(1), but
// is older than one millisecond later. The same holds at at(50) for the second record, where the
// first is reported alone.
void TstRecordRemove::notifyRecordsOlderThanAtTheBoundary_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QStringList>("older");
    const QString other = testPath(QStringLiteral("other.doc")).toLower();
    QTest::newRow("at the record's own time: not older") << at(1) << QStringList();
    QTest::newRow("one millisecond after it") << at(1).addMSecs(1) << QStringList{file().toLower()};
    QTest::newRow("at the second record's time") << at(50) << QStringList{file().toLower()};
    QTest::newRow("one millisecond after both") << at(50).addMSecs(1) << QStringList{file().toLower(), other};
}

void TstRecordRemove::notifyRecordsOlderThanAtTheBoundary()
{
    QFETCH(QDateTime, time);
    QFETCH(QStringList, older);
    ZPluginRecentFile *p = f->plugin();
    QVERIFY(p->addRecentRecord(localFileMap(testPath(QStringLiteral("other.doc")), at(50), false)));
    f->log().clear();
    p->notifyRecordsOlderThan(RecentLocalFile, time, false);
    if (older.isEmpty()) {
        QVERIFY(f->log().events().isEmpty());
    } else {
        QCOMPARE(f->log().names(), QStringList{"sigRecentRecordsRemoved"});
        // Both records arrive in one signal, in the order of their keys: "doc.docx" before
        // "other.doc".
        QCOMPARE(keysOf(f->log().events().first().records), older);
    }
    QCOMPARE(p->records(false).size(), 3);
}

// An empty storedKey marks the rows where nothing may happen. A recent file is among them: it is
// stored, but its place in the list is not set by hand, unlike that of folders and favourites.
void TstRecordRemove::setRecentRecordPos_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("storedKey");
    QTest::addColumn<int>("type");

    QTest::newRow("recent folder") << folder().toUpper() << folder().toLower() << 1;
    QTest::newRow("recent file: nothing") << file() << QString() << 0;
    QTest::newRow("local favourite") << testPath(QStringLiteral("FAV.pdf")) << testPath(QStringLiteral("fav.pdf")).toLower() << 64;
    QTest::newRow("cloud favourite, exact key") << "FileA#GroupB" << "FileA#GroupB" << 32;
    QTest::newRow("cloud favourite, other case: nothing") << "FILEA#GROUPB" << QString() << 0;
}

void TstRecordRemove::setRecentRecordPos()
{
    QFETCH(QString, key);
    QFETCH(QString, storedKey);
    QFETCH(int, type);
    ZPluginRecentFile *p = f->plugin();
    SetRecentRecordPos(key, 3);
    if (storedKey.isEmpty()) {
        QVERIFY(f->log().events().isEmpty());
        return;
    }
    // No signal; the data handler hears of it.
    QCOMPARE(f->log().names(), QStringList{"handler:setRecentRecordPos"});
    // The handler gets the key as stored, the position as a number and the type of the record. The
    // record itself keeps the position as text, so 3 becomes "3".
    QCOMPARE(f->log().events().first().args, (QVariantList{storedKey, 3, type}));
    // Type 1 is a recent folder and lies in the store of recent records; the other rows that get
    // here are favourites and lie in theirs.
    const RecordInfo stored =
        type == 1 ? p->records(false).value(storedKey) : p->favoriteRecord(storedKey);
    QCOMPARE(stored.recentPos, QStringLiteral("3"));
}

void TstRecordRemove::setRecordFixed()
{
    ZPluginRecentFile *p = f->plugin();
    const QDateTime before = QDateTime::currentDateTime();
    // The last argument is false: the change is signalled and not handed on. The second call
    // passes true and gets both.
    SetRecordFixed(file().toUpper(), true, false);
    QCOMPARE(f->log().names(), QStringList{"sigRecentRecordsInfoChanged"});
    RecordInfo stored = p->records(false).value(file().toLower());
    QVERIFY(stored.fixedStatus);
    QVERIFY(stored.fixedTime >= before.addSecs(-1));
    QVERIFY(RecordFixedStatus(file().toUpper()));
    // Pinned under the stored path, not the caller's spelling.
    QVERIFY(p->fixedFiles().value(QStringLiteral("mira")).contains(file()));
    QVERIFY(!p->fixedFiles().value(QStringLiteral("mira")).contains(file().toUpper()));

    f->log().clear();
    // Unpinning clears the status and leaves fixedTime as it was, so a time alone does not tell
    // that a record is pinned.
    const QDateTime pinnedAt = stored.fixedTime;
    SetRecordFixed(file().toUpper(), false, true);
    QCOMPARE(f->log().names(), (QStringList{"sigRecentRecordsInfoChanged", "handler:fixedRecentRecord"}));
    // Key and pin path are both the stored path, although the caller wrote it in capitals. Type,
    // application and new status follow.
    QCOMPARE(f->log().handlerCalls().first().args, (QVariantList{file(), file(), 2, "mira", false}));
    stored = p->records(false).value(file().toLower());
    QVERIFY(!stored.fixedStatus);
    QCOMPARE(stored.fixedTime, pinnedAt);
    // The pin was entered under the stored path, and unpinning has to take it out under the same
    // one, or the file would stay in the set of pinned files.
    QVERIFY(p->fixedFiles().value(QStringLiteral("mira")).isEmpty());

    // A folder is pinned under the key as given; no pinned-files entry.
    f->log().clear();
    SetRecordFixed(folder(), true, true);
    // A folder has no application, so an empty name is handed on and nothing may be entered under
    // that empty name among the pinned files.
    QCOMPARE(f->log().handlerCalls().first().args, (QVariantList{folder(), folder(), 1, QString(), true}));
    QVERIFY(p->fixedFiles().value(QString()).isEmpty());

    f->log().clear();
    // A key that is not stored and an empty key are both passed over in silence, even with the
    // hand-on asked for.
    SetRecordFixed(testPath(QStringLiteral("absent")), true, true);
    SetRecordFixed(QString(), true, true);
    QVERIFY(f->log().events().isEmpty());
}

// A roaming file has no local path, so its pin is entered under cloud folder, one backslash and
// file name: "/cloud/team" and "sheet.xlsx" give "/cloud/team\sheet.xlsx". The handler gets that
// beside the id, which keeps its capitals although the store key is "rid".
void TstRecordRemove::setRecordFixedOfRoamingRecord()
{
    ZPluginRecentFile *p = f->plugin();
    RecordInfo roaming;
    roaming.recordType = RoamingFile;
    roaming.appName = QStringLiteral("tabu");
    roaming.recordId = QStringLiteral("RID");
    roaming.fileName = QStringLiteral("sheet.xlsx");
    roaming.cloudPath = QStringLiteral("/cloud/team");
    p->setRecord(QStringLiteral("rid"), roaming);
    SetRecordFixed(QStringLiteral("RID"), true, true);
    const QString pin = QStringLiteral("/cloud/team\\sheet.xlsx");
    QCOMPARE(f->log().handlerCalls().first().args, (QVariantList{"RID", pin, 8, "tabu", true}));
    QVERIFY(p->fixedFiles().value(QStringLiteral("tabu")).contains(pin));
}

void TstRecordRemove::setRecordFavoriteStatus()
{
    ZPluginRecentFile *p = f->plugin();
    // Stored as a favourite folder, type 16, so that the flag in the calls below has a type to
    // change.
    QVERIFY(p->addRecentRecord(
        cloudFavoriteMap(QStringLiteral("Dir"), QStringLiteral("G"), at(4), CloudFavoriteFolder, false)));
    f->log().clear();

    // The first flag says whether the favourite is a folder, the second whether to hand on. False
    // turns the stored folder into a file, type 32. The record stays under Dir#G although its ids
    // now read Dir2 and G2, so later calls must keep using the old key.
    SetRecordFavoriteStatus(QStringLiteral("Dir#G"), "fav-2", "Dir2", "G2", false, false);
    QCOMPARE(f->log().names(), QStringList{"sigRecentRecordsInfoChanged"});
    const RecordInfo stored = p->favoriteRecord(QStringLiteral("Dir#G"));
    QCOMPARE(stored.recordType, int(CloudFavoriteFile));
    QCOMPARE(stored.favoriteId, QStringLiteral("fav-2"));
    QCOMPARE(stored.favoriteFileId, QStringLiteral("Dir2"));
    QCOMPARE(stored.favoriteGroupId, QStringLiteral("G2"));

    f->log().clear();
    // The flag turns the type back to folder, and this time the data handler gets the key, the
    // three ids and the flag in the order of the call.
    SetRecordFavoriteStatus(QStringLiteral("Dir#G"), "fav-3", "Dir", "G", true, true);
    QCOMPARE(f->log().names(), (QStringList{"sigRecentRecordsInfoChanged", "handler:favoriteRecentRecord"}));
    QCOMPARE(f->log().handlerCalls().first().args, (QVariantList{"Dir#G", "fav-3", "Dir", "G", true}));
    QCOMPARE(p->favoriteRecord(QStringLiteral("Dir#G")).recordType, int(CloudFavoriteFolder));

    f->log().clear();
    // Cloud keys are compared exactly, so "dir#g" does not find Dir#G. Like the empty key it leads
    // to no signal and no hand-on.
    SetRecordFavoriteStatus(QStringLiteral("dir#g"), "x", "y", "z", true, true);
    SetRecordFavoriteStatus(QString(), "x", "y", "z", true, true);
    QVERIFY(f->log().events().isEmpty());
}

// The star tag is signalled as a change and the data handler is not called; the setter takes no
// flag for it. The path is matched in any case, both for setting and for asking.
void TstRecordRemove::setRecordStarTag()
{
    ZPluginRecentFile *p = f->plugin();
    SetRecordStarTag(file().toUpper(), true);
    QCOMPARE(f->log().names(), QStringList{"sigRecentRecordsInfoChanged"});
    QVERIFY(p->records(false).value(file().toLower()).starTagStatus);
    QVERIFY(RecordStarTagStatus(file()));
    SetRecordStarTag(file(), false);
    QVERIFY(!RecordStarTagStatus(file()));

    f->log().clear();
    // There is no record to carry the tag, so none is created and nobody is told.
    SetRecordStarTag(testPath(QStringLiteral("absent")), true);
    SetRecordStarTag(QString(), true);
    QVERIFY(f->log().events().isEmpty());
}

ZRF_TEST_MAIN(TstRecordRemove)
#include "tst_recordremove.moc"
