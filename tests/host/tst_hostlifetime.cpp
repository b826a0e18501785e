// A host that ends the module (UninitRecentFile) from its slot of a record
// signal, on every path that emits one to the host: records arriving from
// the service, notifications applied from it, a merge of records read
// locally, cloud replies and pushes, roaming pages, shell reactions and
// background checks. The module code that emitted runs to its end on a live
// object, and the object goes once it has returned. The host talks to a
// recording stand-in of the service (zhostpeer, a separate process on the
// real local sockets); the cloud is the host stand-in's.

#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "zcloudhosttypes.h"
#include "zfakeaccountsdk.h"
#include "zfakecloudroaming.h"
#include "zfakecloudsvrproxy.h"
#include "zlineprocess.h"
#include "zpluginrecentfile.h"
#include "zrecentfile.h"
#include "zrecentlocallistwriter.h"
#include "zrecordtestsupport.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"
#include "ztestsupport.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

namespace {

// The scripted roaming items and the requests for them both use this name, which is what brings
// them together.
const QString kSource = QStringLiteral("Src-Docs");
const QString kUser = QStringLiteral("1001");
// A fixed time, so the records do not depend on when the test runs.
const QDateTime kUsed = QDateTime::fromSecsSinceEpoch(1700000000);

// Commands to the peer are words separated by spaces, so a path must not contain any: "a b" is
// sent as "a%20b". Slashes are encoded as well, as "%2F".
QString enc(const QString &path)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(path));
}

// Chooses both the preparation and the trigger in uninitFromASlot(). A new value needs a data row
// and a case in the second switch. The first switch has a default for paths that need nothing
// beforehand.
enum class Path {
    ArrivedFiles,
    ArrivedFolders,
    ArrivedCloudFavorites,
    NotifiedAdd,
    NotifiedRemoval,
    NotifiedPin,
    NotifiedInvalid,
    ShellFileRename,
    LocalReadMerge,
    RoamingFirstPage,
    RoamingFurtherPage,
    NotUploadedFiles,
    ExistenceCheck,
};

// The host's side: every signal of the event object goes into the log; the
// first one after arm() ends the module.
class HostSlots : public QObject
{
    Q_OBJECT
public:
    // Finds the signals through the meta-object, so a new one whose name starts with "sig" is
    // logged without a change here. Starting at methodOffset() leaves out inherited signals. One
    // slot without parameters serves all, since Qt lets a slot take fewer arguments than the
    // signal sends.
    explicit HostSlots(QObject *plugin)
    {
        const QMetaObject *meta = plugin->metaObject();
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("onSignal()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod signal = meta->method(i);
            if (signal.methodType() == QMetaMethod::Signal && signal.name().startsWith("sig"))
                QVERIFY(connect(plugin, signal, this, slot));
        }
        // This comes from the QObject destructor, so its place in the log shows when the object
        // really went, as opposed to when UninitRecentFile was called.
        connect(plugin, &QObject::destroyed, this, [this] { log << QStringLiteral("destroyed"); });
    }

    void arm() { m_armed = true; }

    // Signal names and the two entries of this class's own, in the order they happened. The test
    // compares the whole list.
    QStringList log;

private slots:
    void onSignal()
    {
        // sender() and senderSignalIndex() are only meaningful while a signal is calling this
        // slot, so the name is taken here. It is logged before the module is ended and so stands
        // in front of that entry.
        log << QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name());
        if (!m_armed || !RecentFileEventObject())
            return;
        // Disarmed before the call, so a signal that arrives during or after it is logged but does
        // not end the module again.
        m_armed = false;
        UninitRecentFile();
        // Logged once the call has returned. Signal names after this entry come from module code
        // that was still running.
        log << QStringLiteral("UninitRecentFile");
    }

private:
    bool m_armed = false;
};

