#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

// The compact protocol over a memory buffer that holds one message (the
// channel puts each frame's payload alone into its buffer), bounded by that
// message:
// - a string, list, set or map that announces more than the bytes left in
//   the message can hold fails at once, before anything is allocated for
//   it (every element takes one byte at least, an empty struct its stop
//   field);
// - a message that fails to read leaves the protocol as it was before it:
//   the next message starts at nesting depth 0 with no field state of the
//   failed one, however deep the failed one went.
// Written messages are those of the plain compact protocol. The bounds
// hold whether the protocol is used through the protocol interface (as the
// generated code does) or as this type.
class ZRecentFileCompactProtocol
    : public apache::thrift::protocol::TCompactProtocolT<apache::thrift::transport::TMemoryBuffer>
{
public:
    explicit ZRecentFileCompactProtocol(std::shared_ptr<apache::thrift::transport::TMemoryBuffer> buffer);

    uint32_t readMessageBegin(std::string &name, apache::thrift::protocol::TMessageType &messageType, int32_t &seqid);
    uint32_t readMessageEnd();
    uint32_t readString(std::string &str) { return readBoundedBinary(str); }
    uint32_t readBinary(std::string &str) { return readBoundedBinary(str); }
    // Skips through the bounded reads above.
    uint32_t skip(apache::thrift::protocol::TType type);

    uint32_t readMessageBegin_virt(std::string &name, apache::thrift::protocol::TMessageType &messageType,
                                   int32_t &seqid) override
    {
        return readMessageBegin(name, messageType, seqid);
    }
    uint32_t readMessageEnd_virt() override { return readMessageEnd(); }
    uint32_t readString_virt(std::string &str) override { return readBoundedBinary(str); }
    uint32_t readBinary_virt(std::string &str) override { return readBoundedBinary(str); }
    uint32_t skip_virt(apache::thrift::protocol::TType type) override { return skip(type); }

    void checkReadBytesAvailable(apache::thrift::protocol::TSet &set) override;
    void checkReadBytesAvailable(apache::thrift::protocol::TList &list) override;
    void checkReadBytesAvailable(apache::thrift::protocol::TMap &map) override;

private:
    uint32_t readBoundedBinary(std::string &str);
    // Throws unless `count` elements of at least `elementSize` bytes each
    // fit in what is left of the message.
    void requireRoom(uint64_t count, int elementSize) const;
    int elementSize(apache::thrift::protocol::TType type);
    // The library's own limits (it reads the method name itself): what the
    // buffer holds now.
    void limitToMessage();
    // Back to the state between messages after one that failed to read.
    void restoreAfterFailedRead();

    // A message was begun and has not been read to its end.
    bool m_reading = false;
};
