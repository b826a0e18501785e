/*
 * Puts Thrift's asynchronous channel interface over one shared Link, which does the connecting,
 * framing and threading. The notify handler becomes the link's callbacks at construction; after
 * that, connecting, sending and status queries are passed on to the link. shutdown() ends the
 * callbacks, and the destructor calls it too, so that the link does not call into an owner that is
 * gone.
 */
#include "zipcclientchannel.h"

#include <QString>

#include "winapi/zprivatedir.h"
#include "zvolite/zipclink_p.h"
#include "zvolite/zxloggerlite.h"

using zvolite::ipc::Link;

ZIPCClientChannel::ZIPCClientChannel(std::shared_ptr<ZChannelNotifyHandler> handler, QThread *home)
    : m_link(std::make_shared<Link>(Link::ClientRole, QStringLiteral("ZIPCClientChannel"), home))
{
    if (!handler)
        return;
    Link::Handlers handlers;
    // The callbacks share the handler, so it lives at least until the link lets go of them in
    // shutdown().
    handlers.connected = [handler] { handler->onConnected(); };
    handlers.disconnected = [handler] { handler->onDisconnected(); };
    handlers.error = [handler](int code) { handler->onError(code); };
    m_link->setHandlers(std::move(handlers));
}

ZIPCClientChannel::~ZIPCClientChannel()
{
    m_link->shutdown();
}

void ZIPCClientChannel::setServiceProcessor(std::shared_ptr<apache::thrift::async::TAsyncProtocolProcessor> processor)
{
    m_link->setProcessor(std::move(processor));
}

QLocalSocket::LocalSocketState ZIPCClientChannel::state() const
{
    return m_link->state();
}

void ZIPCClientChannel::connectToServer(const std::wstring &name, unsigned int timeoutMs)
{
    // A path that cannot be used is not noticed here but on the link's thread, and comes back
    // through onError.
    m_link->connectTo(zwin::namedObjectNativePath('s', QString::fromStdWString(name)), static_cast<int>(timeoutMs));
}

bool ZIPCClientChannel::good() const
{
    return !m_link->isShutDown() && m_link->state() == QLocalSocket::ConnectedState;
}

bool ZIPCClientChannel::error() const
{
    // ioConnected() resets the error to UnknownSocketError, which therefore reads as no error
    // here.
    return m_link->state() != QLocalSocket::ConnectedState && m_link->lastError() != QLocalSocket::UnknownSocketError;
}

bool ZIPCClientChannel::timedOut() const
{
    return m_link->lastError() == QLocalSocket::SocketTimeoutError;
}

void ZIPCClientChannel::sendMessage(const VoidCallback &cob, apache::thrift::transport::TMemoryBuffer *message)
{
    m_link->sendOneWay(message, cob);
}

void ZIPCClientChannel::recvMessage(const VoidCallback &, apache::thrift::transport::TMemoryBuffer *)
{
    zvolite::ZxLoggerLite::writeWarn(QStringLiteral("ZIPCClientChannel"),
                                     QStringLiteral("recvMessage is not offered; calls go to the service processor"));
}

void ZIPCClientChannel::sendAndRecvMessage(const VoidCallback &cob, apache::thrift::transport::TMemoryBuffer *sendBuf,
                                           apache::thrift::transport::TMemoryBuffer *recvBuf)
{
    // The channel's address serves as a tag: Link::cancelCalls() finds the calls of an owner by
    // it.
    m_link->sendCall(sendBuf, cob, recvBuf, this);
}

void ZIPCClientChannel::shutdown()
{
    m_link->shutdown();
}
