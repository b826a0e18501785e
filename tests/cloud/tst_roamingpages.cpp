// Roaming pages: the first-page and further-page requests, the per-source
// count and its limit of 500, empty and unlisted sources, replies that fail
// or belong to another login, notifications while signed out, the end of a
// source, and a whole source paged through the stand-in cloud.

#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <climits>

#include "zfakecloudroaming.h"
#include "zrecentfilecommon.h"
#include "zroamingfixture.h"
#include "ztestsupport.h"
#include "zvolite/zxloggerlite.h"

using mira::tarn::GetRecentFilesArg;
using mira::tarn::RecentFileItem;
using mira::tarn::TarnIpcArg;

using namespace ztest;

namespace {

const QString kSource = QStringLiteral("Src-Docs");
const QString kFetchMoreCategory = QStringLiteral("ZPluginRecentFile::fetchMoreRecentRoamingFiles");

// Whether a log call with `first` as its first text was made.
bool logged(const QString &first, const QString &second = QString())
{
    for (const zvolite::ZLogEntry &entry : zvolite::capturedLogs()) {
        // The first text must match exactly, even an empty one; an empty second text matches
        // whatever was logged there.
        if (entry.first == first && (second.isEmpty() || entry.second == second))
            return true;
    }
    return false;
}

// Runs the events queued so far, including the replies posted before.
void drainQueuedEvents()
{
    // Declared before context so that it outlives it: when context goes, a call still waiting goes
    // with it and cannot write to a dead variable.
    bool done = false;
    QObject context;
    // Queued calls run in the order of posting, so once this one has run, the replies posted
    // earlier have run too. Without that, a check that nothing was stored could pass simply by
    // coming too early.
    QMetaObject::invokeMethod(&context, [&done] { done = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(done);
}

std::vector<RecentFileItem> itemsOf(int count, int firstTime = 1700000000, const QString &prefix = "Doc")
{
    std::vector<RecentFileItem> items;
    for (int i = 0; i < count; ++i) {
        // The ids have mixed case, such as Doc-0-XyZ, and are stored under doc-0-xyz. The times
        // fall by a minute per item, so the list is already newest first. Both devices are the
        // other one, so the items do not count as documents of this device.
        items.push_back(ZFakeRoamingItem(QStringLiteral("%1-%2-XyZ").arg(prefix).arg(i),
                                         QStringLiteral("Report %1.docx").arg(i))
                            .cloudPath(QStringLiteral("云文档\\Team\\Reports"))
                            .devices(otherDevice(), otherDevice())
                            .mtime(firstTime - i * 60));
    }
    return items;
}

// A first page of `source` held by the cloud until released: one item whose
// key starts with `prefix` (lower case). `text` empty: the reply carries
// the call's marker, as the cloud sends it; else that text.
ZFakeCloudReply heldPage(const QString &source, const QString &prefix, const QString &text)
{
    GetRecentFilesResult result;
    result.callFrom = source.toStdString();
    result.items = itemsOf(1, 1700000000, prefix);
    ZFakeCloudReply reply = ZFakeCloudReply::held();
    reply.text = text;
    reply.result = QVariant::fromValue(result);
    return reply;
}

GetRecentFilesArg lastRoamingArg(ZFakeCloudSvrProxy &cloud)
{
    const QList<ZFakeCloudCall> calls = cloud.callsOf(QStringLiteral("getRecentRoamingFiles"));
    // Without a call a default argument comes back, so the caller's comparison fails instead of
    // the access to an empty list.
    return calls.isEmpty() ? GetRecentFilesArg() : calls.last().arg.value<GetRecentFilesArg>();
}

// Ends kSource (listed with 40 fetched) with a further page that is its
// last, and gives the names of the records of that end's list.
QStringList endOfSourceList(ZRoamingFixture &f)
{
    f.plugin()->setRoamingFetchCount(kSource, 40);
    GetRecentFilesResult result;
    result.callFrom = kSource.toStdString();
    result.fetchMore = true;
    result.endOfList = true;
    ZFakeCloudReply reply;
    reply.result = QVariant::fromValue(result);
    f.cloud().queueReply(QStringLiteral("getRecentRoamingFiles"), reply);
    QSignalSpy fileAdded(f.plugin(), SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)));
    QSignalSpy processed(f.plugin(), SIGNAL(sigRecentFileRecordsProcessed(bool, QString, bool, bool)));

    f.plugin()->fetchMoreRecentRoamingFiles(kSource, 10, false);
    if (!QTest::qWaitFor([&] { return processed.count() == 1; }, 10000) || fileAdded.count() != 1)
        return QStringList{QStringLiteral("<no end of the source>")};
    QStringList names;
    const RecordInfoList records = fileAdded.first().at(0).value<RecordInfoList>();
    for (const RecordInfo &r : records)
        names << r.fileName;
    // The end of the source, and whether its list holds anything.
    if (processed.first() != (QVariantList{!records.isEmpty(), kSource, true, true})
        || fileAdded.first().mid(1) != (QVariantList{kSource, true, true}))
        names << QStringLiteral("<not the end of the source>");
    return names;
}

} // namespace

