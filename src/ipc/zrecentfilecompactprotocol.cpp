#include "zrecentfilecompactprotocol.h"

#include <algorithm>
#include <limits>
#include <stack>

#include <thrift/protocol/TProtocolException.h>

using apache::thrift::protocol::TCompactProtocolT;
using apache::thrift::protocol::TList;
using apache::thrift::protocol::TMap;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TSet;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

ZRecentFileCompactProtocol::ZRecentFileCompactProtocol(std::shared_ptr<TMemoryBuffer> buffer)
    : TCompactProtocolT<TMemoryBuffer>(std::move(buffer))
{
    limitToMessage();
}

void ZRecentFileCompactProtocol::limitToMessage()
{
    int64_t bytes = trans_->available_read();
    if (auto config = trans_->getConfiguration())
        bytes = std::min<int64_t>(bytes, config->getMaxMessageSize());
    // (0 would mean no limit.)
    const auto limit = static_cast<int32_t>(std::clamp<int64_t>(bytes, 1, std::numeric_limits<int32_t>::max()));
    string_limit_ = limit;
    container_limit_ = limit;
}

uint32_t ZRecentFileCompactProtocol::readMessageBegin(std::string &name, TMessageType &messageType, int32_t &seqid)
{
    if (m_reading)
        restoreAfterFailedRead();
    m_reading = true;
    limitToMessage();
    return TCompactProtocolT<TMemoryBuffer>::readMessageBegin(name, messageType, seqid);
}

uint32_t ZRecentFileCompactProtocol::readMessageEnd()
{
    m_reading = false;
    return TCompactProtocolT<TMemoryBuffer>::readMessageEnd();
}

uint32_t ZRecentFileCompactProtocol::skip(TType type)
{
    // The library's skip reads through this class's base, which would
    // bypass the bounded reads; through the interface it takes them.
    return apache::thrift::protocol::skip(*static_cast<TProtocol *>(this), type);
}

uint32_t ZRecentFileCompactProtocol::readBoundedBinary(std::string &str)
{
    int32_t size = 0;
    const uint32_t header = readVarint32(size);
    if (size < 0)
        throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
    if (size == 0) {
        str.clear();
        return header;
    }
    requireRoom(static_cast<uint64_t>(size), 1);
    // Taken straight from the message, without the library's own copy.
    uint32_t length = static_cast<uint32_t>(size);
    const uint8_t *bytes = trans_->borrow(nullptr, &length);
    if (!bytes)
        throw TProtocolException(TProtocolException::SIZE_LIMIT);
    str.assign(reinterpret_cast<const char *>(bytes), static_cast<size_t>(size));
    trans_->consume(static_cast<uint32_t>(size));
    return header + static_cast<uint32_t>(size);
}

int ZRecentFileCompactProtocol::elementSize(TType type)
{
    // An empty struct is its stop field; nothing takes less than a byte.
    return std::max(1, getMinSerializedSize(type));
}

void ZRecentFileCompactProtocol::requireRoom(uint64_t count, int elementSize) const
{
    if (count * static_cast<uint64_t>(elementSize) > trans_->available_read())
        throw TProtocolException(TProtocolException::SIZE_LIMIT);
}

void ZRecentFileCompactProtocol::checkReadBytesAvailable(TSet &set)
{
    requireRoom(set.size_, elementSize(set.elemType_));
}

void ZRecentFileCompactProtocol::checkReadBytesAvailable(TList &list)
{
    requireRoom(list.size_, elementSize(list.elemType_));
}

void ZRecentFileCompactProtocol::checkReadBytesAvailable(TMap &map)
{
    // An empty map has no element types on the wire.
    if (map.size_ == 0)
        return;
    requireRoom(map.size_, elementSize(map.keyType_) + elementSize(map.valueType_));
}

void ZRecentFileCompactProtocol::restoreAfterFailedRead()
{
    lastField_ = std::stack<int16_t>();
    lastFieldId_ = 0;
    boolValue_.hasBoolValue = false;
    // The generated readers and the skip leave each nesting level they
    // entered as an exception passes, except the level refused for being
    // too deep: that one stays counted, and enough of them would refuse
    // every later message. The count cannot be read; going up to the limit
    // (where the next level is refused) and down again by as much brings
    // it back to nothing.
    const uint32_t limit = getRecursionLimit();
    try {
        for (uint32_t i = 0; i <= limit; ++i)
            incrementInputRecursionDepth();
    } catch (const TProtocolException &) {
    }
    for (uint32_t i = 0; i <= limit; ++i)
        decrementInputRecursionDepth();
}
