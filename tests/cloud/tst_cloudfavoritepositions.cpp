// Cloud favourite positions: adopting the cloud order into the local
// positions, or pushing the local order to the cloud as a forced
// synchronisation, by the per-user setting "PosSyncedToCloudFlag".

#include <QSignalSpy>
#include <QtTest>

#include "zcloudfavfixture.h"
#include "zcloudfavoritepositions.h"
#include "zrt/zbasesettings.h"
#include "ztestsupport.h"

using namespace ztest;

namespace {

const QString kUser = QStringLiteral("10086");

void writeFlag(const QString &flag)
{
    zrt::ZCommonSettings settings(0);
    settings.beginGroup(QStringLiteral("FileDialog"));
    settings.beginGroup(kUser);
    if (flag == QLatin1String("absent"))
        settings.remove(QStringLiteral("PosSyncedToCloudFlag"));
    else
        settings.setValue(QStringLiteral("PosSyncedToCloudFlag"), flag == QLatin1String("true"));
}

QString flagNow()
{
    switch (ZCloudFavoritePositions::syncedFlag(kUser)) {
    case ZCloudFavoritePositions::FlagTrue:
        return QStringLiteral("true");
    case ZCloudFavoritePositions::FlagFalse:
        return QStringLiteral("false");
    default:
        return QStringLiteral("absent");
    }
}

QStringList sentMoves(ZFakeCloudSvrProxy &cloud)
{
    QStringList out;
    for (const ZFakeCloudCall &call : cloud.callsOf(QStringLiteral("dragDropFavoriteItem"))) {
        const auto arg = call.arg.value<mira::tarn::DragDropFavoriteItemArg>();
        out.append(QStringLiteral("%1,%2,%3")
                       .arg(QString::fromStdString(arg.dragFavId), QString::fromStdString(arg.dropPrevFavId),
                            QString::fromStdString(arg.dropNextFavId)));
    }
    return out;
}

} // namespace

class TestCloudFavoritePositions : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sync_data();
    void sync();
    void stalledOrFailedMove_data();
    void stalledOrFailedMove();
    void userMoveDuringThePush_data();
    void userMoveDuringThePush();
    void fileIdZero_data();
    void fileIdZero();

private:
    // Sets the local positions (an invalid entry keeps the one the list
    // gave) and runs the sorted favourites query that synchronises.
    void placeAndQuery(const QVariantList &local, const QStringList &keys);
    QVariantList localPositions(const QStringList &keys) const;
    std::unique_ptr<ZCloudFavFixture> f;
};

void TestCloudFavoritePositions::init()
{
    zrt::ZCommonSettings settings(0);
    settings.remove(QStringLiteral("FileDialog"));
    f.reset(new ZCloudFavFixture);
    f->signIn(kUser);
}

void TestCloudFavoritePositions::cleanup()
{
    f.reset();
}

void TestCloudFavoritePositions::placeAndQuery(const QVariantList &local, const QStringList &keys)
{
    for (int i = 0; i < local.size(); ++i) {
        if (local.at(i).isValid())
            f->plugin()->setFavoriteRecentPos(keys.at(i), local.at(i).toString());
    }
    f->plugin()->setFavoritePositionCheck(true);
    f->handler()->calls.clear();
    f->cloud().clearCalls();
    f->plugin()->recentRecords(RecordType(CloudFavoriteFolder | CloudFavoriteFile), -1, false, true);
}

QVariantList TestCloudFavoritePositions::localPositions(const QStringList &keys) const
{
    QVariantList out;
    for (const QString &key : keys)
        out.append(f->cloudFavorites().value(key).recentPos.toInt());
    return out;
}

