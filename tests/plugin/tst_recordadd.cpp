// Adding records from property maps: what each converter stores, the order
// of its signals and of the hand-on to the data handler, what it refuses,
// and the cloud tests that go with adding.

#include <QFile>
#include <QtTest>

#include "zrecentfilecommon.h"
#include "zrecordtestsupport.h"
#include "ztestsupport.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

using namespace ztest;

typedef QMap<QString, QVariant> VariantMap;
// The macro takes its argument as one token list split at commas, so the map type has to go in
// under a one-word name. The same name then serves as column type and in QFETCH.
Q_DECLARE_METATYPE(VariantMap)

namespace {

const QString kUser = QStringLiteral("1001");

// Times are offsets in seconds from one fixed moment, so a row shows their order by itself: at(1)
// lies one second before at(2), whatever the clock of the machine says.
QDateTime at(int seconds)
{
    return QDateTime::fromSecsSinceEpoch(1700000000 + seconds);
}

// A diagram record travels as a local file map with an application name of its own and an explicit
// fileName. The true marks it as this host's own add, for which a hand-on is expected, and at(3)
// is the access time diagramRecordKeys() looks for in the store.
VariantMap diagramMap(const QString &path, const QString &name)
{
    VariantMap map = localFileMap(path, at(3), true, QStringLiteral("processon_mind"));
    map.insert(QStringLiteral("fileName"), name);
    return map;
}

} // namespace

// Qt Test runs init() and cleanup() around each row, and a function ending in _data feeds the rows
// to the slot of the same name. The tests enter either through the exported AddRecentRecord() or
// through the plugin object, and judge the result by the fixture's log of signals and handler
// calls and by copies of the two stores.
class TstRecordAdd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void signalAndHandOnOrder_data();
    void signalAndHandOnOrder();
    void refusals_data();
    void refusals();
    void applicationIdsTheServiceKeeps_data();
    void applicationIdsTheServiceKeeps();

    void recentLocalFileFields();
    void diagramRecordKeys();
    void cloudFolderReplacedUnderItsId();
    void folderAndFavoritePinning();
    void localFavoriteDefaults();
    void cloudFavoriteKeepsItsPositionWhenAddedAgain();
    void evictedByItsOwnTrimIsNotAnnounced();

    void favoriteFolderKinds_data();
    void favoriteFolderKinds();
    void syncFolders_data();
    void syncFolders();
    void withoutCloudObjectNothingIsInSyncFolders();

private:
    // Owned by this class: made in init(), deleted in cleanup(), null in between, so no record or
    // log entry passes from one row to the next.
    ZRecordFixture *f = nullptr;
};

void TstRecordAdd::init()
{
    f = new ZRecordFixture;
    // The account signed in here is the one recentLocalFileFields() looks for in the stored
    // record.
    f->signIn(kUser);
    f->start();
}

void TstRecordAdd::cleanup()
{
    delete f;
    f = nullptr;
    // The cloud area is set through free functions and not through the fixture, so deleting the
    // fixture does not stand for a reset. refusals() and syncFolders() change it, and later tests
    // must not inherit their folders.
    zvolite::resetCloudArea();
}

