// The host's cloud service object and account SDK stand-ins: argument
// copies, replies by slot name, held, failed and missing replies, receivers
// that go away, the account and the notifications.

#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "zfakeaccountsdk.h"
#include "zfakecloudsvrproxy.h"
#include "ztestsupport.h"

using mira::tarn::CancelFavoriteItemArg;
using mira::tarn::DragDropFavoriteItemArg;
using mira::tarn::DragDropFavoriteItemResult;
using mira::tarn::GetFavoriteListArg;
using mira::tarn::GetFavoriteListResult;
using mira::tarn::GetRecentFilesArg;
using mira::tarn::SetFavoriteItemArg;
using mira::tarn::TarnIpcArg;

namespace {

// Has the reply slots and notification slots the module declares, spelled
// the way the module spells them.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // One recorded call of a reply slot. The fields are taken down while the slot runs, so tests
    // can read them afterwards without having been there.
    struct Reply
    {
        // Two kinds of call can be waiting at once, and this tells which of them was answered.
        QString slot;
        bool ok = false;
        QString text;
        QVariant result;
        // The thread that ran the slot. Tests only compare it with another pointer.
        QThread *thread = nullptr;
    };
    // In order of arrival, which the tests rely on when they index it: with two favourite list
    // calls, at(0) answers the first and at(1) the second.
    QList<Reply> replies;
    // Each notification has its own argument type, so they are wrapped in QVariant to share one
    // list. A test must read each entry back with the type that belongs to its position.
    QList<QVariant> notifications;

public slots:
    // The moc tool records parameter types as they are written, without looking through aliases or
    // namespaces. The unqualified GetRecentFilesResult is therefore part of the slot's signature
    // text, and qualifying it here would change what a connection or call by name has to spell.
    void onGetRoamingFileListFinished(bool ok, QString text, GetRecentFilesResult r)
    {
        record("onGetRoamingFileListFinished", ok, text, QVariant::fromValue(r));
    }
    // Takes the same result type as the slot above, so the recorded slot name is what tells a
    // further page from a first one.
    void onFetchMoreRoamingFileListFinished(bool ok, QString text, GetRecentFilesResult r)
    {
        record("onFetchMoreRoamingFileListFinished", ok, text, QVariant::fromValue(r));
    }
    void onGetFavoriteList(bool ok, QString text, GetFavoriteListResult r)
    {
        record("onGetFavoriteList", ok, text, QVariant::fromValue(r));
    }
    void onCancelFavoriteItem(bool ok, QString text, CancelFavoriteItemResult r)
    {
        record("onCancelFavoriteItem", ok, text, QVariant::fromValue(r));
    }
    void onDragDropFavoriteItem(bool ok, QString text, DragDropFavoriteItemResult r)
    {
        record("onDragDropFavoriteItem", ok, text, QVariant::fromValue(r));
    }
    void onSetFavoriteItem(bool ok, QString text, SetFavoriteItemResult r)
    {
        record("onSetFavoriteItem", ok, text, QVariant::fromValue(r));
    }
    void onGetCloudFileNotUploaded(bool ok, QString text, TarnIpcResult r)
    {
        record("onGetCloudFileNotUploaded", ok, text, QVariant::fromValue(r));
    }

    // The notification slots keep only the argument, not a slot name, so the order of the list is
    // what identifies an entry.
    void onNotifyRecentRoamingFilesChanged(const NotifyRecentFileChangeArg &a)
    {
        notifications.append(QVariant::fromValue(a));
    }
    void onNotifyRecentRoamingFilesFetched(const NotifyRecentFileFetchArg &a)
    {
        notifications.append(QVariant::fromValue(a));
    }
    void onNotifyFileStateChanged(const NotifyFileStateListArg &a) { notifications.append(QVariant::fromValue(a)); }
    void onNotifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &a)
    {
        notifications.append(QVariant::fromValue(a));
    }
    // Here the element type is written with its namespace, and the SLOT() text in
    // notificationsBySignatureText() has to repeat that spelling.
    void onNotifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem> &items)
    {
        notifications.append(QVariant::fromValue(items));
    }