// Runs the events queued so far.
void drainQueuedEvents()
{
    // The lambda is queued behind the events already waiting on this thread, so once it has run
    // they have been handled too. The context object is declared after the flag and destroyed
    // before it, which also removes the lambda if the wait gives up.
    bool done = false;
    QObject context;
    QMetaObject::invokeMethod(&context, [&done] { done = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(done);
}

std::vector<mira::tarn::RecentFileItem> roamingItems(const QString &prefix, int count)
{
    std::vector<mira::tarn::RecentFileItem> items;
    for (int i = 0; i < count; ++i) {
        // The prefix keeps the items of two groups apart. For "First" and i = 1 this gives the id
        // "First-1", the name "First 1.docx" and the time 1699999940, a minute before item 0, so
        // the list runs from newest to oldest.
        items.push_back(ZFakeRoamingItem(QStringLiteral("%1-%2").arg(prefix).arg(i),
                                         QStringLiteral("%1 %2.docx").arg(prefix).arg(i))
                            .cloudPath(QStringLiteral("云文档\\Team"))
                            .devices(QStringLiteral("Dev-Other"), QStringLiteral("Dev-Other"))
                            .mtime(1700000000 - i * 60));
    }
    return items;
}

// Name and folder are derived from the path, so the three always agree: ".../fav/a.pdf" gives
// "a.pdf" and ".../fav".
RecordInfo localFavorite(const QString &path)
{
    RecordInfo record;
    record.recordType = LocalFavoriteFile;
    record.appName = QStringLiteral("mira");
    record.filePath = path;
    record.fileName = QFileInfo(path).fileName();
    record.folderPath = QFileInfo(path).absolutePath();
    record.accessTime = kUsed;
    return record;
}

} // namespace

// Lets QTest carry the enum in a data column and QFETCH read it back. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Path)

class TestHostLifetime : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void uninitFromASlot_data();
    void uninitFromASlot();

private:
    // A file under the private folder, created.
    QString file(const QString &name);
    // Sends a notification and waits until the peer has sent it.
    void tell(const QString &command);
    // The notified add of a recent local file, before the host is armed.
    void haveFile(const QString &path);

    // Declared first and therefore destroyed last, so the folder outlives the other members.
    QTemporaryDir m_dir;
    std::unique_ptr<ztest::LineProcess> m_peer;
    std::unique_ptr<ZFakeCloudSvrProxy> m_cloud;
    std::unique_ptr<ZFakeAccountSdk> m_accountSdk;
    std::unique_ptr<ZFakeCloudRoaming> m_roaming;
    std::unique_ptr<HostSlots> m_host;
    // Turns null by itself when the event object is destroyed, which is what the test waits for.
    QPointer<QObject> m_plugin;
    // Connections made so far over all rows, since the one peer process serves them all.
    int m_connections = 0;
};

void TestHostLifetime::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Connect at once and retry on the timer instead of waiting for the
    // start-up event, which the stand-in does not pulse.
    zrt::ZMIRACloudSettings settings(0);
    settings.setValue(QStringLiteral("SupportZRecentfileSetupSignal"), QStringLiteral("false"));
    m_peer = std::make_unique<ztest::LineProcess>(QStringLiteral(ZRF_HOST_PEER), QStringList());
    // The peer is a separate process and takes time to start. No module is started until it has
    // said that it is ready.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->has(QStringLiteral("ready")), 10000);

    m_cloud = std::make_unique<ZFakeCloudSvrProxy>();
    m_accountSdk = std::make_unique<ZFakeAccountSdk>(*m_cloud);
    m_roaming = std::make_unique<ZFakeCloudRoaming>(*m_cloud);
    ZCoreApplication *app = ZCoreApplication::zInstance();
    // The application gets plain pointers, and ownership stays with the members here.
    // cleanupTestCase() takes the pointers back.
    app->setCloudSvrProxy(m_cloud.get());
    app->setAccountSDK(m_accountSdk.get());
    // Differs from the "Dev-Other" that the roaming items carry.
    zvolite::setDeviceID(QStringLiteral("Dev-This"));
    zvolite::setCloudArea(m_dir.filePath(QStringLiteral("cloud")));
    zrt::zcmc::setEnable(QStringLiteral("CloudDocOnline"), true);
    // Set before signIn(), which sends out its signals at once, so whoever reacts to them already
    // finds this mode.
    m_cloud->setValue(QStringLiteral("roamingMode"), QStringLiteral("manual"));
    m_cloud->signIn(kUser, m_dir.filePath(QStringLiteral("cache")));
}

