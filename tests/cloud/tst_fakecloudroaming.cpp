// The stand-in cloud's roaming lists: newest first per source, first pages
// in the reply, further pages on the account's cursor through the
// fetched-items notification, callFrom echoed, pushes, and delivery held,
// out of order and after the receiver is gone.

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include "zfakecloudroaming.h"
#include "zfakecloudsvrproxy.h"
#include "ztestsupport.h"

using mira::tarn::GetRecentFilesArg;
using mira::tarn::RecentFileItem;

namespace {

class Receiver : public QObject
{
    Q_OBJECT
public:
    QList<GetRecentFilesResult> firstPages;
    QList<GetRecentFilesResult> furtherPages;
    QList<NotifyRecentFileFetchArg> fetched;
    QStringList order; // "reply" and "notify" as they arrived

public slots:
    // Callers hand this slot's name to asyncCall as a string, so a rename here still compiles and
    // shows only when the test runs.
    void onGetRoamingFileListFinished(bool, QString, GetRecentFilesResult r)
    {
        firstPages.append(r);
        // The entry carries callFrom so that the replies of two sources can be told apart in
        // order.
        order << QStringLiteral("reply:") + QString::fromStdString(r.callFrom);
    }
    void onFetchMoreRoamingFileListFinished(bool, QString, GetRecentFilesResult r)
    {
        furtherPages.append(r);
        order << QStringLiteral("reply");
    }
    void onNotifyRecentRoamingFilesFetched(const NotifyRecentFileFetchArg &a)
    {
        fetched.append(a);
        order << QStringLiteral("notify");
    }
};

QStringList idsOf(const std::vector<RecentFileItem> &items)
{
    QStringList ids;
    for (const RecentFileItem &item : items)
        ids << QString::fromStdString(item.fileId);
    return ids;
}

GetRecentFilesArg pageArg(const QString &source, int count, bool autoOffset)
{
    GetRecentFilesArg arg;
    arg.count = count;
    // In Thrift classes a __set_ method also marks the optional field as set, which a plain
    // assignment does not do.
    arg.__set_callFrom(source.toStdString());
    arg.__set_autoOffset(autoOffset);
    return arg;
}

} // namespace

class TstFakeCloudRoaming : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lists();
    void paging_data();
    void paging();
    void deliveryControl();

private:
    std::unique_ptr<ZFakeCloudSvrProxy> m_cloud;
    std::unique_ptr<ZFakeCloudRoaming> m_roaming;
    std::unique_ptr<Receiver> m_receiver;
};

void TstFakeCloudRoaming::init()
{
    // QtTest calls init before each data row too. The lists are built on *m_cloud, so the cloud
    // has to come first.
    m_cloud.reset(new ZFakeCloudSvrProxy);
    m_roaming.reset(new ZFakeCloudRoaming(*m_cloud));
    m_receiver.reset(new Receiver);
    // A connection by SIGNAL and SLOT text is matched at run time. QVERIFY catches a mismatch
    // here, where it would otherwise look like a notification that was not sent.
    QVERIFY(QObject::connect(m_cloud->tarnEventObject(),
                             SIGNAL(signal_notifyRecentFileItemsFetched(const NotifyRecentFileFetchArg &)),
                             m_receiver.get(), SLOT(onNotifyRecentRoamingFilesFetched(const NotifyRecentFileFetchArg &))));
    // The times go in as 100, 300, 200, so a list kept in the order of adding would fail the
    // newest-first checks. The fourth item, at 250 in another source, must fall between 300 and
    // 200 in the whole list.
    m_roaming->addItem(QStringLiteral("Src-Docs"), ZFakeRoamingItem(QStringLiteral("Old-a"), "a.docx").mtime(100));
    m_roaming->addItem(QStringLiteral("Src-Docs"), ZFakeRoamingItem(QStringLiteral("New-B"), "b.docx").mtime(300));
    m_roaming->addItem(QStringLiteral("Src-Docs"), ZFakeRoamingItem(QStringLiteral("Mid-c"), "c.docx").mtime(200));
    m_roaming->addItem(QStringLiteral("Src-Sheets"), ZFakeRoamingItem(QStringLiteral("Sheet-D"), "d.xlsx").mtime(250));
}

