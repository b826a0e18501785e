// When the service saves: the changed types and the save timer as a state
// machine, on short periods.

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include "zrecentfilesavetimer.h"
#include "zrt/zbasesettings.h"
#include "ztestsupport.h"
#include "zvolite/zxloggerlite.h"

// Drives a save timer directly, with no store or host behind it, and checks which of its two
// signals comes and when. Marking a type cuts the long period to 200 ms and sets SaveChanged; that
// timeout emits saveChangedDue and brings back the long period and SaveAll, whose own timeout
// emits saveAllDue. Failed saves enter through keepChanged, which runs a separate retry timer and
// leaves the long one alone. initTestCase has to write the settings first, because the process
// keeps the values it read first.
class TestSaveTimer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void burstSavedOnceAfterItsFirstChange();
    void secondBurstSavedAgain();
    void quietTimeoutsSaveEverything();
    void burstThenFullSaveInTurn();
    void failedSaveKeptForNextTimeout();
    void failedSaveTriedAgainOnItsOwnSchedule_data();
    void failedSaveTriedAgainOnItsOwnSchedule();
    void storedSaveEndsTheRetries();
    void retrySettingsReadOncePerProcess();
    void intervalFromText_data();
    void intervalFromText();
    void settingReadOncePerProcess();
    void changedSaveTargets_data();
    void changedSaveTargets();
    void fullSaveOrder();
};

void TestSaveTimer::initTestCase()
{
    // Not a number: the process falls back to the default period.
    zrt::ZPluginsSettings settings(0);
    settings.beginGroup(QStringLiteral("zrecentfile"));
    // Zero is refused just like unreadable text, so settingReadOncePerProcess expects 1800000 ms.
    settings.setValue(QStringLiteral("persistentInterval"), QStringLiteral("0"));
    // The longest retry interval is never below the first one.
    settings.setValue(QStringLiteral("persistentRetryInterval"), QStringLiteral("250"));
    // The 100 here is raised to the first interval, so retrySettingsReadOncePerProcess finds 250
    // in both fields.
    settings.setValue(QStringLiteral("persistentRetryMaxInterval"), QStringLiteral("100"));
    settings.endGroup();
}

void TestSaveTimer::burstSavedOnceAfterItsFirstChange()
{
    // One minute is far beyond the 5 s wait below, so a signal seen here comes from the 200 ms
    // period and not from the long one.
    ZRecentFileSaveTimer timer(60000);
    QSignalSpy changed(&timer, &ZRecentFileSaveTimer::saveChangedDue);
    QSignalSpy all(&timer, &ZRecentFileSaveTimer::saveAllDue);
    timer.start();
    QCOMPARE(timer.timer().interval(), 60000);
    QCOMPARE(timer.persistMode(), int(ZRecentFileSaveTimer::SaveAll));

    // Started before the first mark, so the time measured at the end counts from the first change
    // of the burst.
    QElapsedTimer clock;
    clock.start();
    timer.markChanged(2);
    QCOMPARE(timer.timer().interval(), 200);
    QCOMPARE(timer.persistMode(), int(ZRecentFileSaveTimer::SaveChanged));
    // The wait runs the event loop, so about 150 ms remain afterwards. A restart by the second
    // mark would show nearly 200 ms, which the bound of 195 catches.
    QTRY_VERIFY(clock.elapsed() >= 50);
    timer.markChanged(2);
    // Later changes of the burst leave the running 200 ms alone.
    QVERIFY2(timer.timer().remainingTime() < 195, qPrintable(QString::number(timer.timer().remainingTime())));
    timer.markChanged(1);

    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 5000);
    // 180 instead of 200 leaves room for a coarse timer that fires a little early.
    QVERIFY2(clock.elapsed() >= 180, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(all.count(), 0);
    QCOMPARE(timer.timer().interval(), 60000);
    QVERIFY(timer.timer().isActive());
    QCOMPARE(timer.persistMode(), int(ZRecentFileSaveTimer::SaveAll));
    // Emitting saveChangedDue does not empty the set; the types stay until takeChangedTypes is
    // called.
    QCOMPARE(timer.changedTypes(), (QSet<int>{1, 2}));
}