void TestHostLifetime::cleanupTestCase()
{
    m_host.reset();
    ZCoreApplication *app = ZCoreApplication::zInstance();
    // Cleared while both objects still exist, since the members are only destroyed together with
    // the test object.
    app->setAccountSDK(nullptr);
    app->setCloudSvrProxy(nullptr);
    zvolite::resetCloudArea();
    zvolite::setDeviceID(QString());
    zrt::zcmc::resetOverrides();
    m_peer.reset();
}

// Every row starts a module of its own, because the row before has ended the last one.
void TestHostLifetime::init()
{
    InitRecentFile(ClientMode);
    m_plugin = RecentFileEventObject();
    QVERIFY(m_plugin);
    // An event object exists right away, but the connection to the service takes longer.
    // Notifications sent by the peer need it.
    QTRY_VERIFY_WITH_TIMEOUT(IsRecentFileActive(), 10000);
    m_host = std::make_unique<HostSlots>(m_plugin);
    // The peer has the connection once it has the announcement.
    ++m_connections;
    // The peer's output is kept across rows, so the third row has to see three such lines. Waiting
    // for just one would be satisfied by a line from an earlier row.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->countStartingWith(QStringLiteral("applicationConnected ")) >= m_connections,
                             10000);
}

// Also runs after a failed row, where the module may still be there. After a row that passed, the
// host has already ended it and this is a second call.
void TestHostLifetime::cleanup()
{
    UninitRecentFile();
    m_host.reset();
    // Items scripted for one row must not answer the requests of the next.
    m_roaming->clear();
    drainQueuedEvents();
}

// Opening for writing truncates, so asking for the same name twice leaves the same file. The merge
// path does that with "fav/a.pdf".
QString TestHostLifetime::file(const QString &name)
{
    const QString path = m_dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("content");
    return path;
}

void TestHostLifetime::tell(const QString &command)
{
    // The peer confirms with the first word of the command: "add 2 x" is answered by "done add".
    const QString done = QStringLiteral("done ") + command.section(QLatin1Char(' '), 0, 0);
    // Counted before sending, as the same command may have been confirmed earlier and that old
    // line must not end the wait. The wait runs the event loop, so the module may already react
    // while this function is still running.
    const int before = m_peer->count(done);
    m_peer->send(command);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->count(done), before + 1, 10000);
}

void TestHostLifetime::haveFile(const QString &path)
{
    tell(QStringLiteral("add 2 %1").arg(enc(path)));
    // That the peer has sent the notification does not mean the module has applied it, so the
    // record itself is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(ContainsRecord(path), 10000);
}