// A non-empty "before" is stored first and its events are dropped; "expected" then lists in order
// what adding "map" sets off. The order depends on the kind: local files and diagrams are handed
// to the data handler before their signals, folders and favourites after theirs.
void TstRecordAdd::signalAndHandOnOrder_data()
{
    QTest::addColumn<VariantMap>("before");
    QTest::addColumn<VariantMap>("map");
    QTest::addColumn<QStringList>("expected");

    const QString file = testPath(QStringLiteral("a.docx"));
    // Files raise a second signal for files besides the general one. Folders and favourites raise
    // the general one alone, so their rows do not use this list.
    const QStringList fileAdded{"sigRecentRecordsAdded", "sigRecentFileRecordsAdded"};
    const QString handOn = QStringLiteral("handler:addRecentRecord");

    QTest::newRow("recent local file: hand on, then the two additions")
        << VariantMap() << localFileMap(file, at(1), true) << (QStringList{handOn} + fileAdded);
    QTest::newRow("recent local file from the other side: additions only")
        << VariantMap() << localFileMap(file, at(1), false) << fileAdded;
    QTest::newRow("diagram record: hand on, then the two additions")
        << VariantMap() << diagramMap(QStringLiteral("mind/map"), QStringLiteral("map"))
        << (QStringList{handOn} + fileAdded);
    // The folder maps name no side and count as the host's own. The next row passes false as last
    // argument and loses the hand-on while the signal stays.
    QTest::newRow("recent folder: addition, then hand on")
        << VariantMap() << folderMap(testPath(QStringLiteral("dir"))) << QStringList{"sigRecentRecordsAdded", handOn};
    QTest::newRow("recent folder from the other side: addition only")
        << VariantMap() << folderMap(testPath(QStringLiteral("dir")), RecentFolder, QString(), false)
        << QStringList{"sigRecentRecordsAdded"};
    QTest::newRow("cloud folder: addition, then hand on")
        << VariantMap() << folderMap(QStringLiteral("/cloud/team"), RecentCloudFolder, QStringLiteral("ID-7"))
        << QStringList{"sigRecentRecordsAdded", handOn};
    // Both maps carry ID-7 and differ in path. The id decides whether a cloud folder is known, so
    // /cloud/team replaces /cloud/old and is announced as a change and not as an addition.
    QTest::newRow("cloud folder known by its id: change, then hand on")
        << folderMap(QStringLiteral("/cloud/old"), RecentCloudFolder, QStringLiteral("ID-7"), false)
        << folderMap(QStringLiteral("/cloud/team"), RecentCloudFolder, QStringLiteral("ID-7"))
        << QStringList{"sigRecentRecordsInfoChanged", handOn};
    QTest::newRow("local favourite: addition, then hand on")
        << VariantMap() << localFavoriteMap(file, at(1)) << QStringList{"sigRecentRecordsAdded", handOn};
    QTest::newRow("cloud favourite file: addition, then hand on")
        << VariantMap() << cloudFavoriteMap(QStringLiteral("F1"), QStringLiteral("G1"), at(1))
        << QStringList{"sigRecentRecordsAdded", handOn};
    QTest::newRow("cloud favourite folder: addition, then hand on")
        << VariantMap() << cloudFavoriteMap(QStringLiteral("F2"), QStringLiteral("G1"), at(1), CloudFavoriteFolder)
        << QStringList{"sigRecentRecordsAdded", handOn};
    // Both maps lead to the key F1#G1; the access time moves from at(1) to at(2). Although the
    // second map is the host's own add, a favourite that is known already is not handed on again.
    QTest::newRow("cloud favourite known already: change, no hand on")
        << cloudFavoriteMap(QStringLiteral("F1"), QStringLiteral("G1"), at(1), CloudFavoriteFile, false)
        << cloudFavoriteMap(QStringLiteral("F1"), QStringLiteral("G1"), at(2))
        << QStringList{"sigRecentRecordsInfoChanged"};
}

void TstRecordAdd::signalAndHandOnOrder()
{
    QFETCH(VariantMap, before);
    QFETCH(VariantMap, map);
    QFETCH(QStringList, expected);

    // An empty "before" means nothing is stored. It must not be passed on, since the plugin
    // refuses an empty map and the check would fail.
    if (!before.isEmpty())
        QVERIFY(f->plugin()->addRecentRecord(before));
    // The events of the preparing add go first, and the probe is switched on after it, so that
    // what follows concerns the add under test alone.
    f->log().clear();
    f->probeStore(true);
    AddRecentRecord(map);

    QCOMPARE(f->log().names(), expected);
    for (const ZRecordEvent &e : f->log().events()) {
        // Signals and handler calls have to go out after the record mutex is released; a receiver
        // that reads records from its slot could otherwise block.
        QVERIFY2(e.storeFree, qPrintable(e.name + QStringLiteral(" ran under the record mutex")));
        // The data handler gets the caller's map unchanged, not the converted record. Each signal
        // carries exactly the one record that was added or changed.
        if (e.name == QLatin1String("handler:addRecentRecord"))
            QCOMPARE(e.args.value(0).toMap(), map);
        else
            QCOMPARE(e.records.size(), 1);
        if (e.name == QLatin1String("sigRecentFileRecordsAdded"))
            QCOMPARE(e.args, (QVariantList{QString(), false, false}));
    }
}

