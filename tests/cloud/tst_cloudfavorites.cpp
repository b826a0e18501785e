// Cloud favourites: folding list answers into the favourites store, the
// answers that must not write it, set results and the favourite limit, and
// the chain of queued moves.

#include <QSignalSpy>
#include <QtTest>

#include "zcloudfavfixture.h"
#include "zrt/zbasesettings.h"
#include "ztestsupport.h"

using namespace ztest;

// Drives a plug-in against a scripted cloud and a handler that records what it is told. A test
// usually loads favourites through the fixture, queues a failed, altered or held reply, triggers
// one plug-in call and waits until the work has settled. It then compares three views of the
// result: the favourites in the store, the calls the handler recorded and the calls the cloud
// received. Held replies let a test change the signed-in user between a request and its answer.
// The recorded calls pile up from the setup on, so tests that count them clear the list first.
typedef QMap<QString, int> SavedPositions;

namespace {

const QString kUser = QStringLiteral("10086");
const QString kOtherUser = QStringLiteral("20099");

// The favourite that results is stored under file id, "#" and group id: "FiLe9" with "GrpA"
// becomes "FiLe9#GrpA". The ids keep their capitals, because cloud keys are compared exactly.
QMap<QString, QVariant> setMap(const QString &fileId, const QString &groupId, const QString &low)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("favoriteFileId"), fileId);
    map.insert(QStringLiteral("favoriteGroupId"), groupId);
    map.insert(QStringLiteral("favDstLowId"), low);
    map.insert(QStringLiteral("favDstHighId"), QString());
    return map;
}

// The dragged favourite lands between `low` and `high`, and a low id of "0" means the front. From
// the order 1, 2, 3, dragging FavId3 with "0" and FavId1 gives 3, 1, 2.
QMap<QString, QVariant> moveMap(const QString &drag, const QString &low, const QString &high)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("dragFavId"), drag);
    map.insert(QStringLiteral("favDstLowId"), low);
    map.insert(QStringLiteral("favDstHighId"), high);
    return map;
}

// The position is the second recorded argument, after the file id. value(1) gives an invalid
// QVariant for a call with fewer arguments, so a malformed call shows up as a failed comparison
// and not as an assertion in the list.
QVariantList posArgs(const QList<ZHandlerCall> &calls)
{
    QVariantList out;
    for (const ZHandlerCall &call : calls)
        out.append(call.args.value(1));
    return out;
}

} // namespace

class TestCloudFavorites : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void newFavoritePositions_data();
    void newFavoritePositions();
    void changeDetection_data();
    void changeDetection();
    void removal();
    void idsDifferingOnlyInLetterCase();
    void refusedAnswers_data();
    void refusedAnswers();
    void oneRequestInFlight();
    void listRepliesMeetTheLoginThatAsked_data();
    void listRepliesMeetTheLoginThatAsked();
    void pushedList_data();
    void pushedList();
    void setResults_data();
    void setResults();
    void moveChain_data();
    void moveChain();
    void moveSentTwice();
    void cancel();

private:
    std::unique_ptr<ZCloudFavFixture> f;
};

// Qt Test runs this before each data row too, so no row sees the favourites or recorded calls of
// the row before.
void TestCloudFavorites::init()
{
    // Settings outlive the fixture. Positions written by one row of newFavoritePositions() would
    // otherwise be picked up by the sign-in of the next, so the group is removed before the
    // fixture is built and the user signs in.
    zrt::ZCommonSettings settings(0);
    settings.remove(QStringLiteral("FileDialog"));
    f.reset(new ZCloudFavFixture);
    f->signIn(kUser);
}

void TestCloudFavorites::cleanup()
{
    f.reset();
}

void TestCloudFavorites::newFavoritePositions_data()
{
    QTest::addColumn<SavedPositions>("saved");
    QTest::addColumn<QVariantList>("positions"); // of FiLe1, FiLe2, FiLe3
    QTest::newRow("no saved positions") << SavedPositions() << QVariantList{-1000, -999, -998};
    // Each saved position is used once; once none is left, numbering
    // starts at -1000 again.
    QTest::newRow("saved position of FavId2")
        << SavedPositions{{QStringLiteral("FavId2"), 5}} << QVariantList{-1, 5, -1000};
    // While saved positions remain, a favourite without one gets -1. Here FavId1 takes 7, FavId2
    // finds only FavId3's entry left and gets -1, and FavId3 takes 2. In the row above, FavId2
    // uses up the last entry, so FavId3 starts at -1000.
    QTest::newRow("two saved") << SavedPositions{{QStringLiteral("FavId1"), 7}, {QStringLiteral("FavId3"), 2}}
                               << QVariantList{7, -1, 2};
}

