// The host's direct reader of the record-list reply against the generated
// reader: what the service writes is taken and read to the same records,
// into a fresh result or into one that held a reply before; what it does
// not take is left to the generated reader; and whatever it takes, the
// generated reader reads to the same values.

#include <QtTest>

#include <limits>
#include <string>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "zipctestutil.h"
#include "zrecentfileservices.h"
#include "zrecentrecordsreplyreader.h"

using namespace mira::recentfile;

namespace {

using ipctest::replyMessage;

// The generated reader's outcome, as the host's client reads a reply.
bool generatedRead(const QByteArray &bytes, GetRecentRecordsResult *result)
{
    using namespace apache::thrift;
    auto buffer = std::make_shared<transport::TMemoryBuffer>(
        reinterpret_cast<uint8_t *>(const_cast<char *>(bytes.constData())), static_cast<uint32_t>(bytes.size()),
        transport::TMemoryBuffer::OBSERVE);
    auto proto = std::make_shared<protocol::TCompactProtocolT<transport::TMemoryBuffer>>(buffer, bytes.size(),
                                                                                         bytes.size());
    try {
        std::string name;
        protocol::TMessageType type;
        int32_t seqid = 0;
        proto->readMessageBegin(name, type, seqid);
        if (type != protocol::T_REPLY || name != "getRecentRecords")
            return false;
        zrecentfileservices_getRecentRecords_presult presult;
        presult.success = result;
        presult.read(proto.get());
        return presult.__isset.success;
    } catch (...) {
        return false;
    }
}

bool directRead(const QByteArray &bytes, GetRecentRecordsResult *result)
{
    return ZRecentRecordsReplyReader::read(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                           static_cast<uint32_t>(bytes.size()), *result);
}

RecentRecordItem plainItem(int i)
{
    RecentRecordItem item;
    item.type = 2;
    item.appName = "mira";
    item.fullPath = "/home/user/Documents/report " + std::to_string(i) + ".docx";
    item.fileSize = 20000 + i;
    item.fileTime = 1700000000 - i;
    item.recentPos = i;
    item.favoritePos = -1;
    return item;
}

RecentRecordItem fullItem()
{
    RecentRecordItem item;
    item.type = 32;
    item.appName = "tabu";
    item.fullPath = "/home/user/Bücher/年度报告.xlsx";
    item.id = "id-7";
    item.fileSize = std::numeric_limits<int64_t>::max();
    item.fileTime = 0xFFFFFFFFLL;
    item.exist = false;
    item.fixed = true;
    item.fixedTime = -1;
    item.cloudPath = "cloud/a";
    item.favoriteId = "fav";
    item.favoriteFileId = "ffid";
    item.favoriteGroupId = "fgid";
    item.originFileType = "xlsx";
    item.recentPos = std::numeric_limits<int32_t>::min();
    item.favoritePos = std::numeric_limits<int32_t>::max();
    item.associatDevice = true;
    item.associateAccountList = {"acc-1", "", "acc-2"};
    item.extraParam = {{"extend_a", "1"}, {"extend_b", std::string(300, 'b')}, {"", ""}};
    return item;
}

GetRecentRecordsResult resultOf(int type, std::vector<RecentRecordItem> items)
{
    GetRecentRecordsResult r;
    r.type = type;
    r.itemList = std::move(items);
    return r;
}

std::vector<RecentRecordItem> plainItems(int n)
{
    std::vector<RecentRecordItem> items;
    for (int i = 0; i < n; ++i)
        items.push_back(plainItem(i));
    return items;
}

// A reply of one record whose fields are `recordFields` (compact field
// headers and values).
QByteArray withRecordFields(const QByteArray &recordFields)
{
    // Message header (20 bytes), result field 0 (struct), type 2, a list of
    // one struct.
    QByteArray out = replyMessage(resultOf(2, {})).left(20);
    out.append(QByteArray::fromHex("0c00" "1504" "191c"));
    out.append(recordFields);
    out.append(QByteArray::fromHex("00" "00" "00"));
    return out;
}

} // namespace

