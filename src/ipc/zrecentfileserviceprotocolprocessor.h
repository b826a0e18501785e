#pragma once

#include <functional>
#include <memory>

#include <thrift/async/TAsyncProtocolProcessor.h>

class ZRecentRecordsAnswers;
class ZRecentRecordSource;
struct ZRecentFileConnectionState;

// The protocol processor of one host's connection to the service. A
// getRecentRecords call whose answer is ready for the store's current
// generation, and that no earlier request of the same connection is still
// waiting for on the main thread, is answered here, on the IPC thread,
// from the serialised form; everything else goes to the generated
// processor.
class ZRecentFileServiceProtocolProcessor : public apache::thrift::async::TAsyncProtocolProcessor
{
public:
    ZRecentFileServiceProtocolProcessor(std::shared_ptr<apache::thrift::async::TAsyncProcessor> underlying,
                                        std::shared_ptr<apache::thrift::protocol::TProtocolFactory> factory,
                                        std::shared_ptr<ZRecentRecordsAnswers> answers,
                                        std::shared_ptr<ZRecentFileConnectionState> order,
                                        ZRecentRecordSource *records);
    ~ZRecentFileServiceProtocolProcessor() override;

    void process(std::function<void(bool healthy)> done,
                 std::shared_ptr<apache::thrift::transport::TBufferBase> in,
                 std::shared_ptr<apache::thrift::transport::TBufferBase> out) override;

private:
    bool answerFromReadyForm(const std::function<void(bool healthy)> &done,
                             const std::shared_ptr<apache::thrift::transport::TBufferBase> &in,
                             const std::shared_ptr<apache::thrift::transport::TBufferBase> &out);

    std::shared_ptr<apache::thrift::protocol::TProtocolFactory> m_factory;
    std::shared_ptr<ZRecentRecordsAnswers> m_answers;
    std::shared_ptr<ZRecentFileConnectionState> m_order;
    ZRecentRecordSource *m_records;
};