private:
    // All reply slots end here. The name arrives as a literal that nothing ties to the calling
    // function, so renaming a slot means changing both. QThread::currentThread() gives the thread
    // that the delivery runs on, not the one that made the cloud call.
    void record(const char *slot, bool ok, const QString &text, const QVariant &result)
    {
        // The braces fill Reply by position, so this list has to follow the order in which the
        // struct declares its fields.
        replies.append({QString::fromLatin1(slot), ok, text, result, QThread::currentThread()});
    }
};

// Makes each method's argument struct and passes it as the module does: by
// address and plain type name.
QString callWithDefaultArgument(ZFakeCloudSvrProxy &cloud, const QString &method, QObject *receiver,
                                const QString &slot)
{
    // A QGenericArgument holds just a type name and an address, and the compiler does not check
    // one against the other, so each branch must name the type of its own local. That local is
    // gone when the function returns, while the reply comes later; the proxy has to have copied it
    // by then.
    if (method == QLatin1String("getRecentRoamingFiles")) {
        GetRecentFilesArg a;
        a.count = 20;
        return cloud.asyncCall(method, QGenericArgument("GetRecentFilesArg", &a), receiver, slot);
    }
    // This method is a generic one: the operation is named inside the argument. The branch fills
    // it in to go with the onGetCloudFileNotUploaded slot of the data row.
    if (method == QLatin1String("tarnIpcCall")) {
        TarnIpcArg a;
        a.method = "getCloudFileNotUploaded";
        return cloud.asyncCall(method, QGenericArgument("TarnIpcArg", &a), receiver, slot);
    }
    if (method == QLatin1String("getFavoriteList")) {
        GetFavoriteListArg a;
        return cloud.asyncCall(method, QGenericArgument("GetFavoriteListArg", &a), receiver, slot);
    }
    if (method == QLatin1String("setFavoriteItem")) {
        SetFavoriteItemArg a;
        return cloud.asyncCall(method, QGenericArgument("SetFavoriteItemArg", &a), receiver, slot);
    }
    if (method == QLatin1String("cancelFavoriteItem")) {
        CancelFavoriteItemArg a;
        return cloud.asyncCall(method, QGenericArgument("CancelFavoriteItemArg", &a), receiver, slot);
    }
    // Reached by every name not matched above, not just dragDropFavoriteItem. A further cloud
    // method needs its own branch, or it would be called with this argument type.
    DragDropFavoriteItemArg a;
    return cloud.asyncCall(method, QGenericArgument("DragDropFavoriteItemArg", &a), receiver, slot);
}

// Returns the marker of the call. Different user ids let a test recognise in the reply which call
// it belongs to.
QString callGetFavoriteList(ZFakeCloudSvrProxy &cloud, QObject *receiver, const std::string &userId = "u1")
{
    GetFavoriteListArg a;
    a.userId = userId;
    return cloud.asyncCall(QStringLiteral("getFavoriteList"), QGenericArgument("GetFavoriteListArg", &a), receiver,
                           QStringLiteral("onGetFavoriteList"));
}

// The file name follows from the id, so "f2" becomes "f2.docx" and a test can check either one.
mira::tarn::FavoriteItem favorite(const std::string &id)
{
    mira::tarn::FavoriteItem item;
    item.id = id;
    item.fname = id + ".docx";
    return item;
}

} // namespace

// The class has no members. Each test makes its own proxy, and a receiver where it expects
// replies, so scripted replies, held replies and the call log of one test do not reach the next.
class TestFakeCloud : public QObject
{
    Q_OBJECT

private slots:
    void argumentIsCopiedBeforeReturn();
    void replyBySlotName_data();
    void replyBySlotName();
    void scriptedResultArrivesQueued();
    void failuresAndResultCodes_data();
    void failuresAndResultCodes();
    void responderAndQueuedReplies();
    void heldReplies();
    void droppedReplyNeverArrives();
    void receiverGone_data();
    void receiverGone();
    void replyOnReceiversThread();
    void unknownMethodOrArgument();
    void accountFollowsSignInAndOut();
    void notificationsBySignatureText();
};