void TestSaveTimer::secondBurstSavedAgain()
{
    ZRecentFileSaveTimer timer(60000);
    QSignalSpy changed(&timer, &ZRecentFileSaveTimer::saveChangedDue);
    timer.start();
    timer.markChanged(2);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 5000);
    // Taking returns the set and clears it. Without this step the second burst would report 2
    // again beside 64.
    QCOMPARE(timer.takeChangedTypes(), QSet<int>{2});
    QVERIFY(timer.changedTypes().isEmpty());

    timer.markChanged(64);
    QCOMPARE(timer.timer().interval(), 200);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 5000);
    QCOMPARE(timer.takeChangedTypes(), QSet<int>{64});
    QCOMPARE(timer.timer().interval(), 60000);
}

void TestSaveTimer::quietTimeoutsSaveEverything()
{
    ZRecentFileSaveTimer timer(150);
    QSignalSpy changed(&timer, &ZRecentFileSaveTimer::saveChangedDue);
    QSignalSpy all(&timer, &ZRecentFileSaveTimer::saveAllDue);
    timer.start();
    // Starting twice changes nothing.
    timer.start();
    // With nothing marked the long period simply repeats: three timeouts of 150 ms take about 450
    // ms.
    QTRY_VERIFY_WITH_TIMEOUT(all.count() >= 3, 10000);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(timer.persistMode(), int(ZRecentFileSaveTimer::SaveAll));
}

void TestSaveTimer::burstThenFullSaveInTurn()
{
    ZRecentFileSaveTimer timer(500);
    QStringList order;
    connect(&timer, &ZRecentFileSaveTimer::saveChangedDue, this, [&] { order << QStringLiteral("changed"); });
    connect(&timer, &ZRecentFileSaveTimer::saveAllDue, this, [&] { order << QStringLiteral("all"); });
    timer.start();
    // The changed save is due after about 200 ms. The 500 ms period then starts afresh, so the
    // full save follows at about 700 ms.
    timer.markChanged(1);
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 10000);
    QCOMPARE(order, (QStringList{"changed", "all"}));
}

void TestSaveTimer::failedSaveKeptForNextTimeout()
{
    ZRecentFileSaveTimer timer(60000);
    timer.start();
    // The type joins the same set that markChanged fills, so the next save of changed types
    // includes it.
    timer.keepChanged(2);
    // Kept, not a new burst: neither the period nor the mode change.
    QCOMPARE(timer.changedTypes(), QSet<int>{2});
    QCOMPARE(timer.timer().interval(), 60000);
    QCOMPARE(timer.persistMode(), int(ZRecentFileSaveTimer::SaveAll));
}

void TestSaveTimer::failedSaveTriedAgainOnItsOwnSchedule_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("longest");
    // Expected retry interval in ms after each failure in a row, the first failure at index 0.
    QTest::addColumn<QList<int>>("delays");
    // 40 doubles to 80 and 160; the next step, 320, is cut to 200 and stays there.
    QTest::newRow("doubling up to the longest") << 40 << 200 << QList<int>{40, 80, 160, 200, 200};
    // A longest interval of 10 is raised to 60, which leaves no room for doubling.
    QTest::newRow("longest below the first") << 60 << 10 << QList<int>{60, 60, 60};
    QTest::newRow("no first interval") << 0 << 0 << QList<int>{1000};
}