// Each row leaves the log empty and the keys of both stores as they were. "result" is what the
// plugin returns for it, which is not false in every row: the last two do nothing and still report
// true.
void TstRecordAdd::refusals_data()
{
    QTest::addColumn<VariantMap>("before");
    QTest::addColumn<VariantMap>("map");
    QTest::addColumn<bool>("result");

    const QString file = testPath(QStringLiteral("b.docx"));
    // A type must be one single kind. 3 is folder (1) plus local file (2), and 65 is local
    // favourite (64) plus folder (1), so a converter chosen by testing bits would wrongly accept
    // both.
    VariantMap type3 = localFileMap(file);
    type3.insert(QStringLiteral("recordType"), 3);
    VariantMap type65 = localFileMap(file);
    type65.insert(QStringLiteral("recordType"), 65);
    // The key is taken out and not set to 0. A missing entry comes back as an invalid QVariant,
    // which reads as the number 0 and matches no kind.
    VariantMap type0 = localFileMap(file);
    type0.remove(QStringLiteral("recordType"));
    VariantMap noApp = localFileMap(file);
    noApp.insert(QStringLiteral("appName"), QString());
    VariantMap emptyCloudFavorite = cloudFavoriteMap(QStringLiteral("F"), QStringLiteral("G"), at(1));
    emptyCloudFavorite.insert(QStringLiteral("filePath"), QString());
    VariantMap cloudRootFavorite = cloudFavoriteMap(QStringLiteral("F"), QStringLiteral("G"), at(1));
    // The hex escapes spell the display name of the cloud documents root and keep the source in
    // plain ASCII. The same bytes serve below as the path of a recent folder, which is refused
    // with false, while this favourite yields true.
    cloudRootFavorite.insert(QStringLiteral("filePath"), QString::fromUtf8("\xe4\xba\x91\xe6\x96\x87\xe6\xa1\xa3"));
    VariantMap diagramNoName = diagramMap(QStringLiteral("mind/x"), QString());

    QTest::newRow("empty map") << VariantMap() << VariantMap() << false;
    QTest::newRow("type 3") << VariantMap() << type3 << false;
    QTest::newRow("type 65") << VariantMap() << type65 << false;
    QTest::newRow("no type") << VariantMap() << type0 << false;
    QTest::newRow("local file without application") << VariantMap() << noApp << false;
    QTest::newRow("local file without path") << VariantMap() << localFileMap(QString()) << false;
    // This path is refused because refusals() declares /cloudarea the cloud area before adding;
    // without that call it would be an ordinary local path.
    QTest::newRow("local file in the cloud area")
        << VariantMap() << localFileMap(QStringLiteral("/cloudarea/doc.docx")) << false;
    // Store keys of local files are the path in lower case, so the spelling in capitals meets the
    // record that is there already. The folder and the local favourite rows below rest on the same
    // rule.
    QTest::newRow("local file listed already, other spelling")
        << localFileMap(file) << localFileMap(file.toUpper()) << false;
    QTest::newRow("diagram without a name") << VariantMap() << diagramNoName << false;
    QTest::newRow("diagram listed already")
        << diagramMap(QStringLiteral("mind/y"), QStringLiteral("y"))
        << diagramMap(QStringLiteral("mind/y"), QStringLiteral("y")) << false;
    QTest::newRow("recent folder listed already")
        << folderMap(testPath(QStringLiteral("dir"))) << folderMap(testPath(QStringLiteral("DIR"))) << false;
    QTest::newRow("the cloud documents root")
        << VariantMap() << folderMap(QString::fromUtf8("\xe4\xba\x91\xe6\x96\x87\xe6\xa1\xa3")) << false;
    // The same map with an id is accepted in signalAndHandOnOrder(). A cloud folder is stored
    // under its id, so without one there is no key for it.
    QTest::newRow("cloud folder without id")
        << VariantMap() << folderMap(QStringLiteral("/cloud/team"), RecentCloudFolder) << false;
    QTest::newRow("local favourite without path") << VariantMap() << localFavoriteMap(QString(), at(1)) << false;
    QTest::newRow("local favourite listed already")
        << localFavoriteMap(file, at(1)) << localFavoriteMap(file.toUpper(), at(2)) << false;
    // True does not prove that a record was stored. For these two paths the caller learns of no
    // error, yet no signal goes out and no favourite appears.
    QTest::newRow("cloud favourite without path: nothing, yet true") << VariantMap() << emptyCloudFavorite << true;
    QTest::newRow("cloud favourite of the root: nothing, yet true") << VariantMap() << cloudRootFavorite << true;
}

