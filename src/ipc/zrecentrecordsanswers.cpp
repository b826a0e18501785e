/*
 * Keeps getRecentRecords results as compact-protocol bytes, so a repeated request costs a look-up
 * instead of another serialisation. store() makes the bytes, find() returns them while the
 * generation matches, and writeReply() puts them in a message with the caller's own sequence id.
 * The mutex guards the map alone; serialising and sending happen outside it.
 */
#include "zrecentrecordsanswers.h"

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "zrecentfileservices.h"

using apache::thrift::protocol::TCompactProtocolT;
using apache::thrift::transport::TMemoryBuffer;

namespace {

// Kinds of (type, count) a service is asked for are few; a peer that asks
// for many cannot make the table grow without bound.
const size_t kMaxEntries = 64;

} // namespace

QByteArray ZRecentRecordsAnswers::find(int type, int count, quint64 generation) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(std::make_pair(type, count));
    if (it == m_entries.end() || it->second.generation != generation)
        return QByteArray();
    return it->second.result;
}

void ZRecentRecordsAnswers::store(int type, int count, quint64 generation,
                                  const mira::recentfile::GetRecentRecordsResult &result)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    TCompactProtocolT<TMemoryBuffer> protocol(buffer);
    mira::recentfile::zrecentfileservices_getRecentRecords_presult presult;
    presult.success = const_cast<mira::recentfile::GetRecentRecordsResult *>(&result);
    // Without this flag the generated writer leaves the success field out, and the kept bytes
    // would be an empty struct.
    presult.__isset.success = true;
    presult.write(&protocol);
    uint8_t *data = nullptr;
    uint32_t size = 0;
    buffer->getBuffer(&data, &size);
    Entry entry{generation, QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size))};
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a new key arriving at 64 entries empties the table; a known key is just replaced.
    if (m_entries.size() >= kMaxEntries && !m_entries.count(std::make_pair(type, count)))
        m_entries.clear();
    m_entries[std::make_pair(type, count)] = std::move(entry);
}

void ZRecentRecordsAnswers::writeReply(apache::thrift::protocol::TProtocol *out, int seqid, const QByteArray &result)
{
    out->writeMessageBegin("getRecentRecords", apache::thrift::protocol::T_REPLY, seqid);
    // The bytes bypass the protocol object, so `out` has to speak the compact protocol they were
    // written in.
    out->getTransport()->write(reinterpret_cast<const uint8_t *>(result.constData()),
                               static_cast<uint32_t>(result.size()));
    out->writeMessageEnd();
    out->getTransport()->writeEnd();
    out->getTransport()->flush();
}
