// The host-side data handler against a recording stand-in of the service
// (zhostpeer, a separate process on the real local sockets): what each
// request sends, what each notification does to the host's store and
// what it relays, the record lists, the merges, and local mode.

#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include "registry/zregistrystore.h"
#include "zfakecloudsvrproxy.h"
#include "zlineprocess.h"
#include "zpluginrecentfile.h"
#include "zrecentfile.h"
#include "zrecentfileclientdatahandler.h"
#include "zrecentfilepersistenthandler.h"
#include "zrecordsignals.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"
#include "ztestsupport.h"
#include "zvolite/zasynctask.h"
#include "zvolite/zcoreapplication.h"

namespace {

// Looked up afresh on each call and not cached, because localMode() takes the host down and builds
// it again. The result is null when there is no host instance or when its data handler is of
// another class, so initTestCase() checks it once before the tests use it unchecked.
ZRecentFileClientDataHandler *handler()
{
    ZPluginRecentFile *p = ZPluginRecentFile::hostInstance();
    return p ? qobject_cast<ZRecentFileClientDataHandler *>(p->dataHandler()) : nullptr;
}

// Commands to the peer are split by spaces, so a path has to travel without them: "/a b.docx"
// becomes "%2Fa%20b.docx". The "%2" in that text looks like a QString::arg() place marker. An
// encoded path must therefore be filled in by the last arg() call, or together with the others in
// one call with several arguments; a later arg() would write into the path.
QString enc(const QString &path)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(path));
}

// The paths the host holds of one local kind, sorted.
QStringList heldPaths(RecordType type)
{
    // Local favourites live in a store of their own, the other kinds in the common one. The type
    // is compared for equality, not as a bit mask, so a combined value such as 3 would find
    // nothing.
    ZPluginRecentFile *plugin = ZPluginRecentFile::hostInstance();
    const QMap<QString, RecordInfo> all =
        type == LocalFavoriteFile ? plugin->favoriteRecordsStore() : plugin->records(true);
    QStringList paths;
    for (const RecordInfo &r : all) {
        if (r.recordType == type)
            paths << r.filePath;
    }
    // The tests compare the result with whole lists, so the order must not depend on how the store
    // keys its records.
    paths.sort();
    return paths;
}


// `initiative` tells who made the change: true for this process, false for one that came from the
// other side. The handler passes on the first and keeps quiet about the second, which the two add
// rows of requests() check.
QMap<QString, QVariant> fileMap(const QString &path, bool initiative)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("recordType"), int(RecentLocalFile));
    map.insert(QStringLiteral("appName"), QStringLiteral("mira"));
    map.insert(QStringLiteral("filePath"), path);
    map.insert(QStringLiteral("originFileType"), QStringLiteral("docx"));
    map.insert(QStringLiteral("initiative"), initiative);
    return map;
}

// One value for each row of requests_data(); requests() switches on it. A new value needs both a
// row and a case.
enum Action {
    AddOwn,
    AddNotOwn,
    Rename,
    RenameWithoutNewPath,
    ClearLocalFiles,
    ClearCloudFolders,
    ClearRoaming,
    ClearCloudFavoriteFolders,
    ClearCloudFavoriteFiles,
    LoadFolders,
    LoadFavoritesWithArgs,
    SetFavorite,
    CancelFavorite,
    DragDropFavorite,
    PinRoamingWithoutKey,
    PinWithKey,
    RemoveWhileRemovalsAreLocal,
    RemoveWhileRemovalsAreSent,
    PositionWhileRemovalsAreSent,
    Favorite,
    CloudFavoritesWithoutSignIn,
    CloudFavoritesSignedIn,
};

} // namespace

using ztest::announcedPaths;

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace although
// the enum is inside it. It lets addColumn() and QFETCH carry an Action.
Q_DECLARE_METATYPE(Action)

class TestClientDataHandler : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs these slots in the order of their declaration, and the order matters: they
    // share one host and one peer. immediateLoads() counts on the single load of local files made
    // on connecting, so it stands before the tests that break the connection, and localMode()
    // comes last because it replaces the host.
    void initTestCase();
    void cleanupTestCase();
    void connectingAnnouncesAndAsksForFiles();
    void requests_data();
    void requests();
    void recordListIsAskedForAndCut();
    void recordListKinds();
    void notifiedAddAndRemove();
    void notifiedPins();
    void notifiedFavoriteRemovalIsNotHandedBack();
    void relayedNotifications();
    void mergeLocalRecords_data();
    void mergeLocalRecords();
    void pinTimeSurvivesTheMap();
    void immediateLoads();
    void listsLoadedAfterAReconnectReplaceHeldOnes_data();
    void listsLoadedAfterAReconnectReplaceHeldOnes();
    void updateOfARecordTheHostLacksLoadsItsListAgain_data();
    void updateOfARecordTheHostLacksLoadsItsListAgain();
    void localMode();

private:
    // Sends a request that always goes out and waits until the peer has
    // it: everything sent before it has arrived too.
    void syncPeer();
    // Has the peer answer `count` records of `type` and tell that the type
    // is loaded; returns once the host has handled the answer.
    void sendList(int type, int count);
    // One peer serves the whole run and its printed lines pile up. A test must therefore use paths
    // of its own, or take a count first and compare with that; merely finding a line may mean that
    // an earlier test caused it.
    std::unique_ptr<ztest::LineProcess> m_peer;
    int m_syncs = 0;
};

