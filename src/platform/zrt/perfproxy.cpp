/*
 * Counts timing marks by name and appends each one as a text line to a log file, as long as the
 * switch is on. The four public begin and end functions differ only in the counter table and label
 * they hand to record(). The counter queries and the reset take the same mutex as record(), so
 * they may run beside marks from other threads.
 */
#include "perfproxy.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace PerfProxy {

// Read once at start-up: only a value that parses to 1 turns the tool on, so an unset variable or
// "true" leaves it off.
bool g_perfToolEnabled = qEnvironmentVariableIntValue("ZRF_PERF_TOOL") == 1;

namespace {

struct Tool
{
    QMutex mutex;
    QHash<QByteArray, int> marks;
    QHash<QByteArray, int> logs;
};

Tool &tool()
{
    static Tool t;
    return t;
}

QString stateFolder()
{
    const QString overridden = qEnvironmentVariable("ZRF_LOG_DIR");
    if (!overridden.isEmpty())
        return overridden;
    // A relative XDG_STATE_HOME is ignored like a missing one, since it would depend on the
    // working directory.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/zrecentfile");
}

// One line per mark: time, process, thread, what, level, name, text.
void record(bool isMark, const char *what, int level, const char *name, const char *text)
{
    if (!g_perfToolEnabled)
        return;
    // A null name is counted under the empty name; markCount() and logCount() map null the same
    // way.
    const QByteArray key(name ? name : "");
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' '
                            + QByteArray::number(QCoreApplication::applicationPid()) + ' '
                            + QByteArray::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16)
                            + ' ' + what + " level=" + QByteArray::number(level) + " name=" + key
                            + (text && *text ? QByteArray(" text=") + text : QByteArray()) + '\n';

    Tool &t = tool();
    QMutexLocker lock(&t.mutex);
    // Counted before the file is tried, so a mark whose line cannot be written still counts.
    ++(isMark ? t.marks : t.logs)[key];
    const QString path = timingLogPath();
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // The mutex is still held, which keeps the lines of this process's threads from mixing.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line);
}

} // namespace

void PerfLogBegin2(int level, const char *name, const char *text, void *reserved1, void *reserved2)
{
    Q_UNUSED(reserved1)
    Q_UNUSED(reserved2)
    record(false, "logBegin", level, name, text);
}

void PerfLogEnd2(int level, const char *name, const char *text, void *reserved1, void *reserved2)
{
    Q_UNUSED(reserved1)
    Q_UNUSED(reserved2)
    record(false, "logEnd", level, name, text);
}

void PerfStubBegin(const char *name, int level)
{
    record(true, "stubBegin", level, name, nullptr);
}

void PerfStubEnd(const char *name, int level)
{
    record(true, "stubEnd", level, name, nullptr);
}

int markCount(const char *name)
{
    Tool &t = tool();
    QMutexLocker lock(&t.mutex);
    return t.marks.value(QByteArray(name ? name : ""));
}

int logCount(const char *name)
{
    Tool &t = tool();
    QMutexLocker lock(&t.mutex);
    return t.logs.value(QByteArray(name ? name : ""));
}

void resetMarks()
{
    Tool &t = tool();
    QMutexLocker lock(&t.mutex);
    t.marks.clear();
    t.logs.clear();
}

QString timingLogPath()
{
    return stateFolder() + QStringLiteral("/timing.log");
}

} // namespace PerfProxy