class TstRoamingPages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void fetchMoreCount_data();
    void fetchMoreCount();
    void fetchMoreRefused_data();
    void fetchMoreRefused();
    void firstPageRequest();
    void firstPageReply_data();
    void firstPageReply();
    void lostReplyOfAnEarlierLogin();
    void repliesMeetTheLoginThatAsked_data();
    void repliesMeetTheLoginThatAsked();
    void wholeListResetsSources();
    void notifications_data();
    void notifications();
    void endOfSource_data();
    void endOfSource();
    void endOfSourceListsEachLocalFileOnce_data();
    void endOfSourceListsEachLocalFileOnce();
    void pagingThroughTheCloud();
    void existenceCheckBeforeTheMerge_data();
    void existenceCheckBeforeTheMerge();
};

void TstRoamingPages::initTestCase()
{
    zvolite::setLogCapture(true);
}

void TstRoamingPages::init()
{
    // Cleared before each row, or logged() could find a text that an earlier row left behind.
    zvolite::clearCapturedLogs();
}

void TstRoamingPages::fetchMoreCount_data()
{
    QTest::addColumn<int>("fetched");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("sent"); // -1: nothing sent, the end is reported
    // The request is cut to what is left of the limit: 500 - 0 = 500, which is less than 600.
    QTest::newRow("600 from 0 asks 500") << 0 << 600 << 500;
    QTest::newRow("100 from 480 asks 20") << 480 << 100 << 20;
    // 499 + INT_MAX does not fit an int, so the count has to be held against 500 - 499 = 1 and not
    // added to the records fetched.
    QTest::newRow("the largest count cannot overflow") << 499 << INT_MAX << 1;
    QTest::newRow("below the limit as asked") << 40 << 25 << 25;
    QTest::newRow("at the limit: nothing, the end") << 500 << 10 << -1;
    // 500 - 530 is negative and must not be sent as a count.
    QTest::newRow("over the limit: nothing, the end") << 530 << 1 << -1;
}

