#pragma once

// What the benchmarks that run the record service share: a private folder
// for its store, runtime files and log, waiting on the event loop, and a
// host connection.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <cstdio>
#include <functional>

#include "zrecentfile.h"
#include "zrecentfileclientprocessproxy.h"

namespace zbench {

// Points the module's store, runtime folder and log into `root` (made
// before the application object, so that everything started later uses
// them); returns the registry store's path.
inline QString usePrivateFolders(const QString &root)
{
    for (const char *sub : {"config", "state", "run"})
        QDir(root).mkpath(QLatin1String(sub));
    QFile::setPermissions(root + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ExeOwner);
    const QString db = root + QStringLiteral("/registry.db");
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/run")).toUtf8());
    qputenv("ZRF_REGISTRY_DB", db.toUtf8());
    qputenv("ZRF_LOG_DIR", (root + QStringLiteral("/state")).toUtf8());
    return db;
}

// Runs the event loop until `done` holds or `ms` passed; false on time-out.
inline bool spinUntil(const std::function<bool()> &done, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Waits until `host` is connected to the service, then asks it for the
// recent local files; false (with a line on stderr) when it does not
// connect.
inline bool connectAndLoadFiles(ZRecentFileClientProcessProxy &host)
{
    if (!spinUntil([&] { return host.isConnected(); }, 10000)) {
        std::fprintf(stderr, "the host did not connect\n");
        return false;
    }
    mira::recentfile::LoadRecentRecordsArg load;
    load.type = RecentLocalFile;
    host.loadRecentRecords(load);
    return true;
}

} // namespace zbench
