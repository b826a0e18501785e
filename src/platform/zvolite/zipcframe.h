#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The framing of the local IPC channels. Every Thrift message travels as
// one frame: a 9-byte header (payload length, big-endian 32 bits; kind, one
// byte; correlation id, big-endian 32 bits) and the payload. Every call of
// the record service carries Thrift sequence id 0, replies may come late and
// some calls are never answered, so a reply is paired with its call by the
// correlation id of the frame, which the reply repeats.
namespace zvolite {
namespace ipcframe {

constexpr int HeaderSize = 9;
// A larger frame closes the connection that sent it.
constexpr quint32 MaxPayload = 16u * 1024u * 1024u;

enum Kind : quint8 {
    Call = 1,
    Reply = 2,
};

QByteArray encode(Kind kind, quint32 id, const char *payload, quint32 size);
inline QByteArray encode(Kind kind, quint32 id, const QByteArray &payload)
{
    return encode(kind, id, payload.constData(), static_cast<quint32>(payload.size()));
}

// Splits a byte stream into frames, however it was cut into reads.
class FrameReader
{
public:
    enum Result { NeedMore, Frame, Invalid };

    void append(const QByteArray &bytes);
    // Frame: the next frame's fields are set. Invalid: the stream cannot go
    // on (unknown kind, payload over MaxPayload); `why` tells what.
    Result next(Kind *kind, quint32 *id, QByteArray *payload, QString *why);
    // Bytes of an unfinished frame are waiting.
    bool hasPartialFrame() const { return m_buffer.size() > m_pos; }
    // Bytes taken in and not yet handed out as frames.
    qint64 heldBytes() const { return m_buffer.size() - m_pos; }
    void clear();

private:
    QByteArray m_buffer;
    int m_pos = 0;
};

} // namespace ipcframe

// The socket file behind the local server name `name` (in the user's
// private folder); empty when the folder is not usable.
QString localServerPath(const QString &name);

} // namespace zvolite