void TstRoamingPages::fetchMoreCount()
{
    QFETCH(int, fetched);
    QFETCH(int, count);
    QFETCH(int, sent);
    ZRoamingFixture f;
    // This also lists the source; an unlisted one would be refused before its limit is looked at.
    f.plugin()->setRoamingFetchCount(kSource, fetched);
    QSignalSpy processed(f.plugin(), SIGNAL(sigRecentFileRecordsProcessed(bool, QString, bool, bool)));
    // With no page coming back, the count checked at the end can only have been altered by the
    // asking.
    f.cloud().queueReply(QStringLiteral("getRecentRoamingFiles"), ZFakeCloudReply::dropped());

    f.plugin()->fetchMoreRecentRoamingFiles(kSource, count, true);

    const QList<ZFakeCloudCall> calls = f.cloud().callsOf(QStringLiteral("getRecentRoamingFiles"));
    if (sent < 0) {
        QVERIFY(calls.isEmpty());
        QVERIFY(logged(QStringLiteral("fetching operation reached limit for current source"), kFetchMoreCategory));
        // The end comes after the call has returned.
        QCOMPARE(processed.count(), 0);
        QTRY_COMPARE(processed.count(), 1);
        // The values say that no records were added, which source it was, that this was a further
        // page and that the source has ended.
        QCOMPARE(processed.first(), (QVariantList{false, kSource, true, true}));
        return;
    }
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().replySlot, QStringLiteral("onFetchMoreRoamingFileListFinished"));
    const GetRecentFilesArg arg = calls.first().arg.value<GetRecentFilesArg>();
    QCOMPARE(arg.count, sent);
    // The offset stays 0 even with records fetched, because autoOffset makes the cloud go on from
    // its own cursor.
    QCOMPARE(arg.offset, 0);
    QVERIFY(arg.needSync);
    QVERIFY(arg.autoOffset);
    QVERIFY(!arg.force);
    QCOMPARE(QString::fromStdString(arg.callFrom), kSource);
    // Asking does not raise the count.
    QCOMPARE(f.plugin()->roamingFetchCounts().value(kSource), fetched);
}

void TstRoamingPages::fetchMoreRefused_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text"); // the log text, empty for none
    QTest::newRow("count 0") << kSource << 0 << "";
    QTest::newRow("count -1") << kSource << -1 << "";
    QTest::newRow("empty source") << "" << 10 << "fetching operation is not supported for empty source";
    QTest::newRow("source never reported") << "Src-Never" << 10
                                           << "no source items currently, fetching operation is not allowed";
}

void TstRoamingPages::fetchMoreRefused()
{
    QFETCH(QString, source);
    QFETCH(int, count);
    QFETCH(QString, text);
    ZRoamingFixture f;
    // A listed source may be asked for more even with a count of 0. That leaves the requested
    // count as the only reason to refuse the first two rows, while Src-Never has no entry at all.
    f.plugin()->setRoamingFetchCount(kSource, 0);
    f.plugin()->fetchMoreRecentRoamingFiles(source, count, false);
    QVERIFY(f.cloud().calls().isEmpty());
    // A count of 0 or less is refused silently, so the category must not appear as the first text
    // or as the second.
    if (text.isEmpty())
        QVERIFY(!logged(kFetchMoreCategory) && !logged(QString(), kFetchMoreCategory));
    else
        QVERIFY(logged(text, kFetchMoreCategory));
}

void TstRoamingPages::firstPageRequest()
{
    ZRoamingFixture f;
    f.plugin()->setRoamingFetchCount(kSource, 30);
    f.plugin()->setRoamingFetchCount(QStringLiteral("Src-Other"), 12);
    // Without an answer, the counts below show what asking alone does to them.
    f.cloud().setReply(QStringLiteral("getRecentRoamingFiles"), ZFakeCloudReply::dropped());
    f.plugin()->updateRecentRoamingFiles(true, kSource, true);

    // Asking for a first page starts the source over, from 30 to 0, and leaves the count of the
    // other source alone.
    QCOMPARE(f.plugin()->roamingFetchCounts().value(kSource), 0);
    QCOMPARE(f.plugin()->roamingFetchCounts().value(QStringLiteral("Src-Other")), 12);
    const QList<ZFakeCloudCall> calls = f.cloud().calls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0).method, QStringLiteral("getRecentRoamingFiles"));
    QCOMPARE(calls.at(0).replySlot, QStringLiteral("onGetRoamingFileListFinished"));
    const GetRecentFilesArg arg = calls.at(0).arg.value<GetRecentFilesArg>();
    QCOMPARE(arg.count, 40);
    QCOMPARE(arg.offset, 0);
    QVERIFY(arg.needSync);
    QVERIFY(!arg.autoOffset);
    QVERIFY(arg.force);
    QCOMPARE(QString::fromStdString(arg.callFrom), kSource);
    // The same update also asks for files not yet uploaded. That request travels inside a general
    // call, so its real name is in the argument and not in the method.
    QCOMPARE(calls.at(1).method, QStringLiteral("tarnIpcCall"));
    QCOMPARE(calls.at(1).replySlot, QStringLiteral("onGetCloudFileNotUploaded"));
    QCOMPARE(QString::fromStdString(calls.at(1).arg.value<TarnIpcArg>().method),
             QStringLiteral("getCloudFileNotUploaded"));
    // A source that is not listed is not entered by asking.
    f.plugin()->updateRecentRoamingFiles(false, QStringLiteral("Src-New"), false);
    // The entry comes with the first accepted reply, as firstPageReply checks. Until then a
    // further page of the source would be refused.
    QVERIFY(!f.plugin()->roamingFetchCounts().contains(QStringLiteral("Src-New")));
}