// Changes the caller's struct straight after the call and then looks at what the proxy recorded.
// The record must still hold "u1", 3 and k=v, although the struct by then holds "changed", 0 and
// an empty map.
void TestFakeCloud::argumentIsCopiedBeforeReturn()
{
    ZFakeCloudSvrProxy cloud;
    Receiver receiver;
    GetFavoriteListArg arg;
    arg.userId = "u1";
    arg.filter = 3;
    arg.extraParam["k"] = "v";
    const QString marker = cloud.asyncCall(QStringLiteral("getFavoriteList"), QGenericArgument("GetFavoriteListArg", &arg),
                                           &receiver, QStringLiteral("onGetFavoriteList"));
    // No event has run since the call, so this comes before the reply. A proxy that had kept the
    // address instead of a copy would show the new values below.
    arg.userId = "changed";
    arg.filter = 0;
    arg.extraParam.clear();

    QVERIFY(!marker.isEmpty());
    const QList<ZFakeCloudCall> calls = cloud.callsOf(QStringLiteral("getFavoriteList"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).marker, marker);
    QCOMPARE(calls.at(0).argType, QStringLiteral("GetFavoriteListArg"));
    QCOMPARE(calls.at(0).receiver.data(), &receiver);
    QCOMPARE(calls.at(0).receiverClass, QStringLiteral("Receiver"));
    QCOMPARE(calls.at(0).replySlot, QStringLiteral("onGetFavoriteList"));
    QVERIFY(calls.at(0).arg.canConvert<GetFavoriteListArg>());
    const auto copy = calls.at(0).arg.value<GetFavoriteListArg>();
    QCOMPARE(copy.userId, std::string("u1"));
    QCOMPARE(copy.filter, 3);
    QCOMPARE(copy.extraParam.at("k"), std::string("v"));
    // No reply was scripted for this call, and it is answered all the same.
    QTRY_COMPARE(receiver.replies.size(), 1);
}

void TestFakeCloud::replyBySlotName_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("resultType");

    QTest::newRow("roaming list") << "getRecentRoamingFiles" << "onGetRoamingFileListFinished"
                                  << "GetRecentFilesResult";
    // Same method as the row before but another slot: the reply must follow the slot given in the
    // call and cannot be worked out from the method name.
    QTest::newRow("roaming next page") << "getRecentRoamingFiles" << "onFetchMoreRoamingFileListFinished"
                                       << "GetRecentFilesResult";
    QTest::newRow("generic call") << "tarnIpcCall" << "onGetCloudFileNotUploaded" << "TarnIpcResult";
    QTest::newRow("favourite list") << "getFavoriteList" << "onGetFavoriteList" << "GetFavoriteListResult";
    QTest::newRow("set favourite") << "setFavoriteItem" << "onSetFavoriteItem" << "SetFavoriteItemResult";
    QTest::newRow("cancel favourite") << "cancelFavoriteItem" << "onCancelFavoriteItem" << "CancelFavoriteItemResult";
    QTest::newRow("move favourite") << "dragDropFavoriteItem" << "onDragDropFavoriteItem"
                                    << "DragDropFavoriteItemResult";
}

// Every method of the table answers through the slot named in the call,
// with the result type the module's slot takes, on a later event-loop turn.
void TestFakeCloud::replyBySlotName()
{
    QFETCH(QString, method);
    QFETCH(QString, slot);
    QFETCH(QString, resultType);
    ZFakeCloudSvrProxy cloud;
    Receiver receiver;
    // Set up before the call, because callReceived goes out while asyncCall() is still running.
    // The count is checked below without any event loop turn in between.
    QSignalSpy received(&cloud, &ZFakeCloudSvrProxy::callReceived);

    QCOMPARE(ZFakeCloudSvrProxy::resultTypeOf(method), resultType);
    const QString marker = callWithDefaultArgument(cloud, method, &receiver, slot);
    QVERIFY(!marker.isEmpty());
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), method);
    QCOMPARE(received.at(0).at(1).toString(), marker);
    QCOMPARE(cloud.calls().at(0).argType, ZFakeCloudSvrProxy::argumentTypeOf(method));
    QVERIFY(receiver.replies.isEmpty()); // not before the caller has its marker

    // QTRY_COMPARE keeps running the event loop until the comparison holds or its time is up, and
    // this is what lets the queued reply through.
    QTRY_COMPARE(receiver.replies.size(), 1);
    QCOMPARE(receiver.replies.at(0).slot, slot);
    QVERIFY(receiver.replies.at(0).ok);
    // The reply names the call it answers.
    QCOMPARE(receiver.replies.at(0).text, marker);
    // The row knows the result type only as text, so the name is turned into a type id and
    // compared with the id in the QVariant.
    QCOMPARE(receiver.replies.at(0).result.userType(), QMetaType::type(resultType.toLatin1().constData()));
}

