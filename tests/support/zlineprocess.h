#pragma once

// A child process of a test that prints one event a line and may take
// commands on stdin, one a line.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTimer>

namespace ztest {

// How a LineProcess is ended by stop(), and where its stderr goes.
struct LineProcessOptions
{
    // How long stop() waits after "quit" before it kills the process.
    int stopTimeoutMs = 5000;
    // Whether stop() closes stdin after "quit".
    bool closeInputOnStop = true;
    // Passes stderr through to the test's own in place of collecting it
    // for errors().
    bool forwardErrors = false;
};

class LineProcess
{
public:
    // `extraEnv`: "NAME=value" entries over the test's environment; a later
    // entry wins over an earlier one of the same name.
    LineProcess(const QString &program, const QStringList &args, const QStringList &extraEnv = QStringList(),
                const LineProcessOptions &options = LineProcessOptions())
        : m_options(options)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &kv : extraEnv)
            env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        m_process.setProcessEnvironment(env);
        if (m_options.forwardErrors)
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_buffer.append(m_process.readAllStandardOutput());
            int nl;
            while ((nl = m_buffer.indexOf('\n')) >= 0) {
                m_lines << QString::fromUtf8(m_buffer.left(nl));
                m_buffer.remove(0, nl + 1);
            }
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_errors.append(QString::fromUtf8(m_process.readAllStandardError())); });
        m_process.start(program, args);
    }
    ~LineProcess() { stop(); }
    // Ends it with SIGTERM, as a session ends its programs.
    void terminate()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            kill();
    }
    LineProcess(const LineProcess &) = delete;
    LineProcess &operator=(const LineProcess &) = delete;

    void send(const QString &command)
    {
        m_process.write((command + QLatin1Char('\n')).toUtf8());
        m_process.waitForBytesWritten(1000);
    }

    // Asks the process to end ("quit" on stdin, then closing stdin unless
    // the options say otherwise), and kills it when it does not.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        send(QStringLiteral("quit"));
        if (m_options.closeInputOnStop)
            m_process.closeWriteChannel();
        if (!m_process.waitForFinished(m_options.stopTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

    const QStringList &lines() const { return m_lines; }
    QString errors() const { return m_errors; }
    bool has(const QString &line) const { return m_lines.contains(line); }
    int count(const QString &line) const { return m_lines.count(line); }
    int countStartingWith(const QString &prefix) const
    {
        int n = 0;
        for (const QString &l : m_lines)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    bool hasStartingWith(const QString &prefix) const { return countStartingWith(prefix) > 0; }
    QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : m_lines) {
            if (l.startsWith(prefix))
                out << l;
        }
        return out;
    }
    // Waits up to `ms` for a line that starts with `prefix` and takes it
    // out of the lines; empty on time-out.
    QString takeLine(const QString &prefix, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            for (int i = 0; i < m_lines.size(); ++i) {
                if (m_lines.at(i).startsWith(prefix))
                    return m_lines.takeAt(i);
            }
            if (timer.elapsed() > ms)
                return QString();
            QEventLoop loop;
            QTimer::singleShot(1, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    QProcess &process() { return m_process; }
    bool finished() const { return m_process.state() == QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    qint64 pid() const { return m_process.processId(); }

private:
    LineProcessOptions m_options;
    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
    QString m_errors;
};

} // namespace ztest