void TstRecordAdd::refusals()
{
    QFETCH(VariantMap, before);
    QFETCH(VariantMap, map);
    QFETCH(bool, result);

    zvolite::setCloudArea(QStringLiteral("/cloudarea"));
    if (!before.isEmpty())
        QVERIFY(f->plugin()->addRecentRecord(before));
    // Both maps are copies, taken after "before" was stored and ahead of the add under test. Later
    // changes in the plugin do not reach them, so they can serve as the state to compare with.
    const QMap<QString, RecordInfo> store = f->plugin()->records(false);
    const QMap<QString, RecordInfo> favorites = f->plugin()->favoriteRecordsStore();
    f->log().clear();

    QCOMPARE(f->plugin()->addRecentRecord(map), result);
    QVERIFY(f->log().events().isEmpty());
    QCOMPARE(f->plugin()->records(false).keys(), store.keys());
    QCOMPARE(f->plugin()->favoriteRecordsStore().keys(), favorites.keys());
}

// "stored" is the expected return value and also tells whether anything may happen at all. The
// rows set a known, an unknown and an absent application name against each kind of record.
void TstRecordAdd::applicationIdsTheServiceKeeps_data()
{
    QTest::addColumn<VariantMap>("map");
    QTest::addColumn<bool>("stored");

    const QString file = testPath(QStringLiteral("c.docx"));
    // The helper's folder map has no application and is accepted in a later row; giving it an
    // unknown name is what gets it refused. For a local file it is stricter: there an empty name
    // is refused as well, as refusals_data() shows.
    VariantMap unknownFolder = folderMap(testPath(QStringLiteral("dir")));
    unknownFolder.insert(QStringLiteral("appName"), QStringLiteral("wps"));
    VariantMap unknownFavorite = localFavoriteMap(file, at(1));
    unknownFavorite.insert(QStringLiteral("appName"), QStringLiteral("wps"));
    VariantMap unknownCloudFavorite = cloudFavoriteMap(QStringLiteral("F"), QStringLiteral("G"), at(1));
    unknownCloudFavorite.insert(QStringLiteral("appName"), QStringLiteral("wps"));

    QTest::newRow("recent local file of an unknown application: refused")
        << localFileMap(file, at(1), true, QStringLiteral("wps")) << false;
    // Other tests write this application as "tabu", so the capital letter shows that the
    // comparison ignores case.
    QTest::newRow("recent local file of a suite application, any letter case")
        << localFileMap(file, at(1), true, QStringLiteral("Tabu")) << true;
    QTest::newRow("diagram record") << diagramMap(QStringLiteral("flow/chart"), QStringLiteral("chart")) << true;
    QTest::newRow("recent folder without an application") << folderMap(testPath(QStringLiteral("dir"))) << true;
    QTest::newRow("recent folder of an unknown application: refused") << unknownFolder << false;
    QTest::newRow("local favourite of an unknown application: refused") << unknownFavorite << false;
    QTest::newRow("cloud favourite of an unknown application: refused") << unknownCloudFavorite << false;
    // The application check belongs to the hand-on. A record that comes from the other side is not
    // handed on, so the same unknown name that was refused above is kept here.
    QTest::newRow("from the other side: nothing goes to the service, kept")
        << localFileMap(file, at(1), false, QStringLiteral("wps")) << true;
}

