// The start-up event listener and the wait service beneath it, with pulses
// from another process.

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "winapi/zwinsync.h"
#include "zipctestutil.h"
#include "zsignallistener.h"
#include "zwaitcenter.h"

namespace {

// Creates the event under the listener's full name, or opens it if it exists. The 1 makes it
// manual-reset, so it stays signalled until someone resets it; the 0 makes it start unsignalled.
// The caller closes the handle.
zwin::HANDLE openEvent(const QString &base)
{
    const QString name = ZSignalListener::eventName(base);
    return zwin::CreateEventW(nullptr, 1, 0, reinterpret_cast<const zwin::WCHAR *>(name.utf16()));
}

// Waits until the helper process has ended, so every pulse has been given when this returns. A
// failed QVERIFY leaves only this function, not the test that called it.
void pulseFromAnotherProcess(const QStringList &bases)
{
    ipctest::Helper helper(QStringList{QStringLiteral("pulse")} + bases);
    QVERIFY(helper.process().waitForFinished(10000));
    // Lets the helper's last output be read before has() looks for it.
    QCoreApplication::processEvents();
    QVERIFY(helper.has(QStringLiteral("pulsed")));
}

} // namespace

class TestIpcSignal : public QObject
{
    Q_OBJECT

private slots:
    void startAndStop();
    void onePulseOneTrigger();
    void noTriggerAfterQuit();
    void eventNameIsTheServicesName();
    void waitCenterKeys();
    void stillSignalledRunsAgain();
    void removeFromOwnCallback();
    void removeWaitsForRunningCallback();
};

// Walks through the states of a listener: stop() is false before a start and true after it, even
// when repeated, and start() succeeds just once in the object's life. The wait center shows
// whether a wait is registered.
void TestIpcSignal::startAndStop()
{
    ZSignalListener listener(QStringLiteral("TST_STARTSTOP"));
    QVERIFY(!listener.stop());
    QSignalSpy started(&listener, &ZSignalListener::started);
    QVERIFY(listener.start());
    QCOMPARE(started.count(), 0); // from the event loop, after start() returned
    QTRY_COMPARE(started.count(), 1);
    QVERIFY(!listener.start());
    QVERIFY(!zconcurrent::WaitCenter::instance()->isEmpty());
    QVERIFY(listener.stop());
    QVERIFY(listener.stop());
    QVERIFY(zconcurrent::WaitCenter::instance()->isEmpty());
    QVERIFY(!listener.start()); // a stopped listener stays stopped
    QCoreApplication::processEvents();
    QCOMPARE(started.count(), 1);
}

void TestIpcSignal::onePulseOneTrigger()
{
    ZSignalListener watched(QStringLiteral("TST_ONE"));
    ZSignalListener sentinel(QStringLiteral("TST_SENTINEL"));
    QSignalSpy triggers(&watched, &ZSignalListener::triggered);
    QSignalSpy sentinelTriggers(&sentinel, &ZSignalListener::triggered);
    QSignalSpy started(&watched, &ZSignalListener::started);
    QVERIFY(watched.start());
    QVERIFY(sentinel.start());
    QTRY_COMPARE(started.count(), 1);

    // The sentinel is pulsed after the watched event, so once its trigger
    // is here every trigger of that pulse is here too.
    pulseFromAnotherProcess({QStringLiteral("TST_ONE"), QStringLiteral("TST_SENTINEL")});
    QTRY_COMPARE(sentinelTriggers.count(), 1);
    QCOMPARE(triggers.count(), 1);

    // The callback reset the event: nothing more comes of that pulse.
    pulseFromAnotherProcess({QStringLiteral("TST_SENTINEL")});
    QTRY_COMPARE(sentinelTriggers.count(), 2);
    QCOMPARE(triggers.count(), 1);

    pulseFromAnotherProcess({QStringLiteral("TST_ONE"), QStringLiteral("TST_SENTINEL")});
    QTRY_COMPARE(sentinelTriggers.count(), 3);
    QCOMPARE(triggers.count(), 2);
}

void TestIpcSignal::noTriggerAfterQuit()
{
    ZSignalListener watched(QStringLiteral("TST_QUIT"));
    QSignalSpy triggers(&watched, &ZSignalListener::triggered);
    QVERIFY(watched.start());
    // Emits the signal without ending the application, so the event loop still runs for the rest
    // of the test.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));

    // Made after the application said it quits, so it keeps listening.
    ZSignalListener sentinel(QStringLiteral("TST_QUIT_SENTINEL"));
    QSignalSpy sentinelTriggers(&sentinel, &ZSignalListener::triggered);
    QVERIFY(sentinel.start());
    pulseFromAnotherProcess({QStringLiteral("TST_QUIT"), QStringLiteral("TST_QUIT_SENTINEL")});
    QTRY_COMPARE(sentinelTriggers.count(), 1);
    QCOMPARE(triggers.count(), 0);
}