void TestClientDataHandler::initTestCase()
{
    // Connect at once and retry on the timer instead of waiting for the
    // start-up event, which the stand-in does not pulse.
    zrt::ZMIRACloudSettings settings(0);
    // Has to be written before InitRecentFile(), which starts the connecting that it steers.
    settings.setValue(QStringLiteral("SupportZRecentfileSetupSignal"), QStringLiteral("false"));
    m_peer = std::make_unique<ztest::LineProcess>(QStringLiteral(ZRF_HOST_PEER), QStringList());
    // The peer has to be ready before the host starts, so that the first attempt to connect
    // already finds it.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->has(QStringLiteral("ready")), 10000);
    InitRecentFile(ClientMode);
    QVERIFY(handler());
    QTRY_VERIFY_WITH_TIMEOUT(IsRecentFileActive(), 10000);
}

void TestClientDataHandler::cleanupTestCase()
{
    // The reverse of the set-up: the host lets go of its connection while the peer still runs, and
    // only then does the peer end.
    UninitRecentFile();
    m_peer.reset();
}

void TestClientDataHandler::syncPeer()
{
    // RecentFolder has the value 1, and clearing folders goes out in each mode used here, which
    // makes it fit as a marker. The same line is printed at each sync, so the number of its
    // occurrences is compared, not its presence.
    const QString marker = QStringLiteral("clearInvalidRecords 1");
    const int before = m_peer->count(marker);
    ClearInvalidRecords(RecentFolder);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->count(marker), before + 1, 10000);
}

void TestClientDataHandler::sendList(int type, int count)
{
    // The exchange takes two steps: "loaded" only tells the host that a type is ready, and the
    // host then asks for the list itself, with 40 as its limit. For type 2 the awaited line is
    // "getRecentRecords 2 40", and exactly one more of it must appear.
    const QString ask = QStringLiteral("getRecentRecords %1 40").arg(type);
    const int asked = m_peer->count(ask);
    m_peer->send(QStringLiteral("answer %1 %2").arg(count).arg(type));
    m_peer->send(QStringLiteral("loaded %1").arg(type));
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->count(ask), asked + 1, 10000);
    // A notification sent after the answer is handled after it.
    QSignalSpy limit(RecentFileEventObject(), SIGNAL(sigFavoriteItemsLimit()));
    // Sent only once the peer has printed the request, so the relayed signal cannot overtake the
    // answer to it.
    m_peer->send(QStringLiteral("limit"));
    QTRY_COMPARE_WITH_TIMEOUT(limit.count(), 1, 10000);
}

void TestClientDataHandler::connectingAnnouncesAndAsksForFiles()
{
    // Only the start of the line is compared, since the rest describes the connecting process.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->hasStartingWith(QStringLiteral("applicationConnected ")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->has(QStringLiteral("loadRecentRecords 2")), 10000);
    // Polling the store belongs to local mode. With a service at hand the handler has no timer;
    // localMode() checks the opposite.
    QVERIFY(!handler()->pollTimer());
}

void TestClientDataHandler::requests_data()
{
    QTest::addColumn<Action>("action");
    // Each row fills exactly one of the two columns, and requests() chooses its check by whether
    // this one is empty. `sent` is compared as a whole line, `notSent` as the start of a line.
    QTest::addColumn<QString>("sent");      // the line the peer must print
    QTest::addColumn<QString>("notSent");   // or a line it must not print

    QTest::newRow("own add: every field, pin time in decimal milliseconds")
        << AddOwn
        << "addRecentRecord type=2 path=/data/own.docx app=mira id=r1 fixed=1 fav=fi/gi/fi2 "
           "fixedCTime=1600000000123 origin=docx favoritePos=5"
        << "";
    QTest::newRow("a change from the other side is not sent") << AddNotOwn << ""
                                                              << "addRecentRecord type=2 path=/data/notown.docx";
    QTest::newRow("rename passes the new path first") << Rename << "renameRecentRecord /data/new.docx /data/old.docx"
                                                      << "";
    // The two blanks are intended: an empty new path would leave nothing between them.
    QTest::newRow("rename without new path") << RenameWithoutNewPath << "" << "renameRecentRecord  /data/old.docx";
    QTest::newRow("clear invalid local files") << ClearLocalFiles << "clearInvalidRecords 2" << "";
    QTest::newRow("recent cloud folders are never cleared") << ClearCloudFolders << "" << "clearInvalidRecords 4";
    QTest::newRow("roaming records are never cleared") << ClearRoaming << "" << "clearInvalidRecords 8";
    QTest::newRow("cloud favourite folders are never cleared")
        << ClearCloudFavoriteFolders << "" << "clearInvalidRecords 16";
    QTest::newRow("cloud favourite files are never cleared")
        << ClearCloudFavoriteFiles << "" << "clearInvalidRecords 32";
    QTest::newRow("load folders") << LoadFolders << "loadRecentRecords 1" << "";
    // 64 is LocalFavoriteFile. The same call with the flag set to true reads locally instead, see
    // immediateLoads().
    QTest::newRow("load without the immediate flag goes to the service")
        << LoadFavoritesWithArgs << "loadRecentRecords 64" << "";
    QTest::newRow("set favourite: the third text is not sent")
        << SetFavorite << "setFavoriteRecord file=f group=g low=lo high=hi" << "";
    QTest::newRow("cancel favourite: ids only") << CancelFavorite << "cancelFavoriteRecord key= id=id file=f group=g"
                                                << "";
    QTest::newRow("drag and drop favourite") << DragDropFavorite << "dragDropFavoriteRecord d p n user=" << "";
    // This row must stay before the next one. It demands that no line starts with
    // "fixedRecentRecord" at all, and the pin with a key makes the peer print just such a line.
    QTest::newRow("pin of a roaming record without key is kept locally")
        << PinRoamingWithoutKey << "" << "fixedRecentRecord";
    QTest::newRow("pin with key") << PinWithKey << "fixedRecentRecord /data/pin.docx 1 2" << "";
    // The two removal rows use different paths because the peer's lines are kept.
    // "/data/gone.docx" is also no prefix of "/data/gone2.docx", so neither row can satisfy or
    // spoil the other.
    QTest::newRow("removal saved locally while removals are not sent")
        << RemoveWhileRemovalsAreLocal << "" << "removeRecentRecord /data/gone.docx";
    QTest::newRow("removal sent while the switch says so")
        << RemoveWhileRemovalsAreSent << "removeRecentRecord /data/gone2.docx 2" << "";
    QTest::newRow("position sent while the switch says so, without type")
        << PositionWhileRemovalsAreSent << "setRecentRecordPos /data/pos.docx 3" << "";
    QTest::newRow("favourite") << Favorite << "favoriteRecentRecord k i f g 1" << "";
    // Must stay before the signed-in row, which makes the peer print this very line. 48 is 16 +
    // 32, cloud favourite folders and files asked for in one request.
    QTest::newRow("cloud favourites need a signed-in cloud") << CloudFavoritesWithoutSignIn << ""
                                                             << "loadRecentRecords 48";
    QTest::newRow("cloud favourites not loaded yet are loaded") << CloudFavoritesSignedIn << "loadRecentRecords 48"
                                                                << "";
}

