// Updating records: the dispatch by record type, what each updater changes
// and hands on, and the rename of a recent local file (signal order, keys,
// access-time index and pins).

#include <QFile>
#include <QtTest>

#include "zrecordtestsupport.h"
#include "ztestsupport.h"
#include "zvolite/zvolitehelpers.h"

using namespace ztest;

// Sends update maps to a store that init() fills afresh for each test, and checks three things:
// the result, the order of signals and data handler calls, and the records afterwards. populate()
// stores records of several types, and the log is cleared after it, so the log holds only what the
// test itself causes. A table covers the dispatch by record type; the other tests follow single
// fields and renames through store keys, access-time index and pins. The key "initiative" in a map
// marks an own change, which is what makes folder and local file updates go to the handler.
typedef QMap<QString, QVariant> VariantMap;
// QTest columns pass their values through QVariant, which needs the type declared. The macro takes
// a single argument, so the comma in the map type makes the typedef necessary.
Q_DECLARE_METATYPE(VariantMap)

namespace {

const QString kUser = QStringLiteral("1001");

// A fixed base, so the index checks can name plain numbers: at(20) is 1700000020.
QDateTime at(int seconds)
{
    return QDateTime::fromSecsSinceEpoch(1700000000 + seconds);
}

// Lets a test write a map in one expression. Each value becomes the QVariant type of its literal,
// so 8 is stored as an int and "mira" as a string; a key given twice keeps the last value.
VariantMap mapOf(std::initializer_list<std::pair<const char *, QVariant>> entries)
{
    VariantMap map;
    for (const auto &e : entries)
        map.insert(QString::fromLatin1(e.first), e.second);
    return map;
}

// Functions rather than constants, so testPath() is called while a test runs and not during static
// initialisation.
QString folderPath() { return testPath(QStringLiteral("Folder")); }
QString filePath() { return testPath(QStringLiteral("Doc.docx")); }

} // namespace

class TstRecordUpdate : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void dispatch_data();
    void dispatch();
    void exportUsesTheSameDispatch();

    void folderUpdateStampsNow();
    void favoriteUpdateFields();
    void existenceUpdateAnnouncesTheRoamingTwin();
    void sameNameIsNoRename();

    void renameSequence();
    void renameRefusesNamesThatAreNoNames_data();
    void renameRefusesNamesThatAreNoNames();
    void renameTakesNamesWithDots_data();
    void renameTakesNamesWithDots();
    void emptyNameIsNoRename();
    void roamingRenameMovesThePin();

private:
    void populate();
    ZRecordFixture *f = nullptr;
};

void TstRecordUpdate::init()
{
    f = new ZRecordFixture;
    f->signIn(kUser);
    f->start();
    populate();
    // Filling the store causes events of its own. They must be dropped here, since the tests
    // compare the complete log.
    f->log().clear();
}

void TstRecordUpdate::cleanup()
{
    delete f;
    f = nullptr;
    // The cloud area is set through a free function and not on the fixture, so deleting the
    // fixture would not be enough to keep it from the next test.
    zvolite::resetCloudArea();
}

// A failed QVERIFY here returns from populate() only; init() goes on, but QtTest then marks the
// test as failed and does not run its body.
void TstRecordUpdate::populate()
{
    ZPluginRecentFile *p = f->plugin();
    QVERIFY(p->addRecentRecord(folderMap(folderPath(), RecentFolder, QString(), false)));
    QVERIFY(p->addRecentRecord(folderMap(QStringLiteral("/cloud/team"), RecentCloudFolder, QStringLiteral("CID"), false)));
    QVERIFY(p->addRecentRecord(localFileMap(filePath(), at(1), false)));
    // Has a relative path and a name of its own, and is told apart from ordinary local files by
    // its application name.
    VariantMap diagram = localFileMap(QStringLiteral("flow/one"), at(2), false, QStringLiteral("processon_flow"));
    diagram.insert(QStringLiteral("fileName"), QStringLiteral("one"));
    QVERIFY(p->addRecentRecord(diagram));
    // Written directly into the store under the lower-case key "rid", while the id in the record
    // stays "RID". The file path and the local path lie in different folders, so a rename test can
    // see that each is changed in its own place.
    RecordInfo roaming;
    roaming.recordType = RoamingFile;
    roaming.appName = QStringLiteral("tabu");
    roaming.recordId = QStringLiteral("RID");
    roaming.fileName = QStringLiteral("sheet.xlsx");
    roaming.filePath = testPath(QStringLiteral("cache/sheet.xlsx"));
    roaming.localPath = testPath(QStringLiteral("elsewhere/sheet.xlsx"));
    roaming.cloudPath = QStringLiteral("/cloud/team");
    roaming.accessTime = at(3);
    p->setRecord(QStringLiteral("rid"), roaming);
    // Favourites are looked up by file id and group id joined with "#", here "Fid#Gid".
    QVERIFY(p->addRecentRecord(cloudFavoriteMap(QStringLiteral("Fid"), QStringLiteral("Gid"), at(4), 32, false)));
    QVERIFY(p->addRecentRecord(localFavoriteMap(testPath(QStringLiteral("Fav.pdf")), at(5), false)));
}