void TestIpcSignal::eventNameIsTheServicesName()
{
    const QString name = ZSignalListener::eventName(QStringLiteral("ZRECENTFILE_STARTUP"));
    QCOMPARE(name, QStringLiteral("ZRECENTFILE_STARTUP_zsignal_{b50a8c1e239d}"));
    // 19 characters of base name and 23 of suffix.
    QCOMPARE(name.size(), 42);
}

// A wait is known by owner and handle together: the same pair is refused a second time, while
// another owner may wait for the same event. Of the two ints only the addresses matter.
void TestIpcSignal::waitCenterKeys()
{
    const auto &center = zconcurrent::WaitCenter::instance();
    QVERIFY(center->isEmpty());
    zwin::HANDLE event = openEvent(QStringLiteral("TST_KEYS"));
    QVERIFY(event);
    int owner = 0;
    QVERIFY(center->addWait(&owner, event, [](const zconcurrent::Handle &) {}));
    QVERIFY(!center->addWait(&owner, event, [](const zconcurrent::Handle &) {}));
    int other = 0;
    QVERIFY(center->addWait(&other, event, [](const zconcurrent::Handle &) {}));
    center->removeWait(&owner, nullptr); // never added: nothing happens
    QVERIFY(!center->isEmpty());
    center->removeWait(&owner, event);
    center->removeWait(&other, event);
    // The waits must be gone before the handle they use is closed.
    QVERIFY(center->isEmpty());
    zwin::CloseHandle(event);
}

void TestIpcSignal::stillSignalledRunsAgain()
{
    const auto &center = zconcurrent::WaitCenter::instance();
    zwin::HANDLE event = openEvent(QStringLiteral("TST_STAYS"));
    QVERIFY(event);
    // Atomic because the callback runs on another thread than the test's checks.
    std::atomic<int> calls{0};
    int owner = 0;
    QVERIFY(center->addWait(&owner, event, [&calls](const zconcurrent::Handle &) { ++calls; }));
    QVERIFY(zwin::SetEvent(event));
    // Nobody resets it: the callback runs again after each return.
    QTRY_VERIFY(calls.load() >= 5);
    center->removeWait(&owner, event);
    // No callback runs once removeWait has returned.
    const int after = calls.load();
    // The event is still signalled, so a wait that was left over would go on counting during these
    // 30 ms.
    QTest::qWait(30);
    QCOMPARE(calls.load(), after);
    zwin::CloseHandle(event);
}

void TestIpcSignal::removeFromOwnCallback()
{
    const auto &center = zconcurrent::WaitCenter::instance();
    zwin::HANDLE event = openEvent(QStringLiteral("TST_SELF"));
    QVERIFY(event);
    std::atomic<int> calls{0};
    int owner = 0;
    // The event is never reset, so only the removal can keep the count at 1. A removeWait that
    // waited for the running callback would here wait for itself without end.
    QVERIFY(center->addWait(&owner, event, [&](const zconcurrent::Handle &h) {
        ++calls;
        center->removeWait(&owner, h); // returns without waiting for itself
    }));
    QVERIFY(zwin::SetEvent(event));
    QTRY_VERIFY(center->isEmpty());
    QTest::qWait(30);
    QCOMPARE(calls.load(), 1);
    zwin::CloseHandle(event);
}

void TestIpcSignal::removeWaitsForRunningCallback()
{
    const auto &center = zconcurrent::WaitCenter::instance();
    zwin::HANDLE event = openEvent(QStringLiteral("TST_RUNNING"));
    QVERIFY(event);
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    int owner = 0;
    QVERIFY(center->addWait(&owner, event, [&](const zconcurrent::Handle &h) {
        // Reset first, so the event does not start the callback again.
        zwin::ResetEvent(h);
        entered = true;
        // A callback that takes a while: removeWait must wait for its end.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        finished = true;
    }));
    QVERIFY(zwin::SetEvent(event));
    // The flag is set before the 150 ms sleep, so removeWait is called while the callback is still
    // running.
    QTRY_VERIFY(entered.load());
    center->removeWait(&owner, event);
    // Read at once, without a retry: removeWait itself must have done the waiting. The callback
    // uses locals of this function, so returning earlier would leave it with dead references.
    QVERIFY(finished.load());
    zwin::CloseHandle(event);
}

ZRF_TEST_MAIN(TestIpcSignal)
#include "tst_ipcsignal.moc"
