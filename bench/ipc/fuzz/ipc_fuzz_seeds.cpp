// Writes the seed corpus of ipc_fuzz: well-formed frames of the record
// service (requests, notifications, an unknown method, replies to
// getRecentRecords), one file each, and streams for the connection end
// point (its first byte: reading only at the end, and no cut points).
//
//   ipc_fuzz_seeds <directory>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <functional>
#include <memory>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "ipc_fuzz_input.h"
#include "zrecentfileservices.h"
#include "zvolite/zipcframe.h"

using namespace mira::recentfile;
using apache::thrift::protocol::TCompactProtocolT;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TMemoryBuffer;

namespace {

// Serialises one message of the compact protocol into memory: the header with name and type,
// whatever `body` writes, then the end. The sequence number in the header stays 0; the id that
// varies between calls is the one main() passes to encode(), which also wraps these bytes in a
// frame. `body` runs before this function returns, so the callers' lambdas may capture locals by
// reference.
QByteArray message(const char *name, const std::function<void(TProtocol *)> &body,
                   apache::thrift::protocol::TMessageType type = apache::thrift::protocol::T_CALL)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    TCompactProtocolT<TMemoryBuffer> proto(buffer);
    proto.writeMessageBegin(name, type, 0);
    body(&proto);
    proto.writeMessageEnd();
    // The copy goes by length, so zero bytes inside the binary message survive.
    return QByteArray::fromStdString(buffer->getBufferAsString());
}

// `Pargs` can't be deduced and has to be named by the caller; it must be the argument struct that
// belongs to both `name` and `Arg`. It holds only a pointer to `arg`, which therefore has to live
// until write() is done.
template <class Pargs, class Arg>
QByteArray call(const char *name, const Arg &arg)
{
    return message(name, [&arg](TProtocol *p) {
        Pargs pargs;
        pargs.arg = &arg;
        pargs.write(p);
    });
}

// A record with its list and its map both filled, so that the container fields carry entries too.
// recordsReply() overwrites the path and sets further fields on its copies.
RecentRecordItem item()
{
    RecentRecordItem i;
    i.type = 2;
    i.appName = "mira";
    i.fullPath = "/home/u/a.docx";
    i.id = "id";
    i.associateAccountList = {"1", "2"};
    i.extraParam = {{"extend_a", "b"}};
    return i;
}