void TstRoamingPages::firstPageReply_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("meanwhile"); // "", "signOut", "switchUser", "switchBack"
    QTest::addColumn<bool>("stored");
    QTest::newRow("ok") << true << 0 << "" << true;
    // Both signs of failure count on their own: a call that went through with a code other than 0
    // is refused like one that did not go through.
    QTest::newRow("code 1") << true << 1 << "" << false;
    QTest::newRow("not ok") << false << 0 << "" << false;
    QTest::newRow("signed out before the reply") << true << 0 << "signOut" << false;
    // The cloud's "userID" is what counts: the plug-in still believes the
    // first user is signed in when the reply arrives.
    QTest::newRow("another user before the reply") << true << 0 << "switchUser" << false;
    // The user id is compared, not the number of logins, so a reply that was under way during a
    // visit by another user is still taken.
    QTest::newRow("the same user again before the reply") << true << 0 << "switchBack" << true;
}

void TstRoamingPages::firstPageReply()
{
    QFETCH(bool, ok);
    QFETCH(int, code);
    QFETCH(QString, meanwhile);
    QFETCH(bool, stored);
    ZRoamingFixture f;
    f.setRoamingAuto(false);

    GetRecentFilesResult result;
    result.code = code;
    result.callFrom = kSource.toStdString();
    result.items = itemsOf(2);
    result.endOfList = true;
    ZFakeCloudReply reply = ZFakeCloudReply::held();
    reply.ok = ok;
    reply.result = QVariant::fromValue(result);
    f.cloud().queueReply(QStringLiteral("getRecentRoamingFiles"), reply);

    QSignalSpy added(f.plugin(), SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)));
    f.plugin()->updateRecentRoamingFiles(false, kSource, false);
    if (meanwhile == QLatin1String("signOut")) {
        f.cloud().signOut();
    } else if (meanwhile == QLatin1String("switchUser")) {
        f.cloud().signIn(userB(), f.cacheFolder(userB()));
    } else if (meanwhile == QLatin1String("switchBack")) {
        f.cloud().signIn(userB(), f.cacheFolder(userB()));
        f.cloud().signIn(userA(), f.cacheFolder(userA()));
    }
    QCOMPARE(f.cloud().releaseHeld(), 1);
    drainQueuedEvents();

    QCOMPARE(f.stored(QStringLiteral("doc-0-xyz")), stored);
    QCOMPARE(added.count() > 0, stored);
    QCOMPARE(f.plugin()->roamingFetchCounts().contains(kSource), stored);
}