void TestClientDataHandler::requests()
{
    QFETCH(Action, action);
    QFETCH(QString, sent);
    QFETCH(QString, notSent);

    ZRecentFileClientDataHandler *h = handler();
    // Lives on the stack of one row, so each case that installs it takes it out again before the
    // wait below, where the macros may leave the function early.
    ZFakeCloudSvrProxy cloud;
    switch (action) {
    case AddOwn: {
        QMap<QString, QVariant> map = fileMap(QStringLiteral("/data/own.docx"), true);
        map.insert(QStringLiteral("recordId"), QStringLiteral("r1"));
        map.insert(QStringLiteral("fixedStatus"), true);
        // Given as milliseconds in a 64-bit integer; the peer has to print the same digits, so a
        // detour through seconds or a 32-bit value would show up.
        map.insert(QStringLiteral("fixedTime"), qint64(1600000000123LL));
        map.insert(QStringLiteral("favoriteId"), QStringLiteral("fi"));
        map.insert(QStringLiteral("favoriteGroupId"), QStringLiteral("gi"));
        map.insert(QStringLiteral("favoriteFileId"), QStringLiteral("fi2"));
        map.insert(QStringLiteral("favoritePos"), 5);
        h->addRecentRecord(map);
        break;
    }
    case AddNotOwn:
        AddRecentRecord(fileMap(QStringLiteral("/data/notown.docx"), false));
        break;
    case Rename:
        RenameRecentRecord(QStringLiteral("/data/new.docx"), QStringLiteral("/data/old.docx"));
        break;
    case RenameWithoutNewPath:
        RenameRecentRecord(QString(), QStringLiteral("/data/old.docx"));
        break;
    case ClearLocalFiles:
        ClearInvalidRecords(RecentLocalFile);
        break;
    case ClearCloudFolders:
        ClearInvalidRecords(RecentCloudFolder);
        break;
    case ClearRoaming:
        ClearInvalidRecords(RoamingFile);
        break;
    case ClearCloudFavoriteFolders:
        ClearInvalidRecords(CloudFavoriteFolder);
        break;
    case ClearCloudFavoriteFiles:
        ClearInvalidRecords(CloudFavoriteFile);
        break;
    case LoadFolders:
        LoadRecentRecords(RecentFolder);
        break;
    case LoadFavoritesWithArgs:
        LoadRecentRecordsWithArgs(LocalFavoriteFile, {{QStringLiteral("immediateLocalFlag"), false}});
        break;
    case SetFavorite:
        // The third text is a value found nowhere in the expected line, so if it were passed on,
        // or shifted the later arguments, the line would differ.
        SetFavoriteItem(QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("third"), QStringLiteral("lo"),
                        QStringLiteral("hi"));
        break;
    case CancelFavorite:
        CancelFavoriteItem(QStringLiteral("id"), QStringLiteral("f"), QStringLiteral("g"));
        break;
    case DragDropFavorite:
        DragDropFavoriteItem(QStringLiteral("d"), QStringLiteral("p"), QStringLiteral("n"));
        break;
    case PinRoamingWithoutKey:
        // The key is empty and the record is named by its second argument only. The next case does
        // it the other way round: the path is the key, and the peer prints it with state 1 and
        // type 2.
        h->fixedRecentRecord(QString(), QStringLiteral("/data/roaming.docx"), RoamingFile, QStringLiteral("mira"),
                             true);
        break;
    case PinWithKey:
        h->fixedRecentRecord(QStringLiteral("/data/pin.docx"), QString(), RecentLocalFile, QStringLiteral("mira"),
                             true);
        break;
    case RemoveWhileRemovalsAreLocal:
        h->removeRecentRecord(QStringLiteral("/data/gone.docx"), RecentLocalFile);
        break;
    case RemoveWhileRemovalsAreSent:
        // The switch is put back right after the call and before any wait. The handler must
        // therefore decide during the call whether to send, and a row that fails cannot leave the
        // override to the next one.
        zrt::zcmc::setSupport(QStringLiteral("PDFCloudDocsRecentFile"), true);
        h->removeRecentRecord(QStringLiteral("/data/gone2.docx"), RecentLocalFile);
        zrt::zcmc::resetOverrides();
        break;
    case PositionWhileRemovalsAreSent:
        zrt::zcmc::setSupport(QStringLiteral("PDFCloudDocsRecentFile"), true);
        h->setRecentRecordPos(QStringLiteral("/data/pos.docx"), 3, RecentLocalFile);
        zrt::zcmc::resetOverrides();
        break;
    case Favorite:
        h->favoriteRecentRecord(QStringLiteral("k"), QStringLiteral("i"), QStringLiteral("f"), QStringLiteral("g"),
                                true);
        break;
    case CloudFavoritesWithoutSignIn:
        // Two ways of not being signed in: first a proxy without a user, then no proxy at all.
        // Neither may lead to a request.
        ZCoreApplication::zInstance()->setCloudSvrProxy(&cloud);
        LoadCloudFavoriteItems();
        ZCoreApplication::zInstance()->setCloudSvrProxy(nullptr);
        LoadCloudFavoriteItems();
        break;
    case CloudFavoritesSignedIn:
        cloud.signIn(QStringLiteral("user"), ztest::isolatedRoot() + QStringLiteral("/cache"));
        ZCoreApplication::zInstance()->setCloudSvrProxy(&cloud);
        LoadCloudFavoriteItems();
        ZCoreApplication::zInstance()->setCloudSvrProxy(nullptr);
        break;
    }
    if (!sent.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(m_peer->has(sent), 10000);
    } else {
        // That a line is missing can only be told once everything sent earlier has arrived.
        // Without the sync the check would pass simply by being too early.
        syncPeer();
        QVERIFY2(!m_peer->hasStartingWith(notSent), qPrintable(m_peer->lines().join('\n')));
    }
}

