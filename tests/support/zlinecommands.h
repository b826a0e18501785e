#pragma once

// The child side of a test's helper process: events go to stdout, one a
// line, and commands come from stdin, one a line.

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <utility>

#include <unistd.h>

namespace ztest {

// Prints one line and flushes it, so the test sees it at once.
inline void out(const QString &line)
{
    fprintf(stdout, "%s\n", line.toUtf8().constData());
    fflush(stdout);
}

// Reads commands from stdin, one a line.
class CommandReader : public QObject
{
public:
    explicit CommandReader(std::function<void(const QStringList &)> handler)
        : m_handler(std::move(handler))
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readSome(); });
    }

private:
    void readSome()
    {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            m_notifier.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        m_pending.append(buffer, static_cast<int>(n));
        int nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(nl)).trimmed();
            m_pending.remove(0, nl + 1);
            if (line == QLatin1String("quit")) {
                QCoreApplication::quit();
                return;
            }
            if (!line.isEmpty())
                m_handler(line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        }
    }

    std::function<void(const QStringList &)> m_handler;
    QSocketNotifier m_notifier;
    QByteArray m_pending;
};

} // namespace ztest