void TstRecordUpdate::dispatch_data()
{
    QTest::addColumn<VariantMap>("map");
    QTest::addColumn<bool>("result");
    // The names of all events in order; an empty list demands that nothing was announced or handed
    // on.
    QTest::addColumn<QStringList>("expected");

    const QStringList changed{"sigRecentRecordsInfoChanged"};
    const QString handOn = QStringLiteral("handler:updateRecentRecord");
    const QStringList none;

    QTest::newRow("empty map") << VariantMap() << false << none;
    // The types are bits, but an update takes exactly one of them: 3 would be 1 and 2 together,
    // and 65 would be 64 and 1. Both are refused, as are 0 and a missing type.
    QTest::newRow("type 3") << mapOf({{"recordType", 3}, {"filePath", filePath()}}) << false << none;
    QTest::newRow("type 0") << mapOf({{"recordType", 0}, {"filePath", filePath()}}) << false << none;
    QTest::newRow("type 65") << mapOf({{"recordType", 65}, {"filePath", filePath()}}) << false << none;
    QTest::newRow("no type") << mapOf({{"appName", "mira"}, {"filePath", filePath()}}) << false << none;

    // The path is given in upper case and must still find the folder. For folders the signal comes
    // before the hand-on.
    QTest::newRow("recent folder, own change: announce, hand on")
        << mapOf({{"recordType", 1}, {"filePath", folderPath().toUpper()}, {"initiative", true}}) << true
        << (changed + QStringList{handOn});
    // Without "initiative" the change is announced but not handed on, so a change that came from
    // the other side is not sent back to it.
    QTest::newRow("recent folder from the other side")
        << mapOf({{"recordType", 1}, {"filePath", folderPath()}}) << true << changed;
    QTest::newRow("recent folder not stored")
        << mapOf({{"recordType", 1}, {"filePath", testPath(QStringLiteral("nowhere"))}}) << false << none;
    // Cloud folders are found by record id, again in any case: "cid" matches the stored "CID".
    QTest::newRow("cloud folder by its id, same updater as 1")
        << mapOf({{"recordType", 4}, {"recordId", "cid"}}) << true << changed;

    // The order is the reverse of the folder's: the handler is called first and the signal
    // follows.
    QTest::newRow("recent local file, own change: hand on, announce")
        << mapOf({{"recordType", 2}, {"appName", "mira"}, {"filePath", filePath()}, {"accessTime", at(9)},
                  {"initiative", true}})
        << true << (QStringList{handOn} + changed);
    QTest::newRow("recent local file from the other side")
        << mapOf({{"recordType", 2}, {"appName", "mira"}, {"filePath", filePath()}}) << true << changed;
    QTest::newRow("recent local file not stored")
        << mapOf({{"recordType", 2}, {"appName", "mira"}, {"filePath", testPath(QStringLiteral("x.doc"))}})
        << false << none;
    QTest::newRow("recent local file without application")
        << mapOf({{"recordType", 2}, {"filePath", filePath()}}) << false << none;
    // The prefix matches the cloud area that dispatch() sets before it runs the row.
    QTest::newRow("recent local file in the cloud area")
        << mapOf({{"recordType", 2}, {"appName", "mira"}, {"filePath", "/cloudarea/a.doc"}}) << false << none;

    // The application name is compared without regard to case, so the upper-case form still leads
    // to the diagram record.
    QTest::newRow("diagram record, own change: hand on, announce")
        << mapOf({{"recordType", 2}, {"appName", "PROCESSON_FLOW"}, {"filePath", "flow/one"}, {"initiative", true}})
        << true << (QStringList{handOn} + changed);
    QTest::newRow("diagram record from the other side is not handed back")
        << mapOf({{"recordType", 2}, {"appName", "processon_flow"}, {"filePath", "flow/one"}}) << true << changed;
    QTest::newRow("diagram record not stored")
        << mapOf({{"recordType", 2}, {"appName", "processon_flow"}, {"filePath", "flow/two"}}) << false << none;

    // Nothing to change is still success for a stored roaming record: the result is true and no
    // event follows. The same holds for its present name and for an empty one.
    QTest::newRow("roaming record without a new name")
        << mapOf({{"recordType", 8}, {"appName", "tabu"}, {"cloudFileId", "RID"}}) << true << none;
    QTest::newRow("roaming record with its own name")
        << mapOf({{"recordType", 8}, {"appName", "tabu"}, {"cloudFileId", "RID"}, {"fileName", "sheet.xlsx"}})
        << true << none;
    // The id is matched in any case. A roaming record keeps its key when renamed, so one change
    // signal is enough and no removal or add is announced.
    QTest::newRow("roaming record renamed")
        << mapOf({{"recordType", 8}, {"appName", "tabu"}, {"cloudFileId", "rid"}, {"fileName", "plan.xlsx"}})
        << true << changed;
    QTest::newRow("roaming record with an empty name: no rename")
        << mapOf({{"recordType", 8}, {"appName", "tabu"}, {"cloudFileId", "RID"}, {"fileName", ""}}) << true
        << none;
    QTest::newRow("roaming record not stored")
        << mapOf({{"recordType", 8}, {"appName", "tabu"}, {"cloudFileId", "other"}, {"fileName", "a"}}) << false
        << none;
    QTest::newRow("roaming record without application")
        << mapOf({{"recordType", 8}, {"cloudFileId", "RID"}, {"fileName", "a"}}) << false << none;

    // Favourite updates are announced but not handed on, even when the map carries "initiative".
    QTest::newRow("cloud favourite")
        << mapOf({{"recordType", 32}, {"favoriteFileId", "Fid"}, {"favoriteGroupId", "Gid"},
                  {"filePath", "/cloud/x/new.docx"}, {"initiative", true}})
        << true << changed;
    QTest::newRow("cloud favourite folder, same updater")
        << mapOf({{"recordType", 16}, {"favoriteFileId", "Fid"}, {"favoriteGroupId", "Gid"}}) << true << changed;
    // A favourite that is not stored gives true, whereas folders, local files and roaming records
    // give false. Only the missing event shows that nothing was changed.
    QTest::newRow("cloud favourite not stored: true, nothing")
        << mapOf({{"recordType", 32}, {"favoriteFileId", "F"}, {"favoriteGroupId", "G"}}) << true << none;
    // Favourite ids keep their case, so "fid" and "Fid" are different files. The path of a local
    // favourite, in the row below this one, is matched in any case.
    QTest::newRow("cloud favourite in another case: not the same ids")
        << mapOf({{"recordType", 32}, {"favoriteFileId", "fid"}, {"favoriteGroupId", "gid"}}) << true << none;
    QTest::newRow("local favourite, any case")
        << mapOf({{"recordType", 64}, {"filePath", testPath(QStringLiteral("FAV.PDF"))}, {"initiative", true}})
        << true << changed;
    QTest::newRow("local favourite not stored: true, nothing")
        << mapOf({{"recordType", 64}, {"filePath", testPath(QStringLiteral("other.pdf"))}}) << true << none;
    // Without a path there is no key to look for, which is an error and not a mere miss, hence
    // false.
    QTest::newRow("local favourite without path") << mapOf({{"recordType", 64}}) << false << none;
}

