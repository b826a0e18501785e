// A host's connection with the start-up signal setting off: the polling
// retry schedule (a shortened policy), the fall-back to the
// plain server name, the record-list load and reconnecting after a loss.

#include <QtTest>

#include "zipctestutil.h"
#include "zrecentfilechildprocess_p.h"
#include "zrecentfileclientprocess.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zxloggerlite.h"

using namespace mira::recentfile;

namespace {

const int kFast = 10;
const int kSlow = 250;

ZRecentFileRetryPolicy shortPolicy()
{
    ZRecentFileRetryPolicy policy;
    policy.fastMs = kFast;
    policy.slowMs = kSlow;
    policy.fastTicks = 21;
    return policy;
}

const QTimer *retryTimer(ZRecentFileClientProcess &client)
{
    return &ZRecentFileChildProcessPrivate::get(&client)->retryTimer;
}

int indexOfLog(const QString &text, int from = 0)
{
    const QList<zvolite::ZLogEntry> logs = zvolite::capturedLogs();
    for (int i = from; i < logs.size(); ++i) {
        if (logs.at(i).second == text)
            return i;
    }
    return -1;
}

// Intervals the timer has after each of its ticks.
QList<int> *recordIntervals(const QTimer *timer, int stopAfter = -1)
{
    auto *intervals = new QList<int>;
    QObject::connect(timer, &QTimer::timeout, [timer, intervals, stopAfter] {
        intervals->append(timer->interval());
        if (intervals->size() == stopAfter)
            const_cast<QTimer *>(timer)->stop();
    });
    return intervals;
}

} // namespace

class TestIpcRetry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void scheduleFastThenSlow();
    void secondObjectContinuesTheCount();
    void fallsBackToPlainNameAndAnnouncesOnReconnect();
    void reconnectsByItselfAfterALoss();
};

void TestIpcRetry::initTestCase()
{
    // Read once per process: before anything asks.
    zrt::ZMIRACloudSettings settings(0);
    settings.setValue(QStringLiteral("SupportZRecentfileSetupSignal"), QStringLiteral("false"));
    QVERIFY(!zrecentfile::supportSetupSignal());
    zrecentfile::registerMetaTypes();
    zvolite::setLogCapture(true);
}

void TestIpcRetry::init()
{
    zvolite::clearCapturedLogs();
}

void TestIpcRetry::scheduleFastThenSlow()
{
    ZRecentFileClientProcess client(shortPolicy());
    const QTimer *timer = retryTimer(client);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), kFast);
    std::unique_ptr<QList<int>> intervals(recordIntervals(timer));
    QTRY_VERIFY_WITH_TIMEOUT(intervals->size() >= 22, 10000);
    // 21 intervals of the fast kind (the first and the next 20), then slow.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(intervals->at(i), kFast);
    QCOMPARE(intervals->at(20), kSlow);
    QCOMPARE(intervals->at(21), kSlow);
    // No service: each tick tried and found none.
    QVERIFY(indexOfLog(QStringLiteral("server not init.")) >= 0);
    QVERIFY(!client.isConnected());
}

void TestIpcRetry::secondObjectContinuesTheCount()
{
    std::unique_ptr<QList<int>> first;
    {
        ZRecentFileClientProcess client(shortPolicy());
        // Its start and ten ticks take eleven of the 21 fast intervals.
        first.reset(recordIntervals(retryTimer(client), 10));
        QTRY_COMPARE(first->size(), 10);
        QVERIFY(!retryTimer(client)->isActive());
    }
    ZRecentFileClientProcess second(shortPolicy());
    std::unique_ptr<QList<int>> intervals(recordIntervals(retryTimer(second)));
    QTRY_VERIFY_WITH_TIMEOUT(intervals->size() >= 11, 10000);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(intervals->at(i), kFast);
    QCOMPARE(intervals->at(9), kSlow);
    QCOMPARE(intervals->at(10), kSlow);
}

void TestIpcRetry::fallsBackToPlainNameAndAnnouncesOnReconnect()
{
    ipctest::Helper recorder({QStringLiteral("recorder"), QStringLiteral("--plain-only")});
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(QStringLiteral("ready")), 10000);

    ZRecentFileClientProcess client(shortPolicy());
    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 10000);
    const int notFound = indexOfLog(QStringLiteral("onError: 2"));
    QVERIFY(notFound >= 0);
    QVERIFY(indexOfLog(QStringLiteral("onConnected, useNewServer:0"), notFound) > notFound);
    const QString announce = QStringLiteral("call applicationConnected ") + QCoreApplication::applicationName();
    QTRY_COMPARE(recorder.count(announce), 1);
    QTRY_COMPARE(recorder.count(QStringLiteral("call loadRecentRecords 2")), 1);
    // The host announces itself before it asks for its first list.
    QVERIFY(recorder.lines().indexOf(announce) < recorder.lines().indexOf(QStringLiteral("call loadRecentRecords 2")));
    // The first tick that finds the host connected stops the timer.
    QTRY_VERIFY(!retryTimer(client)->isActive());

    QSignalSpy disconnected(&client, &ZRecentFileClientProcess::disconnected);
    recorder.send(QStringLiteral("drop"));
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(indexOfLog(QStringLiteral("onDisconnected")) >= 0);

    // A request sent at once is not lost while the connection comes up
    // again (on the plain name).
    AddRecentRecordArg add;
    add.type = 2;
    add.path = "/after/drop.docx";
    client.addRecentRecord(add);
    QTRY_COMPARE(recorder.count(QStringLiteral("call addRecentRecord /after/drop.docx")), 1);
    QTRY_COMPARE(recorder.count(announce), 2);
    QTRY_VERIFY(client.isConnected());
    // Back after a loss, the host loads its list again, and stops retrying.
    QTRY_COMPARE(recorder.count(QStringLiteral("call loadRecentRecords 2")), 2);
    QTRY_VERIFY(!retryTimer(client)->isActive());
}

void TestIpcRetry::reconnectsByItselfAfterALoss()
{
    ipctest::Helper recorder({QStringLiteral("recorder")});
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(QStringLiteral("ready")), 10000);
    ZRecentFileClientProcess client(shortPolicy());
    QSignalSpy connected(&client, &ZRecentFileClientProcess::connected);
    QSignalSpy disconnected(&client, &ZRecentFileClientProcess::disconnected);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    QTRY_COMPARE(recorder.count(QStringLiteral("call loadRecentRecords 2")), 1);
    QTRY_VERIFY(!retryTimer(client)->isActive());

    // Twice dropped, twice back without a request of its own: each time it
    // announces itself and loads its list again.
    for (int round = 2; round <= 3; ++round) {
        recorder.send(QStringLiteral("drop"));
        QTRY_COMPARE(disconnected.count(), round - 1);
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), round, 10000);
        QTRY_COMPARE(recorder.count(QStringLiteral("call loadRecentRecords 2")), round);
        QTRY_VERIFY(!retryTimer(client)->isActive());
    }
    const QString announce = QStringLiteral("call applicationConnected ") + QCoreApplication::applicationName();
    QCOMPARE(recorder.count(announce), 3);
}

ZRF_TEST_MAIN(TestIpcRetry)
#include "tst_ipcretry.moc"
