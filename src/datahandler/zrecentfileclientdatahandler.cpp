#include "zrecentfileclientdatahandler.h"

ZRecentFileClientDataHandler::ZRecentFileClientDataHandler(QObject *parent, ZPluginRecentFile *owner)
    : ZRecentFileDataHandler(parent, owner)
{
}

ZRecentFileClientDataHandler::~ZRecentFileClientDataHandler() = default;
