// A stand-in for the record service that the host tests run as a separate
// process: it listens on both server names, holds the service's named
// mutex, prints every request a host sends (one line each) and sends the
// notifications it is told to on stdin:
//
//   loaded <type>                       notifyRecentRecordsLoaded
//   add <type> <path> [fixedTime]       notifyAddRecentRecord
//   update <type> <path>                notifyUpdateRecentRecord, as the
//                                       service sends it
//   remove <type> <key>                 notifyRemoveRecentRecord
//   fixed <type> <key> <0|1>            notifyFixedRecentRecord
//   invalid [path...]                   notifyClearInvalidRecords
//   rename <new> <old>                  notifyFileRename
//   limit                               notifySetFavoriteFinished
//   drop                                closes every host's connection
//   touch                               writes one registry value, so the
//                                       store's last writer is this process
//   answer <n> <type...>                getRecentRecords answers n items
//                                       cycling through the given types
//   paths <prefix>                      the answered items' paths start so
//                                       (default /data/item-)
//
// Paths are percent-encoded so that they may hold spaces.

#include <QCoreApplication>
#include <QStringList>
#include <QUrl>

#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

#include <thrift/async/TAsyncProtocolProcessor.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "registry/zregistrystore.h"
#include "winapi/zwinsync.h"
#include "zrecentfilecommon.h"
#include "zrecentfileservices.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zipcservertoclientchannel.h"
#include "zvolite/zlocalserver.h"
#include "zlinecommands.h"

using namespace mira::recentfile;
using apache::thrift::async::TAsyncProtocolProcessor;
using apache::thrift::protocol::TCompactProtocolFactoryT;
using apache::thrift::transport::TMemoryBuffer;
using ztest::out;

