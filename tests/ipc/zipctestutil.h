#pragma once

// Shared parts of the IPC tests: a helper process driven by lines, and raw
// frames for talking to an end point byte by byte.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStringList>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <string>

#include <signal.h>
#include <sys/types.h>

#include <thrift/async/TAsyncChannel.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "zlineprocess.h"
#include "ztestsupport.h"
#include "winapi/zwinsync.h"
#include "zrecentfilecommon.h"
#include "zrecentfileservices.h"
#include "zvolite/zipcframe.h"

namespace ipctest {

// A channel that looks connected but whose every send fails, standing in
// for a connection whose protocol code throws.
class ThrowingChannel : public apache::thrift::async::TAsyncChannel
{
public:
    bool good() const override { return true; }
    bool error() const override { return false; }
    bool timedOut() const override { return false; }
    void sendMessage(const VoidCallback &, apache::thrift::transport::TMemoryBuffer *) override
    {
        throw std::runtime_error("send failed");
    }
    void recvMessage(const VoidCallback &, apache::thrift::transport::TMemoryBuffer *) override {}
    void sendAndRecvMessage(const VoidCallback &, apache::thrift::transport::TMemoryBuffer *,
                            apache::thrift::transport::TMemoryBuffer *) override
    {
        throw std::runtime_error("send failed");
    }
};

// The reply to getRecentRecords as the service writes it, or, with
// another `type` or `name`, another message around the same result.
inline QByteArray replyMessage(const mira::recentfile::GetRecentRecordsResult &result,
                               apache::thrift::protocol::TMessageType type = apache::thrift::protocol::T_REPLY,
                               const std::string &name = "getRecentRecords")
{
    using namespace apache::thrift;
    auto buffer = std::make_shared<transport::TMemoryBuffer>();
    protocol::TCompactProtocolT<transport::TMemoryBuffer> proto(buffer);
    proto.writeMessageBegin(name, type, 0);
    mira::recentfile::zrecentfileservices_getRecentRecords_presult presult;
    mira::recentfile::GetRecentRecordsResult copy = result;
    presult.success = &copy;
    presult.__isset.success = true;
    presult.write(&proto);
    proto.writeMessageEnd();
    return QByteArray::fromStdString(buffer->getBufferAsString());
}

// One run of the helper program (zipctesthelper.cpp). Each gets a registry
// of its own, so a setting it writes reaches no other process; the private
// runtime folder is the test's, shared with every helper.
class Helper : public ztest::LineProcess
{
public:
    // `program`: what to start instead of the helper (a shell that starts
    // it under other limits). With `collectErrors` its stderr is kept for
    // errors() in place of showing in the test's output.
    explicit Helper(const QStringList &args, const QStringList &extraEnv = QStringList(),
                    const QString &program = QString(), bool collectErrors = false)
        : ztest::LineProcess(program.isEmpty() ? QStringLiteral(ZRF_IPC_HELPER) : program, args,
                             ownRegistry() + extraEnv, options(collectErrors))
    {
    }

private:
    static QStringList ownRegistry()
    {
        static int counter = 0;
        return {QStringLiteral("ZRF_REGISTRY_DB=") + ztest::isolatedRoot()
                + QStringLiteral("/helper-%1.db").arg(++counter)};
    }
    // "quit" ends a helper; its stdin stays open, and its stderr shows in
    // the test's output unless it is collected.
    static ztest::LineProcessOptions options(bool collectErrors)
    {
        ztest::LineProcessOptions o;
        o.stopTimeoutMs = 3000;
        o.closeInputOnStop = false;
        o.forwardErrors = !collectErrors;
        return o;
    }
};

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Sends `command` to a service helper and waits for its answer, the next
// line that starts with `answer`; empty on time-out.
inline QString ask(Helper &service, const QString &command, const QString &answer)
{
    const int before = service.countStartingWith(answer);
    service.send(command);
    if (!QTest::qWaitFor([&] { return service.countStartingWith(answer) > before; }, 10000))
        return QString();
    return service.linesStartingWith(answer).last();
}

// How many host connections a service helper holds. It answers on its main
// thread, after whatever the connections that ended had handed it.
inline int connectionCount(Helper &service)
{
    const QString line = ask(service, QStringLiteral("tables"), QStringLiteral("tables "));
    return line.isEmpty() ? -1 : line.section(QLatin1Char(' '), 4, 4).toInt();
}

// Holds a helper stopped, as a machine too busy to run it would, until
// resume() or the end of its scope.
class Paused
{
public:
    explicit Paused(const Helper &helper)
        : m_pid(static_cast<pid_t>(helper.pid()))
    {
        ::kill(m_pid, SIGSTOP);
    }
    ~Paused() { resume(); }
    Paused(const Paused &) = delete;
    Paused &operator=(const Paused &) = delete;

    // Whether the system has stopped it (its state is "T").
    bool stopped() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const int end = line.lastIndexOf(')');
        return end > 0 && line.mid(end + 2, 1) == "T";
    }
    void resume()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        m_pid = 0;
    }

private:
    pid_t m_pid;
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

// What a host connects to in place of the service: a local server on the
// per-user name, with the service's named mutex held.
class ServiceStandIn
{
public:
    ~ServiceStandIn() { releaseMutex(); }

    // Takes the mutex and listens; false when either fails.
    bool start()
    {
        if (!holdMutex())
            return false;
        const QString path = zvolite::localServerPath(zrecentfile::localServerName(QString()));
        QLocalServer::removeServer(path);
        return server.listen(path);
    }
    bool holdMutex()
    {
        if (!m_mutex)
            m_mutex = zwin::CreateMutexW(nullptr, 0, u"__#_MIRA_RECENTFILE_SERVER_INIT_KEY_#__");
        return m_mutex != nullptr;
    }
    void releaseMutex()
    {
        if (m_mutex)
            zwin::CloseHandle(m_mutex);
        m_mutex = nullptr;
    }
    // The next connection, owned by the caller; null after `ms`.
    QLocalSocket *acceptNext(int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!server.hasPendingConnections() && timer.elapsed() < ms)
            QTest::qWait(5);
        QLocalSocket *socket = server.nextPendingConnection();
        if (socket)
            socket->setParent(nullptr);
        return socket;
    }

    QLocalServer server;

private:
    zwin::HANDLE m_mutex = nullptr;
};

// Answers what a host sends when it has just connected (its announcement
// and its first record-list load) with void replies.
inline bool answerConnect(RawPeer &peer)
{
    for (int i = 0; i < 2; ++i) {
        RawPeer::Frame frame;
        if (!peer.waitFrame(&frame))
            return false;
        const bool announce = frame.payload.startsWith(messageBegin(1, "applicationConnected"));
        peer.sendFrame(zvolite::ipcframe::Reply, frame.id,
                       messageBegin(2, announce ? "applicationConnected" : "loadRecentRecords") + hex("00"));
    }
    return true;
}

} // namespace ipctest
