// libFuzzer target: arbitrary bytes as they would come from a peer. The
// end point under test is chosen by ZRF_FUZZ_ENDPOINT:
//   service  each call frame to the service's request processor;
//   host     each call frame to a host's notification processor;
//   framing  the byte stream cut at points the input chooses and fed piece
//            by piece into the frame reader, which must find exactly the
//            frames of the whole stream; each call frame then goes to the
//            service's processor, as a connection does;
//   reply    each frame's payload read as the reply to getRecentRecords by
//            a host's client, as its completion does, by the direct reader
//            and the generated one (which must agree on what the first
//            takes);
//   (unset)  service and host, as before.
// The processors get the input buffer bounded by the frame's size, as the
// channel does. Queued signals and deferred replies run after each input.
//
// Built only by run_fuzz.sh (clang, -DZRF_BUILD_FUZZ=ON).

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <thrift/TConfiguration.h>
#include <thrift/async/TAsyncProtocolProcessor.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "zrecentfileclientcobhandler.h"
#include "zrecentfileclientprocess.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfileprotocolfactory.h"
#include "zrecentfileservicecobhandler.h"
#include "zrecentfileserviceprotocolprocessor.h"
#include "zrecentrecordsanswers.h"
#include "zrecentrecordsreplyreader.h"
#include "zrecentfileservices.h"
#include "zrecentfileservicesprocess.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zipcframe.h"

using namespace mira::recentfile;
using apache::thrift::TConfiguration;
using apache::thrift::async::TAsyncProtocolProcessor;
using apache::thrift::transport::TMemoryBuffer;