void TstRecordUpdate::dispatch()
{
    QFETCH(VariantMap, map);
    QFETCH(bool, result);
    QFETCH(QStringList, expected);
    // Must be set before the update, since the cloud area row depends on it; cleanup() takes it
    // back.
    zvolite::setCloudArea(QStringLiteral("/cloudarea"));

    const QMap<QString, RecordInfo> storeBefore = f->plugin()->records(false);
    // With the probe on, each event notes whether the store was free when it arrived. The loop
    // below requires that of every signal and hand-on.
    f->probeStore(true);
    QCOMPARE(f->plugin()->updateRecentRecord(map), result);
    QCOMPARE(f->log().names(), expected);
    for (const ZRecordEvent &e : f->log().events()) {
        QVERIFY2(e.storeFree, qPrintable(e.name));
        // The handler must get the map exactly as the caller passed it, not one rebuilt from the
        // stored record.
        if (e.name.startsWith(QLatin1String("handler:")))
            QCOMPARE(e.args.value(0).toMap(), map);
    }
    // An update never creates a record.
    QCOMPARE(f->plugin()->records(false).keys(), storeBefore.keys());
}

void TstRecordUpdate::exportUsesTheSameDispatch()
{
    // The two refused calls must leave no trace in the log, so the two signals at the end belong
    // to the two accepted ones.
    QVERIFY(!UpdateRecentRecord(VariantMap()));
    QVERIFY(!UpdateRecentRecord(mapOf({{"recordType", 3}, {"filePath", folderPath()}})));
    QVERIFY(UpdateRecentRecord(mapOf({{"recordType", 4}, {"recordId", "CID"}})));
    QVERIFY(UpdateRecentRecord(mapOf({{"recordType", 1}, {"filePath", folderPath()}})));
    QCOMPARE(f->log().names(), (QStringList{"sigRecentRecordsInfoChanged", "sigRecentRecordsInfoChanged"}));
}

