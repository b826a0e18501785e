#pragma once

#include <QtGlobal>

#include "zrecentfileipctypes.h"
#include "zrecentfileservicemethods.h"
#include "zrecentfileservices.h"

#include <memory>

class ZRecentFileServicesProcess;
struct ZRecentFileConnectionState;

// The service's side of one host's requests: each request becomes a signal
// of the service process object on its thread and is answered at once;
// getRecentRecords is answered later from the service's record store. The
// notifications, which only hosts serve, are never answered.
class ZRecentFileServiceCobHandler : public mira::recentfile::zrecentfileservicesCobSvIf
{
public:
    // `order` (may be null) counts this connection's requests that wait for
    // the main thread.
    ZRecentFileServiceCobHandler(ZRecentFileServicesProcess *process, quintptr socketDescriptor,
                                 std::shared_ptr<ZRecentFileConnectionState> order = nullptr);
    ~ZRecentFileServiceCobHandler() override;

    ZRF_IPC_STRUCT_NAMES
    ZRF_DECLARE_SERVICE_HANDLER_OVERRIDES

private:
    ZRecentFileServicesProcess *m_process;
    quintptr m_socketDescriptor;
    std::shared_ptr<ZRecentFileConnectionState> m_order;
};
