#include "zrecentfileservicedatahandler.h"

#include "zpluginrecordsource.h"
#include "zrecentfileservicesprocess.h"

ZRecentFileServiceDataHandler::ZRecentFileServiceDataHandler(QObject *parent, ZPluginRecentFile *owner)
    : ZRecentFileDataHandler(parent, owner)
{
    // --- IPC end point (record service): created and listening ---
    m_recordSource.reset(new ZPluginRecordSource(owner));
    m_servicesProcess = new ZRecentFileServicesProcess(m_recordSource.get(), this);
    if (!m_servicesProcess->isListening())
        m_servicesProcess->listen(QStringLiteral("recentfile_server"));
    // --- end IPC end point ---
}

ZRecentFileServiceDataHandler::~ZRecentFileServiceDataHandler() = default;