void TestHostLifetime::uninitFromASlot_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<QStringList>("heard"); // what the host hears, in order

    // These two texts must match what HostSlots logs. Names between them in a row are signals that
    // the emitting code still sends after the host has ended the module, and which the host must
    // still hear.
    const QString uninit = QStringLiteral("UninitRecentFile");
    const QString destroyed = QStringLiteral("destroyed");
    QTest::newRow("recent local files arrive")
        << Path::ArrivedFiles << QStringList{"sigRecentFileListChanged", uninit, destroyed};
    QTest::newRow("recent folders arrive")
        << Path::ArrivedFolders << QStringList{"sigRecentFoldersListChanged", uninit, destroyed};
    QTest::newRow("cloud favourites arrive")
        << Path::ArrivedCloudFavorites
        << QStringList{"sigRecentRecordsAdded", uninit, "sigRecentFoldersListChanged", destroyed};
    QTest::newRow("notified add")
        << Path::NotifiedAdd << QStringList{"sigRecentRecordsAdded", uninit, "sigRecentFileRecordsAdded", destroyed};
    QTest::newRow("notified removal") << Path::NotifiedRemoval << QStringList{"sigRecentRecordsRemoved", uninit, destroyed};
    QTest::newRow("notified pin") << Path::NotifiedPin << QStringList{"sigRecentRecordsInfoChanged", uninit, destroyed};
    QTest::newRow("notified invalid records")
        << Path::NotifiedInvalid << QStringList{"sigRecentRecordsRemoved", uninit, destroyed};
    QTest::newRow("shell rename of a recent file")
        << Path::ShellFileRename
        << QStringList{"sigRecentRecordsRemoved", uninit, "sigRecentRecordsAdded", "sigRecentFileRecordsAdded",
                       destroyed};
    // The records start as a and b while the disk has a, b2 and c. The row expects one removal and
    // two additions, all after the module was ended at the first signal.
    QTest::newRow("merge of favourites read locally")
        << Path::LocalReadMerge
        << QStringList{"sigRecentRecordsInfoChanged", uninit, "sigRecentRecordsRemoved", "sigRecentRecordsAdded",
                       "sigRecentRecordsAdded", "sigLoadImmediateFinish", destroyed};
    QTest::newRow("first roaming page replied")
        << Path::RoamingFirstPage
        << QStringList{"sigRecentRecordsAdded", uninit, "sigRecentFileRecordsAdded", "sigRecentFileRecordsAdded",
                       "sigRecentFileRecordsProcessed", destroyed};
    QTest::newRow("further roaming page pushed")
        << Path::RoamingFurtherPage
        << QStringList{"sigRecentFileRecordsAdded", uninit, "sigRecentFileRecordsProcessed", destroyed};
    QTest::newRow("files not yet uploaded pushed")
        << Path::NotUploadedFiles
        << QStringList{"sigRecentRecordsAdded", uninit, "sigRecentFileRecordsAdded", destroyed};
    QTest::newRow("existence checked")
        << Path::ExistenceCheck << QStringList{"sigRecentRecordsInfoChanged", uninit, destroyed};
}

