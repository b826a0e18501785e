#pragma once

// What a host channel tells its owner about its connection. The calls come
// on the IPC thread, never on the owner's thread.
class ZChannelNotifyHandler
{
public:
    virtual ~ZChannelNotifyHandler() = default;
    virtual void onConnected() = 0;
    // An established connection was lost.
    virtual void onDisconnected() = 0;
    // A QLocalSocket::LocalSocketError value; ServerNotFoundError (2) when
    // no server of that name exists.
    virtual void onError(int code) = 0;
};
