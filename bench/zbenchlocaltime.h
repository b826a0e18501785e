#pragma once

// The stat() calls of /etc/localtime in marked stretches of a benchmark:
// the benchmark runs itself once more under strace (all threads of all its
// processes), marks each stretch by asking for two made-up paths around it,
// and the trace is counted between the marks. While TZ is unset, every
// local-time conversion of the C library shows there as a stat() call.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

namespace zbench {

constexpr char kLocaltimeBegin[] = "/zrf-bench-probe-begin-";
constexpr char kLocaltimeEnd[] = "/zrf-bench-probe-end-";

// The start or the end of the stretch `name`, in the traced run.
inline void localtimeProbeBegin(const char *name)
{
    ::access((QByteArray(kLocaltimeBegin) + name).constData(), F_OK);
}

inline void localtimeProbeEnd(const char *name)
{
    ::access((QByteArray(kLocaltimeEnd) + name).constData(), F_OK);
}

// Runs this executable with `args` under strace; the stat() calls of
// /etc/localtime per marked stretch, or `error` set (strace missing, the run
// failed).
inline QMap<QByteArray, int> tracedLocaltimeStats(const QStringList &args, QString *error)
{
    QMap<QByteArray, int> stats;
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        *error = QStringLiteral("not counted (strace is not installed)");
        return stats;
    }
    QTemporaryDir dir;
    const QString trace = dir.path() + QStringLiteral("/trace");
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(strace, QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), trace,
                                  QStringLiteral("-e"), QStringLiteral("trace=stat,lstat,newfstatat,statx,access"),
                                  QCoreApplication::applicationFilePath()}
                          + args);
    QFile file(trace);
    if (!run.waitForFinished(600000) || run.exitCode() != 0 || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the traced run failed");
        return stats;
    }
    QByteArray inside;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const int begin = line.indexOf(kLocaltimeBegin);
        if (begin >= 0) {
            inside = line.mid(begin + int(sizeof kLocaltimeBegin) - 1);
            inside.truncate(inside.indexOf('"'));
            stats[inside];
        } else if (line.contains(kLocaltimeEnd)) {
            inside.clear();
        } else if (!inside.isEmpty() && line.contains("/etc/localtime")) {
            ++stats[inside];
        }
    }
    return stats;
}

} // namespace zbench
