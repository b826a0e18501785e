#pragma once

#include <memory>

#include "zrecentfiledatahandler.h"

class ZRecentFileServicesProcess;
class ZRecentRecordSource;

// The service process's data handler: applies requests to the
// authoritative store, persists it and tells every host.
class ZRecentFileServiceDataHandler : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    ZRecentFileServiceDataHandler(QObject *parent, ZPluginRecentFile *owner);
    ~ZRecentFileServiceDataHandler() override;

    // --- IPC end point (record service) ---
    // The end point every host connects to; a child of this handler.
    ZRecentFileServicesProcess *servicesProcess() const { return m_servicesProcess; }

private:
    std::unique_ptr<ZRecentRecordSource> m_recordSource;
    ZRecentFileServicesProcess *m_servicesProcess = nullptr;
    // --- end IPC end point ---
};
