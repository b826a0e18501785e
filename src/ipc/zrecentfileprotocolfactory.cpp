#include "zrecentfileprotocolfactory.h"

#include <algorithm>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "zrecentfilecompactprotocol.h"
#include "zvolite/zipcframe.h"

using apache::thrift::protocol::TCompactProtocolT;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransport;

std::shared_ptr<TProtocol> ZRecentFileProtocolFactory::getProtocol(std::shared_ptr<TTransport> trans)
{
    if (auto memory = std::dynamic_pointer_cast<TMemoryBuffer>(trans))
        return std::make_shared<ZRecentFileCompactProtocol>(std::move(memory));
    // The library allocates a string's announced size before it checks
    // that the message holds that much; the limit keeps that allocation
    // within a frame.
    const int frameMax = static_cast<int>(zvolite::ipcframe::MaxPayload);
    int limit = frameMax;
    if (trans && trans->getConfiguration())
        limit = std::min(limit, trans->getConfiguration()->getMaxMessageSize());
    limit = std::max(limit, 1); // 0 would mean "no limit"
    return std::make_shared<TCompactProtocolT<TTransport>>(trans, limit, limit);
}
