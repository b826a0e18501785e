#pragma once

#include "zrecentfileipctypes.h"
#include "zrecentfileservicemethods.h"
#include "zrecentfileservices.h"

class ZRecentFileClientProcess;

// The host's side of the service's notifications: each one becomes the
// signal of the same name of the client process object, on that object's
// thread, and is then answered. The requests, which only the service
// serves, are never answered.
class ZRecentFileClientCobHandler : public mira::recentfile::zrecentfileservicesCobSvIf
{
public:
    explicit ZRecentFileClientCobHandler(ZRecentFileClientProcess *process);
    ~ZRecentFileClientCobHandler() override;

    ZRF_IPC_STRUCT_NAMES
    ZRF_DECLARE_SERVICE_HANDLER_OVERRIDES

private:
    ZRecentFileClientProcess *m_process;
};