// Each failure of the same save waits twice as long as the one before, up
// to the longest interval, and each retry is a save of the changed types.
void TestSaveTimer::failedSaveTriedAgainOnItsOwnSchedule()
{
    QFETCH(int, first);
    QFETCH(int, longest);
    QFETCH(QList<int>, delays);
    ZRecentFileSaveTimer timer(60000, nullptr, {first, longest});
    QSignalSpy changed(&timer, &ZRecentFileSaveTimer::saveChangedDue);
    QSignalSpy all(&timer, &ZRecentFileSaveTimer::saveAllDue);
    timer.start();
    // Each pass plays one failed save: keepChanged starts the retry timer, and its timeout asks
    // for the changed types again.
    for (int i = 0; i < delays.size(); ++i) {
        QElapsedTimer clock;
        clock.start();
        timer.keepChanged(2);
        QVERIFY(timer.retryTimer().isActive());
        QCOMPARE(timer.retryTimer().interval(), delays.at(i));
        // A second failure before the retry leaves the schedule alone.
        timer.keepChanged(64);
        QCOMPARE(timer.retryTimer().interval(), delays.at(i));
        // A long delay is checked by its interval alone and not waited for; the 1000 ms row ends
        // here, before its first retry.
        if (delays.at(i) > 500)
            break;
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), i + 1, 10000);
        // Coarse timers may fire a little early.
        QVERIFY2(clock.elapsed() >= delays.at(i) * 9 / 10, qPrintable(QString::number(clock.elapsed())));
        // The test never takes the set or reports a success, so both types stay kept and the next
        // keepChanged counts as a further failure.
        QCOMPARE(timer.changedTypes(), (QSet<int>{2, 64}));
    }
    // The long timer keeps its period and its mode.
    QCOMPARE(timer.timer().interval(), 60000);
    // Retries emit saveChangedDue without switching the mode, so the long timer's next timeout is
    // still a full save.
    QCOMPARE(timer.persistMode(), int(ZRecentFileSaveTimer::SaveAll));
    QCOMPARE(all.count(), 0);
}

// Retries go on while any type's save fails; once the last failing type is
// stored they end, and the next failure starts again at the first interval.
void TestSaveTimer::storedSaveEndsTheRetries()
{
    ZRecentFileSaveTimer timer(60000, nullptr, {30, 1000});
    QSignalSpy changed(&timer, &ZRecentFileSaveTimer::saveChangedDue);
    timer.start();
    timer.keepChanged(2);
    timer.keepChanged(1);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
    timer.keepChanged(2);
    // 30 doubled once. Type 1 failed before the first retry and so did not add a doubling of its
    // own.
    QCOMPARE(timer.retryTimer().interval(), 60);
    timer.saveSucceeded(1);
    QVERIFY(timer.retryTimer().isActive());
    // Success is counted by type: storing 1 takes out 1 alone, and the retry keeps running for 2.
    QCOMPARE(timer.failingTypes(), QSet<int>{2});
    // A type that did not fail changes nothing.
    timer.saveSucceeded(64);
    QVERIFY(timer.retryTimer().isActive());
    timer.saveSucceeded(2);
    QVERIFY(!timer.retryTimer().isActive());
    QVERIFY(timer.failingTypes().isEmpty());

    timer.keepChanged(1);
    // Back at 30 and not 120, because emptying the set of failing types also reset the schedule.
    QCOMPARE(timer.retryTimer().interval(), 30);
}

void TestSaveTimer::retrySettingsReadOncePerProcess()
{
    QCOMPARE(ZRecentFileSaveTimer::retrySchedule().firstMs, 250);
    QCOMPARE(ZRecentFileSaveTimer::retrySchedule().longestMs, 250);
    zrt::ZPluginsSettings settings(0);
    settings.beginGroup(QStringLiteral("zrecentfile"));
    // The new value reaches the settings but not the schedule already read, so it has no effect in
    // this process.
    settings.setValue(QStringLiteral("persistentRetryInterval"), QStringLiteral("5"));
    settings.endGroup();
    QCOMPARE(ZRecentFileSaveTimer::retrySchedule().firstMs, 250);
}

