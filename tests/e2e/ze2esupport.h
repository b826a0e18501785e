#pragma once

// Shared by the end-to-end tests: recentfile-host processes (a service,
// hosts, one-shot commands) in the test's isolated environment, and the
// stored lists as `recentfile-host lists` prints them.

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QtTest>
#include <memory>

#include "ztestsupport.h"
#include "zlineprocess.h"

namespace e2e {

inline QString hostProgram()
{
    return QStringLiteral(ZRF_RECENTFILE_HOST);
}

// The recent local files of one application in what `recentfile-host
// lists` printed, in stored order.
inline QStringList storedFilesIn(const QStringList &lines, const QString &app = QStringLiteral("mira"))
{
    QStringList out;
    bool inside = false;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1Char(' '))) {
            inside = line.startsWith(QStringLiteral("recent files of %1 ").arg(app));
            continue;
        }
        const QString entry = line.trimmed();
        if (!inside || entry == QLatin1String("(none)"))
            continue;
        out << entry.section(QLatin1String(". "), 1);
    }
    return out;
}

// A long-running recentfile-host command (service, watch).
inline std::unique_ptr<ztest::LineProcess> start(const QStringList &args)
{
    return std::make_unique<ztest::LineProcess>(hostProgram(), args);
}

struct Result
{
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

// Runs `program` to its end, in `env` when it is given.
inline Result runProgram(const QString &program, const QStringList &args, int timeoutMs = 60000,
                         const QProcessEnvironment &env = QProcessEnvironment())
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    Result r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(3000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    r.errors = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Runs a one-shot command to its end; `extraEnv`: "NAME=value" entries over
// the test's environment.
inline Result run(const QStringList &args, int timeoutMs = 60000, const QStringList &extraEnv = QStringList())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : extraEnv)
        env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    return runProgram(hostProgram(), args, timeoutMs, env);
}

// The recent local files of one application as the registry store holds
// them, in stored order.
inline QStringList storedFiles(const QString &app = QStringLiteral("mira"))
{
    return storedFilesIn(run({QStringLiteral("lists")}).lines, app);
}

// A service process, ready once it listens.
inline std::unique_ptr<ztest::LineProcess> startService()
{
    auto service = start({QStringLiteral("service")});
    service->takeLine(QStringLiteral("record service listening"), 20000);
    return service;
}

// Ends a service as a normal exit does (it saves first).
inline void stopService(ztest::LineProcess &service)
{
    service.terminate();
}

inline bool unique(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end()).size() == list.size();
}

} // namespace e2e