void TstRoamingPages::lostReplyOfAnEarlierLogin()
{
    // The first user's request is never answered; the next user's pages
    // still reach the store, and a late reply of the first user does not.
    ZRoamingFixture f;
    f.setRoamingAuto(false);
    f.roaming().setItems(kSource, itemsOf(2));
    // The queued reply serves only the first request. The next user's request finds the queue
    // empty and is answered from the list set above.
    f.cloud().queueReply(QStringLiteral("getRecentRoamingFiles"), ZFakeCloudReply::dropped());
    f.plugin()->updateRecentRoamingFiles(false, kSource, false);
    f.signIn(userB());
    f.plugin()->updateRecentRoamingFiles(false, kSource, false);
    QTRY_VERIFY(f.stored(QStringLiteral("doc-0-xyz")));

    f.plugin()->clearRecords(RoamingFile);
    GetRecentFilesResult late;
    late.callFrom = kSource.toStdString();
    // The prefix gives ids that no other reply of this test has, so a record late-0-xyz could come
    // only from the held one.
    late.items = itemsOf(1, 1700000000, QStringLiteral("Late"));
    ZFakeCloudReply held = ZFakeCloudReply::held();
    held.result = QVariant::fromValue(late);
    f.cloud().queueReply(QStringLiteral("getRecentRoamingFiles"), held);
    f.plugin()->updateRecentRoamingFiles(false, kSource, false);
    // The held request was made while userB was signed in. By the time it is released the user is
    // userA, so the ids differ and the page is refused.
    f.signIn(userA());
    f.cloud().releaseHeld();
    drainQueuedEvents();
    QVERIFY(!f.stored(QStringLiteral("late-0-xyz")));
}

void TstRoamingPages::repliesMeetTheLoginThatAsked_data()
{
    QTest::addColumn<bool>("nextAsks");     // the next user asks before the first reply comes
    QTest::addColumn<QString>("replyText"); // empty: the replies carry their call's marker
    QTest::newRow("next user asks, replies name their call") << true << "";
    QTest::newRow("next user asks, replies in call order only") << true << "answered";
    QTest::newRow("nobody asks meanwhile, replies name their call") << false << "";
    QTest::newRow("nobody asks meanwhile, replies in call order only") << false << "answered";
}

void TstRoamingPages::repliesMeetTheLoginThatAsked()
{
    // User A asks for a first page and signs out; user B signs in (and
    // asks); the cloud then answers in call order. A's page never reaches
    // B's store or signals, and B's own page does.
    QFETCH(bool, nextAsks);
    QFETCH(QString, replyText);
    ZRoamingFixture f;
    f.setRoamingAuto(false);
    f.cloud().queueReply(QStringLiteral("getRecentRoamingFiles"), heldPage(kSource, QStringLiteral("PageA"), replyText));
    f.plugin()->updateRecentRoamingFiles(false, kSource, false);
    f.signOut();
    f.signIn(userB());
    if (nextAsks) {
        f.cloud().queueReply(QStringLiteral("getRecentRoamingFiles"),
                             heldPage(kSource, QStringLiteral("PageB"), replyText));
        f.plugin()->updateRecentRoamingFiles(false, kSource, false);
    }

    QSignalSpy added(f.plugin(), SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)));
    QCOMPARE(f.cloud().releaseHeld(QStringLiteral("getRecentRoamingFiles")), nextAsks ? 2 : 1);
    drainQueuedEvents();

    QVERIFY(!f.stored(QStringLiteral("pagea-0-xyz")));
    QCOMPARE(f.stored(QStringLiteral("pageb-0-xyz")), nextAsks);
    QStringList shown;
    for (const QList<QVariant> &signal : qAsConst(added)) {
        for (const RecordInfo &r : signal.at(0).value<RecordInfoList>())
            shown << r.recordId.toLower();
    }
    QCOMPARE(shown, nextAsks ? QStringList{QStringLiteral("pageb-0-xyz")} : QStringList());
    int dropped = 0;
    for (const zvolite::ZLogEntry &entry : zvolite::capturedLogs())
        dropped += entry.second == QLatin1String("roaming page of another login dropped") ? 1 : 0;
    QCOMPARE(dropped, 1);
}