void TestCloudFavorites::newFavoritePositions()
{
    QFETCH(SavedPositions, saved);
    QFETCH(QVariantList, positions);
    {
        // The inner scope destroys the settings object, with its three nested groups still open,
        // before the sign-in below reads the same values through another one.
        zrt::ZCommonSettings settings(0);
        settings.beginGroup(QStringLiteral("FileDialog"));
        settings.beginGroup(QStringLiteral("CloudFavoritePos"));
        settings.beginGroup(kUser);
        for (auto it = saved.constBegin(); it != saved.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
    }
    // init() signed this user in before the positions were written, so a second sign-in is needed
    // for them to take effect.
    f->signIn(kUser); // reads the saved positions
    QSignalSpy added(f->plugin(), SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QVERIFY(f->loadFavorites(3));

    QVariantList stored;
    // Read by key and not by walking the map, so that the list lines up with FiLe1 to FiLe3
    // whatever order the store has.
    for (int n = 1; n <= 3; ++n)
        stored.append(f->cloudFavorites().value(favKey(n)).recentPos.toInt());
    QCOMPARE(stored, positions);
    // Named by the last part of the cloud path, whose separator is "\".
    QCOMPARE(f->cloudFavorites().value(favKey(1)).fileName, QStringLiteral("Doc1.docx"));
    // The hosts are told the same, in answer order, after the store holds
    // every favourite.
    const QList<ZHandlerCall> adds = f->handler()->callsOf(QStringLiteral("notifyAdd"));
    QCOMPARE(adds.size(), 3);
    QCOMPARE(posArgs(adds), positions);
    QCOMPARE(adds.at(0).args.value(0).toString(), QStringLiteral("FiLe1"));
    QCOMPARE(QString::fromStdString(adds.at(2).item.fullPath), QStringLiteral("云文档\\Team\\Doc3.docx"));
    // The signal comes once for each new favourite, not once for the whole answer.
    QCOMPARE(added.size(), 3);
    // New favourites raise the position check, so a test that wants to see what raises it later
    // must lower it after loading.
    QVERIFY(f->plugin()->favoritePositionCheck());
    // Each new favourite went on to be saved.
    QCOMPARE(f->handler()->callsOf(QStringLiteral("addRecentRecord")).size(), 3);
}

void TestCloudFavorites::changeDetection_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("updated");
    QTest::addColumn<bool>("positionCheck");
    QTest::newRow("unchanged") << "" << false << false;
    // A changed cloud position is the one change here that also asks for a position check. The
    // others update the record and leave the order alone.
    QTest::newRow("cloud position") << "pos" << true << true;
    QTest::newRow("cloud path") << "path" << true << false;
    QTest::newRow("creation time") << "ctime" << true << false;
    QTest::newRow("kind") << "ftype" << true << false;
}

void TestCloudFavorites::changeDetection()
{
    QFETCH(QString, change);
    QFETCH(bool, updated);
    QFETCH(bool, positionCheck);
    QVERIFY(f->loadFavorites(2));
    // Loading the two favourites raised this flag. Without the reset the rows that expect false
    // would fail, and the "pos" row would prove nothing.
    f->plugin()->setFavoritePositionCheck(false);
    f->handler()->calls.clear();

    mira::tarn::GetFavoriteListResult list = f->favorites().listResult();
    // A reference into the local copy of the list, so the edits below reach `list` but not the
    // cloud's own favourites. They must be made before `list` is wrapped into the reply, since
    // fromValue() copies it.
    mira::tarn::FavoriteItem &item = list.itemInfos[1];
    if (change == QLatin1String("pos"))
        item.pos += 7;
    else if (change == QLatin1String("path"))
        item.cloudPath = "云文档\\Moved\\Doc2.docx";
    else if (change == QLatin1String("ctime"))
        item.ctime += 60;
    else if (change == QLatin1String("ftype"))
        item.ftype = "pdf";
    ZFakeCloudReply reply;
    reply.result = QVariant::fromValue(list);
    f->cloud().queueReply(QStringLiteral("getFavoriteList"), reply);
    QSignalSpy changedSpy(f->plugin(), SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    f->plugin()->getFavoriteList();
    // The pending request id becomes empty once the answer has been dealt with. settle() then lets
    // the remaining work finish, without which the checks that nothing was announced could pass
    // too early.
    QTRY_COMPARE(f->plugin()->pendingFavoriteListRequest(), QString());
    QVERIFY(f->settle());

    const QList<ZHandlerCall> updates = f->handler()->callsOf(QStringLiteral("notifyUpdate"));
    // The answer holds two favourites and one was edited, so a count of 1 also shows that the
    // untouched first one is not reported.
    QCOMPARE(updates.size(), updated ? 1 : 0);
    QCOMPARE(changedSpy.size(), updated ? 1 : 0);
    QCOMPARE(f->plugin()->favoritePositionCheck(), positionCheck);
    QVERIFY(f->handler()->callsOf(QStringLiteral("notifyAdd")).isEmpty());
    if (updated) {
        // The hosts keep the local position the record had.
        QCOMPARE(updates.at(0).args, (QVariantList{QStringLiteral("FiLe2"), -999}));
        QCOMPARE(f->cloudFavorites().value(favKey(2)).recentPos, QStringLiteral("-999"));
        QCOMPARE(QString::fromStdString(updates.at(0).item.fullPath), QString::fromStdString(item.cloudPath));
    }
}

void TestCloudFavorites::removal()
{
    QVERIFY(f->loadFavorites(3));
    // A local favourite shares the store with the cloud ones. It is absent from the cloud's list,
    // so it would vanish too if the removal did not look at the record type.
    QMap<QString, QVariant> local;
    local.insert(QStringLiteral("recordType"), int(LocalFavoriteFile));
    local.insert(QStringLiteral("filePath"), isolatedRoot() + QStringLiteral("/Local Fav.docx"));
    local.insert(QStringLiteral("appName"), QStringLiteral("mira"));
    QVERIFY(f->plugin()->addRecentRecord(local));
    // Drops the calls made by loading and by adding the local favourite. The exact list of names
    // below holds only if recording starts here.
    f->handler()->calls.clear();

    // Cancelled in the cloud, past the plug-in, which learns of it from the next list: a stored
    // cloud favourite that the answer lacks counts as removed.
    f->favorites().cancel(QStringLiteral("FavId2"));
    QSignalSpy removed(f->plugin(), SIGNAL(sigRecentRecordsRemoved(RecordInfoList)));
    f->plugin()->getFavoriteList();
    QTRY_COMPARE(f->cloudFavorites().size(), 2);

    QVERIFY(!f->cloudFavorites().contains(favKey(2)));
    // The hosts are told first, then the removal is saved (FiLe3 also moved
    // up in the cloud's order and is updated).
    QStringList names = f->handler()->names();
    names.removeAll(QStringLiteral("notifyUpdate"));
    QCOMPARE(names, (QStringList{QStringLiteral("notifyRemove"), QStringLiteral("removeRecentRecord")}));
    const QVariantList removedArgs{favKey(2), int(CloudFavoriteFile)};
    QCOMPARE(f->handler()->callsOf(QStringLiteral("notifyRemove")).at(0).args, removedArgs);
    QCOMPARE(f->handler()->callsOf(QStringLiteral("removeRecentRecord")).at(0).args, removedArgs);
    QCOMPARE(removed.size(), 1);
    // A local favourite is not the cloud's to remove.
    QCOMPARE(f->plugin()->favoriteRecordsStore().size(), 3);
}

// Cloud ids are case-sensitive: two favourites whose ids differ only in
// letter case are two favourites. Each keeps its own key when it is read
// back from the cache, so the cloud's next list finds both unchanged, and
// each is moved and removed on its own, by its exact key.
void TestCloudFavorites::idsDifferingOnlyInLetterCase()
{
    // Needed twice, because the cloud's favourites go away with the fixture. Both entries derive
    // from the same file and share its group, so their keys differ in nothing but the letter case
    // of the file id.
    const auto addBoth = [this] {
        for (const QString &id : {QStringLiteral("AbC"), QStringLiteral("abc")}) {
            ZFakeCloudFile file = ZCloudFavFixture::file(1);
            file.fileId = id;
            file.idPath = QStringLiteral("GrpA@g\\%1@g").arg(id);
            file.cloudPath = QStringLiteral("云文档\\Team\\%1.docx").arg(id);
            f->favorites().appendFavorite(file, QStringLiteral("Fav") + id);
        }
    };
    // In the order QMap sorts them: "A" comes before "a" by character code. For the same reason
    // cached.first() further down is the record of "AbC#GrpA".
    const QStringList keys{QStringLiteral("AbC#GrpA"), QStringLiteral("abc#GrpA")};
    addBoth();
    f->plugin()->getFavoriteList();
    QTRY_COMPARE(f->cloudFavorites().keys(), keys);
    QVERIFY(f->settle());
    // As the cache file keeps them.
    const QMap<QString, RecordInfo> cached = f->cloudFavorites();

    // The next start reads them from the cache, then asks the cloud.
    f.reset();
    // Built by hand within the test, so init() does not run again: the settings stay as they were,
    // and the user has to be signed in anew.
    f.reset(new ZCloudFavFixture);
    f->signIn(kUser);
    addBoth();
    // Stands in for the handler delivering the records it read from the cache, with both favourite
    // types in one mask as the arriving type.
    emit f->handler()->sigRecordsArrived(cached, RecordType(CloudFavoriteFolder | CloudFavoriteFile));
    QCOMPARE(f->cloudFavorites().keys(), keys);
    f->handler()->calls.clear();
    f->plugin()->getFavoriteList();
    QTRY_COMPARE(f->cloud().callsOf(QStringLiteral("getFavoriteList")).size(), 1);
    QVERIFY(f->settle());
    QVERIFY(f->plugin()->pendingFavoriteListRequest().isEmpty());
    // An empty list means no add, update or remove at all. Had the two keys collapsed into one on
    // the way back from the cache, the cloud's answer would have announced the lost favourite as
    // new.
    QCOMPARE(f->handler()->names(), QStringList());
    QCOMPARE(f->cloudFavorites().keys(), keys);

    // Only the lower-case key is moved and then removed. Its twin must keep the cached position
    // and survive, which fails if the lookup ignores letter case.
    SetRecentRecordPos(QStringLiteral("abc#GrpA"), 7);
    QCOMPARE(f->cloudFavorites().value(QStringLiteral("abc#GrpA")).recentPos, QStringLiteral("7"));
    QCOMPARE(f->cloudFavorites().value(QStringLiteral("AbC#GrpA")).recentPos, cached.first().recentPos);
    QVERIFY(RemoveFavoriteRecord(QStringLiteral("abc#GrpA")));
    QCOMPARE(f->cloudFavorites().keys(), QStringList{QStringLiteral("AbC#GrpA")});
}

void TestCloudFavorites::refusedAnswers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("call failed") << "failed";
    // An empty list normally means that every cloud favourite was cancelled. Folding this answer
    // in spite of its failure state would wipe both stored favourites.
    QTest::newRow("failure state with an empty list") << "state";
    QTest::newRow("another user's answer") << "otherUser";
    QTest::newRow("user switched while in flight") << "switched";
    QTest::newRow("signed out while in flight") << "signedOut";
}

void TestCloudFavorites::refusedAnswers()
{
    QFETCH(QString, kind);
    QVERIFY(f->loadFavorites(2));
    const QMap<QString, RecordInfo> before = f->cloudFavorites();
    f->handler()->calls.clear();

    if (kind == QLatin1String("failed")) {
        f->cloud().queueReply(QStringLiteral("getFavoriteList"), ZFakeCloudReply::failed(QStringLiteral("offline")));
    } else if (kind == QLatin1String("state")) {
        mira::tarn::GetFavoriteListResult empty;
        empty.state = 3;
        empty.userId = kUser.toStdString();
        ZFakeCloudReply reply;
        reply.result = QVariant::fromValue(empty);
        f->cloud().queueReply(QStringLiteral("getFavoriteList"), reply);
    } else if (kind == QLatin1String("otherUser")) {
        mira::tarn::GetFavoriteListResult other;
        // The item list stays empty, so if the user id were not compared, this answer would remove
        // the signed-in user's favourites.
        other.userId = kOtherUser.toStdString();
        ZFakeCloudReply reply;
        reply.result = QVariant::fromValue(other);
        f->cloud().queueReply(QStringLiteral("getFavoriteList"), reply);
    } else {
        // The reply stays outstanding until it is released, which lets the login change after the
        // request was sent and before its answer arrives.
        f->cloud().queueReply(QStringLiteral("getFavoriteList"), ZFakeCloudReply::held());
    }
    f->plugin()->getFavoriteList();
    if (kind == QLatin1String("switched") || kind == QLatin1String("signedOut")) {
        // The answer was made for the first user and arrives afterwards.
        if (kind == QLatin1String("switched"))
            f->events().switchUser(kOtherUser, f->cacheFolder(kOtherUser));
        else
            f->cloud().signOut();
        QCOMPARE(f->cloud().releaseHeld(QStringLiteral("getFavoriteList")), 1);
    }
    // A refused answer must still end the request. If the pending id stayed set, later calls would
    // be taken for duplicates and the list would not be fetched again.
    QTRY_COMPARE(f->plugin()->pendingFavoriteListRequest(), QString());
    QVERIFY(f->settle());

    if (kind != QLatin1String("signedOut")) {
        // This covers the "switched" row as well: the user switch leaves the stored favourites in
        // place, whereas signing out empties them.
        QCOMPARE(f->cloudFavorites().keys(), before.keys());
        QVERIFY(f->handler()->callsOf(QStringLiteral("notifyRemove")).isEmpty());
        QVERIFY(f->handler()->callsOf(QStringLiteral("notifyAdd")).isEmpty());
    } else {
        // Signing out clears the favourites itself; the late answer adds
        // nothing back.
        QVERIFY(f->cloudFavorites().isEmpty());
    }
    // The next request goes out.
    const int sent = f->cloud().callsOf(QStringLiteral("getFavoriteList")).size();
    // After signing out there is no user to ask for, so the count stays the same; in the other
    // rows it grows by one.
    f->plugin()->getFavoriteList();
    QCOMPARE(f->cloud().callsOf(QStringLiteral("getFavoriteList")).size(),
             kind == QLatin1String("signedOut") ? sent : sent + 1);
}

void TestCloudFavorites::oneRequestInFlight()
{
    f->favorites().appendFavorite(ZCloudFavFixture::file(1), QStringLiteral("FavId1"));
    ZFakeCloudReply held = ZFakeCloudReply::held();
    // The result is captured now and delivered on release, so the answer holds the one favourite
    // appended above.
    held.result = QVariant::fromValue(f->favorites().listResult());
    f->cloud().queueReply(QStringLiteral("getFavoriteList"), held);
    f->plugin()->getFavoriteList();
    // Asked again while the first request is unanswered: nothing more is sent, and the one answer
    // serves both calls.
    f->plugin()->getFavoriteList();
    QCOMPARE(f->cloud().callsOf(QStringLiteral("getFavoriteList")).size(), 1);
    const ZFakeCloudCall call = f->cloud().callsOf(QStringLiteral("getFavoriteList")).at(0);
    const auto arg = call.arg.value<mira::tarn::GetFavoriteListArg>();
    QCOMPARE(QString::fromStdString(arg.userId), kUser);
    QCOMPARE(arg.needSync, false);
    QCOMPARE(call.replySlot, QStringLiteral("onGetFavoriteList"));

    QCOMPARE(f->cloud().releaseHeld(), 1);
    QTRY_COMPARE(f->cloudFavorites().size(), 1);
    // With the answer folded in, the request is no longer pending and a new call reaches the
    // cloud, which makes two in all.
    f->plugin()->getFavoriteList();
    QCOMPARE(f->cloud().callsOf(QStringLiteral("getFavoriteList")).size(), 2);
}

void TestCloudFavorites::listRepliesMeetTheLoginThatAsked_data()
{
    QTest::addColumn<QString>("meanwhile"); // who signs in after the first user signs out, and asks
    QTest::addColumn<QString>("replyText"); // empty: the replies carry their call's marker
    // Each of the three login sequences runs with both reply texts, giving six rows. With a text
    // of its own a reply no longer carries its call's marker, and the order of the calls is all
    // that is left to match it by.
    for (const char *text : {"", "answered"}) {
        const char *how = *text ? "replies in call order only" : "replies name their call";
        QTest::addRow("next user asks, %s", how) << "nextUserAsks" << text;
        QTest::addRow("next user does not ask, %s", how) << "nextUserSilent" << text;
        QTest::addRow("same user signs in again and asks, %s", how) << "sameUserAsks" << text;
    }
}

void TestCloudFavorites::listRepliesMeetTheLoginThatAsked()
{
    // A list asked for by one login and answered after it ended is not
    // folded into the next login's favourites; the next login's own
    // answer is.
    QFETCH(QString, meanwhile);
    QFETCH(QString, replyText);
    f->favorites().appendFavorite(ZCloudFavFixture::file(1), QStringLiteral("FavId1"));
    f->favorites().appendFavorite(ZCloudFavFixture::file(2), QStringLiteral("FavId2"));
    const std::vector<mira::tarn::FavoriteItem> items = f->favorites().favorites();
    // In the "sameUserAsks" rows both answers carry the same user id, so comparing ids cannot tell
    // the old login's answer from the new one's. It has to be matched to the login that asked.
    const QString nextUser = meanwhile == QLatin1String("sameUserAsks") ? kUser : kOtherUser;
    auto heldList = [&replyText](const QString &userId, const mira::tarn::FavoriteItem &item) {
        mira::tarn::GetFavoriteListResult list;
        list.state = 0;
        list.userId = userId.toStdString();
        list.itemInfos = {item};
        ZFakeCloudReply reply = ZFakeCloudReply::held();
        reply.text = replyText;
        reply.result = QVariant::fromValue(list);
        return reply;
    };

    // The first login's answer holds FavId1 and the next login's holds FavId2, so the key found in
    // the store at the end tells which answer was folded.
    f->cloud().queueReply(QStringLiteral("getFavoriteList"), heldList(kUser, items.at(0)));
    f->plugin()->getFavoriteList();
    f->cloud().signOut();
    f->signIn(nextUser);
    const bool asks = meanwhile != QLatin1String("nextUserSilent");
    if (asks) {
        f->cloud().queueReply(QStringLiteral("getFavoriteList"), heldList(nextUser, items.at(1)));
        f->plugin()->getFavoriteList();
    }
    // The second request goes out although the first is still unanswered: the end of a login also
    // ends its claim on the single request in flight.
    QCOMPARE(f->cloud().callsOf(QStringLiteral("getFavoriteList")).size(), asks ? 2 : 1);
    f->handler()->calls.clear();

    QCOMPARE(f->cloud().releaseHeld(QStringLiteral("getFavoriteList")), asks ? 2 : 1);
    QTRY_COMPARE(f->plugin()->pendingFavoriteListRequest(), QString());
    QVERIFY(f->settle());

    QCOMPARE(f->cloudFavorites().keys(), asks ? QStringList{favKey(2)} : QStringList());
    // Only the next login's favourite was ever announced.
    QCOMPARE(f->handler()->callsOf(QStringLiteral("notifyAdd")).size(), asks ? 1 : 0);
    if (asks)
        QCOMPARE(f->handler()->callsOf(QStringLiteral("notifyAdd")).at(0).args.at(0).toString(),
                 QStringLiteral("FiLe2"));
    QVERIFY(f->handler()->callsOf(QStringLiteral("notifyRemove")).isEmpty());
}

void TestCloudFavorites::pushedList_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("pushUser");
    QTest::addColumn<int>("stored");
    QTest::newRow("signed-in user") << true << kUser << 2;
    QTest::newRow("another user") << true << kOtherUser << 0;
    QTest::newRow("signed out") << false << kUser << 0;
}

