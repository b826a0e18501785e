// What a hand-made service's replies to getRecentRecords can make a real
// host process do: a reply that announces more than its frame holds
// allocates nothing for it, a reply nested past the protocol's depth limit
// leaves nothing behind, and in every case the host reads the good replies
// that follow, by its direct reader and by the generated one.

#include <QFile>
#include <QtTest>

#include "zipctestutil.h"

using namespace mira::recentfile;

using ipctest::hex;
using ipctest::messageBegin;
using ipctest::RawPeer;
using zvolite::ipcframe::Reply;

namespace {

// The start of a getRecentRecords reply up to its result's fields: the
// message header, field 0 (struct) of the result wrapper.
QByteArray replyStart()
{
    return messageBegin(2, "getRecentRecords") + hex("0c00");
}

// 32 bytes: type 2 and a list that announces 8,000,000 records, of which
// two empty ones follow.
QByteArray eightMillionRecords()
{
    return replyStart() + hex("1504" "19" "fc") + ipctest::varint(8000000) + hex("0000");
}

// A record list whose one record announces a list of 8,000,000 account ids
// (field 18, given in full), in a few dozen bytes.
QByteArray eightMillionAccounts()
{
    return replyStart() + hex("1504" "19" "1c") + hex("0924") + hex("f8") + ipctest::varint(8000000) + hex("0000");
}

// A string of 16 MiB less one announced in a short reply.
QByteArray hugeString()
{
    return replyStart() + hex("1504" "19" "1c") + hex("38") + ipctest::varint(16 * 1024 * 1024 - 1) + "abc"
           + hex("000000");
}

// A field unknown to the result (id 3) holding structs nested 70 deep:
// the direct reader refuses it, the generated one gives up at the depth
// limit.
QByteArray nestedTooDeep()
{
    return replyStart() + hex("3c") + QByteArray(70, char(0x1c)) + QByteArray(72, char(0x00));
}

// A good reply of one record, as the service writes it: the direct reader
// takes it.
QByteArray directReply(const std::string &path)
{
    GetRecentRecordsResult r;
    r.type = 2;
    RecentRecordItem item;
    item.type = 2;
    item.fullPath = path;
    r.itemList.push_back(item);
    return ipctest::replyMessage(r);
}

// A good reply of one record with a field unknown here (id 20), as a newer
// peer may send: only the generated reader takes it.
QByteArray generatedReply(const QByteArray &path)
{
    return replyStart() + hex("1504" "191c" "1504") + hex("28") + ipctest::varint(static_cast<quint64>(path.size()))
           + path + hex("05280a" "000000");
}

// The peak resident memory of a process, in kB.
qint64 peakResidentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class TestIpcReplyBounds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostileRepliesLeaveTheHostWhole_data();
    void hostileRepliesLeaveTheHostWhole();

private:
    ipctest::ServiceStandIn m_service;
};

void TestIpcReplyBounds::initTestCase()
{
    QVERIFY(m_service.start());
}

void TestIpcReplyBounds::cleanupTestCase()
{
    m_service.releaseMutex();
}

void TestIpcReplyBounds::hostileRepliesLeaveTheHostWhole_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("times");
    QTest::newRow("8,000,000 records in 32 bytes") << eightMillionRecords() << 1;
    QTest::newRow("8,000,000 account ids in a short record") << eightMillionAccounts() << 1;
    QTest::newRow("a string of 16 MiB in a short reply") << hugeString() << 3;
    QTest::newRow("nested past the depth limit, 100 times") << nestedTooDeep() << 100;
}

void TestIpcReplyBounds::hostileRepliesLeaveTheHostWhole()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, times);
    QCOMPARE(eightMillionRecords().size(), 32);

    ipctest::Helper host({QStringLiteral("host")});
    std::unique_ptr<RawPeer> peer(new RawPeer(m_service.acceptNext(10000)));
    QVERIFY(peer->isConnected());
    QVERIFY(ipctest::answerConnect(*peer));
    QVERIFY(!host.takeLine(QStringLiteral("connected"), 10000).isEmpty());
    const qint64 before = peakResidentKb(host.pid());
    QVERIFY(before > 0);

    // Each hostile reply answers a call of its own; then a good reply for
    // each reader.
    for (int i = 0; i < times + 2; ++i)
        host.send(QStringLiteral("get 2 40"));
    for (int i = 0; i < times + 2; ++i) {
        RawPeer::Frame call;
        QVERIFY(peer->waitFrame(&call, 10000));
        QVERIFY(call.payload.startsWith(messageBegin(1, "getRecentRecords")));
        if (i < times)
            peer->sendFrame(Reply, call.id, reply);
        else if (i == times)
            peer->sendFrame(Reply, call.id, directReply("/good/direct.docx"));
        else
            peer->sendFrame(Reply, call.id, generatedReply("/good/generated.docx"));
    }

    QVERIFY(!host.takeLine(QStringLiteral("item /good/generated.docx "), 60000).isEmpty());
    QVERIFY(host.has(QStringLiteral("records 2 1")));
    QVERIFY(host.hasStartingWith(QStringLiteral("item /good/direct.docx ")));
    // Nothing else was read as a record list.
    QCOMPARE(host.countStartingWith(QStringLiteral("records ")), 2);
    const qint64 growth = peakResidentKb(host.pid()) - before;
    QVERIFY2(growth < 10 * 1024, qPrintable(QStringLiteral("the host grew by %1 kB").arg(growth)));
    // Still on its first connection.
    QVERIFY(peer->isConnected());
    QVERIFY(!m_service.server.hasPendingConnections());
}

ZRF_TEST_MAIN(TestIpcReplyBounds)
#include "tst_ipcreplybounds.moc"