namespace {

// The length is passed along with the bytes, so a NUL inside the string does not cut it short.
QString t(const std::string &s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

// Gives UTF-8 bytes, so t() turns the result back into the same text.
std::string u(const QString &s)
{
    return s.toStdString();
}

// Undoes the escapes of a command word: "/a%20b" becomes "/a b". A literal percent sign therefore
// has to be sent as "%25".
QString decoded(const QString &s)
{
    return QUrl::fromPercentEncoding(s.toUtf8());
}

// What getRecentRecords sends back. There is one shared instance, changed by the "answer" and
// "paths" commands and read by the Recorder of each connection, so a change applies to hosts
// already connected as well as to new ones.
struct Answer
{
    int count = 1;
    // While this is empty, each item takes the type that the request asked for.
    QList<int> types;
    QString prefix = QStringLiteral("/data/item-");
};

Answer g_answer;

// Each override prints its line first and then calls cob, which completes the call. The line is
// therefore out before the host can see its reply, and a method that left out cob() would leave
// the host waiting.
class Recorder : public zrecentfileservicesCobSvNull
{
public:
    void applicationConnected(std::function<void()> cob, const ApplicationConnectedArg &a) override
    {
        out(QStringLiteral("applicationConnected %1").arg(t(a.appName)));
        cob();
    }
    void loadRecentRecords(std::function<void()> cob, const LoadRecentRecordsArg &a) override
    {
        out(QStringLiteral("loadRecentRecords %1").arg(a.type));
        cob();
    }
    void loadFavoriteRecords(std::function<void()> cob, const LoadRecentRecordsArg &a) override
    {
        out(QStringLiteral("loadFavoriteRecords %1").arg(a.type));
        cob();
    }
    // Shares its argument type with setFavoriteRecord and favoriteRecentRecord, but each of the
    // three prints its own choice of fields, so their lines have to be read differently.
    void cancelFavoriteRecord(std::function<void()> cob, const FavoriteRecentRecordArg &a) override
    {
        out(QStringLiteral("cancelFavoriteRecord key=%1 id=%2 file=%3 group=%4")
                .arg(t(a.key), t(a.favoriteId), t(a.favoriteFileId), t(a.favoriteGroupId)));
        cob();
    }
    void dragDropFavoriteRecord(std::function<void()> cob, const DragDropFavoriteRecordArg &a) override
    {
        out(QStringLiteral("dragDropFavoriteRecord %1 %2 %3 user=%4")
                .arg(t(a.dragFavId), t(a.dropPrevFavId), t(a.dropNextFavId), t(a.userId)));
        cob();
    }
    void setFavoriteRecord(std::function<void()> cob, const FavoriteRecentRecordArg &a) override
    {
        out(QStringLiteral("setFavoriteRecord file=%1 group=%2 low=%3 high=%4")
                .arg(t(a.favoriteFileId), t(a.favoriteGroupId), t(a.dstLowId), t(a.dstHighId)));
        cob();
    }
    void getRecentRecords(std::function<void(const GetRecentRecordsResult &)> cob,
                          const GetRecentRecordsArg &a) override
    {
        // The requested count is only printed. The number of items returned comes from
        // g_answer.count, whatever the host asked for.
        out(QStringLiteral("getRecentRecords %1 %2").arg(a.type).arg(a.count));
        GetRecentRecordsResult result;
        result.type = a.type;
        for (int i = 0; i < g_answer.count; ++i) {
            RecentRecordItem item;
            // The index wraps around the list: with types 1 and 3 and a count of 5, the items get
            // 1, 3, 1, 3, 1. The emptiness test also keeps the modulo from dividing by zero.
            item.type = g_answer.types.isEmpty() ? a.type : g_answer.types.at(i % g_answer.types.size());
            item.appName = "mira";
            // The number is padded with zeros to at least three digits, so item 7 with the default
            // prefix is /data/item-007.docx.
            item.fullPath = u(g_answer.prefix + QStringLiteral("%1.docx").arg(i, 3, 10, QLatin1Char('0')));
            item.id = u(QStringLiteral("id-%1").arg(i));
            item.cloudPath = u(QStringLiteral("/cloud/folder-%1").arg(i));
            item.favoriteFileId = u(QStringLiteral("ff%1").arg(i));
            item.favoriteGroupId = u(QStringLiteral("fg%1").arg(i));
            item.fileSize = 1000 + i;
            // Items 0, 2, 4 and so on are reported as existing and the odd ones as missing, so a
            // count of two or more holds both kinds.
            item.exist = i % 2 == 0;
            // Times fall by one second per item, which makes item 0 the newest and keeps the order
            // by time the same as the order by recentPos.
            item.fileTime = 1700000000 - i;
            item.recentPos = i;
            // The same for each item, unlike recentPos, so it gives no order among them.
            item.favoritePos = 7;
            // Records of this device, as the service keeps a host's own.
            item.associatDevice = true;
            result.itemList.push_back(item);
        }
        cob(result);
    }
    void addRecentRecord(std::function<void()> cob, const AddRecentRecordArg &a) override
    {
        // The chained arg() calls fill the lowest markers still left: %1 takes the type, %2 to %4
        // path, app and id, %5 the fixed status, %6 to %10 the five strings and %11 the position.
        // After "fav=" come favorite id, group id and file id, whereas favoriteRecentRecord prints
        // the file id before the group id.
        out(QStringLiteral("addRecentRecord type=%1 path=%2 app=%3 id=%4 fixed=%5 fav=%6/%7/%8 fixedCTime=%9 "
                           "origin=%10 favoritePos=%11")
                .arg(a.type)
                .arg(t(a.path), t(a.appName), t(a.id))
                .arg(a.fixedStatus)
                .arg(t(a.favoriteId), t(a.favoriteGroupId), t(a.favoriteFileId), t(a.fixedCTime),
                     t(a.originFileType))
                .arg(a.favoritePos));
        cob();
    }
    void updateRecentRecord(std::function<void()> cob, const UpdateRecentRecordArg &a) override
    {
        out(QStringLiteral("updateRecentRecord %1 %2 %3").arg(a.type).arg(t(a.path), t(a.appName)));
        cob();
    }
    void removeRecentRecord(std::function<void()> cob, const RemoveRecentRecentArg &a) override
    {
        out(QStringLiteral("removeRecentRecord %1 %2").arg(t(a.key)).arg(a.type));
        cob();
    }
    void setRecentRecordPos(std::function<void()> cob, const SetRecentRecordPosArg &a) override
    {
        out(QStringLiteral("setRecentRecordPos %1 %2").arg(t(a.key)).arg(a.pos));
        cob();
    }
    void fixedRecentRecord(std::function<void()> cob, const FixedRecentRecordArg &a) override
    {
        out(QStringLiteral("fixedRecentRecord %1 %2 %3").arg(t(a.key)).arg(a.fixedStatus).arg(a.type));
        cob();
    }
    void clearInvalidRecords(std::function<void()> cob, const ClearInvalidRecordsArg &a) override
    {
        out(QStringLiteral("clearInvalidRecords %1").arg(a.type));
        cob();
    }
    void favoriteRecentRecord(std::function<void()> cob, const FavoriteRecentRecordArg &a) override
    {
        out(QStringLiteral("favoriteRecentRecord %1 %2 %3 %4 %5")
                .arg(t(a.key), t(a.favoriteId), t(a.favoriteFileId), t(a.favoriteGroupId))
                .arg(a.favoriteFolder));
        cob();
    }
    void renameRecentRecord(std::function<void()> cob, const RenameRecentRecordArg &a) override
    {
        out(QStringLiteral("renameRecentRecord %1 %2").arg(t(a.newPath), t(a.oldPath)));
        cob();
    }
};

// Serves one name and can also speak first: beside each accepted connection it keeps a client that
// sends notifications back over that same connection.
class PeerServer : public ZLocalServer
{
public:
    explicit PeerServer(const QString &name)
        : ZLocalServer(name, nullptr)
    {
    }

    // Keyed by connection id. The client's channel is built on a bare pointer to the connection,
    // so the two are stored and dropped as a pair; the client, as the second member, is released
    // first.
    std::map<quintptr, std::pair<std::shared_ptr<ZIPCServerConnection>, std::shared_ptr<zrecentfileservicesCobClient>>>
        peers;

protected:
    std::shared_ptr<ZIPCServerConnection> createConnection(quintptr id) override
    {
        auto processor = std::make_shared<zrecentfileservicesAsyncProcessor>(std::make_shared<Recorder>());
        auto connection = ZIPCServerConnection::create(std::make_shared<TAsyncProtocolProcessor>(processor, m_factory), id);
        auto client = std::make_shared<zrecentfileservicesCobClient>(
            std::make_shared<ZIPCServerToClientChannel>(connection.get()), m_factory.get());
        // The slot captures the id and not the shared pointer, since a connection whose own signal
        // held a reference to it would never be freed. Passing this as the context ends the link
        // when the server goes.
        connect(connection.get(), &ZIPCServerConnection::connectionFinished, this, [this, id] { peers.erase(id); });
        peers[id] = {connection, client};
        out(QStringLiteral("peer connected"));
        return connection;
    }

private:
    // Used for both directions: the processors share ownership of it, while the clients are given
    // a bare pointer.
    std::shared_ptr<TCompactProtocolFactoryT<TMemoryBuffer>> m_factory =
        std::make_shared<TCompactProtocolFactoryT<TMemoryBuffer>>();
};

// The record of "add" and "update": type and path from the command.
RecentRecordItem notifiedItem(const QStringList &cmd)
{
    // value() yields an empty string for a word the command lacks, so a missing type becomes 0 and
    // a missing path stays empty.
    RecentRecordItem item;
    item.type = cmd.value(1).toInt();
    item.appName = "mira";
    item.fullPath = u(decoded(cmd.value(2)));
    item.fileTime = 1700000000;
    return item;
}

// Sends one notification to each connection of the given server, with the argument built afresh
// for each. A command word that matches no branch sends nothing, and so does a server without
// connections.
void notifyAll(PeerServer &server, const QStringList &cmd)
{
    // Replies are not looked at. The "done" line that main prints afterwards means that the
    // command was handled here, not that a host has answered.
    const auto done = [](zrecentfileservicesCobClient *) {};
    const QString what = cmd.value(0);
    for (auto &entry : server.peers) {
        zrecentfileservicesCobClient &c = *entry.second.second;
        if (what == QLatin1String("loaded")) {
            NotifyRecentRecordsLoadedArg a;
            a.type = cmd.value(1).toInt();
            c.notifyRecentRecordsLoaded(done, a);
        } else if (what == QLatin1String("add")) {
            NotifyAddRecentRecordArg a;
            a.item = notifiedItem(cmd);
            // Without a third word this is 0 and the record counts as not fixed; a positive time
            // such as 1700000100 sets both fields.
            a.item.fixedTime = cmd.value(3).toLongLong();
            a.item.fixed = a.item.fixedTime > 0;
            c.notifyAddRecentRecord(done, a);
        } else if (what == QLatin1String("update")) {
            NotifyUpdateRecentRecordArg a;
            a.item = notifiedItem(cmd);
            c.notifyUpdateRecentRecord(done, a);
        } else if (what == QLatin1String("remove")) {
            NotifyRemoveRecentRecordArg a;
            a.type = cmd.value(1).toInt();
            a.key = u(decoded(cmd.value(2)));
            c.notifyRemoveRecentRecord(done, a);
        } else if (what == QLatin1String("fixed")) {
            NotifyFixedRecentRecordArg a;
            a.type = cmd.value(1).toInt();
            a.key = u(decoded(cmd.value(2)));
            // Just the word "1" means fixed; another word, or none, clears it.
            a.fixedStatus = cmd.value(3) == QLatin1String("1");
            c.notifyFixedRecentRecord(done, a);
        } else if (what == QLatin1String("invalid")) {
            NotifyClearInvalidRecordsArg a;
            // With no paths given the list stays empty, and the notification is still sent.
            for (const QString &p : cmd.mid(1))
                a.records.push_back(u(decoded(p)));
            c.notifyClearInvalidRecords(done, a);
        } else if (what == QLatin1String("rename")) {
            NotifyFileRenameArg a;
            a.newPath = u(decoded(cmd.value(1)));
            a.oldPath = u(decoded(cmd.value(2)));
            c.notifyFileRename(done, a);
        } else if (what == QLatin1String("limit")) {
            NotifySetFavoriteArg a;
            a.errorCode = "limit";
            c.notifySetFavoriteFinished(done, a);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    ZCoreApplication app(argc, argv);
    PeerServer plain(QStringLiteral("recentfile_server"));
    PeerServer user(zrecentfile::localServerName(QString()));
    if (!plain.serve(QString()) || !user.serve(QString())) {
        out(QStringLiteral("cannot serve"));
        return 1;
    }
    // Created once both servers are listening, so whoever finds the mutex can already connect to
    // either name.
    zwin::HANDLE mutex = zwin::CreateMutexW(nullptr, 0, u"__#_MIRA_RECENTFILE_SERVER_INIT_KEY_#__");

    // The callback refers to both servers by reference. They are declared before the reader, so
    // they are destroyed after it.
    ztest::CommandReader commands([&](const QStringList &cmd) {
        if (cmd.value(0) == QLatin1String("touch")) {
            static quint32 n = 0;
            zreg::ZRegValue value;
            value.type = zreg::ZRegType::Dword;
            // Counts up on each "touch", so successive commands write different values: 1, then 2,
            // then 3.
            value.data = ++n;
            zreg::ZRegistryStore::instance().setValue(QStringLiteral("Software\\zrftest"),
                                                      QStringLiteral("touch"), value);
        } else if (cmd.value(0) == QLatin1String("drop")) {
            for (PeerServer *server : {&plain, &user}) {
                for (auto &entry : server->peers)
                    entry.second.first->close();
                // Releases connection and client together. If connectionFinished arrives later,
                // its erase finds no entry and does nothing.
                server->peers.clear();
            }
        } else if (cmd.value(0) == QLatin1String("paths")) {
            g_answer.prefix = cmd.value(1);
        } else if (cmd.value(0) == QLatin1String("answer")) {
            // "answer 3 1 2" gives three items of types 1, 2, 1. "answer 0" makes the reply an
            // empty list, and "answer 2" without types goes back to the type of the request.
            g_answer.count = cmd.value(1).toInt();
            g_answer.types.clear();
            for (const QString &type : cmd.mid(2))
                g_answer.types << type.toInt();
        } else {
            notifyAll(plain, cmd);
            notifyAll(user, cmd);
        }
        // Printed after each command, even one that no branch knows, so a test can wait for it
        // before going on.
        out(QStringLiteral("done %1").arg(cmd.value(0)));
    });
    // Comes after both names are served and the mutex exists; a test that waits for this line can
    // start its host at once.
    out(QStringLiteral("ready"));
    const int rc = QCoreApplication::exec();
    zwin::CloseHandle(mutex);
    return rc;
}