void TestCloudFavorites::pushedList()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, pushUser);
    QFETCH(int, stored);
    // Signed out before the push, whose user id is that of the user who has just left. The id
    // alone must therefore not be enough to let the list in.
    if (!signedIn)
        f->cloud().signOut();
    f->favorites().appendFavorite(ZCloudFavFixture::file(1), QStringLiteral("FavId1"));
    f->favorites().appendFavorite(ZCloudFavFixture::file(2, QStringLiteral("linkFolder")), QStringLiteral("FavId2"));
    NotifyLoadFavoriteArg arg;
    arg.userId = pushUser.toStdString();
    arg.itemInfos = f->favorites().favorites();
    f->cloud().emitLoadFavoriteItemsChanged(arg);
    // Compared without waiting, so the push has to be folded by the time the emit returns.
    QCOMPARE(f->cloudFavorites().size(), stored);
    if (stored)
        QCOMPARE(f->cloudFavorites().value(favKey(2)).recordType, int(CloudFavoriteFolder));
}

void TestCloudFavorites::setResults_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("script"); // "", "switch", "otherError"
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("limitReported");
    QTest::newRow("set") << 40 << "" << true << false;
    // Two favourites are loaded before the limit is applied, so a limit of 2 is already used up
    // and the third is refused.
    QTest::newRow("limit reached") << 2 << "" << false << true;
    QTest::newRow("other failure") << 40 << "otherError" << false << false;
    QTest::newRow("user switched before the answer") << 40 << "switch" << false << false;
}

