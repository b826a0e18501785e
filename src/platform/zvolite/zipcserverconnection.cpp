/*
 * Ties one accepted connection's link, which works on the IPC thread, to the processor that
 * answers its calls. The object starts without a link; attach() puts one into the shared slot,
 * wires it up and starts it. The link's end returns as a queued call to this object's thread and
 * becomes a signal there.
 */
#include "zipcserverconnection.h"

#include "zvolite/zipclink_p.h"

using zvolite::ipc::Link;

ZIPCServerConnection::ZIPCServerConnection(std::shared_ptr<apache::thrift::async::TAsyncProtocolProcessor> processor,
                                           quintptr socketDescriptor)
    : m_processor(std::move(processor))
    , m_descriptor(socketDescriptor)
    , m_slot(std::make_shared<zvolite::ipc::LinkSlot>())
{
}

ZIPCServerConnection::~ZIPCServerConnection()
{
    // Runs a second time for objects from create(), whose deleter has already closed them, so
    // close() must bear repeating.
    close();
}

std::shared_ptr<ZIPCServerConnection>
ZIPCServerConnection::create(std::shared_ptr<apache::thrift::async::TAsyncProtocolProcessor> processor,
                             quintptr socketDescriptor)
{
    return std::shared_ptr<ZIPCServerConnection>(new ZIPCServerConnection(std::move(processor), socketDescriptor),
                                                 [](ZIPCServerConnection *connection) {
                                                     connection->close();
                                                     connection->deleteLater();
                                                 });
}

quintptr ZIPCServerConnection::getSocketDescriptor() const
{
    return m_descriptor;
}

void ZIPCServerConnection::attach(std::shared_ptr<Link> link)
{
    if (!link)
        return;
    if (m_closed) {
        link->shutdown();
        return;
    }
    {
        // Callbacks from identifiedCallback() may read the slot on other threads.
        std::lock_guard<std::mutex> lock(m_slot->mutex);
        m_slot->link = link;
    }
    link->setProcessor(m_processor);
    Link::Handlers handlers;
    // Runs on the IPC thread under the link's gate, which close() takes
    // before this object can go away.
    handlers.finished = [this] { QMetaObject::invokeMethod(this, [this] { onLinkFinished(); }, Qt::QueuedConnection); };
    link->setHandlers(std::move(handlers));
    link->start();
}

void ZIPCServerConnection::close()
{
    // Also silences a finish still queued: closing from this side emits no connectionFinished(),
    // and isFinished() stays false.
    m_closed = true;
    std::shared_ptr<Link> link = m_slot->get();
    if (link)
        link->shutdown();
    // A reply still owed keeps the processor alive by itself.
    m_processor.reset();
}

std::function<void()> ZIPCServerConnection::identifiedCallback() const
{
    // Holding the slot weakly, and not this object, lets the callback outlive the connection
    // without keeping its link alive.
    std::weak_ptr<zvolite::ipc::LinkSlot> slot = m_slot;
    return [slot] {
        if (auto held = slot.lock()) {
            if (auto link = held->get())
                link->markIdentified();
        }
    };
}

void ZIPCServerConnection::onLinkFinished()
{
    if (m_closed || m_finished)
        return;
    m_finished = true;
    emit connectionFinished();
}
