#include "zrecentfileserviceprotocolprocessor.h"

#include <QStringBuilder>

#include <thrift/transport/TBufferTransports.h>

#include "zrecentfilecommon.h"
#include "zrecentfilecompactprotocol.h"
#include "zrecentfileservices.h"
#include "zrecentrecordsanswers.h"
#include "zrecentrecordsource.h"

using apache::thrift::transport::TBufferBase;
using apache::thrift::transport::TMemoryBuffer;

// The base is initialized first and receives a copy of the factory; only then is the parameter
// moved into m_factory, which the short path uses to write its reply.
ZRecentFileServiceProtocolProcessor::ZRecentFileServiceProtocolProcessor(
    std::shared_ptr<apache::thrift::async::TAsyncProcessor> underlying,
    std::shared_ptr<apache::thrift::protocol::TProtocolFactory> factory, std::shared_ptr<ZRecentRecordsAnswers> answers,
    std::shared_ptr<ZRecentFileConnectionState> order, ZRecentRecordSource *records)
    : TAsyncProtocolProcessor(std::move(underlying), factory)
    , m_factory(std::move(factory))
    , m_answers(std::move(answers))
    , m_order(std::move(order))
    , m_records(records)
{
}

ZRecentFileServiceProtocolProcessor::~ZRecentFileServiceProtocolProcessor() = default;

void ZRecentFileServiceProtocolProcessor::process(std::function<void(bool healthy)> done,
                                                  std::shared_ptr<TBufferBase> in, std::shared_ptr<TBufferBase> out)
{
    // `done` is passed by reference and called only on success, so after a false it is still
    // intact to be moved into the base call.
    if (answerFromReadyForm(done, in, out))
        return;
    TAsyncProtocolProcessor::process(std::move(done), std::move(in), std::move(out));
}

bool ZRecentFileServiceProtocolProcessor::answerFromReadyForm(const std::function<void(bool healthy)> &done,
                                                              const std::shared_ptr<TBufferBase> &in,
                                                              const std::shared_ptr<TBufferBase> &out)
{
    if (!m_answers || !m_order || m_order->waitingOnMain.load() != 0)
        return false;
    // A look at the call without taking it from the input: anything that
    // is not a readable getRecentRecords call goes the usual way, which
    // also decides what an unreadable one gets.
    auto *memory = dynamic_cast<TMemoryBuffer *>(in.get());
    if (!memory)
        return false;
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    memory->getBuffer(&bytes, &size);
    if (!bytes || size == 0)
        return false;
    mira::recentfile::GetRecentRecordsArg arg;
    int32_t seqid = 0;
    try {
        auto peek = std::make_shared<TMemoryBuffer>(bytes, size, TMemoryBuffer::OBSERVE,
                                                    std::make_shared<apache::thrift::TConfiguration>(
                                                        static_cast<int>(size)));
        // Read as the processor's own protocol reads: a claim of a huge
        // name allocates nothing.
        ZRecentFileCompactProtocol protocol(peek);
        std::string name;
        apache::thrift::protocol::TMessageType type;
        protocol.readMessageBegin(name, type, seqid);
        if (type != apache::thrift::protocol::T_CALL || name != "getRecentRecords")
            return false;
        mira::recentfile::zrecentfileservices_getRecentRecords_args args;
        args.read(&protocol);
        protocol.readMessageEnd();
        arg = args.arg;
    } catch (const std::exception &) {
        return false;
    }
    const quint64 generation = m_records ? m_records->generation() : 0;
    const QByteArray result = m_answers->find(arg.type, arg.count, generation);
    if (result.isEmpty())
        return false;
    // Built in one go: the mark is logged with every request.
    const QString text =
        QStringLiteral("ZRecentFileServiceCobHandler::getRecentRecords, type=") % QString::number(arg.type);
    zrecentfile::perfStubBegin(zrecentfile::markServiceGetRecentRecords(), text);
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol = m_factory->getProtocol(out);
    ZRecentRecordsAnswers::writeReply(protocol.get(), seqid, result);
    zrecentfile::perfStubEnd(zrecentfile::markServiceGetRecentRecords(), text);
    done(true);
    return true;
}
