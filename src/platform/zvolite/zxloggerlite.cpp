#include "zxloggerlite.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zvolite {

namespace {

struct LoggerState
{
    QMutex mutex;
    bool resolved = false;
    QString path;
    QFile file;
    bool openFailed = false;
    bool capture = false;
    QList<ZLogEntry> captured;
};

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

void resolveLocked(LoggerState &s)
{
    if (s.resolved)
        return;
    s.resolved = true;
    s.path = resolveLogDir() + QStringLiteral("/zrecentfile.log");
}

void write(const char *level, const QString &first, const QString &second)
{
    LoggerState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.capture)
        s.captured.append({QString::fromLatin1(level), first, second});

    resolveLocked(s);
    if (!s.file.isOpen() && !s.openFailed) {
        // The lines hold file paths: the folder and the file are the
        // user's alone, from the moment they exist (logging never stops the
        // caller, so failures only end the logging).
        const QString dir = QFileInfo(s.path).absolutePath();
        makePrivateDirs(dir);
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        const int fd = ::open(QFile::encodeName(s.path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            if (!s.file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
                ::close(fd);
                s.openFailed = true;
            }
        } else {
            s.openFailed = true;
        }
    }
    if (!s.file.isOpen())
        return;

    const QString line = QStringLiteral("%1 [%2] [0x%3] %4 | %5\n")
                             .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                  QLatin1String(level),
                                  QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16),
                                  oneLine(first), oneLine(second));
    s.file.write(line.toUtf8());
    s.file.flush();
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
    QMutexLocker lock(&s.mutex);
    resolveLocked(s);
    return s.path;
}

void setLogCapture(bool on)
{
    LoggerState &s = state();
    QMutexLocker lock(&s.mutex);
    s.capture = on;
}

QList<ZLogEntry> capturedLogs()
{
    LoggerState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.captured;
}

void clearCapturedLogs()
{
    LoggerState &s = state();
    QMutexLocker lock(&s.mutex);
    s.captured.clear();
}

} // namespace zvolite
