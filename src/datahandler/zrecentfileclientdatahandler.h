#pragma once

#include "zrecentfiledatahandler.h"

class ZRecentFileClientProcessProxy;

// The host process's data handler: forwards requests to the service, or
// in local mode to its own persistence.
class ZRecentFileClientDataHandler : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    ZRecentFileClientDataHandler(QObject *parent, ZPluginRecentFile *owner);
    ~ZRecentFileClientDataHandler() override;

    // --- IPC connection (record service) ---
    // The host's way to the service; a child of this handler.
    ZRecentFileClientProcessProxy *proxy() const { return m_proxy; }
    // --- end IPC connection ---

signals:
    void activated();
    void sigLoadImmediateFinish(RecordType type);

private:
    ZRecentFileClientProcessProxy *m_proxy = nullptr; // IPC connection
};