class TestRecordsReplyReader : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatTheServiceWrites_data();
    void readsWhatTheServiceWrites();
    void recordsWrittenOtherwiseAreReadAlike_data();
    void recordsWrittenOtherwiseAreReadAlike();
    void otherMessagesAreLeftToTheGeneratedReader_data();
    void otherMessagesAreLeftToTheGeneratedReader();
    void truncatedRepliesAreRefused();
    void whatItTakesTheGeneratedReaderReadsAlike();
};

void TestRecordsReplyReader::readsWhatTheServiceWrites_data()
{
    QTest::addColumn<GetRecentRecordsResult>("result");
    QTest::newRow("no records") << resultOf(2, {});
    QTest::newRow("40 recent files") << resultOf(2, plainItems(40));
    QTest::newRow("every field set") << resultOf(32, {fullItem(), plainItem(1)});
    QTest::newRow("14 records (short list header)") << resultOf(1, plainItems(14));
    QTest::newRow("15 records (long list header)") << resultOf(1, plainItems(15));
    QTest::newRow("500 records") << resultOf(2, plainItems(500));
    RecentRecordItem nul = plainItem(3);
    nul.fullPath = std::string("a\0b", 3);
    nul.id = std::string(200, 'i');
    QTest::newRow("text with a NUL, a long id") << resultOf(2, {nul});
    QTest::newRow("negative type") << resultOf(-5, plainItems(1));
}

void TestRecordsReplyReader::readsWhatTheServiceWrites()
{
    QFETCH(GetRecentRecordsResult, result);
    const QByteArray bytes = replyMessage(result);
    GetRecentRecordsResult generated;
    QVERIFY(generatedRead(bytes, &generated));
    QVERIFY(generated == result);

    GetRecentRecordsResult fresh;
    QVERIFY(directRead(bytes, &fresh));
    QVERIFY(fresh == generated);

    // Into results that held other replies before: more records, fewer,
    // every field set. Nothing of them stays.
    for (const GetRecentRecordsResult &before :
         {resultOf(8, std::vector<RecentRecordItem>(3, fullItem())), resultOf(2, plainItems(600)),
          resultOf(2, {})}) {
        GetRecentRecordsResult reused;
        QVERIFY(directRead(replyMessage(before), &reused));
        QVERIFY(directRead(bytes, &reused));
        QVERIFY(reused == generated);
    }
}

void TestRecordsReplyReader::recordsWrittenOtherwiseAreReadAlike_data()
{
    // Records as another writer may put them: the direct reader takes them
    // too, and reads what the generated reader reads.
    QTest::addColumn<QByteArray>("bytes");
    // Path (id 3) with a full id, then type (id 1) with a full id.
    QTest::newRow("fields out of order") << withRecordFields(QByteArray::fromHex("08" "06" "0178" "05" "02" "04"));
    // Only the path: the other fields keep their defaults (exist true).
    QTest::newRow("fields left out") << withRecordFields(QByteArray::fromHex("38" "0178"));
    // The type twice: the later one counts.
    QTest::newRow("a field twice") << withRecordFields(QByteArray::fromHex("1504" "05" "02" "06"));
    // exist false (id 7), fixed true (id 8), then an empty account list.
    QTest::newRow("bools and an empty list") << withRecordFields(QByteArray::fromHex("72" "11" "a9" "08"));
}

void TestRecordsReplyReader::recordsWrittenOtherwiseAreReadAlike()
{
    QFETCH(QByteArray, bytes);
    GetRecentRecordsResult generated;
    QVERIFY(generatedRead(bytes, &generated));
    GetRecentRecordsResult direct;
    QVERIFY(directRead(bytes, &direct));
    QVERIFY(direct == generated);
    // Into a result that held full records before.
    GetRecentRecordsResult reused = resultOf(8, std::vector<RecentRecordItem>(2, fullItem()));
    QVERIFY(directRead(bytes, &reused));
    QVERIFY(reused == generated);
}

