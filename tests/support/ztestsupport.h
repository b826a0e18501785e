#pragma once

#include <QAtomicInt>
#include <QSemaphore>
#include <QString>
#include <QtTest>

#include "zvolite/zcoreapplication.h"

namespace ztest {

// Points the user's config, state and runtime folders (and the registry
// database) at a fresh private folder, so a test never sees the user's own
// data or another test's. Children started afterwards inherit it.
void isolateEnvironment();
QString isolatedRoot();

// Applies ZRF_TEST_ZCC (feature values) from the environment.
void applyEnvironmentOverrides();

// Makes Qt's warnings about failed signal/slot connections and queued
// invocations fatal: those fail silently otherwise.
void installStrictMessageHandler();

// Takes every thread of the global thread pool while it is held, so that
// work handed to the pool waits: take(), then QTRY_COMPARE(taken(),
// wanted()) before the work. Released (and the pool idle again) when it
// goes out of scope at the latest.
class BusyGlobalPool
{
public:
    BusyGlobalPool() = default;
    BusyGlobalPool(const BusyGlobalPool &) = delete;
    BusyGlobalPool &operator=(const BusyGlobalPool &) = delete;
    ~BusyGlobalPool() { release(); }

    void take();
    int taken() const { return m_blocked.loadAcquire(); }
    int wanted() const { return m_started; }
    void release();

private:
    QSemaphore m_release;
    QAtomicInt m_blocked;
    int m_started = 0;
};

} // namespace ztest

// Like QTEST_GUILESS_MAIN, but on the host's application object, inside an
// isolated environment and with strict connection checks.
#define ZRF_TEST_MAIN(TestObject)                                                                  \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        ztest::isolateEnvironment();                                                               \
        ztest::installStrictMessageHandler();                                                      \
        ztest::applyEnvironmentOverrides();                                                        \
        ZCoreApplication app(argc, argv);                                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
