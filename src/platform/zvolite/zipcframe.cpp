/*
 * Builds and splits the frames of the local channels. encode() writes header and payload into one
 * buffer; a FrameReader collects bytes with append() and hands out one frame per next() until it
 * answers NeedMore. Invalid leaves the read position where it was, so the caller has to give up
 * the stream or clear() it.
 */
#include "zipcframe.h"

#include "winapi/zprivatedir.h"

namespace zvolite {
namespace ipcframe {

namespace {

void putBigEndian32(char *out, quint32 value)
{
    out[0] = static_cast<char>((value >> 24) & 0xFF);
    out[1] = static_cast<char>((value >> 16) & 0xFF);
    out[2] = static_cast<char>((value >> 8) & 0xFF);
    out[3] = static_cast<char>(value & 0xFF);
}

quint32 getBigEndian32(const char *in)
{
    const auto *p = reinterpret_cast<const uchar *>(in);
    // Read as unsigned: a negative char would spread its sign over the higher bytes.
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

} // namespace

QByteArray encode(Kind kind, quint32 id, const char *payload, quint32 size)
{
    // The caller keeps `size` within MaxPayload, as the sum is an int. A payload of 5 bytes gives
    // a frame of 14, starting with 0 0 0 5.
    QByteArray frame(HeaderSize + static_cast<int>(size), Qt::Uninitialized);
    char *out = frame.data();
    putBigEndian32(out, size);
    out[4] = static_cast<char>(kind);
    putBigEndian32(out + 5, id);
    if (size)
        memcpy(out + HeaderSize, payload, size);
    return frame;
}

void FrameReader::append(const QByteArray &bytes)
{
    // Drop what was consumed before it grows the buffer much.
    if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
        // With 100 bytes held and 60 used, 40 are moved; with 30 used, nothing moves yet.
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes);
}

FrameReader::Result FrameReader::next(Kind *kind, quint32 *id, QByteArray *payload, QString *why)
{
    const int available = m_buffer.size() - m_pos;
    if (available < HeaderSize)
        return NeedMore;
    const char *header = m_buffer.constData() + m_pos;
    const quint32 size = getBigEndian32(header);
    const auto k = static_cast<quint8>(header[4]);
    // Size and kind are judged from the header alone, so a bad frame is refused before its payload
    // is collected.
    if (size > MaxPayload) {
        if (why)
            *why = QStringLiteral("frame of %1 bytes exceeds the limit of %2").arg(size).arg(MaxPayload);
        return Invalid;
    }
    if (k != Call && k != Reply) {
        if (why)
            *why = QStringLiteral("frame of unknown kind %1").arg(k);
        return Invalid;
    }
    if (static_cast<quint32>(available - HeaderSize) < size)
        return NeedMore;
    *kind = static_cast<Kind>(k);
    *id = getBigEndian32(header + 5);
    *payload = m_buffer.mid(m_pos + HeaderSize, static_cast<int>(size));
    m_pos += HeaderSize + static_cast<int>(size);
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    }
    return Frame;
}

void FrameReader::clear()
{
    m_buffer.clear();
    m_pos = 0;
}

} // namespace ipcframe

QString localServerPath(const QString &name)
{
    return zwin::namedObjectPath('s', name);
}

} // namespace zvolite