void TstRecordUpdate::folderUpdateStampsNow()
{
    ZPluginRecentFile *p = f->plugin();
    const QString key = folderPath().toLower();
    // An old stamp first, so that a stamp left alone shows.
    RecordInfo old = p->records(false).value(key);
    // One day before the base time, far enough back that neither this stamp nor the at(1) in the
    // map can pass for the present.
    old.accessTime = at(-86400);
    p->setRecord(key, old);
    const QDateTime before = QDateTime::currentDateTime();
    // The map's at(1) is ignored: a folder update always stamps the current time. The second of
    // slack in the check allows for rounding.
    QVERIFY(p->updateRecentRecord(mapOf({{"recordType", 1}, {"filePath", folderPath()}, {"accessTime", at(1)}})));
    QVERIFY(p->records(false).value(key).accessTime >= before.addSecs(-1));
    // A map without "recentPos" sets the position to "0"; it does not leave the old value alone.
    QCOMPARE(p->records(false).value(key).recentPos, QStringLiteral("0"));
    QVERIFY(p->updateRecentRecord(mapOf({{"recordType", 1}, {"filePath", folderPath()}, {"recentPos", "5"}})));
    QCOMPARE(p->records(false).value(key).recentPos, QStringLiteral("5"));
}

void TstRecordUpdate::favoriteUpdateFields()
{
    ZPluginRecentFile *p = f->plugin();
    const QDateTime before = QDateTime::currentDateTime();
    // The path mixes both separators on purpose. The file name is what follows the last one of
    // either kind, "Plan Q3.docx", and the path itself is stored unchanged as the cloud path.
    QVERIFY(p->updateRecentRecord(mapOf({{"recordType", 32}, {"favoriteFileId", "Fid"}, {"favoriteGroupId", "Gid"},
                                         {"filePath", "\\cloud\\team/Plan Q3.docx"}, {"favoritePos", "7"},
                                         {"favoriteId", "fav-new"}, {"recordId", "Fid2"}})));
    // Still found under "Fid#Gid", although the update set the record id to "Fid2": the key does
    // not follow that field.
    const RecordInfo stored = p->favoriteRecord(QStringLiteral("Fid#Gid"));
    QCOMPARE(stored.cloudPath, QStringLiteral("\\cloud\\team/Plan Q3.docx"));
    QCOMPARE(stored.fileName, QStringLiteral("Plan Q3.docx"));
    QCOMPARE(stored.favoritePos, QStringLiteral("7"));
    QCOMPARE(stored.recentPos, QStringLiteral("0"));
    QCOMPARE(stored.favoriteId, QStringLiteral("fav-new"));
    QCOMPARE(stored.recordId, QStringLiteral("Fid2"));
    // No time in the map means now.
    QVERIFY(stored.accessTime >= before.addSecs(-1));

    const QString fav = testPath(QStringLiteral("Fav.pdf")).toLower();
    // A local favourite takes the time from the map, unlike a folder, which is stamped with the
    // present whatever the map says.
    QVERIFY(p->updateRecentRecord(
        mapOf({{"recordType", 64}, {"filePath", fav}, {"accessTime", at(7)}, {"originFileType", "pdf"}})));
    QCOMPARE(p->favoriteRecord(fav).accessTime, at(7));
    QCOMPARE(p->favoriteRecord(fav).originFileType, QStringLiteral("pdf"));
    QCOMPARE(p->favoriteRecord(fav).recentPos, QStringLiteral("0"));
}