void TestCloudFavorites::setResults()
{
    QFETCH(int, limit);
    QFETCH(QString, script);
    QFETCH(bool, stored);
    QFETCH(bool, limitReported);
    QVERIFY(f->loadFavorites(2));
    f->handler()->calls.clear();
    f->favorites().setLimit(limit);
    // Makes the file known to the cloud without making it a favourite, so that the set request has
    // something to refer to.
    f->favorites().addFile(ZCloudFavFixture::file(9));
    if (script == QLatin1String("otherError")) {
        SetFavoriteItemResult failed;
        failed.code = 2;
        failed.errorCode = "serverBusy";
        ZFakeCloudReply reply;
        reply.result = QVariant::fromValue(failed);
        f->cloud().queueReply(QStringLiteral("setFavoriteItem"), reply);
    } else if (script == QLatin1String("switch")) {
        // The cloud sets it for the first user; its answer is held.
        SetFavoriteItemResult result;
        // Applied in the cloud before the plug-in asks, which fills in a genuine success for the
        // held reply. The row thus shows that a good result is dropped because the user changed,
        // not because the call failed.
        QCOMPARE(f->favorites().set(QStringLiteral("FiLe9"), QStringLiteral("GrpA"), QStringLiteral("0"),
                                    &result.item),
                 0);
        ZFakeCloudReply reply = ZFakeCloudReply::held();
        reply.result = QVariant::fromValue(result);
        f->cloud().queueReply(QStringLiteral("setFavoriteItem"), reply);
    }
    QSignalSpy added(f->plugin(), SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    f->plugin()->setFavoriteItem(setMap(QStringLiteral("FiLe9"), QStringLiteral("GrpA"), QStringLiteral("0")));
    if (script == QLatin1String("switch")) {
        f->events().switchUser(kOtherUser, f->cacheFolder(kOtherUser));
        QCOMPARE(f->cloud().releaseHeld(), 1);
    }
    // Waits for the request itself first. settle() alone might find nothing to do yet, and the
    // rows that expect no change would then pass untested.
    QTRY_VERIFY(!f->cloud().callsOf(QStringLiteral("setFavoriteItem")).isEmpty());
    QVERIFY(f->settle());

    QCOMPARE(f->cloudFavorites().contains(favKey(9)), stored);
    if (stored) {
        // Stored with the position the hosts are told.
        QCOMPARE(f->cloudFavorites().value(favKey(9)).recentPos, QStringLiteral("-3"));
        const QList<ZHandlerCall> adds = f->handler()->callsOf(QStringLiteral("notifyAdd"));
        QCOMPARE(adds.size(), 1);
        QCOMPARE(adds.at(0).args, (QVariantList{QStringLiteral("FiLe9"), -3}));
        QCOMPARE(added.size(), 1);
    } else {
        QVERIFY(f->handler()->callsOf(QStringLiteral("notifyAdd")).isEmpty());
    }
    // Hosts hear of a failed set only when the limit was the cause; "serverBusy" leaves this list
    // empty.
    const QList<ZHandlerCall> limits = f->handler()->callsOf(QStringLiteral("notifySetFavoriteFinished"));
    QCOMPARE(limits.size(), limitReported ? 1 : 0);
    if (limitReported) // told in the cloud's own capitals
        QCOMPARE(limits.at(0).args.value(0).toString(), QStringLiteral("FavoriteNumLimit"));
}

void TestCloudFavorites::moveChain_data()
{
    QTest::addColumn<QStringList>("queued"); // "drag,low,high" each
    QTest::addColumn<QStringList>("sent");   // drag ids the cloud received
    QTest::addColumn<QStringList>("order");
    QTest::newRow("one move") << QStringList() << QStringList{"FavId3"}
                              << QStringList{"FavId3", "FavId1", "FavId2"};
    // Traced: moving FavId3 first gives 3, 1, 2; FavId1 to the front gives 1, 3, 2; FavId2 between
    // FavId1 and FavId3 gives 1, 2, 3.
    QTest::newRow("queued behind it") << QStringList{"FavId1,0,FavId3", "FavId2,FavId1,FavId3"}
                                      << QStringList{"FavId3", "FavId1", "FavId2"}
                                      << QStringList{"FavId1", "FavId2", "FavId3"};
    QTest::newRow("a bad entry is skipped") << QStringList{",0,FavId3", "FavId2,0,FavId3"}
                                            << QStringList{"FavId3", "FavId2"}
                                            << QStringList{"FavId2", "FavId3", "FavId1"};
    // Unlike the entry without a drag id, which is dropped before sending, this one reaches the
    // cloud and is refused there. The chain goes on either way, and FavId2 still moves to the
    // front.
    QTest::newRow("an unknown favourite fails alone") << QStringList{"NoSuchFav,0,FavId3", "FavId2,0,FavId3"}
                                                      << QStringList{"FavId3", "NoSuchFav", "FavId2"}
                                                      << QStringList{"FavId2", "FavId3", "FavId1"};
}

void TestCloudFavorites::moveChain()
{
    QFETCH(QStringList, queued);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, order);
    QVERIFY(f->loadFavorites(3));
    f->handler()->calls.clear();
    for (const QString &entry : queued) {
        // split() keeps empty parts, so ",0,FavId3" yields an empty drag id and the other two ids
        // stay in their places.
        const QStringList parts = entry.split(QLatin1Char(','));
        f->plugin()->appendPendingDragDropFavorite(parts.value(0), parts.value(1), parts.value(2));
    }
    // Appending by itself sends nothing. The entries wait until the direct move below sets the
    // chain going, which is why FavId3 heads every expected list of sent ids.
    QCOMPARE(f->plugin()->hasPendingDragDropFavorites(), !queued.isEmpty());
    QCOMPARE(f->plugin()->pendingDragDropFavorites().size(), queued.size());
    if (!queued.isEmpty()) // kept as given, a bad entry too
        QCOMPARE(f->plugin()->pendingDragDropFavorites().first().dstLowId, queued.first().section(',', 1, 1));
    f->plugin()->dragDropFavoriteItem(moveMap(QStringLiteral("FavId3"), QStringLiteral("0"), QStringLiteral("FavId1")));
    QTRY_COMPARE(f->cloud().callsOf(QStringLiteral("dragDropFavoriteItem")).size(), sent.size());
    QTRY_VERIFY(!f->plugin()->hasPendingDragDropFavorites());
    QVERIFY(f->settle());

    QStringList received;
    for (const ZFakeCloudCall &call : f->cloud().callsOf(QStringLiteral("dragDropFavoriteItem"))) {
        const auto arg = call.arg.value<mira::tarn::DragDropFavoriteItemArg>();
        received.append(QString::fromStdString(arg.dragFavId));
        QCOMPARE(QString::fromStdString(arg.userId), kUser);
    }
    QCOMPARE(received, sent);
    QCOMPARE(f->favorites().favoriteIds(), order);
    // Ordinary moves are no forced synchronisation.
    QVERIFY(f->handler()->callsOf(QStringLiteral("notifyForceSyncFinished")).isEmpty());
}