// A reply given with setReply() answers every later call of that method, unlike one from
// queueReply(), which is used up by a single call.
void TestFakeCloud::scriptedResultArrivesQueued()
{
    ZFakeCloudSvrProxy cloud;
    Receiver receiver;
    GetFavoriteListResult result;
    result.state = 0;
    result.userId = "u1";
    result.itemInfos = {favorite("f1"), favorite("f2")};
    ZFakeCloudReply reply;
    reply.text = QStringLiteral("done");
    reply.result = QVariant::fromValue(result);
    cloud.setReply(QStringLiteral("getFavoriteList"), reply);

    callGetFavoriteList(cloud, &receiver);
    callGetFavoriteList(cloud, &receiver); // the reply stays for later calls
    // Both replies were queued by the time the calls returned, so one pass over the events is
    // enough to deliver them.
    QCoreApplication::processEvents();
    QCOMPARE(receiver.replies.size(), 2);
    // qAsConst picks the const iterators, so the loop does not make the QList detach from shared
    // data.
    for (const Receiver::Reply &r : qAsConst(receiver.replies)) {
        QVERIFY(r.ok);
        QCOMPARE(r.text, QStringLiteral("done"));
        const auto got = r.result.value<GetFavoriteListResult>();
        QCOMPARE(got.userId, std::string("u1"));
        // QCOMPARE wants the same type on both sides, hence size_t for the size of a standard
        // container.
        QCOMPARE(got.itemInfos.size(), size_t(2));
        QCOMPARE(got.itemInfos.at(1).fname, std::string("f2.docx"));
    }
}

void TestFakeCloud::failuresAndResultCodes_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<bool>("failed"); // ok false, else a result code
    QTest::addColumn<int>("code");

    // The test reads a code from the failed reply too, so this row names 0, the value that its
    // result must show.
    QTest::newRow("favourite list fails") << "getFavoriteList" << "onGetFavoriteList" << true << 0;
    QTest::newRow("favourite list state") << "getFavoriteList" << "onGetFavoriteList" << false << 7;
    QTest::newRow("roaming code") << "getRecentRoamingFiles" << "onGetRoamingFileListFinished" << false << 500;
    QTest::newRow("set favourite code") << "setFavoriteItem" << "onSetFavoriteItem" << false << 2;
    QTest::newRow("move favourite state") << "dragDropFavoriteItem" << "onDragDropFavoriteItem" << false << 3;
}

// Keeps two kinds of bad news apart. A failed call arrives with ok false and its own text. A call
// that went through but reports a code, such as state 7, arrives with ok true, and the code is
// found in the result.
void TestFakeCloud::failuresAndResultCodes()
{
    QFETCH(QString, method);
    QFETCH(QString, slot);
    QFETCH(bool, failed);
    QFETCH(int, code);
    ZFakeCloudSvrProxy cloud;
    Receiver receiver;
    // replyWithCode() is given the method as well as the code, because the result struct and the
    // name of its code field differ from method to method.
    cloud.setReply(method, failed ? ZFakeCloudReply::failed(QStringLiteral("network down"))
                                  : ZFakeCloudSvrProxy::replyWithCode(method, code));
    const QString marker = callWithDefaultArgument(cloud, method, &receiver, slot);
    QTRY_COMPARE(receiver.replies.size(), 1);
    const Receiver::Reply r = receiver.replies.at(0);
    QCOMPARE(r.ok, !failed);
    // A failure carries the scripted text, while a reply with a code has the marker as its text,
    // as an unscripted reply does.
    QCOMPARE(r.text, failed ? QStringLiteral("network down") : marker);

    // No row expects -1, so the value cannot pass for a code that was read.
    int got = -1;
    // Favourite lists and moves keep the code in "state", roaming lists and setting a favourite
    // keep it in "code". The last branch takes any other method for a move, so a new data row may
    // need a branch here.
    if (method == QLatin1String("getFavoriteList"))
        got = r.result.value<GetFavoriteListResult>().state;
    else if (method == QLatin1String("getRecentRoamingFiles"))
        got = r.result.value<GetRecentFilesResult>().code;
    else if (method == QLatin1String("setFavoriteItem"))
        got = r.result.value<SetFavoriteItemResult>().code;
    else
        got = r.result.value<DragDropFavoriteItemResult>().state;
    QCOMPARE(got, code);
}