void TestClientDataHandler::recordListIsAskedForAndCut()
{
    // Must watch before the commands go out, since the signal may come while the next line is
    // still waiting for the request.
    QSignalSpy arrived(handler(), &ZRecentFileDataHandler::sigRecordsArrived);
    m_peer->send(QStringLiteral("answer 50 2"));
    m_peer->send(QStringLiteral("loaded 2"));
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->has(QStringLiteral("getRecentRecords 2 40")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 10000);
    QCOMPARE(arrived.at(0).at(1).value<RecordType>(), RecentLocalFile);
    using RecordMap = QMap<QString, RecordInfo>;
    // The peer was told to answer 50 records and the host asked for 40; no more than that may
    // reach the listeners.
    QCOMPARE(arrived.at(0).at(0).value<RecordMap>().size(), 40);
}

void TestClientDataHandler::recordListKinds()
{
    QSignalSpy arrived(handler(), &ZRecentFileDataHandler::sigRecordsArrived);
    // One combined item, one roaming and one not-uploaded item (skipped),
    // and two local files.
    m_peer->send(QStringLiteral("answer 5 21 8 128 2 2"));
    // Only folders are announced, yet the answer holds other kinds too. How a record is filed
    // follows from its own type, not from the type that was announced.
    m_peer->send(QStringLiteral("loaded 1"));
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 10000);
    using RecordMap = QMap<QString, RecordInfo>;
    const RecordMap records = arrived.at(0).at(0).value<RecordMap>();
    // 21 is 1 + 4 + 16, so item 0 yields three records: a folder under its path, a cloud folder
    // under its id and a cloud favourite folder under "file#group". Items 1 and 2 (types 8 and
    // 128) yield none, items 3 and 4 one each, five in all. QMap sorts its keys, so the paths come
    // before "ff0#fg0" and "id-0".
    QCOMPARE(records.keys(), (QStringList{"/data/item-000.docx", "/data/item-003.docx", "/data/item-004.docx",
                                          "ff0#fg0", "id-0"}));
    QCOMPARE(records.value("/data/item-000.docx").recordType, int(RecentFolder));
    QCOMPARE(records.value("id-0").recordType, int(RecentCloudFolder));
    QCOMPARE(records.value("id-0").fileName, QStringLiteral("folder-0"));
    QCOMPARE(records.value("ff0#fg0").recordType, int(CloudFavoriteFolder));
    QCOMPARE(records.value("ff0#fg0").favoritePos, QStringLiteral("7"));
    // A local file keeps its size and existence but not the favourite
    // position.
    const RecordInfo file = records.value("/data/item-003.docx");
    QCOMPARE(file.recordType, int(RecentLocalFile));
    QCOMPARE(file.fileSize, qint64(1003));
    QCOMPARE(file.existStatus, false);
    QCOMPARE(file.favoritePos, QStringLiteral("-1"));
    // The position counts the items of the answer, skipped ones included: item 3 keeps 3 although
    // only item 0 before it produced records. Size and access time are derived from the same
    // number, 1000 + 3 and 1700000000 - 3.
    QCOMPARE(file.recentPos, QStringLiteral("3"));
    QCOMPARE(file.fileName, QStringLiteral("item-003.docx"));
    QCOMPARE(file.accessTime.toSecsSinceEpoch(), qint64(1700000000 - 3));
    // Sets the peer's answer back to a single record for the tests that follow.
    m_peer->send(QStringLiteral("answer 1"));
}