void TestCloudFavorites::moveSentTwice()
{
    // Two processes that fold the same push send the same move; the second
    // finds the order it asks for already there.
    QVERIFY(f->loadFavorites(3));
    const QMap<QString, QVariant> move =
        moveMap(QStringLiteral("FavId2"), QStringLiteral("0"), QStringLiteral("FavId1"));
    f->plugin()->dragDropFavoriteItem(move);
    // Sent without waiting for the first answer, so both moves are made from the same view of the
    // order.
    f->plugin()->dragDropFavoriteItem(move);
    QTRY_COMPARE(f->favorites().moveStates().size(), 2);
    QCOMPARE(f->favorites().moveStates(), (QList<int>{0, 0}));
    QCOMPARE(f->favorites().favoriteIds(),
             (QStringList{QStringLiteral("FavId2"), QStringLiteral("FavId1"), QStringLiteral("FavId3")}));
    // No list is fetched after ordinary moves; the next one shows the order.
    QCOMPARE(f->cloud().callsOf(QStringLiteral("getFavoriteList")).size(), 1);
    f->plugin()->getFavoriteList();
    // favoritePos is the cloud's own position and comes with a list, while recentPos is the local
    // one. The move therefore becomes visible in the store only after this fetch.
    QTRY_COMPARE(f->cloudFavorites().value(favKey(2)).favoritePos, QStringLiteral("100"));
}