void TstRecordAdd::applicationIdsTheServiceKeeps()
{
    // A host's own add that the record service would drop is refused by
    // the host too, and the export says so.
    QFETCH(VariantMap, map);
    QFETCH(bool, stored);

    const QMap<QString, RecordInfo> favorites = f->plugin()->favoriteRecordsStore();
    f->log().clear();
    QCOMPARE(AddRecentRecord(map), stored);
    // The log must be empty exactly when the add was refused: an accepted add has at least one
    // event, a refused one none.
    QCOMPARE(f->log().events().isEmpty(), !stored);
    if (stored)
        return;
    // A refused record must not show up in any view: the store of recent records, the lookup by
    // path, the favourites or the list by type. The favourites are compared with their earlier
    // keys, the others with empty.
    QVERIFY(f->plugin()->records(false).isEmpty());
    QVERIFY(!ContainsRecord(map.value(QStringLiteral("filePath")).toString()));
    QCOMPARE(f->plugin()->favoriteRecordsStore().keys(), favorites.keys());
    QVERIFY(RecentRecords(RecentLocalFile, -1).isEmpty());
}

void TstRecordAdd::recentLocalFileFields()
{
    ZPluginRecentFile *p = f->plugin();
    // Capitals in the name tell the key from the stored fields: the record is found under the path
    // in lower case, while filePath and fileName keep the given spelling.
    const QString path = testPath(QStringLiteral("Sized.txt"));
    // Opening a file for writing creates the file but not its folders, so the path is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("12345");
    // Closing writes out the buffer. Without it the five bytes could still be in memory and the
    // plugin would find a size other than 5 on disk.
    file.close();

    const QDateTime before = QDateTime::currentDateTime();
    AddRecentRecord(localFileMap(path));
    const RecordInfo stored = p->records(false).value(path.toLower());
    QCOMPARE(stored.recordType, int(RecentLocalFile));
    QCOMPARE(stored.appName, QStringLiteral("mira"));
    QCOMPARE(stored.fileName, QStringLiteral("Sized.txt"));
    QCOMPARE(stored.folderPath, QFileInfo(path).absolutePath());
    QCOMPARE(stored.filePath, path);
    QCOMPARE(stored.fileSize, qint64(5));
    QVERIFY(!stored.isNetworkPath);
    // The map was built without a time, so the record must carry the time of the add. The second
    // of slack admits a stamp cut to whole seconds: one taken at 10.7 s and stored as 10 s still
    // passes.
    QVERIFY(stored.accessTime >= before.addSecs(-1));
    // The signed-in account is tied to the record exactly when localRecordVisibility() is true, so
    // the test compares the two and holds under either setting.
    QCOMPARE(stored.associateInfo.accounts().contains(kUser), localRecordVisibility());

    // A network path is never touched for its size.
    const QString share = QStringLiteral("//server/share/remote.docx");
    AddRecentRecord(localFileMap(share, at(4)));
    const RecordInfo remote = p->records(false).value(share.toLower());
    QVERIFY(remote.isNetworkPath);
    QCOMPARE(remote.fileSize, qint64(0));
    QCOMPARE(remote.accessTime, at(4));
}