void TestClientDataHandler::notifiedAddAndRemove()
{
    // The blank in the name is there on purpose: the path has to survive the encoding to the peer
    // and the way back to the host.
    const QString path = QStringLiteral("/data/notified report.docx");
    QSignalSpy added(RecentFileEventObject(), SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    m_peer->send(QStringLiteral("add 2 %1").arg(enc(path)));
    QTRY_VERIFY_WITH_TIMEOUT(ContainsRecord(path), 10000);
    QVERIFY(added.count() >= 1);
    QCOMPARE(ZPluginRecentFile::hostInstance()->getRecord(path).appName, QStringLiteral("mira"));

    // A folder keeps the pin time it was notified with.
    const QString folder = QStringLiteral("/folders/pinned");
    m_peer->send(QStringLiteral("add 1 %1 1600000000123").arg(enc(folder)));
    QTRY_VERIFY_WITH_TIMEOUT(ContainsRecord(folder), 10000);
    const RecordInfo stored = ZPluginRecentFile::hostInstance()->getRecord(folder);
    QCOMPARE(stored.fixedTime.toMSecsSinceEpoch(), 1600000000123LL);
    // The notification carried a pin time but no separate pinned state, so the state has to follow
    // from the time.
    QVERIFY(stored.fixedStatus);

    // Even while removals are sent, a notified removal is not sent back.
    zrt::zcmc::setSupport(QStringLiteral("PDFCloudDocsRecentFile"), true);
    m_peer->send(QStringLiteral("remove 2 %1").arg(enc(path.toLower())));
    QTRY_VERIFY_WITH_TIMEOUT(!ContainsRecord(path), 10000);
    m_peer->send(QStringLiteral("remove 2 %1").arg(enc(QString())));
    // The override must last until this sync is through. With the switch off, removals are not
    // sent anyway, see requests(), and the check below would prove nothing.
    syncPeer();
    zrt::zcmc::resetOverrides();
    QVERIFY(!m_peer->hasStartingWith(QStringLiteral("addRecentRecord type=2 path=%1").arg(path)));
    QVERIFY(!m_peer->hasStartingWith(QStringLiteral("removeRecentRecord %1").arg(path.toLower())));
}

void TestClientDataHandler::notifiedPins()
{
    const QString path = QStringLiteral("/data/pinned.docx");
    QSignalSpy limit(RecentFileEventObject(), SIGNAL(sigFavoriteItemsLimit()));
    m_peer->send(QStringLiteral("add 2 %1").arg(enc(path)));
    QTRY_VERIFY_WITH_TIMEOUT(ContainsRecord(path), 10000);
    // A pin notified for a local favourite changes nothing; the notification
    // after it shows that it has been handled.
    m_peer->send(QStringLiteral("fixed 64 %1 1").arg(enc(path)));
    m_peer->send(QStringLiteral("limit"));
    QTRY_COMPARE_WITH_TIMEOUT(limit.count(), 1, 10000);
    // A plain check and no waiting one: the relayed limit signal has shown that the pin before it
    // was handled, so the state is final here.
    QVERIFY(!RecordFixedStatus(path));
    m_peer->send(QStringLiteral("fixed 2 %1 1").arg(enc(path)));
    QTRY_VERIFY_WITH_TIMEOUT(RecordFixedStatus(path), 10000);
    syncPeer();
    // A pin that came from the service must not return to it as a request of this host. The sync
    // before this line makes its absence meaningful.
    QVERIFY(!m_peer->hasStartingWith(QStringLiteral("fixedRecentRecord %1").arg(path)));
}

void TestClientDataHandler::notifiedFavoriteRemovalIsNotHandedBack()
{
    const QString path = QStringLiteral("/data/favourite.docx");
    m_peer->send(QStringLiteral("add 64 %1").arg(enc(path)));
    ZPluginRecentFile *plugin = ZPluginRecentFile::hostInstance();
    QTRY_VERIFY_WITH_TIMEOUT(plugin->hasFavoriteRecord(path.toLower()), 10000);
    zrt::zcmc::setSupport(QStringLiteral("PDFCloudDocsRecentFile"), true);
    m_peer->send(QStringLiteral("remove 64 %1").arg(enc(path)));
    QTRY_VERIFY_WITH_TIMEOUT(!plugin->hasFavoriteRecord(path.toLower()), 10000);
    syncPeer();
    zrt::zcmc::resetOverrides();
    QVERIFY(!m_peer->hasStartingWith(QStringLiteral("removeRecentRecord %1").arg(path)));
}

void TestClientDataHandler::relayedNotifications()
{
    QSignalSpy invalid(handler(), &ZRecentFileDataHandler::clearInvalidRecordsFinished);
    QSignalSpy renamed(handler(), &ZRecentFileDataHandler::shellNotifyFileRename);
    // Without any path, which is the empty list. It is sent first so that the count of one below
    // can tell whether it was relayed.
    m_peer->send(QStringLiteral("invalid"));
    // Both paths go into one arg() call. In two calls the second would also replace the "%2" of
    // the first path's encoded slash.
    m_peer->send(QStringLiteral("invalid %1 %2").arg(enc("/a b.docx"), enc("/c.docx")));
    m_peer->send(QStringLiteral("rename %1 %2").arg(enc("/new.docx"), enc("/old.docx")));
    // The rename was sent last, so its arrival means that the two "invalid" notifications before
    // it were handled, and their count can be compared without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(renamed.count(), 1, 10000);
    // The empty list came first and emitted nothing.
    QCOMPARE(invalid.count(), 1);
    const QStringList paths{"/a b.docx", "/c.docx"};
    QCOMPARE(invalid.at(0).at(0).toStringList(), paths);
    QCOMPARE(renamed.at(0).at(0).toString(), QStringLiteral("/new.docx"));
    QCOMPARE(renamed.at(0).at(1).toString(), QStringLiteral("/old.docx"));
}

void TestClientDataHandler::mergeLocalRecords_data()
{
    QTest::addColumn<bool>("touchTimes");
    QTest::addColumn<bool>("renameOne");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("added");

    QTest::newRow("only access times differ: nothing changes") << true << false << QStringList() << QStringList();
    QTest::newRow("one renamed on disk: old removed, new added")
        << false << true << QStringList{"/folders/b"} << QStringList{"/folders/b2"};
}

void TestClientDataHandler::mergeLocalRecords()
{
    QFETCH(bool, touchTimes);
    QFETCH(bool, renameOne);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, added);

    ZPluginRecentFile *plugin = ZPluginRecentFile::hostInstance();
    // Starts from an empty folder list. Folders of earlier tests, such as "/folders/pinned", or
    // those of the previous row would otherwise be merged too and spoil the expected lists.
    for (const RecordInfo &r : plugin->recentRecords(RecentFolder, -1, false, false))
        plugin->removeRecentRecord(r.filePath, false, false);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1690000000);
    for (const char *p : {"/folders/a", "/folders/b", "/folders/c"}) {
        QMap<QString, QVariant> map;
        map.insert(QStringLiteral("recordType"), int(RecentFolder));
        map.insert(QStringLiteral("filePath"), QString::fromLatin1(p));
        map.insert(QStringLiteral("accessTime"), base);
        // The set-up must not look like the host's own change, or each of the three folders would
        // be sent to the service.
        map.insert(QStringLiteral("initiative"), false);
        plugin->addRecentRecord(map);
    }
    // Stands for a list just read from disk. It is built from what the host holds, so only the
    // difference that the row asks for remains: times an hour later, or "b" turned into "b2".
    QMap<QString, RecordInfo> fresh;
    for (RecordInfo r : plugin->recentRecords(RecentFolder, -1, false, true)) {
        if (touchTimes)
            r.accessTime = r.accessTime.addSecs(3600);
        if (renameOne && r.filePath == QLatin1String("/folders/b")) {
            r.filePath = QStringLiteral("/folders/b2");
            r.fileName = QStringLiteral("b2");
        }
        // Inserted after the change, so the key agrees with the new path. In the rename row the
        // map holds a, b2 and c against the held a, b and c, and the merge has to remove b and add
        // b2.
        fresh.insert(r.filePath, r);
    }
    QCOMPARE(fresh.size(), 3);

    // Created after the set-up, so that the removals and adds made there are not counted.
    QSignalSpy removedSpy(plugin, SIGNAL(sigRecentRecordsRemoved(RecordInfoList)));
    QSignalSpy addedSpy(plugin, SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QSignalSpy changedSpy(plugin, SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    handler()->mergeLocalRecords(fresh, RecentFolder);

    QStringList removedPaths, addedPaths;
    // One signal may carry several records and there may be several signals, so the paths of all
    // of them are gathered into one list before comparing.
    for (const QList<QVariant> &args : removedSpy)
        for (const RecordInfo &r : args.at(0).value<RecordInfoList>())
            removedPaths << r.filePath;
    for (const QList<QVariant> &args : addedSpy)
        for (const RecordInfo &r : args.at(0).value<RecordInfoList>())
            addedPaths << r.filePath;
    QCOMPARE(removedPaths, removed);
    QCOMPARE(addedPaths, added);
    // In the row that only shifts the access times, no change may be announced either. The rename
    // row leaves open whether the merge reports changes of other records.
    if (!renameOne)
        QCOMPARE(changedSpy.count(), 0);
    syncPeer();
    // The merge works on what the host holds; the removal of "/folders/b" is not passed on to the
    // service.
    QVERIFY(!m_peer->hasStartingWith(QStringLiteral("removeRecentRecord /folders")));
}

void TestClientDataHandler::pinTimeSurvivesTheMap()
{
    RecordInfo record;
    record.recordType = RecentFolder;
    record.filePath = QStringLiteral("/folders/noon");
    record.accessTime = QDateTime::currentDateTime();
    record.fixedStatus = true;
    record.fixedTime = QDateTime(QDate(2024, 3, 5), QTime(12, 0));
    const QMap<QString, QVariant> map = ZRecentFileClientDataHandler::recordToVariantMap(record);
    // A guard against silent changes: a field added to the map or dropped from it has to be
    // accounted for here.
    QCOMPARE(map.size(), 13);
    // Must be false, since such a map is fed back into the host below and would otherwise count as
    // its own change and be sent out.
    QCOMPARE(map.value(QStringLiteral("initiative")).toBool(), false);
    ZPluginRecentFile *plugin = ZPluginRecentFile::hostInstance();
    plugin->addRecentRecord(map);
    // Compares the moment after a full round trip, record to map to stored record. A pin time that
    // lost its time zone or its time of day on the way would differ from noon local time.
    QCOMPARE(plugin->getRecord(record.filePath).fixedTime, record.fixedTime);
}

void TestClientDataHandler::immediateLoads()
{
    zvolite::ZAsyncScheduler *scheduler = ZCoreApplication::zInstance()->asyncScheduler();
    // Tasks now wait until runPending() runs them, and that call returns how many it ran. This
    // makes the number of reads started something that can be compared.
    scheduler->setDeterministic(true);
    QSignalSpy finished(RecentFileEventObject(), SIGNAL(sigLoadImmediateFinish(RecordType)));
    const QMap<QString, QVariant> immediate{{QStringLiteral("immediateLocalFlag"), true}};

    // Asked again while the first read is pending: one more read, one
    // connection, one merge.
    LoadRecentRecordsWithArgs(RecentLocalFile, immediate);
    LoadRecentRecordsWithArgs(RecentLocalFile, immediate);
    // Both requests lead to a read of their own, yet only one finish may be announced, as the next
    // line demands.
    QCOMPARE(scheduler->runPending(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).value<RecordType>(), RecentLocalFile);

    // Cloud favourites have no local reader.
    LoadRecentRecordsWithArgs(RecordType(CloudFavoriteFolder | CloudFavoriteFile), immediate);
    QCOMPARE(scheduler->runPending(), 0);

    // The immediate read went past the service.
    syncPeer();
    // The one occurrence dates from connecting. The immediate loads above must not add another,
    // nor may an earlier test load this type through the service.
    QCOMPARE(m_peer->count(QStringLiteral("loadRecentRecords 2")), 1);
    QCOMPARE(finished.count(), 1);
    // Left on, later tests would have their reads wait for a runPending() that they do not call.
    scheduler->setDeterministic(false);
}

void TestClientDataHandler::listsLoadedAfterAReconnectReplaceHeldOnes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("pins");
    QTest::newRow("recent local files") << int(RecentLocalFile) << true;
    QTest::newRow("recent folders") << int(RecentFolder) << true;
    // No pins for this kind: a pin notified for a local favourite changes nothing, see
    // notifiedPins(), so waiting for one would time out.
    QTest::newRow("local favourite files") << int(LocalFavoriteFile) << false;
}

