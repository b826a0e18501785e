/*
 * Collects what a host-mode plug-in object emits and what it asks of its data handler, so that a
 * test can check both as one sequence. ZSpyDataHandler and ZSignalRecorder turn each call or
 * signal they get into a ZRecordEvent and append it to the log that ZRecordFixture holds. The
 * fixture needs an existing ZCoreApplication, because its constructor installs the fake cloud and
 * account SDK there; start() then builds the plug-in, the spy and the recorder on top of them.
 * With probing on, an event also notes whether another thread could read the store at that moment.
 * The free functions at the end build input maps, keys and paths for the tests.
 */
#include "zrecordtestsupport.h"

#include <QDir>
#include <QThread>
#include <atomic>
#include <memory>

#include "zrecentfilecommon.h"
#include "ztestsupport.h"
#include "zvolite/zcoreapplication.h"

namespace ztest {

bool localRecordVisibility()
{
    return zrecentfile::isOptimizeLocalRecordEnabled();
}

QStringList ZRecordEventLog::names() const
{
    QStringList out;
    for (const ZRecordEvent &e : m_events)
        out.append(e.name);
    return out;
}

QList<ZRecordEvent> ZRecordEventLog::handlerCalls() const
{
    QList<ZRecordEvent> out;
    for (const ZRecordEvent &e : m_events) {
        if (e.name.startsWith(QLatin1String("handler:")))
            out.append(e);
    }
    return out;
}

// Takes whatever handlerCalls() leaves out, so the two lists together hold the whole log, each in
// its original order.
QList<ZRecordEvent> ZRecordEventLog::signalEvents() const
{
    QList<ZRecordEvent> out;
    for (const ZRecordEvent &e : m_events) {
        if (!e.name.startsWith(QLatin1String("handler:")))
            out.append(e);
    }
    return out;
}

QStringList ZRecordEventLog::summary() const
{
    QStringList out;
    for (const ZRecordEvent &e : m_events) {
        QString keys;
        // addRecentRecord and updateRecentRecord carry a map as first argument, the other
        // operations a string. A map with filePath "/a/b.txt" gives
        // "handler:addRecentRecord:/a/b.txt"; a rename shows its new path, which comes first. A
        // signal without records still gets the colon, as in "sigRecentFileListChanged:".
        if (e.name.startsWith(QLatin1String("handler:"))) {
            const QVariant first = e.args.value(0);
            keys = first.type() == QVariant::Map ? first.toMap().value(QStringLiteral("filePath")).toString()
                                                 : first.toString();
        } else {
            keys = keysOf(e.records).join(QLatin1Char(','));
        }
        out.append(e.name + QLatin1Char(':') + keys);
    }
    return out;
}

bool storeIsFree(ZPluginRecentFile *plugin)
{
    // Another thread reads the store; while this thread held the mutex it
    // would not get through within the wait. A reader left blocked is given
    // its own lifetime so that it can finish once the mutex is released.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The flag is captured as a shared pointer because a late reader may store to it after this
    // function has returned. The plug-in is captured as a bare pointer and must outlive such a
    // reader.
    QThread *reader = QThread::create([plugin, done] {
        QMap<QString, RecordInfo> copy;
        plugin->records(copy, false);
        done->store(true);
    });
    // The thread object belongs to the calling thread, so the deletion waits until that thread's
    // event loop runs.
    QObject::connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    reader->start();
    // Polls up to 200 times with 5 ms sleeps, so a blocked store costs about one second per probe,
    // while a free one ends the loop early.
    for (int i = 0; i < 200 && !done->load(); ++i)
        QThread::msleep(5);
    return done->load();
}

ZSpyDataHandler::ZSpyDataHandler(ZPluginRecentFile *owner, ZRecordEventLog *log)
    : ZRecentFileDataHandler(owner, owner)
    , m_log(log)
{
}

// Probes in the thread that made the call and before the call returns, so a mutex held by the
// caller shows up as storeFree == false. Without probing, storeFree keeps its default of true and
// says nothing about the mutex.
void ZSpyDataHandler::record(const QString &operation, const QVariantList &args)
{
    ZRecordEvent event;
    event.name = QStringLiteral("handler:") + operation;
    event.args = args;
    if (probeStore)
        event.storeFree = storeIsFree(owner());
    m_log->append(event);
}

void ZSpyDataHandler::addRecentRecord(const QMap<QString, QVariant> &map)
{
    record(QStringLiteral("addRecentRecord"), {QVariant(map)});
}

void ZSpyDataHandler::updateRecentRecord(const QMap<QString, QVariant> &map)
{
    record(QStringLiteral("updateRecentRecord"), {QVariant(map)});
}

// The record type is stored as an int here and in the overrides below, so tests compare it with
// int(type).
void ZSpyDataHandler::removeRecentRecord(const QString &key, RecordType type)
{
    record(QStringLiteral("removeRecentRecord"), {key, int(type)});
}

void ZSpyDataHandler::setRecentRecordPos(const QString &key, int pos, RecordType type)
{
    record(QStringLiteral("setRecentRecordPos"), {key, pos, int(type)});
}

void ZSpyDataHandler::fixedRecentRecord(const QString &key, const QString &path, RecordType type,
                                        const QString &appName, bool fixed)
{
    record(QStringLiteral("fixedRecentRecord"), {key, path, int(type), appName, fixed});
}

void ZSpyDataHandler::favoriteRecentRecord(const QString &key, const QString &favoriteId,
                                           const QString &favoriteFileId, const QString &favoriteGroupId,
                                           bool favoriteFolder)
{
    record(QStringLiteral("favoriteRecentRecord"), {key, favoriteId, favoriteFileId, favoriteGroupId, favoriteFolder});
}

void ZSpyDataHandler::renameRecentRecord(const QString &newPath, const QString &oldPath)
{
    record(QStringLiteral("renameRecentRecord"), {newPath, oldPath});
}

ZSignalRecorder::ZSignalRecorder(ZPluginRecentFile *plugin, ZRecordEventLog *log)
    : QObject(plugin)
    , m_plugin(plugin)
    , m_log(log)
{
    // These signals share one signature and therefore one slot, which looks up the name of the
    // sender's signal. A misspelt entry would compile and show only as a warning at run time.
    const char *const listSignals[] = {
        SIGNAL(sigRecentRecordsAdded(RecordInfoList)),       SIGNAL(sigLocalFavoriteItemsAdded(RecordInfoList)),
        SIGNAL(sigRecentRecordsRemoved(RecordInfoList)),     SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)),
        SIGNAL(sigRoamingMergeRecordsAdded(RecordInfoList)), SIGNAL(sigRecentRecordsRoamingInfoChanged(RecordInfoList)),
    };
    // A direct connection runs the slot inside the emission. That keeps signals in order with the
    // handler calls and lets the probe see the mutex as the emitter holds it.
    for (const char *signal : listSignals)
        connect(plugin, signal, this, SLOT(onList(RecordInfoList)), Qt::DirectConnection);
    connect(plugin, SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)), this,
            SLOT(onFileRecordsAdded(RecordInfoList, QString, bool, bool)), Qt::DirectConnection);
    const char *const voidSignals[] = {
        SIGNAL(sigRecentFileListChanged()), SIGNAL(sigRecentFoldersListChanged()), SIGNAL(sigFavoriteItemsLimit()),
        SIGNAL(sigRecentCloudRecordsIsEmpty()),
    };
    for (const char *signal : voidSignals)
        connect(plugin, signal, this, SLOT(onVoid()), Qt::DirectConnection);
}