// Shows which source of replies wins. The queued failure answers the call for "a" and is used up,
// so the call for "b" falls through to the responder, which answers with that user id.
void TestFakeCloud::responderAndQueuedReplies()
{
    ZFakeCloudSvrProxy cloud;
    Receiver receiver;
    // Answers each favourite list for the user it was asked for.
    cloud.setResponder(QStringLiteral("getFavoriteList"), [](const QVariant &arg) {
        // The responder gets the proxy's copy of the argument as a QVariant and is asked for each
        // call, so the answer can depend on what was passed.
        GetFavoriteListResult r;
        r.userId = arg.value<GetFavoriteListArg>().userId;
        ZFakeCloudReply reply;
        reply.result = QVariant::fromValue(r);
        return reply;
    });
    // Queued after the responder was set and still used before it.
    cloud.queueReply(QStringLiteral("getFavoriteList"), ZFakeCloudReply::failed(QStringLiteral("first fails")));

    callGetFavoriteList(cloud, &receiver, "a");
    callGetFavoriteList(cloud, &receiver, "b");
    QTRY_COMPARE(receiver.replies.size(), 2);
    QVERIFY(!receiver.replies.at(0).ok);
    QCOMPARE(receiver.replies.at(0).text, QStringLiteral("first fails"));
    QVERIFY(receiver.replies.at(1).ok);
    QCOMPARE(receiver.replies.at(1).result.value<GetFavoriteListResult>().userId, std::string("b"));
}

// Three calls, of which the first and the third are held. The one between them is answered at
// once, so holding one method does not block another.
void TestFakeCloud::heldReplies()
{
    ZFakeCloudSvrProxy cloud;
    Receiver receiver;
    // The call is accepted and recorded as usual, but its reply stays with the proxy until
    // releaseHeld().
    cloud.setReply(QStringLiteral("getFavoriteList"), ZFakeCloudReply::held());
    callGetFavoriteList(cloud, &receiver, "first");
    callWithDefaultArgument(cloud, QStringLiteral("cancelFavoriteItem"), &receiver, QStringLiteral("onCancelFavoriteItem"));
    callGetFavoriteList(cloud, &receiver, "second");

    QTRY_COMPARE(receiver.replies.size(), 1); // only the reply that is not held
    QCOMPARE(receiver.replies.at(0).slot, QStringLiteral("onCancelFavoriteItem"));
    QCOMPARE(cloud.heldCount(), 2);
    // Another turn of the event loop must not let a held reply out.
    QCoreApplication::processEvents();
    QCOMPARE(receiver.replies.size(), 1);

    // With a method name only that method's replies are released. None is held for this one, so
    // the result is 0 and both favourite list replies stay.
    QCOMPARE(cloud.releaseHeld(QStringLiteral("setFavoriteItem")), 0);
    // Without a name everything held is released. The replies are queued and not delivered inside
    // this call, which the next checks rely on.
    QCOMPARE(cloud.releaseHeld(), 2);
    QCOMPARE(cloud.heldCount(), 0);
    QVERIFY(receiver.replies.size() == 1); // still queued
    QTRY_COMPARE(receiver.replies.size(), 3);
    QCOMPARE(receiver.replies.at(1).slot, QStringLiteral("onGetFavoriteList"));
    QCOMPARE(receiver.replies.at(2).slot, QStringLiteral("onGetFavoriteList"));
}

// That something never arrives cannot be waited for. The test therefore makes a second call
// afterwards and waits for its reply: a reply to the first call, queued earlier, would have been
// recorded before it.
void TestFakeCloud::droppedReplyNeverArrives()
{
    ZFakeCloudSvrProxy cloud;
    Receiver receiver;
    cloud.queueReply(QStringLiteral("getFavoriteList"), ZFakeCloudReply::dropped());
    const QString marker = callGetFavoriteList(cloud, &receiver);
    QVERIFY(!marker.isEmpty()); // the caller cannot tell
    callWithDefaultArgument(cloud, QStringLiteral("cancelFavoriteItem"), &receiver, QStringLiteral("onCancelFavoriteItem"));
    QTRY_COMPARE(receiver.replies.size(), 1);
    QCOMPARE(receiver.replies.at(0).slot, QStringLiteral("onCancelFavoriteItem"));
    // Dropped is not held: nothing is left that releaseHeld() could send.
    QCOMPARE(cloud.heldCount(), 0);
    // The dropped call is still in the log, so a test can see that it was made.
    QCOMPARE(cloud.calls().size(), 2);
}