void TestClientDataHandler::listsLoadedAfterAReconnectReplaceHeldOnes()
{
    QFETCH(int, type);
    QFETCH(bool, pins);
    const RecordType kind = RecordType(type);
    ZPluginRecentFile *plugin = ZPluginRecentFile::hostInstance();
    // Paths of this kind alone: the stores key every kind by its path.
    const QString prefix = QStringLiteral("/data/reload-%1-").arg(type);
    // Sets the start of the paths that the peer makes up for its lists. With type 2, item 0
    // becomes "/data/reload-2-000.docx".
    m_peer->send(QStringLiteral("paths %1").arg(prefix));
    const QString first = prefix + QStringLiteral("000.docx");
    const QString third = prefix + QStringLiteral("002.docx");
    const QString extra = prefix + QStringLiteral("extra.docx");

    // Loaded (by a first list, unless one came before), and held: the
    // first records of the list and one more.
    sendList(type, 3);
    QTRY_VERIFY_WITH_TIMEOUT(plugin->isRecordLoaded(kind), 10000);
    // The arrival of a list alone does not make the host hold its records here, so they are added
    // by notification. `extra` is in none of the lists.
    for (const QString &path : {first, third, extra})
        m_peer->send(QStringLiteral("add %1 %2").arg(type).arg(enc(path)));
    QTRY_VERIFY_WITH_TIMEOUT(heldPaths(kind).contains(first) && heldPaths(kind).contains(third)
                                 && heldPaths(kind).contains(extra),
                             10000);
    if (pins) {
        m_peer->send(QStringLiteral("fixed %1 %2 1").arg(type).arg(enc(first)));
        QTRY_VERIFY_WITH_TIMEOUT(plugin->getRecord(first).fixedStatus, 10000);
    }

    // Lost and back; the list loaded now replaces what the host holds.
    const int handedBack = m_peer->countStartingWith(QStringLiteral("removeRecentRecord "))
                           + m_peer->countStartingWith(QStringLiteral("fixedRecentRecord "));
    QSignalSpy connected(handler(), SIGNAL(activated()));
    m_peer->send(QStringLiteral("drop"));
    // The signal must have come once since the drop. Asking for the active state alone could
    // succeed before the host has noticed the loss.
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() == 1 && IsRecentFileActive(), 20000);
    QSignalSpy removed(plugin, SIGNAL(sigRecentRecordsRemoved(RecordInfoList)));
    QSignalSpy added(plugin, SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QSignalSpy changed(plugin, SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    // Two records this time, items 000 and 001. Of the three held before, `first` stays, `third`
    // and `extra` have to go, and 001 comes in new.
    sendList(type, 2);
    const QStringList listed{first, prefix + QStringLiteral("001.docx")};
    QTRY_COMPARE_WITH_TIMEOUT(heldPaths(kind), listed, 10000);
    QVERIFY(announcedPaths(removed).contains(extra));
    QVERIFY(announcedPaths(removed).contains(third));
    QVERIFY(!announcedPaths(added).contains(first));
    if (pins) {
        // The pin was set only by notification and the peer's list has the record unpinned. The
        // list wins, and the record must be announced as changed, not as added again.
        QVERIFY(!plugin->getRecord(first).fixedStatus);
        QVERIFY(announcedPaths(changed).contains(first));
    }

    // Nothing goes back, and a later list arrives as before.
    zrt::zcmc::setSupport(QStringLiteral("PDFCloudDocsRecentFile"), true);
    // The replacing happens once after a reconnect. `extra` is put back and then missing from the
    // next list as well, but this time it has to survive.
    m_peer->send(QStringLiteral("add %1 %2").arg(type).arg(enc(extra)));
    QTRY_VERIFY_WITH_TIMEOUT(heldPaths(kind).contains(extra), 10000);
    sendList(type, 2);
    syncPeer();
    zrt::zcmc::resetOverrides();
    // sendList() was called three times in this row, and each call leaves one such request.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->count(QStringLiteral("getRecentRecords %1 40").arg(type)) >= 3, 10000);
    // Compared with the switch on, so that a removal made by the host itself would have been sent.
    // Neither the replacing nor the pins it took back may appear as requests.
    QCOMPARE(m_peer->countStartingWith(QStringLiteral("removeRecentRecord "))
                 + m_peer->countStartingWith(QStringLiteral("fixedRecentRecord ")),
             handedBack);
    QVERIFY(heldPaths(kind).contains(extra));
    m_peer->send(QStringLiteral("answer 1"));
    m_peer->send(QStringLiteral("paths /data/item-"));
}

void TestClientDataHandler::updateOfARecordTheHostLacksLoadsItsListAgain_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("asks");
    // (No path: the first record of the list, which the host holds.)
    QTest::newRow("a recent local file the host holds") << int(RecentLocalFile) << "" << false;
    QTest::newRow("a recent local file the host lacks") << int(RecentLocalFile) << "/data/lacking.docx" << true;
    QTest::newRow("a recent folder the host lacks") << int(RecentFolder) << "/folders/lacking" << true;
}