void TestHostLifetime::uninitFromASlot()
{
    QFETCH(Path, path);
    QFETCH(QStringList, heard);

    // Neither this folder nor the report in it is created here. The report is only a path that
    // records refer to.
    const QString docs = m_dir.filePath(QStringLiteral("docs"));
    const QString report = QDir(docs).filePath(QStringLiteral("report.docx"));
    const QMap<QString, QVariant> immediate{{QStringLiteral("immediateLocalFlag"), true}};

    // What the path needs in place first; nothing of it ends the module.
    switch (path) {
    // These five act on a record that already exists, so the report is added first, while the host
    // is not armed yet.
    case Path::NotifiedRemoval:
    case Path::NotifiedPin:
    case Path::NotifiedInvalid:
    case Path::ShellFileRename:
    case Path::ExistenceCheck:
        haveFile(report);
        break;
    case Path::LocalReadMerge: {
        auto *plugin = qobject_cast<ZPluginRecentFile *>(m_plugin.data());
        QVERIFY(plugin->addRecentRecord(ztest::localFavoriteMap(file(QStringLiteral("fav/a.pdf")), kUsed, false)));
        QVERIFY(plugin->addRecentRecord(ztest::localFavoriteMap(file(QStringLiteral("fav/b.pdf")), kUsed, false)));
        // On disk since: b renamed to b2, and c.
        QVERIFY(zrecentlocallist::writePlain(LocalFavoriteFile,
                                             {localFavorite(file(QStringLiteral("fav/a.pdf"))),
                                              localFavorite(file(QStringLiteral("fav/b2.pdf"))),
                                              localFavorite(file(QStringLiteral("fav/c.pdf")))},
                                             false));
        break;
    }
    case Path::RoamingFirstPage:
        m_roaming->setItems(kSource, roamingItems(QStringLiteral("First"), 2));
        break;
    case Path::RoamingFurtherPage: {
        // Four items in all, First-0 and First-1 followed by More-0 and More-1. The first request
        // is to take the first two, which leaves two for the trigger.
        std::vector<mira::tarn::RecentFileItem> items = roamingItems(QStringLiteral("First"), 2);
        for (const auto &item : roamingItems(QStringLiteral("More"), 2))
            items.push_back(item);
        m_roaming->setItems(kSource, items);
        // Created before the request, so the signal cannot be missed. Waiting for it keeps the
        // first page's signals in the preparation.
        QSignalSpy processed(m_plugin.data(), SIGNAL(sigRecentFileRecordsProcessed(bool, QString, bool, bool)));
        // A first page of two lists the source.
        UpdateRecentRoamingFiles(kSource, false, false);
        QTRY_COMPARE_WITH_TIMEOUT(processed.count(), 1, 10000);
        break;
    }
    default:
        break;
    }
    // The order matters. Signals left over from the preparation are let through, then wiped from
    // the log, and only then is the host armed; armed sooner, it could end the module on one of
    // them.
    drainQueuedEvents();
    m_host->log.clear();
    m_host->arm();

    switch (path) {
    case Path::ArrivedFiles:
        tell(QStringLiteral("answer 2 2"));
        tell(QStringLiteral("loaded 2"));
        break;
    case Path::ArrivedFolders:
        tell(QStringLiteral("answer 2 1"));
        tell(QStringLiteral("loaded 1"));
        break;
    case Path::ArrivedCloudFavorites:
        tell(QStringLiteral("answer 2 32"));
        tell(QStringLiteral("loaded 48"));
        break;
    case Path::NotifiedAdd:
        tell(QStringLiteral("add 2 %1").arg(enc(report)));
        break;
    case Path::NotifiedRemoval:
        // The path is sent in lower case while the record was added as written, and the row still
        // expects the removal to be heard.
        tell(QStringLiteral("remove 2 %1").arg(enc(report.toLower())));
        break;
    case Path::NotifiedPin:
        tell(QStringLiteral("fixed 2 %1 1").arg(enc(report)));
        break;
    case Path::NotifiedInvalid:
        tell(QStringLiteral("invalid %1").arg(enc(report)));
        break;
    case Path::ShellFileRename:
        // The new name goes first, then the old one. Both are passed in one arg() call, which
        // replaces the markers in a single pass. In chained calls the "%2" of an encoded slash,
        // "%2F", in the first path would be taken for the second marker.
        tell(QStringLiteral("rename %1 %2").arg(enc(QDir(docs).filePath(QStringLiteral("renamed.docx"))), enc(report)));
        break;
    case Path::LocalReadMerge:
        LoadRecentRecordsWithArgs(LocalFavoriteFile, immediate);
        break;
    case Path::RoamingFirstPage:
        UpdateRecentRoamingFiles(kSource, false, false);
        break;
    case Path::RoamingFurtherPage:
        FetchMoreRecentRoamingFiles(kSource, 2, false);
        break;
    case Path::NotUploadedFiles: {
        mira::tarn::CloudItem item;
        item.id = "local-1";
        item.fileId = "cloud-1";
        item.mtime = 1700000000;
        // This file is really created, unlike the report.
        item.extraParam["targetPath"] = file(QStringLiteral("cloud/draft.docx")).toStdString();
        item.extraParam["cloudItemActSource"] = "initCloudFileNotUploaded";
        m_cloud->emitRecentFileStateChanged({item});
        break;
    }
    case Path::ExistenceCheck:
        // The file of the record was never written.
        CheckLocalRecordExist(RecentLocalFile);
        break;
    }

    // Waits for the destruction of the object itself. An event object that is merely no longer
    // handed out would not end this wait.
    QTRY_VERIFY_WITH_TIMEOUT(!m_plugin, 15000);
    // Gives anything still queued the chance to be heard, so a late signal would appear in the
    // comparison that follows.
    drainQueuedEvents();
    // Compares the complete list, so a signal that is missing, extra or out of order fails the
    // row.
    QCOMPARE(m_host->log, heard);
    // The exports act on nothing afterwards.
    QVERIFY(!RecentFileEventObject());
    QVERIFY(!ContainsRecord(report));
    QVERIFY(RecentRecords(RecentLocalFile, -1).isEmpty());
}

ZRF_TEST_MAIN(TestHostLifetime)
#include "tst_hostlifetime.moc"