// A diagram has no file path of its own, so its id and its name are each turned into a Base64 text
// that can stand in one. The slash is replaced because it would read as a folder separator. An
// empty id gives an empty key.
void TstRecordAdd::diagramRecordKeys()
{
    ZPluginRecentFile *p = f->plugin();
    // "???" is "Pz8/" in Base64: the slash becomes "$".
    QCOMPARE(ZPluginRecentFile::componentFileKey(QStringLiteral("???")), QStringLiteral("Pz8$"));
    QCOMPARE(ZPluginRecentFile::componentFileKey(QString()), QString());

    // Three question marks are three bytes 0x3F, which regroup into the six-bit values 15, 51, 60
    // and 63, that is "P", "z", "8" and "/". With the slash replaced and the store's lower case
    // the key is "pz8$", while the path fields keep the capital.
    QVERIFY(p->addRecentRecord(diagramMap(QStringLiteral("???"), QStringLiteral("Flow"))));
    const RecordInfo stored = p->records(false).value(QStringLiteral("pz8$"));
    QCOMPARE(stored.filePath, QStringLiteral("Pz8$"));
    QCOMPARE(stored.folderPath, QStringLiteral("Pz8$"));
    QCOMPARE(stored.fileName, ZPluginRecentFile::componentFileKey(QStringLiteral("Flow")));
    QVERIFY(stored.isNetworkPath);
    QCOMPARE(stored.accessTime, at(3));
    // Deriving the key from the stored record must lead back to the entry it came from, and the
    // access time index must hold that same key, or a lookup by time would end at a missing
    // record.
    QCOMPARE(ZPluginRecentFile::storeKey(stored), QStringLiteral("pz8$"));
    QCOMPARE(p->accessTimeIndex().values(), QStringList{QStringLiteral("pz8$")});
}

void TstRecordAdd::cloudFolderReplacedUnderItsId()
{
    ZPluginRecentFile *p = f->plugin();
    QString path = QStringLiteral("/cloud/team/new");
    QString id = QStringLiteral(" Team-ID ");
    // Copied before the conversion, because transCloudInfo() works on its arguments in place. The
    // plugin gets the raw path and id, with the spaces around the id, and the store is then
    // compared with the converted ones.
    const QString givenPath = path;
    zvolite::transCloudInfo(path, id);

    QVERIFY(p->addRecentRecord(folderMap(QStringLiteral("/cloud/team/old"), RecentCloudFolder,
                                         QStringLiteral(" Team-ID "), false)));
    f->log().clear();
    QVERIFY(p->addRecentRecord(folderMap(givenPath, RecentCloudFolder, QStringLiteral(" Team-ID "), false)));
    QCOMPARE(f->log().names(), QStringList{"sigRecentRecordsInfoChanged"});

    const QMap<QString, RecordInfo> store = p->records(false);
    // One entry, under the id in lower case: the second add took the place of the first although
    // their paths differ. recordId itself keeps its case.
    QCOMPARE(store.keys(), QStringList{id.toLower()});
    const RecordInfo stored = store.first();
    QCOMPARE(stored.recordId, id);
    QCOMPARE(stored.cloudPath, path);
    // A cloud folder has no local place, so filePath and folderPath stay empty and cloudPath holds
    // the location. Its name is the last part of the path, "new" for /cloud/team/new.
    QVERIFY(stored.filePath.isEmpty());
    QVERIFY(stored.folderPath.isEmpty());
    QCOMPARE(stored.fileName, QStringLiteral("new"));
    // Cloud folders are not entered in the index by access time, so nothing is left there to be
    // cleaned when one is replaced.
    QVERIFY(p->accessTimeIndex().isEmpty());
}

// A pin without a time gets the time of the add; a pin with one keeps it. The given time is a
// string of milliseconds since the epoch, so at(5) travels as "1700000005000".
void TstRecordAdd::folderAndFavoritePinning()
{
    ZPluginRecentFile *p = f->plugin();
    const QDateTime before = QDateTime::currentDateTime();
    VariantMap pinnedNow = folderMap(testPath(QStringLiteral("pinned")));
    pinnedNow.insert(QStringLiteral("fixedStatus"), true);
    QVERIFY(p->addRecentRecord(pinnedNow));
    const RecordInfo folder = p->records(false).value(testPath(QStringLiteral("pinned")).toLower());
    QVERIFY(folder.fixedStatus);
    QVERIFY(folder.fixedTime >= before.addSecs(-1));

    VariantMap pinnedThen = cloudFavoriteMap(QStringLiteral("F"), QStringLiteral("G"), at(1));
    pinnedThen.insert(QStringLiteral("fixedStatus"), true);
    pinnedThen.insert(QStringLiteral("fixedTime"), QString::number(at(5).toMSecsSinceEpoch()));
    QVERIFY(p->addRecentRecord(pinnedThen));
    // A cloud favourite is stored under file id, "#" and group id, with the case of both ids kept.
    QCOMPARE(p->favoriteRecord(QStringLiteral("F#G")).fixedTime, at(5));
}

