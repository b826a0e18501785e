#include "zrecentfileservicedatahandler.h"

#include "zrecentfileservicesprocess.h"

ZRecentFileServiceDataHandler::ZRecentFileServiceDataHandler(QObject *parent, ZPluginRecentFile *owner)
    : ZRecentFileDataHandler(parent, owner)
{
    // --- IPC end point (record service): created and listening ---
    m_servicesProcess = new ZRecentFileServicesProcess(this);
    if (!m_servicesProcess->isListening())
        m_servicesProcess->listen(QStringLiteral("recentfile_server"));
    // --- end IPC end point ---
}

ZRecentFileServiceDataHandler::~ZRecentFileServiceDataHandler() = default;
