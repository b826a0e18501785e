/*
 * Sends calls from the server to the connected peer through the Link in a slot shared with the
 * connection. Both send methods look the link up anew, so a channel made before attach() works
 * once the link is there, and the connection object itself is not needed after the constructor.
 * After shutdown(), or without a slot, the sends find no link and good() is false.
 */
#include "zipcservertoclientchannel.h"

#include "zvolite/zipclink_p.h"
#include "zvolite/zipcserverconnection.h"
#include "zvolite/zxloggerlite.h"

ZIPCServerToClientChannel::ZIPCServerToClientChannel(ZIPCServerConnection *connection)
    : m_slot(connection ? connection->linkSlot() : nullptr)
{
}

ZIPCServerToClientChannel::~ZIPCServerToClientChannel()
{
    shutdown();
}

bool ZIPCServerToClientChannel::good() const
{
    if (m_shut || !m_slot)
        return false;
    auto link = m_slot->get();
    return link && !link->isShutDown() && link->state() == QLocalSocket::ConnectedState;
}

bool ZIPCServerToClientChannel::error() const
{
    return false;
}

bool ZIPCServerToClientChannel::timedOut() const
{
    return false;
}

void ZIPCServerToClientChannel::sendMessage(const VoidCallback &cob, apache::thrift::transport::TMemoryBuffer *message)
{
    auto link = (m_shut || !m_slot) ? nullptr : m_slot->get();
    if (link)
        link->sendOneWay(message, cob);
}

void ZIPCServerToClientChannel::recvMessage(const VoidCallback &, apache::thrift::transport::TMemoryBuffer *)
{
    zvolite::ZxLoggerLite::writeWarn(QStringLiteral("ZIPCServerToClientChannel"),
                                     QStringLiteral("recvMessage is not offered; calls go to the processor"));
}

void ZIPCServerToClientChannel::sendAndRecvMessage(const VoidCallback &cob,
                                                   apache::thrift::transport::TMemoryBuffer *sendBuf,
                                                   apache::thrift::transport::TMemoryBuffer *recvBuf)
{
    auto link = (m_shut || !m_slot) ? nullptr : m_slot->get();
    if (!link) {
        zvolite::ZxLoggerLite::writeWarn(QStringLiteral("ZIPCServerToClientChannel"),
                                         QStringLiteral("no connection; message dropped"));
        // cob does not run on this path; the log entry is the only trace of the call.
        return;
    }
    // The channel passes itself along with the call; shutdown() gives the same pointer to
    // cancelCalls().
    link->sendCall(sendBuf, cob, recvBuf, this);
}

void ZIPCServerToClientChannel::shutdown()
{
    if (m_shut)
        return;
    // Set before the cancelling, so that a send starting later finds no link and adds no call
    // after cancelCalls() has run.
    m_shut = true;
    if (auto link = m_slot ? m_slot->get() : nullptr)
        link->cancelCalls(this);
}