void TestFakeCloud::receiverGone_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("reply queued, receiver deleted before it runs") << false;
    QTest::newRow("reply held, receiver deleted before release") << true;
}

// The receiver goes away between the call and its reply, once with the reply already queued and
// once with it still held by the proxy.
void TestFakeCloud::receiverGone()
{
    QFETCH(bool, held);
    ZFakeCloudSvrProxy cloud;
    if (held)
        cloud.setReply(QStringLiteral("getFavoriteList"), ZFakeCloudReply::held());
    // On the heap, so that it can be deleted at exactly this point instead of at the end of the
    // scope.
    auto *receiver = new Receiver;
    callGetFavoriteList(cloud, receiver);
    delete receiver;

    if (held) {
        // releaseHeld() counts the replies it could pass on. The one held reply has no receiver
        // left, so the result is 0 and the loss shows up in droppedCount().
        QCOMPARE(cloud.releaseHeld(), 0);
        QCOMPARE(cloud.droppedCount(), 1);
    }
    QCoreApplication::processEvents();
    // The log watches the receiver without keeping it alive, so the entry remains and its pointer
    // reads null.
    QVERIFY(cloud.calls().at(0).receiver.isNull());

    // The cloud goes on answering others.
    Receiver other;
    // Replaces the held() script of the second row, which would otherwise hold this reply too and
    // let the wait below run out.
    cloud.setReply(QStringLiteral("getFavoriteList"), ZFakeCloudReply());
    callGetFavoriteList(cloud, &other);
    QTRY_COMPARE(other.replies.size(), 1);
}

// The call is made on the main thread, but the receiver lives on the worker, so the slot has to
// run on the worker's event loop.
void TestFakeCloud::replyOnReceiversThread()
{
    ZFakeCloudSvrProxy cloud;
    QThread worker;
    worker.start();
    Receiver receiver;
    // Done before the call, so the receiver already belongs to the worker when its reply is
    // queued.
    receiver.moveToThread(&worker);
    callGetFavoriteList(cloud, &receiver);
    // Read on the receiver's own thread.
    const auto replyThreads = [&] {
        QList<QThread *> threads;
        // The worker appends to the list, so the list is read there as well and needs no lock. The
        // blocking connection makes the captured references valid for the whole run. It would
        // deadlock if the receiver lived on the calling thread, so this helper may only be used
        // before the move back.
        QMetaObject::invokeMethod(
            &receiver,
            [&] {
                for (const Receiver::Reply &r : qAsConst(receiver.replies))
                    threads.append(r.thread);
            },
            Qt::BlockingQueuedConnection);
        return threads;
    };
    // Each try is a full round trip to the worker, repeated until the reply has been recorded.
    QTRY_COMPARE(replyThreads().size(), 1);
    QThread *thread = replyThreads().at(0);
    QCOMPARE(thread, &worker);
    QThread *mainThread = QThread::currentThread();
    // An object can only be moved away by the thread it lives on, so the worker does it. It must
    // happen before quit(): once the worker's event loop has ended, nobody would run the blocking
    // call and it would not return.
    QMetaObject::invokeMethod(&receiver, [&] { receiver.moveToThread(mainThread); }, Qt::BlockingQueuedConnection);
    worker.quit();
    // A QThread must not be destroyed while it is still running, and the worker is a local of this
    // function.
    worker.wait();
}