void TestRecordsReplyReader::otherMessagesAreLeftToTheGeneratedReader_data()
{
    using apache::thrift::protocol::T_CALL;
    using apache::thrift::protocol::T_EXCEPTION;
    using apache::thrift::protocol::T_REPLY;
    QTest::addColumn<QByteArray>("bytes");
    // Whether the generated reader makes a result of it.
    QTest::addColumn<bool>("readable");
    const GetRecentRecordsResult one = resultOf(2, plainItems(1));
    QTest::newRow("exception") << replyMessage(one, T_EXCEPTION) << false;
    QTest::newRow("call") << replyMessage(one, T_CALL) << false;
    QTest::newRow("another method") << replyMessage(one, T_REPLY, "getRecentRecordz") << false;
    QByteArray badProtocol = replyMessage(one);
    badProtocol[0] = char(0x80);
    QTest::newRow("another protocol id") << badProtocol << false;
    QTest::newRow("empty") << QByteArray() << false;
    // Result without its record list, and without any result.
    QByteArray noList = replyMessage(resultOf(2, {})).left(20);
    noList.append(QByteArray::fromHex("0c00" "1504" "00" "00"));
    QTest::newRow("result without its list") << noList << false;
    QByteArray noResult = replyMessage(resultOf(2, {})).left(20);
    noResult.append(QByteArray::fromHex("00"));
    QTest::newRow("no result") << noResult << false;
    // A record with a field this side does not know (id 20, i32): a newer
    // peer's; the generated reader skips it.
    QTest::newRow("unknown record field") << withRecordFields(QByteArray::fromHex("1504" "05" "28" "0a")) << true;
    // A known field of another type than expected: skipped as well.
    QTest::newRow("mistyped record field") << withRecordFields(QByteArray::fromHex("18" "0178")) << true;
}

void TestRecordsReplyReader::otherMessagesAreLeftToTheGeneratedReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    GetRecentRecordsResult direct;
    QVERIFY(!directRead(bytes, &direct));
    GetRecentRecordsResult generated;
    QCOMPARE(generatedRead(bytes, &generated), readable);
}

void TestRecordsReplyReader::truncatedRepliesAreRefused()
{
    const QByteArray bytes = replyMessage(resultOf(32, {fullItem(), plainItem(2)}));
    for (int n = 0; n < bytes.size(); ++n) {
        // A copy of exactly n bytes, so that reading past it would be
        // reading past an allocation.
        const QByteArray cut(bytes.constData(), n);
        GetRecentRecordsResult result;
        QVERIFY2(!directRead(cut, &result), qPrintable(QStringLiteral("taken at %1 of %2 bytes").arg(n).arg(bytes.size())));
    }
}

void TestRecordsReplyReader::whatItTakesTheGeneratedReaderReadsAlike()
{
    // Every byte of a reply set to values that matter to the format (type
    // codes, deltas, sizes, varint continuation): whenever the direct
    // reader takes the result, the generated reader reads the same.
    const QByteArray bytes = replyMessage(resultOf(32, {fullItem(), plainItem(2)}));
    const char values[] = {0x00, 0x01, 0x02, 0x05, 0x08, 0x0c, 0x11, 0x12, 0x15, 0x16, 0x18, 0x19,
                           0x1b, 0x1c, 0x28, 0x7f, char(0x80), char(0x88), char(0xf8), char(0xff)};
    int taken = 0;
    for (int i = 0; i < bytes.size(); ++i) {
        for (char v : values) {
            QByteArray changed = bytes;
            if (changed[i] == v)
                continue;
            changed[i] = v;
            GetRecentRecordsResult direct;
            if (!directRead(changed, &direct))
                continue;
            ++taken;
            GetRecentRecordsResult generated;
            QVERIFY2(generatedRead(changed, &generated),
                     qPrintable(QStringLiteral("byte %1 set to %2").arg(i).arg(int(uchar(v)))));
            QVERIFY2(direct == generated, qPrintable(QStringLiteral("byte %1 set to %2").arg(i).arg(int(uchar(v)))));
        }
    }
    // Changed texts and numbers are still replies.
    QVERIFY(taken > 0);
}

ZRF_TEST_MAIN(TestRecordsReplyReader)
#include "tst_recordsreplyreader.moc"
