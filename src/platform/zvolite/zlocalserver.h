#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>

#include "zvolite/zipcserverconnection.h"

namespace zvolite {
namespace ipc {
class Link;
class IoServer;
struct ServerState;
} // namespace ipc
} // namespace zvolite

// A local server on one name. Connections are accepted on the IPC thread;
// a peer that runs as another user is closed there before anything is
// read. Each accepted connection is then handed to this object's thread:
// incomingConnection() gets its connection id (unique in the process and
// never reused) and, by default, asks createConnection() for the object
// that serves it.
class ZLocalServer : public QObject
{
    Q_OBJECT
public:
    ZLocalServer(const QString &name, QObject *parent);
    ~ZLocalServer() override;

    // Starts listening on the name; when it returns, connecting works. The
    // argument is not used. False when the name cannot be served (another
    // live server has it, or the private folder is not usable).
    bool serve(const QString &argument);
    // Stops listening and removes the name; connections already accepted
    // stay.
    void stop();
    bool isListening() const;
    QString serverName() const { return m_name; }
    // Connections of all servers of the process together, open at once. At
    // the limit a new connection takes the place of the oldest one whose
    // peer has not said who it is yet (ZIPCServerConnection::
    // identifiedCallback()); without one, the new connection is closed
    // when it comes. Either is logged.
    // The soft limit of open descriptors is raised to the hard limit when
    // the first server starts.
    static void setConnectionLimit(int limit);
    // How long a connection with more than 8 MiB unsent, or 32,768 calls
    // unanswered, may go without its peer taking anything before it is
    // closed; 5000 ms unless set. Holds for every connection of the
    // process.
    static void setStallTimeout(int ms);
    // The socket file behind the name.
    QString fullServerName() const;

protected:
    virtual void incomingConnection(quintptr socketDescriptor);
    virtual std::shared_ptr<ZIPCServerConnection> createConnection(quintptr socketDescriptor);

private:
    friend class zvolite::ipc::IoServer;
    void acceptLink(quintptr id, std::shared_ptr<zvolite::ipc::Link> link);

    QString m_name;
    std::shared_ptr<zvolite::ipc::ServerState> m_state;
    std::map<quintptr, std::shared_ptr<zvolite::ipc::Link>> m_accepted;
};
