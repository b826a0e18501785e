#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include <thrift/async/TAsyncProtocolProcessor.h>

namespace zvolite {
namespace ipc {
class Link;
struct LinkSlot;
} // namespace ipc
} // namespace zvolite

// The server end of one accepted local connection: call messages from the
// peer go to the processor and its replies go back. Lives on the thread
// that created it; connectionFinished() comes there, once, when the peer is
// gone or the connection was closed for sending what cannot be read.
class ZIPCServerConnection : public QObject
{
    Q_OBJECT
public:
    // `socketDescriptor` is the connection id the local server handed out.
    ZIPCServerConnection(std::shared_ptr<apache::thrift::async::TAsyncProtocolProcessor> processor,
                         quintptr socketDescriptor);
    ~ZIPCServerConnection() override;

    // A connection held by a shared pointer that, when released, closes it
    // at once and deletes the object later, so that the last reference may
    // go inside a slot of connectionFinished().
    static std::shared_ptr<ZIPCServerConnection>
    create(std::shared_ptr<apache::thrift::async::TAsyncProtocolProcessor> processor, quintptr socketDescriptor);

    quintptr getSocketDescriptor() const;
    bool isFinished() const { return m_finished; }
    // Stops serving the peer and closes the connection; no call reaches the
    // processor after this returns.
    void close();
    // What to call, on any thread and also once this object is gone, when
    // the peer has said who it is: from then on the connection keeps its
    // place when the local servers are at their connection limit, where
    // one whose peer has not said it yet is closed to make room for a new
    // one, oldest first.
    std::function<void()> identifiedCallback() const;

    // Used by the local server and the server-to-client channel.
    void attach(std::shared_ptr<zvolite::ipc::Link> link);
    std::shared_ptr<zvolite::ipc::LinkSlot> linkSlot() const { return m_slot; }

signals:
    void connectionFinished();

private:
    void onLinkFinished();

    std::shared_ptr<apache::thrift::async::TAsyncProtocolProcessor> m_processor;
    quintptr m_descriptor;
    std::shared_ptr<zvolite::ipc::LinkSlot> m_slot;
    bool m_finished = false;
    bool m_closed = false;
};
