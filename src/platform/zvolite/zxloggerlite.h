#pragma once

#include <QList>
#include <QString>
#include <string>

namespace zvolite {

// The host's logger. Every call passes two texts, normally a category and a
// message; lines go to "zrecentfile.log" in the user's state folder
// ($XDG_STATE_HOME/zrecentfile, else ~/.local/state/zrecentfile;
// ZRF_LOG_DIR overrides the folder). Safe to call from any thread.
//
// The file is rotated at 10 MiB (ZRF_LOG_MAX_SIZE, in bytes): it becomes
// "zrecentfile.log.1", older ones move up by one, and of them the newest
// 3 are kept (ZRF_LOG_KEEP), whichever of the processes sharing the log
// fills it.
class ZxLoggerLite
{
public:
    static void info(const std::wstring &first, const std::wstring &second);
    static void warn(const std::wstring &first, const std::wstring &second);
    static void error(const std::wstring &first, const std::wstring &second);

    static void info(const QString &first, const QString &second);
    static void warn(const QString &first, const QString &second);
    static void error(const QString &first, const QString &second);

    // The same calls under the names some callers use.
    static void writeInfo(const QString &first, const QString &second) { info(first, second); }
    static void writeWarn(const QString &first, const QString &second) { warn(first, second); }
    static void writeError(const QString &first, const QString &second) { error(first, second); }
    static void writeInfo(const std::wstring &first, const std::wstring &second) { info(first, second); }
    static void writeWarn(const std::wstring &first, const std::wstring &second) { warn(first, second); }
    static void writeError(const std::wstring &first, const std::wstring &second) { error(first, second); }

    // An info line for a hot path: captured at once, written to the file
    // shortly after (within a quarter of a second, before any later line of
    // the other calls, and at exit), so the caller pays no file write.
    static void infoBuffered(const QString &first, const QString &second);

    // The file the lines go to (resolved on first use and kept).
    static QString logFilePath();
};

struct ZLogEntry
{
    QString level; // "info", "warn" or "error"
    QString first;
    QString second;
};

// Test support: while capture is on every call is also kept in memory.
void setLogCapture(bool on);
QList<ZLogEntry> capturedLogs();
void clearCapturedLogs();

} // namespace zvolite
