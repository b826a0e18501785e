#pragma once

// Shared parts of the IPC tests: a helper process driven by lines, and raw
// frames for talking to an end point byte by byte.

#include <QByteArray>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QStringList>
#include <QtTest>

#include <memory>

#include "ztestsupport.h"
#include "zvolite/zipcframe.h"

namespace ipctest {

// One run of the helper program (zipctesthelper.cpp). Each gets a registry
// of its own, so a setting it writes reaches no other process; the private
// runtime folder is the test's, shared with every helper.
class Helper
{
public:
    // `program`: what to start instead of the helper (a shell that starts
    // it under other limits).
    explicit Helper(const QStringList &args, const QStringList &extraEnv = QStringList(),
                    const QString &program = QString())
    {
        static int counter = 0;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZRF_REGISTRY_DB"),
                   ztest::isolatedRoot() + QStringLiteral("/helper-%1.db").arg(++counter));
        for (const QString &kv : extraEnv)
            env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_buffer.append(m_process.readAllStandardOutput());
            int nl;
            while ((nl = m_buffer.indexOf('\n')) >= 0) {
                m_lines << QString::fromUtf8(m_buffer.left(nl));
                m_buffer.remove(0, nl + 1);
            }
        });
        m_process.start(program.isEmpty() ? QStringLiteral(ZRF_IPC_HELPER) : program, args);
    }

    ~Helper() { stop(); }

    void send(const QString &command)
    {
        m_process.write((command + QLatin1Char('\n')).toUtf8());
        m_process.waitForBytesWritten(1000);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        send(QStringLiteral("quit"));
        if (!m_process.waitForFinished(3000)) {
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
    int count(const QString &line) const { return m_lines.count(line); }
    bool has(const QString &line) const { return m_lines.contains(line); }
    int countStartingWith(const QString &prefix) const
    {
        int n = 0;
        for (const QString &l : m_lines)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : m_lines) {
            if (l.startsWith(prefix))
                out << l;
        }
        return out;
    }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
};

// Bytes of a compact-protocol message header: protocol id, version and
// type, sequence id 0, the name.
inline QByteArray messageBegin(int type, const QByteArray &name)
{
    QByteArray out;
    out.append(char(0x82));
    out.append(char(0x01 | (type << 5)));
    out.append(char(0x00));
    out.append(char(name.size()));
    out.append(name);
    return out;
}

// A compact-protocol varint, and an i32 in its zigzag form.
inline QByteArray varint(quint64 n)
{
    QByteArray out;
    while (n >= 0x80) {
        out.append(char((n & 0x7f) | 0x80));
        n >>= 7;
    }
    out.append(char(n));
    return out;
}
inline QByteArray zigzag32(qint32 v)
{
    return varint(static_cast<quint32>((static_cast<quint32>(v) << 1) ^ static_cast<quint32>(v >> 31)));
}

// A raw connection to a local server that speaks frames; owns its socket
// (one it makes, or an accepted one it is given).
class RawPeer
{
public:
    explicit RawPeer(QLocalSocket *socket = nullptr)
        : m_socket(socket ? socket : new QLocalSocket)
    {
        QObject::connect(m_socket, &QLocalSocket::readyRead, [this] { m_reader.append(m_socket->readAll()); });
    }
    ~RawPeer() { delete m_socket; }

    bool connectTo(const QString &path)
    {
        m_socket->connectToServer(path);
        return m_socket->waitForConnected(3000);
    }

    void sendFrame(zvolite::ipcframe::Kind kind, quint32 id, const QByteArray &payload)
    {
        sendRaw(zvolite::ipcframe::encode(kind, id, payload));
    }
    void sendRaw(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }

    // Takes the next whole frame that has arrived.
    bool takeFrame(zvolite::ipcframe::Kind *kind, quint32 *id, QByteArray *payload)
    {
        QString why;
        if (m_socket->bytesAvailable())
            m_reader.append(m_socket->readAll());
        return m_reader.next(kind, id, payload, &why) == zvolite::ipcframe::FrameReader::Frame;
    }

    struct Frame
    {
        zvolite::ipcframe::Kind kind = zvolite::ipcframe::Call;
        quint32 id = 0;
        QByteArray payload;
    };
    // Waits for the next frame; false on time-out.
    bool waitFrame(Frame *frame, int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!takeFrame(&frame->kind, &frame->id, &frame->payload)) {
            if (timer.elapsed() > ms)
                return false;
            QTest::qWait(5);
        }
        return true;
    }

    bool isConnected() const { return m_socket->state() == QLocalSocket::ConnectedState; }
    QLocalSocket *socket() const { return m_socket; }

private:
    QLocalSocket *m_socket;
    zvolite::ipcframe::FrameReader m_reader;
};

} // namespace ipctest
