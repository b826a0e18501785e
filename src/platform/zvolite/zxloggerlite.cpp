#include "zxloggerlite.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zvolite {

namespace {

// The log is kept below a size: once the file reaches `maxBytes` it becomes
// "zrecentfile.log.1" (the older ones move up by one, the oldest of `keep`
// goes) and a new file is started. Every process that logs writes the same
// file; each follows a rotation that another one made.
constexpr qint64 kDefaultMaxBytes = 10 * 1024 * 1024;
constexpr int kDefaultKeep = 3;

struct LoggerState
{
    // A standard mutex: the flusher thread and the exit handling take it
    // too, and thread checkers see its order.
    std::mutex mutex;
    bool resolved = false;
    QString path;
    QByteArray encodedPath;
    qint64 maxBytes = kDefaultMaxBytes;
    int keep = kDefaultKeep;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool openFailed = false;
    bool capture = false;
    QList<ZLogEntry> captured;

    // Buffered lines, the time they were made (ms since the epoch) and
    // their thread; written by the flusher or before the next line.
    struct Pending
    {
        qint64 ms;
        const char *level;
        quintptr thread;
        QString first;
        QString second;
    };
    QList<Pending> pending;
    bool flusherStarted = false;
};

std::mutex g_flushMutex;
std::condition_variable g_flushWake;
bool g_flushStop = false;
std::thread *g_flusher = nullptr;

LoggerState &state()
{
    static LoggerState s;
    return s;
}

QString resolveLogDir()
{
    const QByteArray overrideDir = qgetenv("ZRF_LOG_DIR");
    if (!overrideDir.isEmpty())
        return QFile::decodeName(overrideDir);
    const QByteArray stateHome = qgetenv("XDG_STATE_HOME");
    // XDG says relative values are to be ignored.
    if (!stateHome.isEmpty() && stateHome.startsWith('/'))
        return QFile::decodeName(stateHome) + QStringLiteral("/zrecentfile");
    return QDir::homePath() + QStringLiteral("/.local/state/zrecentfile");
}

// One call is one line: line breaks inside a text would let a path or a
// message forge further lines.
QString oneLine(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    out.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return out;
}

// Creates each missing folder of `dir` for the owner only.
void makePrivateDirs(const QString &dir)
{
    const QString clean = QDir::cleanPath(dir);
    if (clean.isEmpty() || QFileInfo(clean).isDir())
        return;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean)
        makePrivateDirs(parent);
    ::mkdir(QFile::encodeName(clean).constData(), 0700);
}

// A positive number from the environment, else `fallback`.
qint64 environmentNumber(const char *name, qint64 fallback, qint64 least)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value >= least ? value : fallback;
}

void resolveLocked(LoggerState &s)
{
    if (s.resolved)
        return;
    s.resolved = true;
    s.path = resolveLogDir() + QStringLiteral("/zrecentfile.log");
    s.encodedPath = QFile::encodeName(s.path);
    // ZRF_LOG_MAX_SIZE (bytes) and ZRF_LOG_KEEP (old files) override the
    // limits.
    s.maxBytes = environmentNumber("ZRF_LOG_MAX_SIZE", kDefaultMaxBytes, 1);
    s.keep = int(qMin<qint64>(environmentNumber("ZRF_LOG_KEEP", kDefaultKeep, 0), 99));
}

QByteArray oldFileName(const LoggerState &s, int n)
{
    return s.encodedPath + '.' + QByteArray::number(n);
}

void closeLocked(LoggerState &s)
{
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
}

bool openLocked(LoggerState &s)
{
    resolveLocked(s);
    if (s.fd < 0 && !s.openFailed) {
        // The lines hold file paths: the folder and the file are the
        // user's alone, from the moment they exist (logging never stops the
        // caller, so failures only end the logging).
        const QString dir = QFileInfo(s.path).absolutePath();
        makePrivateDirs(dir);
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        const int fd = ::open(s.encodedPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        struct stat st = {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            ::fchmod(fd, 0600);
            s.fd = fd;
            s.device = st.st_dev;
            s.inode = st.st_ino;
        } else {
            if (fd >= 0)
                ::close(fd);
            s.openFailed = true;
        }
    }
    return s.fd >= 0;
}

// Whether the log's name still names the file this process writes.
bool stillCurrentLocked(const LoggerState &s)
{
    struct stat byName = {};
    return ::stat(s.encodedPath.constData(), &byName) == 0 && byName.st_dev == s.device && byName.st_ino == s.inode;
}

// Moves the full file aside. Of all the processes that write it, the one
// holding its lock that still finds it full under its name does it; the
// others find it moved and open the new one.
void rotateLocked(LoggerState &s)
{
    if (::flock(s.fd, LOCK_EX) == 0) {
        struct stat mine = {};
        if (stillCurrentLocked(s) && ::fstat(s.fd, &mine) == 0 && mine.st_size >= s.maxBytes) {
            if (s.keep == 0) {
                ::unlink(s.encodedPath.constData());
            } else {
                for (int n = s.keep - 1; n >= 1; --n)
                    ::rename(oldFileName(s, n).constData(), oldFileName(s, n + 1).constData());
                ::rename(s.encodedPath.constData(), oldFileName(s, 1).constData());
            }
        }
        ::flock(s.fd, LOCK_UN);
    }
    closeLocked(s);
    openLocked(s);
}

// Appends whole lines to the log, after the rotation another process made,
// and rotates the file once it is full.
void appendLocked(LoggerState &s, const QByteArray &bytes)
{
    if (bytes.isEmpty() || !openLocked(s))
        return;
    if (!stillCurrentLocked(s)) {
        closeLocked(s);
        if (!openLocked(s))
            return;
    }
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(s.fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that fails (a full disk) loses these lines, not the log.
        if (n <= 0)
            break;
        data += n;
        left -= n;
    }
    struct stat st = {};
    if (::fstat(s.fd, &st) == 0 && st.st_size >= s.maxBytes)
        rotateLocked(s);
}

// The line in local time; `offsetMs` is the local offset from UTC, taken
// once for a batch of lines (each local-time conversion of the C library
// may read the time-zone file again). The time is formatted with the C
// library alone: lines are also written from the exit handling, when Qt's
// date and locale globals may already be gone.
QByteArray formatLine(qint64 ms, qint64 offsetMs, const char *level, quintptr thread, const QString &first,
                      const QString &second)
{
    const qint64 local = ms + offsetMs;
    const qint64 millis = ((local % 1000) + 1000) % 1000;
    const time_t seconds = time_t((local - millis) / 1000);
    struct tm parts = {};
    ::gmtime_r(&seconds, &parts);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03d [%s] [0x%llx] ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, int(millis), level,
                  static_cast<unsigned long long>(thread));
    QByteArray line(stamp);
    line += oneLine(first).toUtf8();
    line += " | ";
    line += oneLine(second).toUtf8();
    line += '\n';
    return line;
}