void TstRoamingPages::wholeListResetsSources()
{
    ZRoamingFixture f;
    f.setRoamingAuto(false);
    // Entered as Src-b, then Src-A, but expected below as Src-A, then Src-b: the reports follow
    // the names and not the order of entry.
    f.plugin()->setRoamingFetchCount(QStringLiteral("Src-b"), 7);
    f.plugin()->setRoamingFetchCount(QStringLiteral("Src-A"), 9);
    f.roaming().setItems(QString(), itemsOf(3));
    QSignalSpy added(f.plugin(), SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)));
    f.plugin()->updateRecentRoamingFiles(false, QString(), false);
    // Three reports are due: one without records for each of the two listed sources, then the
    // page. The test waits for the third before it looks at the first two.
    QTRY_VERIFY(added.count() >= 3);
    QCOMPARE(added.at(0).at(1).toString(), QStringLiteral("Src-A"));
    QCOMPARE(added.at(1).at(1).toString(), QStringLiteral("Src-b"));
    QVERIFY(added.at(0).at(0).value<RecordInfoList>().isEmpty());
    QVERIFY(added.at(1).at(0).value<RecordInfoList>().isEmpty());
    // Then the page itself, reported for the whole list.
    QCOMPARE(added.at(2).at(1).toString(), QString());
    QCOMPARE(added.at(2).at(0).value<RecordInfoList>().size(), 3);
    // A request for the whole list sets each listed source back to 0, here from 9 and 7.
    QCOMPARE(f.plugin()->roamingFetchCounts().value(QStringLiteral("Src-A")), 0);
    QCOMPARE(f.plugin()->roamingFetchCounts().value(QStringLiteral("Src-b")), 0);
}

void TstRoamingPages::notifications_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("processed");
    QTest::newRow("fetched page, listed source") << true << kSource << true;
    // The empty name needs no entry in the counts, whereas a named source without one is ignored.
    QTest::newRow("fetched page, whole list") << true << "" << true;
    QTest::newRow("fetched page, unlisted source") << true << "Src-Never" << false;
    QTest::newRow("fetched page while signed out") << false << kSource << false;
}

void TstRoamingPages::notifications()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, source);
    QFETCH(bool, processed);
    ZRoamingFixture f;
    f.setRoamingAuto(false);
    // The entry lists kSource, so in the signed-out row the login alone can stop the page.
    f.plugin()->setRoamingFetchCount(kSource, 40);
    if (!signedIn)
        f.signOut();
    QSignalSpy added(f.plugin(), SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QSignalSpy fileAdded(f.plugin(), SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)));
    f.roaming().pushFetched(source, itemsOf(2), false);
    // The notification is handled before pushFetched returns, so no waiting is needed, and the
    // rows that expect nothing can be checked at once.
    QCOMPARE(added.count(), processed ? 1 : 0);
    // The text belongs to the missing login only; the page of an unlisted source is dropped
    // without it.
    QCOMPARE(logged(QStringLiteral("ZPluginRecentFile::onNotifyRecentRoamingFilesFetched"),
                    QStringLiteral("login status not synced")),
             !signedIn);
    if (processed && !source.isEmpty()) {
        // A notified page continues the source.
        QCOMPARE(fileAdded.last().at(1).toString(), source);
        QVERIFY(fileAdded.last().at(2).toBool());
        // Two records on top of 40 make 42: a notified page raises the count by its size.
        QCOMPARE(f.plugin()->roamingFetchCounts().value(source), 42);
    }

    // A change of the list asks for a first page again, only while synced.
    f.cloud().setReply(QStringLiteral("getRecentRoamingFiles"), ZFakeCloudReply::dropped());
    // Calls made up to now are forgotten, so the one counted below can only come from the change.
    f.cloud().clearCalls();
    f.roaming().pushChanged(kSource);
    const QList<ZFakeCloudCall> calls = f.cloud().callsOf(QStringLiteral("getRecentRoamingFiles"));
    QCOMPARE(calls.size(), signedIn ? 1 : 0);
    if (signedIn) {
        // The cloud has just announced the change itself, and the request goes out without
        // needSync.
        QVERIFY(!calls.first().arg.value<GetRecentFilesArg>().needSync);
        QCOMPARE(f.plugin()->roamingFetchCounts().value(kSource), 0);
    } else {
        QVERIFY(logged(QStringLiteral("ZPluginRecentFile::onNotifyRecentRoamingFilesChanged"),
                       QStringLiteral("login status not synced")));
    }
}