void TstRecordUpdate::existenceUpdateAnnouncesTheRoamingTwin()
{
    ZPluginRecentFile *p = f->plugin();
    RecordInfo local = p->records(false).value(filePath().toLower());
    // The same id as the roaming record's, which makes the two records twins of one file.
    local.recordId = QStringLiteral("RID");
    p->setRecord(filePath().toLower(), local);
    f->log().clear();

    QVERIFY(p->updateRecentRecord(
        mapOf({{"recordType", 2}, {"appName", "mira"}, {"filePath", filePath()}, {"existStatus", false}})));
    QCOMPARE(f->log().names(), QStringList{"sigRecentRecordsInfoChanged"});
    // Both records travel in a single signal, the roaming twin first and the updated file last;
    // the last check relies on that order.
    QCOMPARE(keysOf(f->log().events().first().records), (QStringList{"rid", filePath().toLower()}));
    // Written back before it was announced.
    QVERIFY(!p->records(false).value(filePath().toLower()).existStatus);
    QVERIFY(!f->log().events().first().records.last().existStatus);
}

void TstRecordUpdate::sameNameIsNoRename()
{
    ZPluginRecentFile *p = f->plugin();
    const QString key = filePath().toLower();
    RecordInfo stored = p->records(false).value(key);
    // A made-up size that would be overwritten if the update read the size from disk.
    stored.fileSize = 99;
    p->setRecord(key, stored);
    QVERIFY(p->updateRecentRecord(mapOf({{"recordType", 2}, {"appName", "mira"}, {"filePath", filePath()},
                                         {"fileName", "Doc.docx"}, {"accessTime", at(20)}, {"conflictStatus", 2}})));
    // The name equals the stored one, so there is a plain change signal and not the removal and
    // add of a rename.
    QCOMPARE(f->log().names(), QStringList{"sigRecentRecordsInfoChanged"});
    const RecordInfo after = p->records(false).value(key);
    QCOMPARE(after.accessTime, at(20));
    QCOMPARE(after.conflictStatus, 2);
    // With a name in the map the size is not read again.
    QCOMPARE(after.fileSize, qint64(99));
    // Looks the time up by the record's key: the index entry must have moved from 1700000001 to
    // 1700000020 along with the record.
    QCOMPARE(p->accessTimeIndex().key(key), qint64(1700000020));
}

void TstRecordUpdate::renameSequence()
{
    ZPluginRecentFile *p = f->plugin();
    const QString oldKey = filePath().toLower();
    const QString newPath = testPath(QStringLiteral("Renamed.docx"));
    const QString newKey = newPath.toLower();
    // Pinned before the rename, so that the rename has a pin to move; the log is cleared
    // afterwards to drop what the pinning itself caused.
    p->setRecordFixed(filePath(), true, false);
    QCOMPARE(p->fixedFiles().value(QStringLiteral("mira")).items().size(), 1);
    f->log().clear();
    f->probeStore(true);

    QVERIFY(UpdateRecentRecord(
        mapOf({{"recordType", 2}, {"appName", "mira"}, {"filePath", filePath()}, {"fileName", "Renamed.docx"}})));

    // A local file's key is its path, so a rename is announced as a removal and an add. The old
    // path is unpinned after the removal and the new one pinned after the add, so the handler has
    // released the old pin before the new one arrives.
    QCOMPARE(f->log().summary(),
             (QStringList{"sigRecentRecordsRemoved:" + oldKey, "handler:fixedRecentRecord:" + filePath(),
                          "sigRecentRecordsAdded:" + newKey, "sigRecentFileRecordsAdded:" + newKey,
                          "handler:fixedRecentRecord:" + newPath}));
    const QList<ZRecordEvent> events = f->log().events();
    for (const ZRecordEvent &e : events)
        QVERIFY2(e.storeFree, qPrintable(e.name));
    // For a local file the id and the pinned path are the same. The last argument is the pin
    // state: false for the old path, true for the new one.
    QCOMPARE(events.at(1).args, (QVariantList{filePath(), filePath(), 2, "mira", false}));
    QCOMPARE(events.at(4).args, (QVariantList{newPath, newPath, 2, "mira", true}));
    QCOMPARE(events.at(3).args, (QVariantList{QString(), false, false}));

    const QMap<QString, RecordInfo> store = p->records(false);
    QVERIFY(!store.contains(oldKey));
    const RecordInfo renamed = store.value(newKey);
    QCOMPARE(renamed.fileName, QStringLiteral("Renamed.docx"));
    QCOMPARE(renamed.filePath, newPath);
    QVERIFY(renamed.fixedStatus);
    // The map gave no time, so the renamed record keeps its own and the index entry keeps
    // 1700000001 under the new key.
    QCOMPARE(renamed.accessTime, at(1));

    // The index follows the new key; the pin follows the new path only.
    QCOMPARE(p->accessTimeIndex().values().count(oldKey), 0);
    QCOMPARE(p->accessTimeIndex().values().count(newKey), 1);
    QCOMPARE(p->accessTimeIndex().key(newKey), qint64(1700000001));
    const ZRecentFixedFiles pins = p->fixedFiles().value(QStringLiteral("mira"));
    QVERIFY(pins.contains(newPath));
    QVERIFY(!pins.contains(filePath()));
    // Exactly one pin is left; a count of 2 would mean that the old path had stayed pinned.
    QCOMPARE(pins.size(), 1);
    QVERIFY(RecordFixedStatus(newPath));
    QVERIFY(!ContainsRecord(filePath()));
}

