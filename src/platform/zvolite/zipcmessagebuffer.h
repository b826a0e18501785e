#pragma once

#include <QByteArray>

#include <memory>

#include <thrift/transport/TBufferTransports.h>

// How the channels hand one frame's message to the protocol code: the
// message alone in its buffer, and nothing in it may claim to be longer
// than it, so that a short message announcing a huge string or container
// fails at once instead of allocating for it.
namespace zvolite {
namespace ipcframe {

// The input buffer of a call frame for its processor: a copy of the
// payload.
std::shared_ptr<apache::thrift::transport::TMemoryBuffer> callBuffer(const QByteArray &payload);

// Puts a reply frame's payload into the buffer its call waits with, in
// place of whatever the buffer held.
void putReply(apache::thrift::transport::TMemoryBuffer &buffer, const QByteArray &payload);

} // namespace ipcframe
} // namespace zvolite