void ZSignalRecorder::record(const QString &name, const RecordInfoList &records, const QVariantList &args)
{
    ZRecordEvent event;
    event.name = name;
    event.records = records;
    event.args = args;
    if (probeStore)
        event.storeFree = storeIsFree(m_plugin);
    m_log->append(event);
}

namespace {
// Turns a method index into the bare name without parameters, such as "sigRecentRecordsAdded". Qt
// supplies sender() for a direct connection only when the signal is emitted in the receiver's own
// thread, so the listed signals must come from the recorder's thread.
QString senderSignalName(QObject *sender, int index)
{
    return QString::fromLatin1(sender->metaObject()->method(index).name());
}
} // namespace

void ZSignalRecorder::onList(const RecordInfoList &records)
{
    record(senderSignalName(sender(), senderSignalIndex()), records, {});
}

void ZSignalRecorder::onFileRecordsAdded(const RecordInfoList &records, const QString &source, bool fetchMore,
                                         bool endOfList)
{
    record(QStringLiteral("sigRecentFileRecordsAdded"), records, {source, fetchMore, endOfList});
}

void ZSignalRecorder::onVoid()
{
    record(senderSignalName(sender(), senderSignalIndex()), {}, {});
}

// The account SDK is built from the cloud, so m_cloud must stay declared before m_accountSdk. The
// application gets plain pointers; ownership stays with the fixture.
ZRecordFixture::ZRecordFixture()
    : m_cloud(new ZFakeCloudSvrProxy)
    , m_accountSdk(new ZFakeAccountSdk(*m_cloud))
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    app->setCloudSvrProxy(m_cloud.get());
    app->setAccountSDK(m_accountSdk.get());
}

ZRecordFixture::~ZRecordFixture()
{
    // The plug-in is shut down while both fakes are still installed and alive; the application's
    // pointers are cleared before the members are destroyed.
    stop();
    ZCoreApplication *app = ZCoreApplication::zInstance();
    app->setAccountSDK(nullptr);
    app->setCloudSvrProxy(nullptr);
}

