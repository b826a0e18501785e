#pragma once

#include <QLocalSocket>

class QThread;

#include <memory>
#include <string>

#include <thrift/async/TAsyncChannel.h>
#include <thrift/async/TAsyncProtocolProcessor.h>

#include "zvolite/zchannelnotifyhandler.h"

namespace zvolite {
namespace ipc {
class Link;
}
} // namespace zvolite

// The host end of a local IPC connection, as a Thrift asynchronous channel.
// Calls sent through it (sendAndRecvMessage) get their reply later on the
// IPC thread; calls that the server sends to the host go to the service
// processor, and its reply goes back on the same connection. Every method
// is thread-safe.
class ZIPCClientChannel : public apache::thrift::async::TAsyncChannel
{
public:
    // The connection is served on `home` (its event loop reads the socket
    // and runs the callbacks there); null means the process's IPC thread.
    explicit ZIPCClientChannel(std::shared_ptr<ZChannelNotifyHandler> handler, QThread *home = nullptr);
    ~ZIPCClientChannel() override;

    void setServiceProcessor(std::shared_ptr<apache::thrift::async::TAsyncProtocolProcessor> processor);

    // ConnectingState (2) from connectToServer() until the outcome is
    // known, then ConnectedState (3) or UnconnectedState.
    QLocalSocket::LocalSocketState state() const;
    // Starts connecting to the local server `name` and returns; the outcome
    // comes through the handler's onConnected or onError. Does nothing
    // while connecting or connected.
    void connectToServer(const std::wstring &name, unsigned int timeoutMs);

    // True while connected.
    bool good() const override;
    // True when the last attempt or connection ended in an error.
    bool error() const override;
    bool timedOut() const override;

    // A call whose reply is not waited for; `cob` runs once it is written.
    void sendMessage(const VoidCallback &cob, apache::thrift::transport::TMemoryBuffer *message) override;
    // Unsolicited messages go to the service processor; this channel never
    // delivers one here, so `cob` does not run.
    void recvMessage(const VoidCallback &cob, apache::thrift::transport::TMemoryBuffer *message) override;
    // Takes the bytes of `sendBuf` before it returns. Sent at once while
    // connected, queued while connecting and sent once connected, dropped
    // (and logged) otherwise. When the reply arrives it is put into
    // `recvBuf` and `cob` runs on the IPC thread.
    void sendAndRecvMessage(const VoidCallback &cob, apache::thrift::transport::TMemoryBuffer *sendBuf,
                            apache::thrift::transport::TMemoryBuffer *recvBuf) override;

    // Stops every callback into the owner (handler, completions, service
    // processor) and closes the connection; when it returns, none runs any
    // more. The owner calls it before it releases what the callbacks use.
    void shutdown();

private:
    std::shared_ptr<zvolite::ipc::Link> m_link;
};
