#pragma once

#include "zrecentfiledatahandler.h"

// The service process's data handler: applies requests to the
// authoritative store, persists it and tells every host.
class ZRecentFileServiceDataHandler : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    ZRecentFileServiceDataHandler(QObject *parent, ZPluginRecentFile *owner);
    ~ZRecentFileServiceDataHandler() override;
};
