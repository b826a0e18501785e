/*
 * Prepares a test process before its application object exists and lets a test hold back work on
 * the global thread pool. The folder set-up exports its paths through the environment, so child
 * processes inherit them along with a marker that stops them making their own. The message handler
 * turns connection warnings into an abort and passes other messages to the handler it replaced.
 */
#include "ztestsupport.h"

#include <QRunnable>
#include <QThreadPool>

#include "zrt/zrtswitches.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace ztest {

namespace {
QTemporaryDir *g_root = nullptr;
QtMessageHandler g_previous = nullptr;

bool isConnectionWarning(const QString &msg)
{
    static const char *const patterns[] = {
        "QObject::connect", "No such signal", "No such slot", "No such method",
        "QMetaObject::invokeMethod", "Cannot queue arguments", "Cannot send events to objects owned",
        "QObject::disconnect: Unexpected null",
    };
    for (const char *p : patterns) {
        if (msg.contains(QLatin1String(p)))
            return true;
    }
    return false;
}

void strictHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if ((type == QtWarningMsg || type == QtCriticalMsg) && isConnectionWarning(msg)) {
        fprintf(stderr, "FATAL connection warning: %s\n", qPrintable(msg));
        fflush(stderr);
        std::abort();
    }
    if (g_previous)
        g_previous(type, ctx, msg);
}
} // namespace

void isolateEnvironment()
{
    // A child started by a test shares its parent's folders.
    if (g_root || qEnvironmentVariableIsSet("ZRF_TEST_ISOLATED"))
        return;
    g_root = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/zrftest-XXXXXX"));
    // The folders go with the test process, after everything that used them
    // (the application object and the module's static state) has gone.
    std::atexit([] {
        delete g_root;
        g_root = nullptr;
    });
    const QString root = g_root->path();
    const auto set = [&](const char *name, const QString &sub) {
        const QString dir = root + QLatin1Char('/') + sub;
        QDir().mkpath(dir);
        // The XDG rules require the runtime folder to be accessible to its owner alone; the other
        // folders get the same mode.
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(name, dir.toLocal8Bit());
    };
    set("XDG_CONFIG_HOME", QStringLiteral("config"));
    set("XDG_STATE_HOME", QStringLiteral("state"));
    set("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    set("XDG_CACHE_HOME", QStringLiteral("cache"));
    qputenv("ZRF_REGISTRY_DB", (root + QStringLiteral("/config/registry.db")).toLocal8Bit());
    qputenv("ZRF_LOG_DIR", (root + QStringLiteral("/state")).toLocal8Bit());
    qputenv("ZRF_TEST_ISOLATED", "1");
}

void applyEnvironmentOverrides()
{
    // ZRF_TEST_ZCC="key=value;key=value" sets feature values before the
    // module reads (and caches) them, so one test source can run under
    // several values, one process each.
    const QString spec = qEnvironmentVariable("ZRF_TEST_ZCC");
    for (const QString &pair : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Splits at the first equals sign, so "a=b=c" sets a to "b=c"; an entry with no sign (-1)
        // or an empty key (0) is skipped.
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0)
            zrt::zcc::setValue(pair.left(eq), pair.mid(eq + 1));
    }
}

QString isolatedRoot()
{
    // Empty in a child that inherited the marker, since only the process that made the folder
    // holds it.
    return g_root ? g_root->path() : QString();
}

void installStrictMessageHandler()
{
    g_previous = qInstallMessageHandler(strictHandler);
}

void BusyGlobalPool::take()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    for (int i = 0; i < pool->maxThreadCount(); ++i, ++m_started)
        pool->start(QRunnable::create([this] {
            // Counted on the pool thread itself, so taken() reaches wanted() only once every task
            // is running and blocked.
            m_blocked.ref();
            m_release.acquire();
        }));
}

void BusyGlobalPool::release()
{
    if (m_started == 0)
        return;
    // One permit per queued task, so a task that has not started yet also gets through.
    m_release.release(m_started);
    // The tasks use this object's members, so they must end before the counters are reset or the
    // object is destroyed.
    QThreadPool::globalInstance()->waitForDone();
    m_started = 0;
    m_blocked.storeRelease(0);
}

} // namespace ztest