void TstRecordAdd::localFavoriteDefaults()
{
    ZPluginRecentFile *p = f->plugin();
    const QString path = testPath(QStringLiteral("Fav.pdf"));
    VariantMap map = localFavoriteMap(path, QDateTime());
    // The helper is given a null time and the entry is then removed, so the plugin meets a map
    // without the key and has to fall back to the current time.
    map.remove(QStringLiteral("accessTime"));
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(p->addRecentRecord(map));
    const RecordInfo stored = p->favoriteRecord(path.toLower());
    QCOMPARE(stored.filePath, path);
    QCOMPARE(stored.favoritePos, QStringLiteral("0"));
    QCOMPARE(stored.recentPos, QStringLiteral("0"));
    QVERIFY(stored.accessTime >= before.addSecs(-1));
    // Favourites live in a store of their own; adding one must not make the path a recent record
    // as well.
    QVERIFY(p->records(false).isEmpty());
}

void TstRecordAdd::cloudFavoriteKeepsItsPositionWhenAddedAgain()
{
    ZPluginRecentFile *p = f->plugin();
    VariantMap first = cloudFavoriteMap(QStringLiteral("Fa"), QStringLiteral("Gb"), at(1));
    // "4" and "9" differ from each other and from the default "0", so the "4" found at the end can
    // come from the first map alone.
    first.insert(QStringLiteral("recentPos"), QStringLiteral("4"));
    QVERIFY(p->addRecentRecord(first));
    VariantMap again = cloudFavoriteMap(QStringLiteral("Fa"), QStringLiteral("Gb"), at(2));
    again.insert(QStringLiteral("recentPos"), QStringLiteral("9"));
    QVERIFY(p->addRecentRecord(again));
    // Exact key; the first position stays, the rest is the new record.
    QCOMPARE(p->favoriteRecordsStore().keys(), QStringList{QStringLiteral("Fa#Gb")});
    QCOMPARE(p->favoriteRecord(QStringLiteral("Fa#Gb")).recentPos, QStringLiteral("4"));
    QCOMPARE(p->favoriteRecord(QStringLiteral("Fa#Gb")).accessTime, at(2));
}

// A new favourite is stored first and the list trimmed afterwards, so a record can fall to its own
// trim. What hosts hear is then a removal without an addition before it.
void TstRecordAdd::evictedByItsOwnTrimIsNotAnnounced()
{
    ZPluginRecentFile *p = f->plugin();
    // Sixty local favourites at at(100) to at(159) fill the list exactly. The next one makes 61,
    // and at at(1) it is the oldest of them.
    for (int i = 0; i < 60; ++i)
        QVERIFY(p->addRecentRecord(localFavoriteMap(testPath(QStringLiteral("fav%1").arg(i)), at(100 + i), false)));
    f->log().clear();

    // Older than every kept favourite: the trim takes it out again at once.
    const QString oldest = testPath(QStringLiteral("ancient"));
    // A local favourite reports false here, since it is no longer stored. The removal is still
    // handed on, as the add was the host's own.
    QVERIFY(!p->addRecentRecord(localFavoriteMap(oldest, at(1), true)));
    QCOMPARE(f->log().names(), (QStringList{"sigRecentRecordsRemoved", "handler:removeRecentRecord"}));
    QCOMPARE(p->favoriteRecordsStore().size(), 60);
    QVERIFY(!p->hasFavoriteRecord(oldest.toLower()));

    // The same for a cloud favourite beyond 40.
    for (int i = 0; i < 40; ++i)
        p->addRecentRecord(cloudFavoriteMap(QStringLiteral("F%1").arg(i), QStringLiteral("G"), at(100 + i), 32, false));
    f->log().clear();
    // For a cloud favourite the return value is true even though the record is gone again. The add
    // comes from the other side, so the removal is signalled and not handed on.
    QVERIFY(p->addRecentRecord(cloudFavoriteMap(QStringLiteral("Old"), QStringLiteral("G"), at(1), 32, false)));
    QCOMPARE(f->log().names(), QStringList{"sigRecentRecordsRemoved"});
    QVERIFY(!p->hasFavoriteRecord(QStringLiteral("Old#G")));
}

