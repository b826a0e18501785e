#pragma once

#include "zrecentfiledatahandler.h"

// The host process's data handler: forwards requests to the service, or
// in local mode to its own persistence.
class ZRecentFileClientDataHandler : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    ZRecentFileClientDataHandler(QObject *parent, ZPluginRecentFile *owner);
    ~ZRecentFileClientDataHandler() override;

signals:
    void activated();
    void sigLoadImmediateFinish(RecordType type);
};