// Both refused calls give an empty marker and no reply, yet both are kept in the log.
void TestFakeCloud::unknownMethodOrArgument()
{
    ZFakeCloudSvrProxy cloud;
    Receiver receiver;
    GetFavoriteListArg arg;

    // Must be set before the call that warns. QtTest also fails the test if the announced message
    // does not come, so this checks the exact text of the warning.
    QTest::ignoreMessage(QtWarningMsg, "ZFakeCloudSvrProxy: no such cloud method \"renameFavorite\"");
    QVERIFY(cloud.asyncCall(QStringLiteral("renameFavorite"), QGenericArgument("GetFavoriteListArg", &arg), &receiver,
                            QStringLiteral("onGetFavoriteList"))
                .isEmpty());

    QTest::ignoreMessage(QtWarningMsg,
                         "ZFakeCloudSvrProxy: getFavoriteList called with an unregistered argument type \"NoSuchArg\"");
    // The address is that of a real struct. The unregistered type name alone is enough for the
    // call to be refused.
    QVERIFY(cloud.asyncCall(QStringLiteral("getFavoriteList"), QGenericArgument("NoSuchArg", &arg), &receiver,
                            QStringLiteral("onGetFavoriteList"))
                .isEmpty());

    QCOMPARE(cloud.calls().size(), 2);
    // Without a known type there is nothing to copy the argument with, so the entry holds an
    // invalid QVariant.
    QVERIFY(!cloud.calls().at(1).arg.isValid());
    QCoreApplication::processEvents();
    QVERIFY(receiver.replies.isEmpty());
}

void TestFakeCloud::accountFollowsSignInAndOut()
{
    // On the heap because the test deletes it before the SDK object goes.
    auto *cloud = new ZFakeCloudSvrProxy;
    ZFakeAccountSdk sdk(*cloud);
    QSignalSpy login(cloud, &ZCloudSvrProxy::loginStatusChanged);
    QSignalSpy info(cloud, &ZCloudSvrProxy::userInfoChanged);

    QVERIFY(!cloud->isLoginStatusSynced());
    QVERIFY(cloud->value(QStringLiteral("userID")).toString().isEmpty());
    QVERIFY(!sdk.getAccount(QString()));
    QCOMPARE(cloud->value(QStringLiteral("roamingMode")).toString(), QStringLiteral("auto"));

    // The account is in place when the signals go out.
    QString sdkUserAtSignal;
    // Everything is on one thread, so the lambda runs inside the emit and records what the SDK
    // answers at that very moment. It writes to a local by reference, which is still there when
    // the cloud object and the connection are deleted below.
    connect(cloud, &ZCloudSvrProxy::loginStatusChanged, cloud, [&] {
        const auto account = sdk.getAccount(QString());
        sdkUserAtSignal = account ? account->userId() : QStringLiteral("(none)");
    });

    cloud->signIn(QStringLiteral("u1"), QStringLiteral("/cache/u1"), {QStringLiteral("/home/u/Sync")});
    QCOMPARE(login.count(), 1);
    QCOMPARE(info.count(), 1);
    QCOMPARE(sdkUserAtSignal, QStringLiteral("u1"));
    QVERIFY(cloud->isLoginStatusSynced());
    QCOMPARE(cloud->value(QStringLiteral("userID")).toString(), QStringLiteral("u1"));
    QCOMPARE(cloud->value(QStringLiteral("cachePath")).toString(), QStringLiteral("/cache/u1"));
    ZCloudUserInfo user;
    cloud->userInfo(user);
    QCOMPARE(user.userId, QStringLiteral("u1"));
    QCOMPARE(user.syncFolders, QStringList{QStringLiteral("/home/u/Sync")});
    QCOMPARE(sdk.getAccount(QString())->userId(), QStringLiteral("u1"));
    // An empty id asks for the current account. Any other id must be that of the signed-in user,
    // so "u2" gets nothing here.
    QCOMPARE(sdk.getAccount(QStringLiteral("u1"))->userId(), QStringLiteral("u1"));
    QVERIFY(!sdk.getAccount(QStringLiteral("u2")));

    // A second sign-in replaces the account without a sign-out between. Each of the two signals
    // goes out once more.
    cloud->signIn(QStringLiteral("u2"), QStringLiteral("/cache/u2"));
    QCOMPARE(sdk.getAccount(QString())->userId(), QStringLiteral("u2"));

    cloud->setSyncFolders({QStringLiteral("/a"), QStringLiteral("/b")});
    // Two sign-ins and this change of folders make three. A change of folders is no login change,
    // so the login count stays at 2.
    QCOMPARE(info.count(), 3);
    cloud->userInfo(user);
    // The same struct is filled again: the folders are replaced by the two new ones and not added
    // to the old one.
    QCOMPARE(user.syncFolders.size(), 2);

    cloud->signOut();
    // The login count goes from 2 to 3 and the info count from 3 to 4, as signing out announces
    // both.
    QCOMPARE(login.count(), 3);
    QCOMPARE(info.count(), 4);
    QCOMPARE(sdkUserAtSignal, QStringLiteral("(none)"));
    QVERIFY(!cloud->isLoginStatusSynced());
    QVERIFY(cloud->value(QStringLiteral("userID")).toString().isEmpty());
    QVERIFY(cloud->value(QStringLiteral("cachePath")).toString().isEmpty());
    QVERIFY(!sdk.getAccount(QString()));
    cloud->signOut(); // nobody signed in: nothing to announce
    QCOMPARE(login.count(), 3);

    // The SDK may be asked after the cloud object is gone.
    cloud->signIn(QStringLiteral("u3"), QString());
    // The SDK was built with a reference to this object, so from here on it has to answer without
    // going through it.
    delete cloud;
    QCOMPARE(sdk.getAccount(QString())->userId(), QStringLiteral("u3"));
}

