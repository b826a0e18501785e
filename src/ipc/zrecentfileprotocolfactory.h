#pragma once

#include <memory>

#include <thrift/protocol/TProtocol.h>

// The compact protocol of the record service. No size of its own is set;
// a protocol reads at most what its transport may hold: the frame it reads
// from, as the channel bounds each input buffer, and never more than the
// largest frame. So a short message that announces a huge string or
// container fails at once instead of allocating for it.
class ZRecentFileProtocolFactory : public apache::thrift::protocol::TProtocolFactory
{
public:
    std::shared_ptr<apache::thrift::protocol::TProtocol>
    getProtocol(std::shared_ptr<apache::thrift::transport::TTransport> trans) override;
};