QByteArray recordsReply(int records)
{
    GetRecentRecordsResult result;
    result.type = 2;
    for (int i = 0; i < records; ++i) {
        RecentRecordItem r = item();
        r.fullPath = "/home/u/" + std::to_string(i) + ".docx";
        r.fixed = i % 2 == 1;
        r.fixedTime = 1600000000000LL + i;
        r.recentPos = i;
        result.itemList.push_back(r);
    }
    return message("getRecentRecords", [&result](TProtocol *p) {
        zrecentfileservices_getRecentRecords_presult presult;
        presult.success = &result;
        // The pointer alone doesn't mark the result as present; this flag does.
        presult.__isset.success = true;
        presult.write(p);
    }, apache::thrift::protocol::T_REPLY);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // Creates the target directory itself, with any missing parents.
    dir.mkpath(QStringLiteral("."));
    // The order matters: the stalled-peer stream below picks entries 0 (loadRecentRecords) and 1
    // (getRecentRecords) by index.
    QList<QPair<QString, QByteArray>> seeds;

    LoadRecentRecordsArg load;
    load.type = 2;
    seeds << qMakePair(QStringLiteral("loadRecentRecords"), call<zrecentfileservices_loadRecentRecords_pargs>("loadRecentRecords", load));
    GetRecentRecordsArg get;
    get.type = 2;
    get.count = 40;
    seeds << qMakePair(QStringLiteral("getRecentRecords"), call<zrecentfileservices_getRecentRecords_pargs>("getRecentRecords", get));
    AddRecentRecordArg add;
    add.type = 2;
    add.path = "/home/u/a.docx";
    add.appName = "mira";
    add.fixedCTime = "1600000000000";
    add.originFileType = "docx";
    add.favoritePos = 3;
    seeds << qMakePair(QStringLiteral("addRecentRecord"), call<zrecentfileservices_addRecentRecord_pargs>("addRecentRecord", add));
    FavoriteRecentRecordArg fav;
    fav.key = "k";
    fav.dstLowId = "l";
    seeds << qMakePair(QStringLiteral("favoriteRecentRecord"), call<zrecentfileservices_favoriteRecentRecord_pargs>("favoriteRecentRecord", fav));
    RenameRecentRecordArg rename;
    rename.newPath = "/n";
    rename.oldPath = "/o";
    seeds << qMakePair(QStringLiteral("renameRecentRecord"), call<zrecentfileservices_renameRecentRecord_pargs>("renameRecentRecord", rename));
    NotifyAddRecentRecordArg notifyAdd;
    notifyAdd.item = item();
    seeds << qMakePair(QStringLiteral("notifyAddRecentRecord"), call<zrecentfileservices_notifyAddRecentRecord_pargs>("notifyAddRecentRecord", notifyAdd));
    NotifyClearInvalidRecordsArg clear;
    clear.records = {"/a", "/b"};
    seeds << qMakePair(QStringLiteral("notifyClearInvalidRecords"), call<zrecentfileservices_notifyClearInvalidRecords_pargs>("notifyClearInvalidRecords", clear));
    NotifyFileRenameArg fileRename;
    fileRename.newPath = "/n";
    fileRename.oldPath = "/o";
    seeds << qMakePair(QStringLiteral("notifyFileRename"), call<zrecentfileservices_notifyFileRename_pargs>("notifyFileRename", fileRename));
    // The arguments are an empty struct, so the message is well formed and only its method name is
    // unknown.
    seeds << qMakePair(QStringLiteral("unknownMethod"), message("noSuchMethod", [](TProtocol *p) {
                           p->writeStructBegin("x");
                           p->writeFieldStop();
                           p->writeStructEnd();
                       }));

    QList<QPair<QString, QByteArray>> files;
    QByteArray all;
    quint32 id = 0;
    // Ids count up from 1, so the nine calls joined in `all` carry 1 to 9 and no two share an id.
    for (const auto &seed : seeds) {
        const QByteArray frame = zvolite::ipcframe::encode(zvolite::ipcframe::Call, ++id, seed.second);
        all += frame;
        files << qMakePair(seed.first, frame);
    }
    files << qMakePair(QStringLiteral("all-in-one-stream"), all);

    for (int records : {0, 1, 3}) {
        files << qMakePair(QStringLiteral("reply-%1-records").arg(records),
                           zvolite::ipcframe::encode(zvolite::ipcframe::Reply, 1, recordsReply(records)));
    }
    // Keeps the method name of a normal reply, but the message type is T_EXCEPTION and the body an
    // exception instead of a result struct.
    files << qMakePair(QStringLiteral("reply-exception"),
                       zvolite::ipcframe::encode(zvolite::ipcframe::Reply, 1, message("getRecentRecords", [](TProtocol *p) {
                           apache::thrift::TApplicationException("boom").write(p);
                       }, apache::thrift::protocol::T_EXCEPTION)));

    // The connection: every call, read as the replies come; the same cut in
    // two; and a peer that sends a dozen calls for the long record list and
    // reads nothing.
    files << qMakePair(QStringLiteral("connection-all"), QByteArray(1, char(0)) + all);
    // 2 is binary 10: bit 0 clear, so the peer reads as it goes, and a count of 1 in bits 1 to 4.
    // The two bytes 00 31 are that one cut point, and the frames start after them.
    files << qMakePair(QStringLiteral("connection-cut"), QByteArray(1, char(2)) + QByteArray::fromHex("0031") + all);
    QByteArray gets;
    for (quint32 i = 1; i <= 12; ++i)
        gets += zvolite::ipcframe::encode(zvolite::ipcframe::Call, i, seeds.at(1).second);
    // One more call, with an id that makes it an input of the long record.
    QByteArray stalled;
    // Starts after the ids 1 to 12 used in `gets`. 0xe1 has bit 0 set and bits 1 to 4 clear: a
    // stalled peer with no cut points. Each new id changes the bytes under the digest, and about
    // one digest in 16 qualifies, so a few dozen tries normally suffice. Asking wantsLongRecords()
    // itself keeps this seed matching if the digest changes.
    for (quint32 id = 13;; ++id) {
        stalled = QByteArray(1, char(0xe1)) + gets + zvolite::ipcframe::encode(zvolite::ipcframe::Call, id, seeds.at(0).second);
        if (ipcfuzz::wantsLongRecords(reinterpret_cast<const uint8_t *>(stalled.constData()), size_t(stalled.size())))
            break;
    }
    files << qMakePair(QStringLiteral("connection-stalled-peer"), stalled);
    // The complete calls come first, so the stream turns invalid only after valid frames.
    files << qMakePair(QStringLiteral("connection-garbage-after-calls"),
                       QByteArray(1, char(0)) + all + QByteArray::fromHex("ffffffff01000000010000"));

    // Each name becomes a file name, so names must be unique or a later seed replaces an earlier
    // one. Files of the same name from a former run are overwritten, others stay. A file that
    // can't be opened ends the run with 1, leaving those already written.
    for (const auto &file : files) {
        QFile f(dir.filePath(file.first));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(file.second);
    }
    printf("%d seeds in %s\n", int(files.size()), argv[1]);
    return 0;
}
