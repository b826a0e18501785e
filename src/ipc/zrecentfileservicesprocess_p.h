#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <mutex>

#include <thrift/async/TAsyncProtocolProcessor.h>
#include <thrift/protocol/TProtocol.h>

#include "winapi/zwinsync.h"
#include "zrecentfileglobal.h"
#include "zrecentfileservices.h"
#include "zrecentfileservicesprocess.h"
#include "zvolite/zipcserverconnection.h"

//
// This header is not part of the module's interface: the service endpoint's
// connection tables, for the endpoint itself and its autotests.

class ZLocalServer;
class ZRecentFileServicesProcess;
class ZRecentRecordSource;
class ZRecentRecordsAnswers;
struct ZRecentFileConnectionState;

// The client that sends notifications to one host.
class ZRecentFileServicesCobClientWrap : public QObject, public mira::recentfile::zrecentfileservicesCobClient
{
public:
    ZRecentFileServicesCobClientWrap(std::shared_ptr<apache::thrift::async::TAsyncChannel> channel,
                                     apache::thrift::protocol::TProtocolFactory *protocolFactory);
    ~ZRecentFileServicesCobClientWrap() override;

    // Calls on the generated client write into its one output buffer:
    // they are made under this lock.
    std::mutex sendLock;

    // The message the last send_ call wrote, and where a reply would go.
    apache::thrift::transport::TMemoryBuffer *outputBuffer() const { return otrans_.get(); }
    apache::thrift::transport::TMemoryBuffer *inputBuffer() const { return itrans_.get(); }
};

class ZRF_AUTOTEST_EXPORT ZRecentFileServicesProcessPrivate : public QObject
{
public:
    ZRecentFileServicesProcessPrivate(ZRecentFileServicesProcess *owner, ZRecentRecordSource *records);
    ~ZRecentFileServicesProcessPrivate() override;

    static ZRecentFileServicesProcessPrivate *get(ZRecentFileServicesProcess *process) { return process->d; }

    void listen(const QString &name);
    std::shared_ptr<ZIPCServerConnection> createConnection(quintptr socketDescriptor);
    std::shared_ptr<ZRecentFileServicesCobClientWrap> createClientChannel(quintptr socketDescriptor);
    void removeClient(quintptr socketDescriptor);
    void closeIfUnannounced(quintptr socketDescriptor);

    ZRecentFileServicesProcess *q;
    ZRecentRecordSource *records;
    // getRecentRecords answers kept ready for every connection.
    std::shared_ptr<ZRecentRecordsAnswers> answers;
    ZLocalServer *plainServer = nullptr;
    ZLocalServer *userServer = nullptr;
    std::map<quintptr, std::shared_ptr<apache::thrift::async::TAsyncProtocolProcessor>> processors;
    std::map<quintptr, std::shared_ptr<apache::thrift::protocol::TProtocolFactory>> protocolFactories;
    std::map<quintptr, std::shared_ptr<ZRecentFileServicesCobClientWrap>> clients;
    std::map<quintptr, std::shared_ptr<ZIPCServerConnection>> connections;
    // Per connection: its requests waiting for the main thread, and whether
    // its host has announced itself.
    std::map<quintptr, std::shared_ptr<ZRecentFileConnectionState>> states;
    // A connection whose host has not announced itself this long after it
    // came is closed.
    int announceTimeoutMs = 5000;
    zwin::HANDLE initMutex = nullptr;
    zwin::HANDLE pinCacheMutex = nullptr;
};