// Each name would change the folder as well as the file name, or is not a file name at all: one
// with a separator of either kind, "." or "..".
void TstRecordUpdate::renameRefusesNamesThatAreNoNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("with a slash") << QStringLiteral("sub/x.docx");
    QTest::newRow("with a backslash") << QStringLiteral("sub\\x.docx");
    QTest::newRow("up a folder") << QStringLiteral("..");
    QTest::newRow("this folder") << QStringLiteral(".");
    QTest::newRow("up a folder and down") << QStringLiteral("../x.docx");
}

void TstRecordUpdate::renameRefusesNamesThatAreNoNames()
{
    QFETCH(QString, name);
    const QMap<QString, RecordInfo> before = f->plugin()->records(false);
    // Local and roaming renames build their new paths separately from different records, so both
    // have to refuse the name.
    QVERIFY(!UpdateRecentRecord(
        mapOf({{"recordType", 2}, {"appName", "mira"}, {"filePath", filePath()}, {"fileName", name}})));
    QVERIFY(!UpdateRecentRecord(
        mapOf({{"recordType", 8}, {"appName", "tabu"}, {"cloudFileId", "RID"}, {"fileName", name}})));
    QVERIFY(f->log().events().isEmpty());
    QCOMPARE(f->plugin()->records(false).keys(), before.keys());
    // The key of a roaming record does not depend on its name, so comparing the keys alone would
    // miss a rename here.
    QCOMPARE(f->plugin()->records(false).value(QStringLiteral("rid")).fileName, QStringLiteral("sheet.xlsx"));
}

// The counterpart to the refused names: two dots in a row are fine as long as they are only part
// of the name.
void TstRecordUpdate::renameTakesNamesWithDots_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("two dots inside") << QStringLiteral("x..docx");
    QTest::newRow("three dots before the suffix") << QStringLiteral("Notes...txt");
    QTest::newRow("leading dots") << QStringLiteral("..hidden.docx");
}

void TstRecordUpdate::renameTakesNamesWithDots()
{
    QFETCH(QString, name);
    ZPluginRecentFile *p = f->plugin();
    QVERIFY(UpdateRecentRecord(
        mapOf({{"recordType", 2}, {"appName", "mira"}, {"filePath", filePath()}, {"fileName", name}})));
    // The new file stays in the folder of the old one, so its key is the lower-cased path with
    // only the last part exchanged.
    const QString newKey = testPath(name).toLower();
    QVERIFY(!p->records(false).contains(filePath().toLower()));
    QCOMPARE(p->records(false).value(newKey).fileName, name);
    // Nothing is pinned here, so the pin hand-ons seen in renameSequence() are absent.
    QCOMPARE(f->log().names(), (QStringList{"sigRecentRecordsRemoved", "sigRecentRecordsAdded",
                                            "sigRecentFileRecordsAdded"}));

    QVERIFY(UpdateRecentRecord(
        mapOf({{"recordType", 8}, {"appName", "tabu"}, {"cloudFileId", "RID"}, {"fileName", name}})));
    QCOMPARE(p->records(false).value(QStringLiteral("rid")).fileName, name);
    // The key "rid" is the same as before; the name and the last part of the path are what
    // changes.
    QCOMPARE(p->records(false).value(QStringLiteral("rid")).filePath, testPath(QStringLiteral("cache/") + name));
}