// The module connects the five notifications by signature text.
void TestFakeCloud::notificationsBySignatureText()
{
    ZFakeCloudSvrProxy cloud;
    Receiver receiver;
    QObject *events = cloud.tarnEventObject();
    QVERIFY(events);
    // SIGNAL() and SLOT() only produce text, which is matched at run time. A wrong spelling
    // compiles and shows up as a failed connect.
    const struct
    {
        const char *signal;
        const char *slot;
    } pairs[] = {
        {SIGNAL(signal_notifyRecentFileItemsChanged(const NotifyRecentFileChangeArg &)),
         SLOT(onNotifyRecentRoamingFilesChanged(const NotifyRecentFileChangeArg &))},
        {SIGNAL(signal_notifyRecentFileItemsFetched(const NotifyRecentFileFetchArg &)),
         SLOT(onNotifyRecentRoamingFilesFetched(const NotifyRecentFileFetchArg &))},
        {SIGNAL(signal_notifyFileStateChanged(const NotifyFileStateListArg &)),
         SLOT(onNotifyFileStateChanged(const NotifyFileStateListArg &))},
        {SIGNAL(signal_notifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &)),
         SLOT(onNotifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &))},
        {SIGNAL(signal_notifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem>&)),
         SLOT(onNotifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem>&))},
    };
    // The signal text is the failure message, so the output names the pair that did not connect.
    for (const auto &p : pairs)
        QVERIFY2(QObject::connect(events, p.signal, &receiver, p.slot), p.signal);

    // Each argument gets one value that can be recognised on the other side: a text, a flag, a
    // number of items, an id, and a name in the last of three entries.
    NotifyRecentFileChangeArg changed;
    changed.callFrom = "home";
    NotifyRecentFileFetchArg fetched;
    fetched.callFrom = "home";
    fetched.endOfList = true;
    NotifyFileStateListArg states;
    states.items.resize(2);
    NotifyLoadFavoriteArg favorites;
    favorites.userId = "u1";
    favorites.itemInfos = {favorite("f1")};
    QVector<mira::tarn::CloudItem> uploads(3);
    uploads[2].name = "c.docx";

    cloud.emitRecentFileItemsChanged(changed);
    cloud.emitRecentFileItemsFetched(fetched);
    cloud.emitFileStateChanged(states);
    cloud.emitLoadFavoriteItemsChanged(favorites);
    cloud.emitRecentFileStateChanged(uploads);

    // Sender and receiver share a thread, so the slots have run before each emit returns and no
    // event loop is needed. Entry 0 belongs to the first emit and entry 4 to the last.
    QCOMPARE(receiver.notifications.size(), 5);
    QCOMPARE(receiver.notifications.at(0).value<NotifyRecentFileChangeArg>().callFrom, std::string("home"));
    QVERIFY(receiver.notifications.at(1).value<NotifyRecentFileFetchArg>().endOfList);
    QCOMPARE(receiver.notifications.at(2).value<NotifyFileStateListArg>().items.size(), size_t(2));
    QCOMPARE(receiver.notifications.at(3).value<NotifyLoadFavoriteArg>().itemInfos.at(0).id, std::string("f1"));
    QCOMPARE(receiver.notifications.at(4).value<QVector<mira::tarn::CloudItem>>().at(2).name, std::string("c.docx"));
}

// The include after this line brings in the meta-object code of the Q_OBJECT classes defined in
// this source file, which would otherwise be missing at link time.
ZRF_TEST_MAIN(TestFakeCloud)
#include "tst_fakecloud.moc"