void TstFakeCloudRoaming::cleanup()
{
    // The lists refer to the cloud and go before it; the cloud goes last.
    m_roaming.reset();
    m_receiver.reset();
    m_cloud.reset();
}

void TstFakeCloudRoaming::lists()
{
    QCOMPARE(idsOf(m_roaming->items(QStringLiteral("Src-Docs"))), (QStringList{"New-B", "Mid-c", "Old-a"}));
    // The whole list holds every source, newest first.
    QCOMPARE(idsOf(m_roaming->items(QString())), (QStringList{"New-B", "Sheet-D", "Mid-c", "Old-a"}));
    // An unknown source gives an empty list; only the empty source name stands for the whole list.
    QVERIFY(m_roaming->items(QStringLiteral("Src-None")).empty());
    // Each setter returns the builder, and the finished chain converts to a RecentFileItem.
    const RecentFileItem item = ZFakeRoamingItem(QStringLiteral("X"), QStringLiteral("x.docx"))
                                    .devices(QStringLiteral("Dev-A"), QStringLiteral("Dev-B"))
                                    .cloudPath(QStringLiteral("云文档\\Team"))
                                    .versions(5, 3)
                                    .extra(QStringLiteral("exist"), QStringLiteral("true"));
    QCOMPARE(QString::fromStdString(item.oriDevId), QStringLiteral("Dev-A"));
    QCOMPARE(QString::fromStdString(item.curDeviceId), QStringLiteral("Dev-B"));
    // The path is stored as UTF-8 bytes, so it has to be read back with fromUtf8.
    QCOMPARE(QString::fromUtf8(item.fileSrc.c_str()), QStringLiteral("云文档\\Team"));
    QCOMPARE(item.fver, qint64(5));
    QCOMPARE(item.extraParam.at("exist"), std::string("true"));
    // An entry in the optional map must also mark the map as set, or a reader that checks __isset
    // would pass over it.
    QVERIFY(item.__isset.extraParam);
}

void TstFakeCloudRoaming::paging_data()
{
    QTest::addColumn<int>("firstCount");
    QTest::addColumn<int>("moreCount");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<bool>("moreEnds");
    // Of the three items two go out first; asking for five more then gets the one left and reaches
    // the end.
    QTest::newRow("two then the rest") << 2 << 5 << QStringList{"New-B", "Mid-c"} << QStringList{"Old-a"} << true;
    // One and one make two of three items, so the end is not reached.
    QTest::newRow("one then one") << 1 << 1 << QStringList{"New-B"} << QStringList{"Mid-c"} << false;
    // The first page takes all three. The further page is still answered and notified, with no
    // items and the end mark.
    QTest::newRow("everything at once") << 40 << 10 << QStringList{"New-B", "Mid-c", "Old-a"} << QStringList{}
                                        << true;
}

void TstFakeCloudRoaming::paging()
{
    QFETCH(int, firstCount);
    QFETCH(int, moreCount);
    QFETCH(QStringList, first);
    QFETCH(QStringList, more);
    QFETCH(bool, moreEnds);
    // Without autoOffset the page starts at the top of the list; the second request sets it and
    // goes on from the cursor. QGenericArgument holds only a type name and a bare pointer, so the
    // name must fit the type and arg must outlive the call.
    GetRecentFilesArg arg = pageArg(QStringLiteral("Src-Docs"), firstCount, false);
    m_cloud->asyncCall(QStringLiteral("getRecentRoamingFiles"), QGenericArgument("GetRecentFilesArg", &arg),
                       m_receiver.get(), QStringLiteral("onGetRoamingFileListFinished"));
    QTRY_COMPARE(m_receiver->firstPages.size(), 1);
    const GetRecentFilesResult page = m_receiver->firstPages.first();
    QCOMPARE(idsOf(page.items), first);
    QCOMPARE(page.callFrom, std::string("Src-Docs"));
    QVERIFY(!page.fetchMore);
    // init puts three items into this source, so only a first page of three ends it.
    QCOMPARE(page.endOfList, first.size() == 3);
    QVERIFY(m_receiver->fetched.isEmpty());

    arg = pageArg(QStringLiteral("Src-Docs"), moreCount, true);
    m_cloud->asyncCall(QStringLiteral("getRecentRoamingFiles"), QGenericArgument("GetRecentFilesArg", &arg),
                       m_receiver.get(), QStringLiteral("onFetchMoreRoamingFileListFinished"));
    // Reply and notification are awaited one by one, so the test does not depend on which comes
    // first.
    QTRY_COMPARE(m_receiver->furtherPages.size(), 1);
    QTRY_COMPARE(m_receiver->fetched.size(), 1);
    // The reply to a further page carries only the end mark; its items come with the notification
    // alone.
    QVERIFY(m_receiver->furtherPages.first().items.empty());
    QCOMPARE(m_receiver->furtherPages.first().endOfList, moreEnds);
    QCOMPARE(idsOf(m_receiver->fetched.first().items), more);
    QCOMPARE(m_receiver->fetched.first().callFrom, std::string("Src-Docs"));
    QCOMPARE(m_receiver->fetched.first().endOfList, moreEnds);
    // The cursor counts the items handed out so far: 2 + 1, 1 + 1 and 3 + 0 in the three rows.
    QCOMPARE(m_roaming->cursor(QStringLiteral("Src-Docs")), first.size() + more.size());
}

