#pragma once

#include <atomic>
#include <memory>

#include <thrift/async/TAsyncChannel.h>

namespace zvolite {
namespace ipc {
struct LinkSlot;
}
} // namespace zvolite

class ZIPCServerConnection;

// Calls from the server to the peer of one server connection, as a Thrift
// asynchronous channel. Thread-safe; replies complete on the IPC thread.
class ZIPCServerToClientChannel : public apache::thrift::async::TAsyncChannel
{
public:
    explicit ZIPCServerToClientChannel(ZIPCServerConnection *connection);
    ~ZIPCServerToClientChannel() override;

    // True while the peer is connected.
    bool good() const override;
    bool error() const override;
    bool timedOut() const override;
    void sendMessage(const VoidCallback &cob, apache::thrift::transport::TMemoryBuffer *message) override;
    // The peer's calls go to the connection's processor; never delivered
    // here.
    void recvMessage(const VoidCallback &cob, apache::thrift::transport::TMemoryBuffer *message) override;
    // Takes the bytes before it returns; dropped (and logged) while the
    // peer is not connected.
    void sendAndRecvMessage(const VoidCallback &cob, apache::thrift::transport::TMemoryBuffer *sendBuf,
                            apache::thrift::transport::TMemoryBuffer *recvBuf) override;

    // Drops the completions of calls still waiting for a reply, waiting for
    // one that runs; nothing is sent afterwards. The owner calls it before
    // it releases the buffers the completions use.
    void shutdown();

private:
    std::shared_ptr<zvolite::ipc::LinkSlot> m_slot;
    std::atomic<bool> m_shut{false};
};