void TestSaveTimer::intervalFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("logged");
    QTest::newRow("one minute") << "60000" << 60000 << false;
    // The same number as the fallback but a valid text, so no log entry is expected; the result
    // alone could not tell the two cases apart.
    QTest::newRow("default text") << "1800000" << 1800000 << false;
    QTest::newRow("zero") << "0" << 1800000 << true;
    QTest::newRow("negative") << "-5" << 1800000 << true;
    QTest::newRow("not a number") << "soon" << 1800000 << true;
    QTest::newRow("fraction") << "12.5" << 1800000 << true;
    QTest::newRow("empty") << "" << 1800000 << true;
    // Above the largest int, 2147483647: the text is refused and not wrapped to some other period.
    QTest::newRow("beyond int") << "99999999999" << 1800000 << true;
}

void TestSaveTimer::intervalFromText()
{
    QFETCH(QString, text);
    QFETCH(int, interval);
    QFETCH(bool, logged);
    zvolite::setLogCapture(true);
    // Cleared so that an entry logged by an earlier row is not taken for this one's.
    zvolite::clearCapturedLogs();
    QCOMPARE(ZRecentFileSaveTimer::intervalFromText(text), interval);
    bool found = false;
    for (const zvolite::ZLogEntry &entry : zvolite::capturedLogs())
        found = found || entry.second.startsWith(QStringLiteral("persistentInterval"));
    // Switched off before the compare, which leaves the function at once when it fails.
    zvolite::setLogCapture(false);
    QCOMPARE(found, logged);
    // A timer made with a bad period runs at the default one.
    if (interval == 1800000)
        QCOMPARE(ZRecentFileSaveTimer(text.toInt()).interval(), 1800000);
}

void TestSaveTimer::settingReadOncePerProcess()
{
    QCOMPARE(ZRecentFileSaveTimer::persistentInterval(), 1800000);
    zrt::ZPluginsSettings settings(0);
    settings.beginGroup(QStringLiteral("zrecentfile"));
    settings.setValue(QStringLiteral("persistentInterval"), QStringLiteral("60000"));
    settings.endGroup();
    QCOMPARE(ZRecentFileSaveTimer::persistentInterval(), 1800000);
}

void TestSaveTimer::changedSaveTargets_data()
{
    QTest::addColumn<QList<int>>("changed");
    QTest::addColumn<QList<int>>("targets");
    QTest::newRow("recent files") << QList<int>{2} << QList<int>{2};
    // 16 and 32 share one store, written under the combined value 48 (16 + 32), so two changes
    // give one target.
    QTest::newRow("both favourite kinds save the cache once") << QList<int>{16, 32} << QList<int>{48};
    QTest::newRow("favourites and folders") << QList<int>{48, 32, 1} << QList<int>{1, 48};
    // Marking these kinds is allowed, but a save of changed types has nothing to write for them.
    QTest::newRow("kinds without a store") << QList<int>{4, 8, 128} << QList<int>{};
    QTest::newRow("local favourites and files") << QList<int>{64, 2} << QList<int>{2, 64};
}

void TestSaveTimer::changedSaveTargets()
{
    QFETCH(QList<int>, changed);
    QFETCH(QList<int>, targets);
    // A QSet has no fixed iteration order, so the function must order its result itself: {64, 2}
    // has to give 2, 64.
    const QSet<int> set(changed.begin(), changed.end());
    QCOMPARE(ZRecentFileSaveTimer::changedSaveTargets(set), targets);
}

void TestSaveTimer::fullSaveOrder()
{
    // Compared as a list, so the order counts: recent files (2) come before folders (1), unlike in
    // changedSaveTargets, where 1 comes first.
    QCOMPARE(ZRecentFileSaveTimer::fullSaveOrder(), (QList<int>{2, 1, 64, 48}));
}

ZRF_TEST_MAIN(TestSaveTimer)
#include "tst_savetimer.moc"