void TstRoamingPages::endOfSource_data()
{
    QTest::addColumn<bool>("withLocalFiles");
    QTest::newRow("local files, oldest first") << true;
    QTest::newRow("no local files") << false;
}

void TstRoamingPages::endOfSource()
{
    QFETCH(bool, withLocalFiles);
    ZRoamingFixture f;
    f.setRoamingAuto(false);
    int skipped = 0;
    f.plugin()->mergeRoamingFileList(itemsOf(2), QString(), false, false, skipped);
    QStringList expected;
    if (withLocalFiles) {
        f.addLocalFile(f.localFile(QStringLiteral("Newer.docx")), QDateTime::fromSecsSinceEpoch(1600000500));
        f.addLocalFile(f.localFile(QStringLiteral("Older.docx")), QDateTime::fromSecsSinceEpoch(1600000100));
        expected << QStringLiteral("Older.docx") << QStringLiteral("Newer.docx");
    }
    QCOMPARE(endOfSourceList(f), expected);
}

void TstRoamingPages::endOfSourceListsEachLocalFileOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("added again by a second account") << "reAdded";
    QTest::newRow("removed by one of its two accounts") << "removedByOne";
    QTest::newRow("given no time, then used again") << "noTimeThenUsed";
}

// The end of a source lists the local files in the order they were last
// used, each once, as long as the signed-in account sees it: a file that a
// second account adds again keeps one place in that order, one that another
// account removes stays in it for the accounts that still have it, and a
// file whose update brought no usable time keeps its place until it is
// used again.
void TstRoamingPages::endOfSourceListsEachLocalFileOnce()
{
    QFETCH(QString, kind);
    if (kind != QLatin1String("noTimeThenUsed") && !zrecentfile::isOptimizeLocalRecordEnabled())
        QSKIP("per-account visibility of recent local files is off");
    ZRoamingFixture f;
    f.setRoamingAuto(false);
    const QString path = f.localFile(QStringLiteral("Shared.docx"));
    const QString key = path.toLower();
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1600000100);
    f.addLocalFile(path, first);
    if (kind == QLatin1String("reAdded")) {
        f.signIn(userB());
        f.addLocalFile(path, first.addSecs(60));
    } else if (kind == QLatin1String("removedByOne")) {
        RecordInfo shared = f.plugin()->records(false).value(key);
        shared.associateInfo.insertAccount(userB());
        f.plugin()->setRecord(key, shared);
        f.signIn(userB());
        f.plugin()->removeRecentRecord(key, false, false);
        QVERIFY(f.stored(key));
        f.signIn(userA());
    } else {
        QMap<QString, QVariant> update{{QStringLiteral("recordType"), int(RecentLocalFile)},
                                       {QStringLiteral("appName"), QStringLiteral("mira")},
                                       {QStringLiteral("filePath"), path},
                                       {QStringLiteral("accessTime"), QDateTime(QDate(1969, 6, 1), QTime(12, 0))}};
        QVERIFY(f.plugin()->updateRecentRecord(update));
        update.insert(QStringLiteral("accessTime"), first.addSecs(120));
        QVERIFY(f.plugin()->updateRecentRecord(update));
    }
    QCOMPARE(endOfSourceList(f), QStringList{QStringLiteral("Shared.docx")});
}