void TestCloudFavoritePositions::sync_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QVariantList>("local");    // recentPos of FiLe1..3; invalid: as listed
    QTest::addColumn<QStringList>("moves");     // "drag,low,high" the cloud receives
    QTest::addColumn<QVariantList>("adopted");  // recentPos afterwards, when nothing is pushed
    QTest::addColumn<QString>("flagAfter");     // once everything has settled
    QTest::addColumn<QStringList>("cloudOrder");

    const QVariant listed;
    const QStringList cloudOrder{"FavId1", "FavId2", "FavId3"};
    QTest::newRow("absent, new favourites in cloud order")
        << "absent" << QVariantList{listed, listed, listed} << QStringList() << QVariantList{-1000, -999, -998}
        << "true" << cloudOrder;
    QTest::newRow("absent, every local position set")
        << "absent" << QVariantList{1, 0, 2} << QStringList() << QVariantList{0, 1, 2} << "absent" << cloudOrder;
    QTest::newRow("absent, one favourite without a local position")
        << "absent" << QVariantList{0, -5, 1} << QStringList{"FavId2,0,FavId1"} << QVariantList() << "true"
        << QStringList{"FavId2", "FavId1", "FavId3"};
    QTest::newRow("false, pushed") << "false" << QVariantList{1, 0, 2} << QStringList{"FavId2,0,FavId1"}
                                   << QVariantList() << "true" << QStringList{"FavId2", "FavId1", "FavId3"};
    QTest::newRow("false, reversed") << "false" << QVariantList{2, 1, 0}
                                     << QStringList{"FavId3,0,FavId1", "FavId2,FavId3,FavId1"} << QVariantList()
                                     << "true" << QStringList{"FavId3", "FavId2", "FavId1"};
    QTest::newRow("false, equal orders") << "false" << QVariantList{0, 1, 2} << QStringList() << QVariantList{0, 1, 2}
                                         << "true" << cloudOrder;
    QTest::newRow("true, adopted") << "true" << QVariantList{1, 0, 2} << QStringList() << QVariantList{0, 1, 2}
                                   << "true" << cloudOrder;
    // The k-th cloud favourite takes k where the local order has no
    // position, and later local positions move up by one.
    QTest::newRow("true, first local unset") << "true" << QVariantList{3, 4, -1} << QStringList()
                                             << QVariantList{0, 4, 5} << "true" << cloudOrder;
}

void TestCloudFavoritePositions::sync()
{
    QFETCH(QString, flag);
    QFETCH(QVariantList, local);
    QFETCH(QStringList, moves);
    QFETCH(QVariantList, adopted);
    QFETCH(QString, flagAfter);
    QFETCH(QStringList, cloudOrder);
    QVERIFY(f->loadFavorites(3));
    writeFlag(flag);
    const QStringList keys{favKey(1), favKey(2), favKey(3)};
    QSignalSpy done(f->plugin(), SIGNAL(sigRecentForceSyncFinished(int, int)));
    placeAndQuery(local, keys);
    QVERIFY(!f->plugin()->favoritePositionCheck());

    if (moves.isEmpty()) {
        QCOMPARE(flagNow(), flagAfter); // decided at once
        QVERIFY(f->settle());
        QVERIFY(sentMoves(f->cloud()).isEmpty());
        QCOMPARE(localPositions(keys), adopted);
        QVERIFY(f->handler()->callsOf(QStringLiteral("notifyForceSyncFinished")).isEmpty());
        // Every adopted position went to the hosts.
        for (const ZHandlerCall &call : f->handler()->callsOf(QStringLiteral("notifyUpdate")))
            QCOMPARE(call.item.recentPos, f->cloudFavorites().value(
                                              QString::fromStdString(call.item.favoriteFileId) + "#GrpA")
                                              .recentPos.toInt());
    } else {
        // Until the cloud has confirmed the order, the flag says "not yet".
        QCOMPARE(flagNow(), QStringLiteral("false"));
        QTRY_COMPARE(f->handler()->callsOf(QStringLiteral("notifyForceSyncFinished")).size(), 1);
        QCOMPARE(f->handler()->callsOf(QStringLiteral("notifyForceSyncFinished")).at(0).args,
                 (QVariantList{moves.size(), 0}));
        QCOMPARE(sentMoves(f->cloud()), moves);
        // The list is asked for again; its answer confirms the push.
        QTRY_COMPARE(flagNow(), flagAfter);
        QVERIFY(f->cloud().callsOf(QStringLiteral("getFavoriteList")).size() >= 1);
        // The host's own signal is relayed by the host side, not here.
        QCOMPARE(done.size(), 0);
    }
    QCOMPARE(f->favorites().favoriteIds(), cloudOrder);
}