namespace {

enum Endpoint { Both, Service, Host, Framing, Reply };

// The host's client with its input buffer in reach: a reply is put there
// as the channel puts it.
class ReplyReader : public zrecentfileservicesCobClient
{
public:
    explicit ReplyReader(apache::thrift::protocol::TProtocolFactory *factory)
        : zrecentfileservicesCobClient(nullptr, factory)
    {
    }
    void read(const QByteArray &payload)
    {
        itrans_->resetBuffer();
        itrans_->getConfiguration()->setMaxMessageSize(payload.size());
        itrans_->write(reinterpret_cast<const uint8_t *>(payload.constData()), static_cast<uint32_t>(payload.size()));
        // The direct reader first, into the result kept from the input
        // before, as the completion reads; what it takes, the generated
        // reader must read alike.
        const bool direct = ZRecentRecordsReplyReader::read(
            reinterpret_cast<const uint8_t *>(payload.constData()), static_cast<uint32_t>(payload.size()), m_kept);
        GetRecentRecordsResult result;
        bool generated = false;
        try {
            recv_getRecentRecords(result);
            generated = true;
        } catch (...) {
            // An unreadable reply is no answer.
        }
        if (direct && (!generated || !(result == m_kept)))
            abort();
    }

private:
    GetRecentRecordsResult m_kept;
};

struct Targets
{
    Endpoint endpoint = Both;
    std::shared_ptr<ZRecentFileProtocolFactory> factory;
    std::unique_ptr<ReplyReader> reply;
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
    const QByteArray endpoint = qgetenv("ZRF_FUZZ_ENDPOINT");
    g_targets->endpoint = endpoint == "service" ? Service
                          : endpoint == "host"  ? Host
                          : endpoint == "framing" ? Framing
                          : endpoint == "reply" ? Reply
                                                : Both;
    auto factory = std::make_shared<ZRecentFileProtocolFactory>();
    g_targets->factory = factory;
    g_targets->reply.reset(new ReplyReader(factory.get()));
    g_targets->serviceProcess = new ZRecentFileServicesProcess(nullptr);
    // The service's own processor, with its ready answers (filled by the
    // deferred answers of earlier inputs) and its per-connection order.
    auto order = std::make_shared<ZRecentFileConnectionState>();
    g_targets->service = std::make_shared<ZRecentFileServiceProtocolProcessor>(
        std::make_shared<mira::recentfile::zrecentfileservicesAsyncProcessor>(
            std::make_shared<ZRecentFileServiceCobHandler>(g_targets->serviceProcess, 1, order)),
        factory, std::make_shared<ZRecentRecordsAnswers>(), order, nullptr);
    g_targets->hostProcess = new ZRecentFileClientProcess;
    g_targets->host = std::make_shared<TAsyncProtocolProcessor>(
        std::make_shared<mira::recentfile::zrecentfileservicesAsyncProcessor>(
            std::make_shared<ZRecentFileClientCobHandler>(g_targets->hostProcess)),
        factory);
    return 0;
}

namespace {

// The frames of the whole stream, at most `limit`.
QList<QPair<quint64, QByteArray>> wholeStreamFrames(const QByteArray &stream, int limit, bool *invalid)
{
    zvolite::ipcframe::FrameReader reader;
    reader.append(stream);
    QList<QPair<quint64, QByteArray>> frames;
    zvolite::ipcframe::Kind kind;
    quint32 id = 0;
    QByteArray payload;
    QString why;
    zvolite::ipcframe::FrameReader::Result r;
    while (frames.size() < limit && (r = reader.next(&kind, &id, &payload, &why)) == zvolite::ipcframe::FrameReader::Frame)
        frames.append(qMakePair(quint64(kind) << 32 | id, payload));
    *invalid = frames.size() < limit && r == zvolite::ipcframe::FrameReader::Invalid;
    return frames;
}

// The first byte says how many cut points follow (two bytes each); the
// rest is the stream, fed in the pieces those points make.
void fuzzFraming(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    const size_t cuts = std::min<size_t>(data[0] % 16, (size - 1) / 2);
    std::vector<size_t> points;
    for (size_t i = 0; i < cuts; ++i)
        points.push_back(size_t(data[1 + 2 * i]) << 8 | data[2 + 2 * i]);
    const size_t offset = 1 + 2 * cuts;
    const QByteArray stream(reinterpret_cast<const char *>(data + offset), static_cast<int>(size - offset));
    for (size_t &p : points)
        p = stream.isEmpty() ? 0 : p % size_t(stream.size() + 1);
    std::sort(points.begin(), points.end());
    points.push_back(size_t(stream.size()));

    const int limit = 64;
    bool wholeInvalid = false;
    const auto expected = wholeStreamFrames(stream, limit, &wholeInvalid);

    zvolite::ipcframe::FrameReader reader;
    QList<QPair<quint64, QByteArray>> got;
    bool invalid = false;
    size_t from = 0;
    for (size_t to : points) {
        reader.append(stream.mid(static_cast<int>(from), static_cast<int>(to - from)));
        from = to;
        zvolite::ipcframe::Kind kind;
        quint32 id = 0;
        QByteArray payload;
        QString why;
        zvolite::ipcframe::FrameReader::Result r;
        while (!invalid && got.size() < limit
               && (r = reader.next(&kind, &id, &payload, &why)) != zvolite::ipcframe::FrameReader::NeedMore) {
            if (r == zvolite::ipcframe::FrameReader::Invalid) {
                invalid = true;
                break;
            }
            got.append(qMakePair(quint64(kind) << 32 | id, payload));
            if (kind == zvolite::ipcframe::Call && !payload.isEmpty())
                runOne(g_targets->service, payload);
        }
    }
    // However the stream was cut, the same frames and the same verdict.
    if (got != expected || (got.size() < limit && invalid != wholeInvalid))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_targets->endpoint == Framing) {
        fuzzFraming(data, size);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return 0;
    }
    zvolite::ipcframe::FrameReader reader;
    reader.append(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    zvolite::ipcframe::Kind kind;
    quint32 id = 0;
    QByteArray payload;
    int frames = 0;
    while (frames < 64 && reader.next(&kind, &id, &payload, nullptr) == zvolite::ipcframe::FrameReader::Frame) {
        ++frames;
        if (g_targets->endpoint == Reply) {
            g_targets->reply->read(payload);
            continue;
        }
        // The channel closes a connection that sends an empty call.
        if (kind != zvolite::ipcframe::Call || payload.isEmpty())
            continue;
        if (g_targets->endpoint != Host)
            runOne(g_targets->service, payload);
        if (g_targets->endpoint != Service)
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