void TestClientDataHandler::updateOfARecordTheHostLacksLoadsItsListAgain()
{
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(bool, asks);
    const RecordType kind = RecordType(type);
    const QString prefix = QStringLiteral("/data/update-%1-").arg(type);
    // The updates need a list whose only record is known by name; the later check compares the
    // whole held list with it.
    m_peer->send(QStringLiteral("paths %1").arg(prefix));
    const QString first = prefix + QStringLiteral("000.docx");
    sendList(type, 1);
    m_peer->send(QStringLiteral("add %1 %2").arg(type).arg(enc(first)));
    // Both conditions have to hold before the update: the type counts as loaded, and the host
    // holds the record. Otherwise a request for the list could have another cause than the update.
    QTRY_VERIFY_WITH_TIMEOUT(ZPluginRecentFile::hostInstance()->isRecordLoaded(kind) && heldPaths(kind).contains(first),
                             10000);
    syncPeer();
    const QString ask = QStringLiteral("getRecentRecords %1 40").arg(type);
    // Taken after the sync, so that the request made by sendList() is already part of it.
    const int before = m_peer->count(ask);
    QSignalSpy limit(RecentFileEventObject(), SIGNAL(sigFavoriteItemsLimit()));
    m_peer->send(QStringLiteral("update %1 %2").arg(type).arg(enc(path.isEmpty() ? first : path)));
    // Handled in order: once the notification after it is, the update is.
    m_peer->send(QStringLiteral("limit"));
    QTRY_COMPARE_WITH_TIMEOUT(limit.count(), 1, 10000);
    syncPeer();
    // An update of a held record is applied as it is; for one that the host lacks, exactly one
    // more request for the list must go out.
    QCOMPARE(m_peer->count(ask), before + (asks ? 1 : 0));
    // The list loaded again replaces what is held, as after a reconnect. Records left by earlier
    // tests, such as "/data/reload-2-extra.docx", go with it and only the single listed one
    // remains.
    if (asks)
        QTRY_COMPARE_WITH_TIMEOUT(heldPaths(kind), QStringList{first}, 10000);
    m_peer->send(QStringLiteral("paths /data/item-"));
}

