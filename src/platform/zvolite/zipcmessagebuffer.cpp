#include "zipcmessagebuffer.h"

#include <thrift/TConfiguration.h>

using apache::thrift::TConfiguration;
using apache::thrift::transport::TMemoryBuffer;

namespace zvolite {
namespace ipcframe {

std::shared_ptr<TMemoryBuffer> callBuffer(const QByteArray &payload)
{
    const auto size = static_cast<uint32_t>(payload.size());
    return std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t *>(const_cast<char *>(payload.constData())),
                                           size, TMemoryBuffer::COPY,
                                           std::make_shared<TConfiguration>(static_cast<int>(size)));
}

void putReply(TMemoryBuffer &buffer, const QByteArray &payload)
{
    buffer.resetBuffer();
    buffer.getConfiguration()->setMaxMessageSize(payload.size());
    // Restarts the count of what was read against that size.
    buffer.readEnd();
    buffer.write(reinterpret_cast<const uint8_t *>(payload.constData()), static_cast<uint32_t>(payload.size()));
}

} // namespace ipcframe
} // namespace zvolite