void TstRecordUpdate::emptyNameIsNoRename()
{
    ZPluginRecentFile *p = f->plugin();
    const QString key = filePath().toLower();
    // An empty name is treated as if none were given, so the remaining fields must still take
    // effect. Refusing the whole map, or renaming the file to its bare folder, would lose them.
    QVERIFY(UpdateRecentRecord(mapOf({{"recordType", 2}, {"appName", "mira"}, {"filePath", filePath()},
                                      {"fileName", ""}, {"accessTime", at(30)}, {"existStatus", false},
                                      {"conflictStatus", 3}, {"initiative", true}})));
    // The update of the time, the existence and the conflict state, as
    // without a name: written, handed on and announced; nothing renamed.
    QCOMPARE(f->log().names(), (QStringList{"handler:updateRecentRecord", "sigRecentRecordsInfoChanged"}));
    const QMap<QString, RecordInfo> store = p->records(false);
    QVERIFY(store.contains(key));
    const RecordInfo after = store.value(key);
    QCOMPARE(after.fileName, QStringLiteral("Doc.docx"));
    QCOMPARE(after.accessTime, at(30));
    QVERIFY(!after.existStatus);
    QCOMPARE(after.conflictStatus, 3);
    QCOMPARE(p->accessTimeIndex().key(key), qint64(1700000030));

    // A roaming record keeps its name and reports success.
    f->log().clear();
    QVERIFY(UpdateRecentRecord(
        mapOf({{"recordType", 8}, {"appName", "tabu"}, {"cloudFileId", "RID"}, {"fileName", ""}})));
    QVERIFY(f->log().events().isEmpty());
    QCOMPARE(p->records(false).value(QStringLiteral("rid")).fileName, QStringLiteral("sheet.xlsx"));
}

void TstRecordUpdate::roamingRenameMovesThePin()
{
    ZPluginRecentFile *p = f->plugin();
    p->setRecordFixed(QStringLiteral("RID"), true, false);
    // A roaming record is pinned under its cloud path and name joined by a backslash,
    // "/cloud/team" and "sheet.xlsx" here, and not under its local path. A rename therefore has to
    // move the pin too.
    const QString oldPin = QStringLiteral("/cloud/team\\sheet.xlsx");
    const QString newPin = QStringLiteral("/cloud/team\\plan.xlsx");
    QVERIFY(p->fixedFiles().value(QStringLiteral("tabu")).contains(oldPin));
    f->log().clear();

    QVERIFY(p->updateRecentRecord(mapOf({{"recordType", 8}, {"appName", "tabu"}, {"cloudFileId", "RID"},
                                         {"fileName", "plan.xlsx"}, {"isRoamingFile", true}})));
    // The summary shows the same id for both hand-ons, so the arguments below are needed to tell
    // them apart: the old pin is switched off first, then the new one on.
    QCOMPARE(f->log().summary(), (QStringList{"sigRecentRecordsInfoChanged:rid", "handler:fixedRecentRecord:RID",
                                              "handler:fixedRecentRecord:RID"}));
    QCOMPARE(f->log().events().at(1).args, (QVariantList{"RID", oldPin, 8, "tabu", false}));
    QCOMPARE(f->log().events().at(2).args, (QVariantList{"RID", newPin, 8, "tabu", true}));
    const ZRecentFixedFiles pins = p->fixedFiles().value(QStringLiteral("tabu"));
    QVERIFY(pins.contains(newPin));
    QVERIFY(!pins.contains(oldPin));

    const RecordInfo renamed = p->records(false).value(QStringLiteral("rid"));
    QCOMPARE(renamed.fileName, QStringLiteral("plan.xlsx"));
    // Both paths get the new name, each within its own folder.
    QCOMPARE(renamed.filePath, testPath(QStringLiteral("cache/plan.xlsx")));
    QCOMPARE(renamed.localPath, testPath(QStringLiteral("elsewhere/plan.xlsx")));
}

ZRF_TEST_MAIN(TstRecordUpdate)
#include "tst_recordupdate.moc"