void TestCloudFavorites::cancel()
{
    QVERIFY(f->loadFavorites(2));
    // The test never asks for a list after the cancel, so without this push the store would keep
    // FavId1 and the last check would time out.
    f->favorites().setPushAfterChange(true);
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("favoriteId"), QStringLiteral("FavId1"));
    map.insert(QStringLiteral("favoriteFileId"), QStringLiteral("FiLe1"));
    map.insert(QStringLiteral("favoriteGroupId"), QStringLiteral("GrpA"));
    f->plugin()->cancelFavoriteItem(map);
    // Read with at(0) straight after the call, which relies on the request being sent before
    // cancelFavoriteItem() returns.
    const auto arg = f->cloud().callsOf(QStringLiteral("cancelFavoriteItem")).at(0).arg
                         .value<mira::tarn::CancelFavoriteItemArg>();
    QCOMPARE(QString::fromStdString(arg.favoriteId), QStringLiteral("FavId1"));
    QCOMPARE(QString::fromStdString(arg.fileId), QStringLiteral("FiLe1"));
    // The cloud's push removes it here.
    QTRY_COMPARE(f->cloudFavorites().keys(), QStringList{favKey(2)});
}

// The class with Q_OBJECT is declared in this source file and not in a header, so its generated
// moc code has to be included at the end, after the class is known.
ZRF_TEST_MAIN(TestCloudFavorites)
#include "tst_cloudfavorites.moc"