// The four folder kinds are recognised as whole words without regard to case. "folders" shows that
// a word which begins with a known kind is not enough.
void TstRecordAdd::favoriteFolderKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("folder");
    QTest::newRow("folder") << "folder" << true;
    QTest::newRow("LinkFolder") << "LinkFolder" << true;
    QTest::newRow("GROUP") << "GROUP" << true;
    QTest::newRow("shareFolder") << "shareFolder" << true;
    QTest::newRow("file") << "file" << false;
    QTest::newRow("folders") << "folders" << false;
    QTest::newRow("empty") << "" << false;
}

void TstRecordAdd::favoriteFolderKinds()
{
    QFETCH(QString, kind);
    QFETCH(bool, folder);
    QCOMPARE(ZPluginRecentFile::isFavoriteFolderKind(kind), folder);
}

// "inside" is for the test on the sync folders, "cloudOutside" for files in the cloud area that no
// sync folder covers. Both are false for a path that lies in neither.
void TstRecordAdd::syncFolders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<bool>("cloudOutside");

    QTest::newRow("the folder itself") << "/home/u/Sync" << true << false;
    QTest::newRow("the folder in capitals") << "/HOME/U/SYNC" << true << false;
    QTest::newRow("a file in it") << "/home/u/Sync/f.docx" << true << false;
    QTest::newRow("a file in it, other case") << "/home/u/sync/F.docx" << true << false;
    // The text "/home/u/Sync" is a prefix of this path, yet the folder is another one: a match has
    // to end at a separator. As it lies below the cloud area /home/u, it is the row where the
    // second answer is true.
    QTest::newRow("a folder with the same beginning") << "/home/u/SyncOther/f.docx" << false << true;
    QTest::newRow("the same path below another folder") << "/x/home/u/Sync/f.docx" << false << false;
    QTest::newRow("the second folder, ending in a separator") << "/data/team/a.xlsx" << true << false;
    QTest::newRow("empty") << "" << false << false;
}

void TstRecordAdd::syncFolders()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QFETCH(bool, cloudOutside);
    // The empty entry must match nothing. Every path begins with an empty text, so taking it as a
    // folder would turn all the "false" rows into "true".
    f->cloud().setSyncFolders({QStringLiteral("/home/u/Sync"), QString(), QStringLiteral("/data/team/")});
    zvolite::setCloudArea(QStringLiteral("/home/u"));
    QCOMPARE(ZPluginRecentFile::isInSyncFolders(path), inside);
    QCOMPARE(ZPluginRecentFile::isCloudFileOutsideSyncFolders(path), cloudOutside);
}

void TstRecordAdd::withoutCloudObjectNothingIsInSyncFolders()
{
    // With a cloud object in place the path below would be inside this folder, so the false result
    // can come from the missing object alone.
    f->cloud().setSyncFolders({QStringLiteral("/home/u/Sync")});
    ZCoreApplication::zInstance()->setCloudSvrProxy(nullptr);
    QVERIFY(!ZPluginRecentFile::isInSyncFolders(QStringLiteral("/home/u/Sync/f")));
    // The application object is reached through a static call and is shared beyond this test, so
    // the pointer is put back before cleanup() takes the fixture down.
    ZCoreApplication::zInstance()->setCloudSvrProxy(&f->cloud());
}

ZRF_TEST_MAIN(TstRecordAdd)
#include "tst_recordadd.moc"
