#include "zrecentfileservicedatahandler.h"

ZRecentFileServiceDataHandler::ZRecentFileServiceDataHandler(QObject *parent, ZPluginRecentFile *owner)
    : ZRecentFileDataHandler(parent, owner)
{
}

ZRecentFileServiceDataHandler::~ZRecentFileServiceDataHandler() = default;