// Taken again at most once a minute, so that a change of summer time shows
// within a minute.
qint64 localOffsetMs()
{
    static std::atomic<qint64> offset{0};
    static std::atomic<qint64> takenAt{-1};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (takenAt.load() < 0 || now - takenAt.load() > 60000) {
        const time_t seconds = time_t(now / 1000);
        struct tm parts = {};
        ::localtime_r(&seconds, &parts);
        offset = qint64(parts.tm_gmtoff) * 1000;
        takenAt = now;
    }
    return offset.load();
}

void writePendingLocked(LoggerState &s)
{
    if (s.pending.isEmpty())
        return;
    QList<LoggerState::Pending> lines;
    lines.swap(s.pending);
    if (!openLocked(s))
        return;
    // Written in pieces, so that a long batch cannot take the file far
    // beyond its limit.
    const int piece = int(qBound<qint64>(1024, s.maxBytes / 4, 256 * 1024));
    QByteArray out;
    const qint64 offset = localOffsetMs();
    for (const LoggerState::Pending &p : qAsConst(lines)) {
        out += formatLine(p.ms, offset, p.level, p.thread, p.first, p.second);
        if (out.size() >= piece) {
            appendLocked(s, out);
            out.clear();
        }
    }
    appendLocked(s, out);
}

void flushAtExit()
{
    {
        std::lock_guard<std::mutex> lock(g_flushMutex);
        g_flushStop = true;
    }
    g_flushWake.notify_all();
    if (g_flusher && g_flusher->joinable())
        g_flusher->join();
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    writePendingLocked(s);
}

void startFlusherLocked(LoggerState &s)
{
    if (s.flusherStarted)
        return;
    s.flusherStarted = true;
    g_flusher = new std::thread([] {
        std::unique_lock<std::mutex> wait(g_flushMutex);
        while (!g_flushStop) {
            g_flushWake.wait_for(wait, std::chrono::milliseconds(250));
            wait.unlock();
            {
                LoggerState &st = state();
                std::lock_guard<std::mutex> lock(st.mutex);
                writePendingLocked(st);
            }
            wait.lock();
        }
    });
    std::atexit(flushAtExit);
}

void write(const char *level, const QString &first, const QString &second, bool buffered = false)
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const quintptr thread = reinterpret_cast<quintptr>(QThread::currentThreadId());
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.capture)
        s.captured.append({QString::fromLatin1(level), first, second});
    if (buffered) {
        s.pending.append({ms, level, thread, first, second});
        startFlusherLocked(s);
        return;
    }
    // Buffered lines made before this one go first.
    writePendingLocked(s);
    appendLocked(s, formatLine(ms, localOffsetMs(), level, thread, first, second));
}

} // namespace

void ZxLoggerLite::info(const std::wstring &first, const std::wstring &second)
{
    write("info", QString::fromStdWString(first), QString::fromStdWString(second));
}

void ZxLoggerLite::warn(const std::wstring &first, const std::wstring &second)
{
    write("warn", QString::fromStdWString(first), QString::fromStdWString(second));
}

void ZxLoggerLite::error(const std::wstring &first, const std::wstring &second)
{
    write("error", QString::fromStdWString(first), QString::fromStdWString(second));
}

void ZxLoggerLite::info(const QString &first, const QString &second)
{
    write("info", first, second);
}

void ZxLoggerLite::infoBuffered(const QString &first, const QString &second)
{
    write("info", first, second, true);
}

void ZxLoggerLite::warn(const QString &first, const QString &second)
{
    write("warn", first, second);
}

void ZxLoggerLite::error(const QString &first, const QString &second)
{
    write("error", first, second);
}

QString ZxLoggerLite::logFilePath()
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    resolveLocked(s);
    return s.path;
}

void setLogCapture(bool on)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.capture = on;
}

QList<ZLogEntry> capturedLogs()
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.captured;
}

void clearCapturedLogs()
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.captured.clear();
}

} // namespace zvolite