void TestClientDataHandler::localMode()
{
    // The host must be down before the switches change, because the handler settles its mode, and
    // with it the timer checked below, when it is set up. The scheduler is taken over before
    // InitRecentFile() for the same reason: reads started there must already wait.
    UninitRecentFile();
    // Adds, updates and loads are kept in this process; the store is read
    // through the scheduler, here run by hand.
    zrt::zcmc::setSupport(QStringLiteral("PdfRecentFileClientDataHanlder"), true);
    zrt::zcmc::setSupport(QStringLiteral("RecentFileSplitSysUser"), true);
    zvolite::ZAsyncScheduler *scheduler = ZCoreApplication::zInstance()->asyncScheduler();
    scheduler->setDeterministic(true);
    InitRecentFile(ClientMode);
    ZRecentFileClientDataHandler *h = handler();
    QVERIFY(h->pollTimer());
    QCOMPARE(h->pollTimer()->interval(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(IsRecentFileActive(), 10000);

    QSignalSpy read(h->persistence(), &ZRecentFilePersistentHandler::sigRecordsArrived);
    // Calls the timer's slot by name, so a renamed slot shows up as a failure here at run time,
    // not when compiling. Within one thread the call is direct, and the reads are queued by the
    // time it returns.
    const auto poll = [h] { QVERIFY(QMetaObject::invokeMethod(h, "onTimeoutLoadSettings")); };

    // Another process writes: folders, favourites and files are read again.
    m_peer->send(QStringLiteral("touch"));
    // The peer reports only after its write, so the poll that follows is sure to find a changed
    // stamp.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->has(QStringLiteral("done touch")), 10000);
    poll();
    QCOMPARE(scheduler->runPending(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 3, 10000);

    // Nothing changed since: no read, and the reads wrote nothing.
    const qint64 serial = zreg::ZRegistryStore::instance().changeStamp().serial;
    poll();
    QCOMPARE(scheduler->runPending(), 0);

    // This process's own save is no reason to read again.
    AddRecentRecord(fileMap(QStringLiteral("/data/local.docx"), true));
    // A task that runs may queue further ones, so the scheduler is emptied in rounds. The limit of
    // 50 keeps the loop from running on for ever.
    for (int i = 0; i < 50 && scheduler->runPending() > 0; ++i) {
    }
    // The save has to be in the store before polling. With an unchanged serial the poll would have
    // nothing to notice and the check after it would hold for the wrong reason.
    QTRY_VERIFY_WITH_TIMEOUT(zreg::ZRegistryStore::instance().changeStamp().serial != serial, 10000);
    QCOMPARE(zreg::ZRegistryStore::instance().changeStamp().pid, zreg::ZRegistryStore::currentProcessId());
    poll();
    // The serial has moved, but the stamp names this process, so the poll starts no read.
    QCOMPARE(scheduler->runPending(), 0);
    syncPeer();
    // The same kind of add, with `initiative` true, is sent in the normal client mode, see
    // requests(). The sync shows that the connection works and the add was held back by the mode.
    QVERIFY(!m_peer->hasStartingWith(QStringLiteral("addRecentRecord type=2 path=/data/local.docx")));

    // Without the split of system users, loads still go to the service
    // while adds stay local.
    zrt::zcmc::setSupport(QStringLiteral("RecentFileSplitSysUser"), false);
    // Earlier tests loaded folders through the service too, hence the comparison with a count
    // taken first.
    const int folderLoads = m_peer->count(QStringLiteral("loadRecentRecords 1"));
    LoadRecentRecords(RecentFolder);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->count(QStringLiteral("loadRecentRecords 1")), folderLoads + 1, 10000);
    // The load went to the service alone; no local read was queued beside it.
    QCOMPARE(scheduler->runPending(), 0);
    zrt::zcmc::setSupport(QStringLiteral("RecentFileSplitSysUser"), true);

    // The next write of another process is seen again.
    m_peer->send(QStringLiteral("touch"));
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->count(QStringLiteral("done touch")), 2, 10000);
    poll();
    QCOMPARE(scheduler->runPending(), 3);
    // Three reads from the first write and three from this one. The process's own save in between,
    // which the poll passed over, must not have hidden the later change.
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 6, 10000);

    scheduler->setDeterministic(false);
    zrt::zcmc::resetOverrides();
}

ZRF_TEST_MAIN(TestClientDataHandler)
#include "tst_clientdatahandler.moc"