void TestCloudFavoritePositions::stalledOrFailedMove_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantList>("counts");
    QTest::newRow("second move refused") << "refused" << QVariantList{1, 1};
    QTest::newRow("first move stalled") << "stalled" << QVariantList{2, 0};
    QTest::newRow("first call failed") << "failed" << QVariantList{1, 1};
}

void TestCloudFavoritePositions::stalledOrFailedMove()
{
    QFETCH(QString, kind);
    QFETCH(QVariantList, counts);
    QVERIFY(f->loadFavorites(3));
    writeFlag(QStringLiteral("false"));
    if (kind == QLatin1String("refused")) {
        // Another device removed FavId2 meanwhile: its move is refused.
        f->favorites().cancel(QStringLiteral("FavId2"));
    } else if (kind == QLatin1String("stalled")) {
        f->cloud().queueReply(QStringLiteral("dragDropFavoriteItem"), ZFakeCloudReply::held());
    } else {
        f->cloud().queueReply(QStringLiteral("dragDropFavoriteItem"), ZFakeCloudReply::failed(QStringLiteral("offline")));
    }
    placeAndQuery({2, 1, 0}, {favKey(1), favKey(2), favKey(3)});

    if (kind == QLatin1String("stalled")) {
        QTRY_COMPARE(f->cloud().heldCount(), 1);
        QVERIFY(f->settle());
        // Nothing goes on while the reply is outstanding.
        QCOMPARE(sentMoves(f->cloud()).size(), 1);
        QVERIFY(f->handler()->callsOf(QStringLiteral("notifyForceSyncFinished")).isEmpty());
        QCOMPARE(flagNow(), QStringLiteral("false"));
        QCOMPARE(f->cloud().releaseHeld(), 1);
    }
    QTRY_COMPARE(f->handler()->callsOf(QStringLiteral("notifyForceSyncFinished")).size(), 1);
    QCOMPARE(f->handler()->callsOf(QStringLiteral("notifyForceSyncFinished")).at(0).args, counts);
    QCOMPARE(sentMoves(f->cloud()).size(), 2);
    // A refused move is not corrected locally; the list that follows shows
    // the cloud's order and the push counts as done.
    QTRY_COMPARE(flagNow(), QStringLiteral("true"));

    // The synchronisation is over once its queue ran empty: a later move of
    // the user's own is counted nowhere.
    QMap<QString, QVariant> move;
    move.insert(QStringLiteral("dragFavId"), QStringLiteral("FavId1"));
    move.insert(QStringLiteral("favDstLowId"), QStringLiteral("0"));
    move.insert(QStringLiteral("favDstHighId"), QString());
    f->plugin()->dragDropFavoriteItem(move);
    QTRY_COMPARE(sentMoves(f->cloud()).size(), 3);
    QVERIFY(f->settle());
    QCOMPARE(f->handler()->callsOf(QStringLiteral("notifyForceSyncFinished")).size(), 1);
}

void TestCloudFavoritePositions::userMoveDuringThePush_data()
{
    QTest::addColumn<bool>("sentBeforeThePush"); // else queued behind the push's moves
    QTest::addColumn<bool>("secondRefused");
    QTest::addColumn<QVariantList>("counts");
    QTest::newRow("queued behind the push's moves") << false << false << QVariantList{2, 0};
    QTest::newRow("answered first, sent before the push") << true << true << QVariantList{1, 1};
}

