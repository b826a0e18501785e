#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include <thrift/protocol/TProtocol.h>

#include "zrecentfileipctypes.h"

// The answers of getRecentRecords kept ready per (type, count), each as
// the serialised result of the reply, with the store generation it was
// read at. Filled on the main thread, read on the IPC thread.
class ZRecentRecordsAnswers
{
public:
    // The serialised result for (type, count) read at `generation`; empty
    // when there is none.
    QByteArray find(int type, int count, quint64 generation) const;
    void store(int type, int count, quint64 generation, const mira::recentfile::GetRecentRecordsResult &result);

    // The reply message to a call with `seqid`, from a serialised result,
    // byte for byte as the generated processor writes it.
    static void writeReply(apache::thrift::protocol::TProtocol *out, int seqid, const QByteArray &result);

private:
    struct Entry
    {
        quint64 generation = 0;
        QByteArray result;
    };
    mutable std::mutex m_mutex;
    std::map<std::pair<int, int>, Entry> m_entries;
};

// Per connection: how many of its requests were handed to the main thread
// and are not done there yet (while any is, a getRecentRecords of that
// connection is not answered from the ready form, so a host that adds and
// then asks sees its add, and replies keep their order), and whether the
// host has announced itself.
struct ZRecentFileConnectionState
{
    std::atomic<int> waitingOnMain{0};
    std::atomic<bool> announced{false};
    // Tells the connection that its host has announced itself; set before
    // the connection serves its first call.
    std::function<void()> onAnnounced;
};
