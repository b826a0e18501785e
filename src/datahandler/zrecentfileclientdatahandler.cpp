#include "zrecentfileclientdatahandler.h"

#include "zrecentfileclientprocessproxy.h"

ZRecentFileClientDataHandler::ZRecentFileClientDataHandler(QObject *parent, ZPluginRecentFile *owner)
    : ZRecentFileDataHandler(parent, owner)
{
    // --- IPC connection (record service): creating the proxy makes the
    // first connection attempt ---
    m_proxy = new ZRecentFileClientProcessProxy(this);
    // --- end IPC connection ---
}

ZRecentFileClientDataHandler::~ZRecentFileClientDataHandler() = default;
