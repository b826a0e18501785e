#pragma once

#include <QtGlobal>

#include "zrecentfileipctypes.h"
#include "zrecentfileservicemethods.h"
#include "zrecentfileservices.h"

class ZRecentFileServicesProcess;

// The service's side of one host's requests: each request becomes a signal
// of the service process object on its thread and is answered at once;
// getRecentRecords is answered later from the service's record store. The
// notifications, which only hosts serve, are never answered.
class ZRecentFileServiceCobHandler : public mira::recentfile::zrecentfileservicesCobSvIf
{
public:
    ZRecentFileServiceCobHandler(ZRecentFileServicesProcess *process, quintptr socketDescriptor);
    ~ZRecentFileServiceCobHandler() override;

    ZRF_IPC_STRUCT_NAMES
    ZRF_DECLARE_SERVICE_HANDLER_OVERRIDES

private:
    ZRecentFileServicesProcess *m_process;
    quintptr m_socketDescriptor;
};
