#pragma once

#include <QString>

// The host's timing tool. While g_perfToolEnabled is set, marks are appended
// to "timing.log" in the user's state folder.
namespace PerfProxy {

extern bool g_perfToolEnabled;

void PerfLogBegin2(int level, const char *name, const char *text, void *reserved1, void *reserved2);
void PerfLogEnd2(int level, const char *name, const char *text, void *reserved1, void *reserved2);
void PerfStubBegin(const char *name, int level);
void PerfStubEnd(const char *name, int level);

// Test support, counted since the last reset: markCount counts the calls of
// PerfStubBegin and PerfStubEnd for a name that reached the tool (the tool
// was on), logCount those of PerfLogBegin2 and PerfLogEnd2.
int markCount(const char *name);
int logCount(const char *name);
void resetMarks();
// Test support: the file the marks are appended to.
QString timingLogPath();

} // namespace PerfProxy