// The log is cleared after stop(), so events from the old object's shutdown do not leak into the
// new run. The recorder is connected before setUserId(), so signals raised by setting the user are
// logged. The new spy and recorder start with probing off; call probeStore() again after each
// start.
void ZRecordFixture::start()
{
    stop();
    m_log.clear();
    ZPluginRecentFile::createInstance(ClientMode, [this](ZPluginRecentFile *owner, WorkMode) {
        m_handler = new ZSpyDataHandler(owner, &m_log);
        return m_handler;
    });
    m_plugin = ZPluginRecentFile::hostInstance();
    m_recorder = new ZSignalRecorder(m_plugin, &m_log);
    m_plugin->setUserId(m_cloud->value(QStringLiteral("userID")).toString());
}

// m_handler stays null here, so handler() returns null and the log gains signals but no handler
// calls. Events logged during the shutdown remain as well.
void ZRecordFixture::restartWithoutHandler()
{
    stop();
    ZPluginRecentFile::createInstance(ClientMode, [](ZPluginRecentFile *, WorkMode) {
        return static_cast<ZRecentFileDataHandler *>(nullptr);
    });
    m_plugin = ZPluginRecentFile::hostInstance();
    m_recorder = new ZSignalRecorder(m_plugin, &m_log);
    m_plugin->setUserId(m_cloud->value(QStringLiteral("userID")).toString());
}

// Does nothing when no plug-in is running, so repeated calls are harmless. The recorder is a
// QObject child of the plug-in and is not deleted here.
void ZRecordFixture::stop()
{
    if (!m_plugin)
        return;
    UninitRecentFile();
    m_plugin = nullptr;
    m_handler = nullptr;
    m_recorder = nullptr;
}

// Also works before start(): the cloud keeps the user, and start() reads the id from its "userID"
// value.
void ZRecordFixture::signIn(const QString &userId)
{
    // The fixture stands in for the login reaction: the plug-in's own
    // reaction to the cloud's signals is tested with the cloud code.
    const QSignalBlocker blocker(m_cloud.get());
    if (userId.isEmpty())
        m_cloud->signOut();
    else
        m_cloud->signIn(userId, isolatedRoot() + QStringLiteral("/cache/") + userId);
    if (m_plugin)
        m_plugin->setUserId(userId);
}

// Affects only the spy and recorder that exist now, so calling it before start() has no effect.
void ZRecordFixture::probeStore(bool on)
{
    if (m_handler)
        m_handler->probeStore = on;
    if (m_recorder)
        m_recorder->probeStore = on;
}

QMap<QString, QVariant> localFileMap(const QString &path, const QDateTime &accessTime, bool initiative,
                                     const QString &appName)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("recordType"), int(RecentLocalFile));
    map.insert(QStringLiteral("appName"), appName);
    map.insert(QStringLiteral("filePath"), path);
    // An invalid time leaves the key out altogether, so the map differs from one that holds an
    // invalid date.
    if (accessTime.isValid())
        map.insert(QStringLiteral("accessTime"), accessTime);
    map.insert(QStringLiteral("initiative"), initiative);
    return map;
}

QMap<QString, QVariant> folderMap(const QString &path, int type, const QString &recordId, bool initiative)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("recordType"), type);
    map.insert(QStringLiteral("filePath"), path);
    if (!recordId.isEmpty())
        map.insert(QStringLiteral("recordId"), recordId);
    map.insert(QStringLiteral("initiative"), initiative);
    return map;
}

QMap<QString, QVariant> localFavoriteMap(const QString &path, const QDateTime &accessTime, bool initiative)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("recordType"), int(LocalFavoriteFile));
    map.insert(QStringLiteral("appName"), QStringLiteral("mira"));
    map.insert(QStringLiteral("filePath"), path);
    map.insert(QStringLiteral("accessTime"), accessTime);
    map.insert(QStringLiteral("existStatus"), true);
    map.insert(QStringLiteral("initiative"), initiative);
    return map;
}

// Derives the other ids from fileId: "f1" gives filePath "/cloud/team/f1" and favoriteId "fav-f1",
// while favoriteFileId and recordId are both "f1".
QMap<QString, QVariant> cloudFavoriteMap(const QString &fileId, const QString &groupId, const QDateTime &accessTime,
                                         int type, bool initiative)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("recordType"), type);
    map.insert(QStringLiteral("appName"), QStringLiteral("mira"));
    map.insert(QStringLiteral("filePath"), QStringLiteral("/cloud/team/") + fileId);
    map.insert(QStringLiteral("favoriteId"), QStringLiteral("fav-") + fileId);
    map.insert(QStringLiteral("favoriteFileId"), fileId);
    map.insert(QStringLiteral("favoriteGroupId"), groupId);
    map.insert(QStringLiteral("recordId"), fileId);
    map.insert(QStringLiteral("accessTime"), accessTime);
    map.insert(QStringLiteral("initiative"), initiative);
    return map;
}

QStringList keysOf(const RecordInfoList &records)
{
    QStringList keys;
    for (const RecordInfo &r : records)
        keys.append(ZPluginRecentFile::storeKey(r));
    return keys;
}

// Only composes the path; neither the file nor its folder is created.
QString testPath(const QString &relative)
{
    return QDir::toNativeSeparators(isolatedRoot() + QStringLiteral("/files/") + relative);
}

} // namespace ztest