void TstRoamingPages::pagingThroughTheCloud()
{
    // 45 records in the source: a first page of 40 in the reply, then a
    // further page of up to 10 that the cloud delivers by notification, the
    // last one; the existence check runs in the background once the store
    // holds records.
    ZRoamingFixture f;
    f.setRoamingAuto(false);
    f.roaming().setItems(kSource, itemsOf(45));
    QSignalSpy processed(f.plugin(), SIGNAL(sigRecentFileRecordsProcessed(bool, QString, bool, bool)));
    QSignalSpy fileAdded(f.plugin(), SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)));

    f.plugin()->updateRecentRoamingFiles(false, kSource, false);
    QTRY_COMPARE(processed.count(), 1);
    // Records were added, it was not a further page, and the source has not ended: 40 of 45 are
    // here.
    QCOMPARE(processed.last(), (QVariantList{true, kSource, false, false}));
    QCOMPARE(fileAdded.last().at(0).value<RecordInfoList>().size(), 40);
    QCOMPARE(f.plugin()->roamingFetchCounts().value(kSource), 40);
    // A first page moves the cloud's cursor too, so the further page starts at record 41.
    QCOMPARE(f.roaming().cursor(kSource), 40);

    f.plugin()->fetchMoreRecentRoamingFiles(kSource, 10, false);
    // 40 + 10 stays within the limit, so 10 is sent unchanged although the cloud has only 5
    // records left.
    QCOMPARE(lastRoamingArg(f.cloud()).count, 10);
    // The pinning check of the first page and the existence check of the
    // notified page run in the background.
    QTRY_VERIFY((f.runTasks(), f.stored(QStringLiteral("doc-44-xyz"))));
    // The count rises by the 5 records received and not by the 10 asked for.
    QCOMPARE(f.plugin()->roamingFetchCounts().value(kSource), 45);
    QCOMPARE(f.roaming().cursor(kSource), 45);
    // The end of the source is reported by the reply and by the last page.
    QTRY_COMPARE(processed.count(), 3);
    // The first value is left out of the comparison, because only the source, the further page and
    // its end matter here.
    QCOMPARE(processed.last().mid(1), (QVariantList{kSource, true, true}));
}

void TstRoamingPages::existenceCheckBeforeTheMerge_data()
{
    QTest::addColumn<bool>("onDisk");
    QTest::addColumn<bool>("merged");
    QTest::newRow("document here: merged into the local record") << true << true;
    QTest::newRow("document gone: not merged") << false << false;
}

void TstRoamingPages::existenceCheckBeforeTheMerge()
{
    // The cloud does not say whether this device still has the document:
    // the background check looks, and the merge goes by what it found.
    QFETCH(bool, onDisk);
    QFETCH(bool, merged);
    // Roaming stays automatic here, unlike in most tests of this class, because manual roaming
    // would not merge the item in either row.
    ZRoamingFixture f;
    const QString path = f.localFile(QStringLiteral("Work/Budget.xlsx"));
    f.addLocalFile(path, QDateTime::fromSecsSinceEpoch(1600000000));
    // The file is removed only after its record was added, so the store still lists a document
    // that the disk no longer has.
    if (!onDisk)
        QVERIFY(QFile::remove(path));
    // The item names this device and the local path but has no "exist" mark, so nothing in it
    // settles whether the document is still here.
    f.roaming().setItems(kSource, {ZFakeRoamingItem(QStringLiteral("Budget-Id-K2"), QStringLiteral("Budget.xlsx"))
                                       .devices(thisDevice(), thisDevice())
                                       .localPath(path)
                                       .cloudPath(QStringLiteral("云文档\\Finance"))
                                       .mtime(1700000000)});
    QSignalSpy processed(f.plugin(), SIGNAL(sigRecentFileRecordsProcessed(bool, QString, bool, bool)));
    f.plugin()->updateRecentRoamingFiles(false, kSource, false);
    // The store already holds the local record, so the page waits for one background task. Until
    // that has run, no page is reported as processed.
    QTRY_COMPARE(f.pendingTasks(), 1);
    f.runTasks();
    QTRY_COMPARE(processed.count(), 1);
    RecordInfo local;
    QVERIFY(f.stored(path.toLower(), &local));
    // The local record stays in both rows. Without a merge its id is still empty, which marks it
    // as purely local.
    QCOMPARE(local.recordId, merged ? QStringLiteral("Budget-Id-K2") : QString());
}

ZRF_TEST_MAIN(TstRoamingPages)
#include "tst_roamingpages.moc"