// The hosts hear of the push's own moves only: a move the user makes while
// the push runs goes to the cloud in the same chain, but counts neither as
// a success nor as a failure of the push, and the push ends once each of
// its moves has had its answer.
void TestCloudFavoritePositions::userMoveDuringThePush()
{
    QFETCH(bool, sentBeforeThePush);
    QFETCH(bool, secondRefused);
    QFETCH(QVariantList, counts);
    QVERIFY(f->loadFavorites(3));
    writeFlag(QStringLiteral("false"));
    if (secondRefused) // the push's second move drags FavId2, which is gone
        f->favorites().cancel(QStringLiteral("FavId2"));
    const QMap<QString, QVariant> userMove{{QStringLiteral("dragFavId"), QStringLiteral("FavId3")},
                                           {QStringLiteral("favDstLowId"), QStringLiteral("0")},
                                           {QStringLiteral("favDstHighId"), QStringLiteral("FavId1")}};
    if (sentBeforeThePush) {
        // Nothing is queued: the user's move goes out at once. Its answer
        // and the push's first one come only when released, in call order.
        f->cloud().queueReply(QStringLiteral("dragDropFavoriteItem"), ZFakeCloudReply::held());
        f->cloud().queueReply(QStringLiteral("dragDropFavoriteItem"), ZFakeCloudReply::held());
        QVERIFY(!f->plugin()->hasPendingDragDropFavorites());
        f->plugin()->dragDropFavoriteItem(userMove);
        placeAndQuery({2, 1, 0}, {favKey(1), favKey(2), favKey(3)});
        QTRY_COMPARE(f->cloud().heldCount(), 2);
    } else {
        f->cloud().queueReply(QStringLiteral("dragDropFavoriteItem"), ZFakeCloudReply::held());
        placeAndQuery({2, 1, 0}, {favKey(1), favKey(2), favKey(3)});
        QTRY_COMPARE(f->cloud().heldCount(), 1);
        // As the service does with a host's move while moves are queued.
        QVERIFY(f->plugin()->hasPendingDragDropFavorites());
        f->plugin()->appendPendingDragDropFavorite(userMove.value(QStringLiteral("dragFavId")).toString(),
                                                   userMove.value(QStringLiteral("favDstLowId")).toString(),
                                                   userMove.value(QStringLiteral("favDstHighId")).toString());
    }
    QCOMPARE(f->cloud().releaseHeld(), sentBeforeThePush ? 2 : 1);
    QTRY_COMPARE(f->handler()->callsOf(QStringLiteral("notifyForceSyncFinished")).size(), 1);
    QCOMPARE(f->handler()->callsOf(QStringLiteral("notifyForceSyncFinished")).at(0).args, counts);
    QTRY_VERIFY(!f->plugin()->hasPendingDragDropFavorites());
    QVERIFY(f->settle());
    // Every move reached the cloud, the user's too, and the push ended once.
    QCOMPARE(f->cloud().callsOf(QStringLiteral("dragDropFavoriteItem")).size(), sentBeforeThePush ? 2 : 3);
    QCOMPARE(f->handler()->callsOf(QStringLiteral("notifyForceSyncFinished")).size(), 1);
    QTRY_COMPARE(flagNow(), QStringLiteral("true"));
}

void TestCloudFavoritePositions::fileIdZero_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<int>("updates");
    QTest::addColumn<QStringList>("moves");
    QTest::newRow("adopted") << "true" << 2 << QStringList();
    QTest::newRow("pushed") << "false" << 0 << QStringList{"FavIdB,0,FavIdA"};
}

void TestCloudFavoritePositions::fileIdZero()
{
    // Favourites without a file of their own share the file id "0": only
    // their favourite ids tell them apart.
    QFETCH(QString, flag);
    QFETCH(int, updates);
    QFETCH(QStringList, moves);
    ZFakeCloudFile a = ZCloudFavFixture::file(1, QStringLiteral("group"));
    a.fileId = QStringLiteral("0");
    ZFakeCloudFile b = a;
    b.groupId = QStringLiteral("GrpB");
    b.cloudPath = QStringLiteral("云文档\\Team B");
    f->favorites().appendFavorite(a, QStringLiteral("FavIdA"));
    f->favorites().appendFavorite(b, QStringLiteral("FavIdB"));
    f->plugin()->getFavoriteList();
    QTRY_COMPARE(f->cloudFavorites().size(), 2);
    QVERIFY(f->settle());
    writeFlag(flag);

    placeAndQuery({1, 0}, {QStringLiteral("0#GrpA"), QStringLiteral("0#GrpB")});
    // Adopted positions go to the hosts at once (a push's list comes later).
    QCOMPARE(f->handler()->callsOf(QStringLiteral("notifyUpdate")).size(), updates);
    QTRY_COMPARE(sentMoves(f->cloud()), moves);
    if (flag == QLatin1String("true")) {
        QCOMPARE(f->cloudFavorites().value(QStringLiteral("0#GrpA")).recentPos, QStringLiteral("0"));
        QCOMPARE(f->cloudFavorites().value(QStringLiteral("0#GrpB")).recentPos, QStringLiteral("1"));
    }
}

ZRF_TEST_MAIN(TestCloudFavoritePositions)
#include "tst_cloudfavoritepositions.moc"
