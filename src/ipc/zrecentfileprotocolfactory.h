#pragma once

#include <memory>

#include <thrift/protocol/TProtocol.h>

// The compact protocol of the record service. Over a memory buffer, which
// holds one message as the channel puts it there, it is the bounded
// protocol of zrecentfilecompactprotocol.h: nothing that a message
// announces is allocated beyond what the message holds, and a message that
// fails to read leaves the protocol as it was. Over any other transport
// strings and containers are bounded by the largest frame.
class ZRecentFileProtocolFactory : public apache::thrift::protocol::TProtocolFactory
{
public:
    std::shared_ptr<apache::thrift::protocol::TProtocol>
    getProtocol(std::shared_ptr<apache::thrift::transport::TTransport> trans) override;
};
