// libFuzzer target: arbitrary bytes as they would come from a peer, cut
// into frames by the channel's frame reader, each call frame handed to the
// service's request processor and to a host's notification processor, as
// the channel does (the input buffer bounded by the frame's size). Queued
// signals and deferred replies are run after each input.
//
// Built only by run_fuzz.sh (clang, -DZRF_BUILD_FUZZ=ON).

#include <QCoreApplication>
#include <QEvent>

#include <cstdint>
#include <memory>

#include <thrift/TConfiguration.h>
#include <thrift/async/TAsyncProtocolProcessor.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "zrecentfileclientcobhandler.h"
#include "zrecentfileclientprocess.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfileprotocolfactory.h"
#include "zrecentfileservicecobhandler.h"
#include "zrecentfileservices.h"
#include "zrecentfileservicesprocess.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zipcframe.h"

using namespace mira::recentfile;
using apache::thrift::TConfiguration;
using apache::thrift::async::TAsyncProtocolProcessor;
using apache::thrift::transport::TMemoryBuffer;

namespace {

struct Targets
{
    std::shared_ptr<TAsyncProtocolProcessor> service;
    std::shared_ptr<TAsyncProtocolProcessor> host;
    ZRecentFileServicesProcess *serviceProcess = nullptr;
    ZRecentFileClientProcess *hostProcess = nullptr;
};

Targets *g_targets = nullptr;

void runOne(const std::shared_ptr<TAsyncProtocolProcessor> &processor, const QByteArray &payload)
{
    const auto size = static_cast<uint32_t>(payload.size());
    auto in = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t *>(const_cast<char *>(payload.constData())),
                                              size, TMemoryBuffer::COPY,
                                              std::make_shared<TConfiguration>(static_cast<int>(size)));
    auto out = std::make_shared<TMemoryBuffer>();
    try {
        processor->process([out](bool) { (void)out->available_read(); }, in, out);
    } catch (...) {
        // The channel closes the connection here.
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static ZCoreApplication app(*argc, *argv);
    zrecentfile::registerMetaTypes();
    g_targets = new Targets;
    auto factory = std::make_shared<ZRecentFileProtocolFactory>();
    g_targets->serviceProcess = new ZRecentFileServicesProcess;
    g_targets->service = std::make_shared<TAsyncProtocolProcessor>(
        std::make_shared<mira::recentfile::zrecentfileservicesAsyncProcessor>(
            std::make_shared<ZRecentFileServiceCobHandler>(g_targets->serviceProcess, 1)),
        factory);
    g_targets->hostProcess = new ZRecentFileClientProcess;
    g_targets->host = std::make_shared<TAsyncProtocolProcessor>(
        std::make_shared<mira::recentfile::zrecentfileservicesAsyncProcessor>(
            std::make_shared<ZRecentFileClientCobHandler>(g_targets->hostProcess)),
        factory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zvolite::ipcframe::FrameReader reader;
    reader.append(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    zvolite::ipcframe::Kind kind;
    quint32 id = 0;
    QByteArray payload;
    int frames = 0;
    while (frames < 64 && reader.next(&kind, &id, &payload, nullptr) == zvolite::ipcframe::FrameReader::Frame) {
        ++frames;
        // The channel closes a connection that sends an empty call.
        if (kind != zvolite::ipcframe::Call || payload.isEmpty())
            continue;
        runOne(g_targets->service, payload);
        runOne(g_targets->host, payload);
    }
    // Queued signals, the deferred getRecentRecords answers and their
    // deletion.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}
