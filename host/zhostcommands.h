#pragma once

#include <QStringList>
#include <functional>

// The host commands of recentfile-host: each runs this process as one
// host of the record service, through the module's exported functions
// only. They return the process's exit code: 0 on success, 1 with a
// one-line message on stderr when the service cannot be reached or the
// input is refused.
class ZCoreApplication;

namespace zhostcommands {

// What this host application configures for the module: the number of
// recent files kept per application (host value "RecentFilesMaxCount",
// from the "values" group of the switches file; 20 when unset).
void applyHostSettings(ZCoreApplication &app);

// Runs the event loop until `done` holds (true) or `ms` have passed (false).
bool waitFor(const std::function<bool()> &done, int ms);

// Makes SIGTERM and SIGINT end the event loop, so that the process shuts
// down as on a normal exit (the module saves at aboutToQuit).
void quitOnTerminate();

int add(const QStringList &args);
int list(const QStringList &args);
int pin(const QStringList &args);
int remove(const QStringList &args);
int watch(const QStringList &args);

} // namespace zhostcommands
