// Writes the seed corpus of ipc_fuzz: well-formed frames of the record
// service (requests, notifications, an unknown method), one file each.
//
//   ipc_fuzz_seeds <directory>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <functional>
#include <memory>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "zrecentfileservices.h"
#include "zvolite/zipcframe.h"

using namespace mira::recentfile;
using apache::thrift::protocol::TCompactProtocolT;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TMemoryBuffer;

namespace {

// Serializes one message and returns its bytes without the frame header, which main() adds with
// encode(). The body callback must write exactly one complete argument struct, since it runs
// between the message's begin and end. Notifications are written as T_CALL with sequence id 0 too,
// like the requests.
QByteArray message(const char *name, const std::function<void(TProtocol *)> &body)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    TCompactProtocolT<TMemoryBuffer> proto(buffer);
    proto.writeMessageBegin(name, apache::thrift::protocol::T_CALL, 0);
    body(&proto);
    proto.writeMessageEnd();
    // The conversion copies by length, so zero bytes inside the compact encoding survive and the
    // result outlives the buffer.
    return QByteArray::fromStdString(buffer->getBufferAsString());
}

// Pargs must be named by the caller because it appears in no parameter; Arg is deduced. The pargs
// struct holds only a pointer to the argument, which is enough here because message() runs the
// lambda before it returns.
template <class Pargs, class Arg>
QByteArray call(const char *name, const Arg &arg)
{
    return message(name, [&arg](TProtocol *p) {
        Pargs pargs;
        pargs.arg = &arg;
        pargs.write(p);
    });
}

// Fills strings, a list and a map, so that the seed built from it carries container encodings as
// well as scalars.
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

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // Creates the target directory itself along with any missing parents. The result is not
    // checked here: a directory that can't be made shows up as a failed open below, with exit code
    // 1.
    dir.mkpath(QStringLiteral("."));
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
    // An empty struct, just a field stop, keeps the message well formed, so the method name is the
    // only thing in it that a processor can't match.
    seeds << qMakePair(QStringLiteral("unknownMethod"), message("noSuchMethod", [](TProtocol *p) {
                           p->writeStructBegin("x");
                           p->writeFieldStop();
                           p->writeStructEnd();
                       }));

    // Collects the frames back to back in seed order: nine frames, within the 64 that ipc_fuzz
    // takes from one input.
    QByteArray all;
    for (const auto &seed : seeds) {
        // The kind is Call because ipc_fuzz hands no other kind to its processors. Each frame has
        // id 1, so ids repeat in the joined stream.
        const QByteArray frame = zvolite::ipcframe::encode(zvolite::ipcframe::Call, 1, seed.second);
        all += frame;
        QFile f(dir.filePath(seed.first));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(frame);
    }
    QFile f(dir.filePath(QStringLiteral("all-in-one-stream")));
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write(all);
    // The extra one counts the joined stream: nine single seeds print as 10.
    printf("%d seeds in %s\n", int(seeds.size()) + 1, argv[1]);
    return 0;
}