void TstFakeCloudRoaming::deliveryControl()
{
    // Held replies come back in call order or out of it; one whose receiver
    // is gone is dropped.
    GetRecentFilesArg a = pageArg(QStringLiteral("Src-A"), 1, false);
    GetRecentFilesArg b = pageArg(QStringLiteral("Src-B"), 1, false);
    ZFakeCloudReply heldA = ZFakeCloudReply::held();
    GetRecentFilesResult resultA;
    resultA.callFrom = "Src-A";
    heldA.result = QVariant::fromValue(resultA);
    // The copy keeps the held state of heldA; only its result is replaced.
    ZFakeCloudReply heldB = heldA;
    GetRecentFilesResult resultB;
    resultB.callFrom = "Src-B";
    heldB.result = QVariant::fromValue(resultB);
    // Queued replies are used up in call order, so the call for Src-A gets heldA and the one for
    // Src-B gets heldB.
    m_cloud->queueReply(QStringLiteral("getRecentRoamingFiles"), heldA);
    m_cloud->queueReply(QStringLiteral("getRecentRoamingFiles"), heldB);
    m_cloud->asyncCall(QStringLiteral("getRecentRoamingFiles"), QGenericArgument("GetRecentFilesArg", &a),
                       m_receiver.get(), QStringLiteral("onGetRoamingFileListFinished"));
    m_cloud->asyncCall(QStringLiteral("getRecentRoamingFiles"), QGenericArgument("GetRecentFilesArg", &b),
                       m_receiver.get(), QStringLiteral("onGetRoamingFileListFinished"));
    QCOMPARE(m_cloud->heldCount(), 2);
    // The return value counts the replies released. Their delivery is awaited below, and Src-B
    // must arrive before Src-A although it was called second.
    QCOMPARE(m_cloud->releaseHeldOutOfOrder(), 2);
    QTRY_COMPARE(m_receiver->firstPages.size(), 2);
    QCOMPARE(m_receiver->order, (QStringList{"reply:Src-B", "reply:Src-A"}));

    auto *gone = new Receiver;
    m_cloud->queueReply(QStringLiteral("getRecentRoamingFiles"), ZFakeCloudReply::held());
    m_cloud->asyncCall(QStringLiteral("getRecentRoamingFiles"), QGenericArgument("GetRecentFilesArg", &a), gone,
                       QStringLiteral("onGetRoamingFileListFinished"));
    // The receiver has to go between the call and the release. releaseHeld counts only what it
    // delivers, hence 0, and the lost reply appears in droppedCount.
    delete gone;
    QCOMPARE(m_cloud->releaseHeld(), 0);
    QCOMPARE(m_cloud->droppedCount(), 1);

    // Pushed unasked.
    QSignalSpy changed(m_cloud->tarnEventObject(),
                       SIGNAL(signal_notifyRecentFileItemsChanged(const NotifyRecentFileChangeArg &)));
    // The signal is sent before pushChanged returns, so the count can be compared without waiting.
    m_roaming->pushChanged(QStringLiteral("Src-Docs"));
    QCOMPARE(changed.count(), 1);
}

ZRF_TEST_MAIN(TstFakeCloudRoaming)
#include "tst_fakecloudroaming.moc"
