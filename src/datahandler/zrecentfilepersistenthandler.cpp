/*
 * Loads the local record lists and writes back lists, pins and last-open times for the plug-in,
 * which holds the records themselves. Readers run as scheduler tasks and report by signal, and a
 * type may be saved only once it has been loaded. With path encryption on, a save first sends its
 * paths through an encrypting task and goes on in the completion slot; with no task poster at
 * hand, the same steps run in place. Recent files are written by jobs on another thread, folders
 * and favourites directly, and the outcome is reported by signals on this object's thread.
 */
#include "zrecentfilepersistenthandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include "winapi/zwinreg.h"
#include "zcallscope.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfilefixedstatusupdater.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfilepersistentzqasync.h"
#include "zrecentfilereader.h"
#include "zrecentfilethreadtaskposter.h"
#include "zrecentfolderreader.h"
#include "zrecentlocalfavoritefilereader.h"
#include "zrecentlocallistwriter.h"
#include "zrecentpersistentutil.h"
#include "zsyncfolders.h"
#include "zrecentrecordxmlhanlder.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zasynctask.h"
#include "zvolite/zcoreapplication.h"

namespace {

const QString kCategory = QStringLiteral("zrecentfile");
const QString kSequence = QStringLiteral("Sequence");
const QString kSequenceEncrypt = QStringLiteral("SequenceEncrypt");

zvolite::ZAsyncScheduler *scheduler()
{
    return ZCoreApplication::taskScheduler();
}

int recentMaxCount()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    // Without an application object the limit is 20. A negative limit is read by listsByApp as no
    // limit at all.
    return app ? app->getRecentFilesMaxCount() : 20;
}

// Removes the plain last-open time of `path`, and the folders of "Sequence"
// that it leaves empty: the settings keep a value under one folder per part
// of its path, and folders left behind by files long gone would pile up.
void removePlainSequence(zrt::ZBaseSettings &settings, const QString &path)
{
    // The same conversion is used where the time is stored. Without it the name would not match
    // and the value would stay behind.
    const QString native = QDir::toNativeSeparators(path);
    const QString name = kSequence + QLatin1Char('/') + native;
    if (!settings.contains(name))
        return;
    settings.remove(name);
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    QStringList folders = native.split(separators, Qt::SkipEmptyParts);
    // The last part names the value itself and is no folder.
    if (!folders.isEmpty())
        folders.removeLast();
    // Goes from the deepest folder upwards. For C:\a\b\f.txt it tries C:/a/b, then C:/a, then C:,
    // each under "Sequence". The first folder that still holds something ends the walk, since
    // every folder above contains it. Depth 0 is never reached, so "Sequence" itself stays.
    for (int depth = folders.size(); depth > 0; --depth) {
        const QString folder = kSequence + QLatin1Char('/') + folders.mid(0, depth).join(QLatin1Char('/'));
        settings.beginGroup(folder);
        const bool empty = settings.childKeys().isEmpty() && settings.childGroups().isEmpty();
        // The group has to be closed before the removal below, because `folder` is a full name and
        // would otherwise be looked up inside itself.
        settings.endGroup();
        if (!empty)
            break;
        settings.remove(folder);
    }
}

// Each application's recent local files in list order, at most as many as
// its reader keeps: entries after those would never be read again.
QMap<QString, RecordInfoList> listsByApp(const RecordInfoList &records)
{
    const int max = recentMaxCount();
    QMap<QString, RecordInfoList> lists;
    for (const RecordInfo &record : records) {
        if (record.recordType != RecentLocalFile)
            continue;
        // Records of an application that has no list are left out here and so are not saved.
        const QString id = zrecentpersist::listAppId(record.appName);
        if (id.isEmpty())
            continue;
        RecordInfoList &list = lists[id];
        // The limit applies to each application alone. With a limit of 20, the 21st record of one
        // application is dropped while the others still fill their own lists. Which records stay
        // depends on the order of `records`.
        if (max < 0 || list.size() < max)
            list.append(record);
    }
    return lists;
}

QString typeName(RecordType type)
{
    return type == RecentFolder ? QStringLiteral("saveRecentLocalFolders")
                                : type == LocalFavoriteFile ? QStringLiteral("saveRecentLocalFavoriteFiles")
                                                            : QStringLiteral("saveRecentLocalFiles");
}

} // namespace

ZRecentFilePersistentHandler::ZRecentFilePersistentHandler(QObject *parent, ZPluginRecentFile *owner)
    : QObject(parent)
    , m_owner(owner)
{
    registerEncryptionMetaTypes();
    // Qt has to know the map type by this name before a signal can carry it through a queued
    // connection between threads.
    qRegisterMetaType<QMap<QString, RecordInfo>>("QMap<QString, RecordInfo>");
    // The count at start is the mark to compare with, so only a store replaced during this
    // object's life triggers a rewrite.
    m_storeReplacedSeen = zwin::RegStoreReplacedCount();
    if (zrecentfile::plainTextEnableEncryptionV2())
        recordPathKeyStatus();
    if (zrecentfile::plainTextEnableEncryptionV2() && !hasRecordPathKey())
        zrecentfile::logWarn(QStringLiteral("ZRecentFilePersistentHandler"),
                             QStringLiteral("path encryption is on but no usable path key is available: entries "
                                            "stored encrypted cannot be read and are kept as stored; new entries are "
                                            "stored with their plain path only while plain-text saving is on, "
                                            "otherwise their lists are not saved"));
    m_xmlHandler = new ZRecentRecordXmlHanlder(this, owner);
    // The XML handler reports the type along with its records, so it can share the slot that the
    // folder reader uses.
    connect(m_xmlHandler, &ZRecentRecordXmlHanlder::sigRecentFoldersRead, this,
            &ZRecentFilePersistentHandler::onSigRecentFoldersRead);
}

ZRecentFilePersistentHandler::~ZRecentFilePersistentHandler() = default;

// Called at the start of the saves, so a replaced store is noticed at the next save and not at the
// moment it happens. It refills the other loaded lists as well, which that save alone would leave
// missing.
void ZRecentFilePersistentHandler::rewriteAfterStoreReplaced()
{
    const unsigned long long replaced = zwin::RegStoreReplacedCount();
    if (replaced == m_storeReplacedSeen)
        return;
    // Has to be set before the saves below. They call this function again, and with the old count
    // still in place that would never end.
    m_storeReplacedSeen = replaced;
    zrecentfile::logWarn(QStringLiteral("ZRecentFilePersistentHandler"),
                         QStringLiteral("the registry store was made afresh; the loaded lists are written from memory"));
    // Each save below finds the count seen and goes on with its own type.
    if (m_loadedTypes.contains(RecentLocalFile))
        saveRecentLocalFiles();
    if (m_loadedTypes.contains(RecentFolder))
        saveRecentLocalFolders();
    if (m_loadedTypes.contains(LocalFavoriteFile))
        saveRecentLocalFavoriteFiles();
}

void ZRecentFilePersistentHandler::recordPathKeyStatus()
{
    // Beside the encryption setting, for whoever looks at the stored lists
    // (the host's "lists" command): whether this module can read and write
    // the encrypted paths. Written only when it changes.
    const QString status = hasRecordPathKey() ? QStringLiteral("usable") : QStringLiteral("not usable");
    zrt::ZPluginsSettings settings(0);
    settings.beginGroup(QStringLiteral("zrecentfile"));
    if (settings.value(QStringLiteral("recentRecordPathKeyStatus")).toString() != status)
        settings.setValue(QStringLiteral("recentRecordPathKeyStatus"), status);
    settings.endGroup();
}

void ZRecentFilePersistentHandler::addPathEncryptInfo(QMap<QString, RecordPathEncryptInfo> &map, bool encryptionOn,
                                                      const QString &secondPath, const QString &keyPath)
{
    // With encryption off the map stays empty, and the callers take an empty map to mean that
    // there is nothing to encrypt.
    if (!encryptionOn)
        return;
    // Keyed by path, so a path that occurs under several applications is encrypted once, with the
    // second path of the last record added.
    map.insert(keyPath, RecordPathEncryptInfo{keyPath, QString(), secondPath, QString()});
}

// ---- loading --------------------------------------------------------------

void ZRecentFilePersistentHandler::loadRecentLocalFiles()
{
    // Checked before a reader is created, since without a scheduler nothing would run it.
    zvolite::ZAsyncScheduler *s = scheduler();
    if (!s || !m_owner)
        return;
    auto *reader = new ZRecentFileReader(zrecentfile::plainTextEnableEncryptionV2(), zrecentfile::plainTextSave());
    // Connected before the reader is posted, because it may finish on its own thread at any time
    // after that.
    connect(reader, &ZRecentFileReader::sigRecentLocalFilesRead, this,
            &ZRecentFilePersistentHandler::onSigRecentLocalFilesRead);
    s->post(reader);
}

void ZRecentFilePersistentHandler::loadRecentLocalFolders()
{
    zvolite::ZAsyncScheduler *s = scheduler();
    if (!s)
        return;
    auto *reader = new ZRecentFolderReader(zrecentfile::plainTextEnableEncryptionV2(), zrecentfile::plainTextSave());
    connect(reader, &ZRecentFolderReader::sigRecentFoldersRead, this,
            &ZRecentFilePersistentHandler::onSigRecentFoldersRead);
    // Besides the records this reader reports two more things: the mark about deleted default
    // folders, which later folder writes hand on, and whether it constructed a default item, which
    // leads to a save.
    connect(reader, &ZRecentFolderReader::sigMarkDelDefaultFolderRead, this,
            &ZRecentFilePersistentHandler::onSigMarkDelDefaultFolderRead);
    connect(reader, &ZRecentFolderReader::sigConstructDefaultItem, this,
            &ZRecentFilePersistentHandler::onConstructDefaultItem);
    s->post(reader);
}

void ZRecentFilePersistentHandler::loadRecentLocalFavoriteFiles()
{
    zvolite::ZAsyncScheduler *s = scheduler();
    if (!s)
        return;
    auto *reader =
        new ZRecentLocalFavoriteFileReader(zrecentfile::plainTextEnableEncryptionV2(), zrecentfile::plainTextSave());
    connect(reader, &ZRecentLocalFavoriteFileReader::sigRecentLocalFavoriteFilesRead, this,
            &ZRecentFilePersistentHandler::onSigRecentLocalFavoriteFilesRead);
    s->post(reader);
}

void ZRecentFilePersistentHandler::loadFavoriteItems(const QString &cachePath)
{
    m_xmlHandler->loadFavoriteItems(cachePath);
}

void ZRecentFilePersistentHandler::onSigRecentLocalFilesRead(const QMap<QString, RecordInfo> &records,
                                                             const QMap<QString, ZRecentFixedFiles> &fixedFiles)
{
    const zrecentfile::ZCallScope scope;
    // Marked before the signals, so that a save started by a listener is not turned away as not
    // loaded.
    m_loadedTypes.insert(RecentLocalFile);
    emit sigRecordsArrived(records, RecentLocalFile);
    // The pins follow the records, so a receiver gets the list before the pins that belong to it.
    emit sigFixedFilesArrived(fixedFiles);
    // Comes last because the save does not use `records`. It asks the plug-in for its list, which
    // the signals above have to reach first.
    if (m_rewriteAfterLoad)
        saveRecentLocalFiles();
}

void ZRecentFilePersistentHandler::onSigRecentFoldersRead(const QMap<QString, RecordInfo> &records, RecordType type)
{
    const zrecentfile::ZCallScope scope;
    m_loadedTypes.insert(type);
    emit sigRecordsArrived(records, type);
}

void ZRecentFilePersistentHandler::onSigRecentLocalFavoriteFilesRead(const QMap<QString, RecordInfo> &records,
                                                                     RecordType type)
{
    const zrecentfile::ZCallScope scope;
    m_loadedTypes.insert(type);
    emit sigRecordsArrived(records, type);
}

void ZRecentFilePersistentHandler::onSigMarkDelDefaultFolderRead(bool markDel)
{
    // Kept for later folder saves. Each write or clearing of the list passes it on, so the mark is
    // not lost when the list is rewritten.
    m_markDelDefaultFolder = markDel;
}

void ZRecentFilePersistentHandler::onConstructDefaultItem(bool constructed)
{
    // A constructed default item exists only in memory so far, and this save stores it. It is
    // still subject to the check that folders have been loaded.
    if (constructed)
        saveRecentLocalFolders();
}

// ---- saving ---------------------------------------------------------------

void ZRecentFilePersistentHandler::encryptAndSave(const QMap<QString, RecordPathEncryptInfo> &map, RecordType type,
                                                  const RecordInfoList &records)
{
    ZPluginRecentFile *owner = m_owner.data();
    ZRecentFileThreadTaskPoster *poster = owner && !owner->isQuitting() ? owner->taskPoster() : nullptr;
    if (!poster) {
        // The exit save: the poster is about to go, and with it every task
        // still waiting, so the paths are encrypted and written right here.
        QMap<QString, RecordPathEncryptInfo> done = map;
        // Works on a copy, because the map is changed in place and the parameter is const.
        processPathEncryptInfoMap(done, RecentEncryptionEncrypt);
        onRecentLocalInfoEncryptComplete(done, type, records, QString());
        return;
    }
    // The task carries its own copy of what the completion slot needs, so the save continues with
    // the records as they were now, even if the plug-in's list changes meanwhile.
    auto *task = new ZRecentRecordsEncryptDecryptAsyncTask(poster, map, RecentEncryptionEncrypt, type, records,
                                                           QString());
    connect(task, &ZRecentRecordsEncryptDecryptAsyncTask::sigRunComplete, this,
            &ZRecentFilePersistentHandler::onRecentLocalInfoEncryptComplete);
    task->execute();
}

bool ZRecentFilePersistentHandler::mayBeSaved(RecordType type) const
{
    // Loaded here, or by the plug-in by another road: a host whose loads go
    // to the service holds the list the service sent it.
    return m_loadedTypes.contains(type) || (m_owner && m_owner->isRecordLoaded(type));
}

void ZRecentFilePersistentHandler::saveRecentLocalFiles()
{
    // Comes before the check on loading, so that a replaced store is noticed even by a save that
    // then turns out to have nothing to write.
    rewriteAfterStoreReplaced();
    ZPluginRecentFile *owner = m_owner.data();
    // A list that was not loaded would be saved as empty or partial, and that would overwrite what
    // is stored.
    if (!owner || !mayBeSaved(RecentLocalFile)) {
        zrecentfile::logInfo(kCategory, QStringLiteral("saveRecentLocalFiles record not loaded"));
        // Nothing is written, but whoever waits for the end of the save is still told.
        reportRecentLocalFilesWritten();
        return;
    }
    const RecordInfoList records = owner->recentRecords(RecentLocalFile, -1, false, false);
    const bool encryptionOn = zrecentfile::plainTextEnableEncryptionV2();
    const QMap<QString, RecordInfoList> lists = listsByApp(records);
    QMap<QString, RecordPathEncryptInfo> map;
    // Goes over the lists already cut to the limit, so only paths that will be stored are
    // encrypted.
    for (const RecordInfoList &list : lists) {
        for (const RecordInfo &record : list)
            addPathEncryptInfo(map, encryptionOn, record.cloudPath, record.filePath);
    }

    // An empty map must not take this road, since the completion slot returns at once for one.
    // Emptied lists therefore go on below and are written as empty.
    if (encryptionOn && !map.isEmpty()) {
        encryptAndSave(map, RecentLocalFile, records);
        return;
    }
    writeRecentFileLists(lists, map);
    zrecentfile::logInfo(kCategory, QStringLiteral("saveRecentLocalFiles, mira:%1, tabu:%2, pura:%3, pdf:%4")
                                        .arg(lists.value(QStringLiteral("mira")).size())
                                        .arg(lists.value(QStringLiteral("tabu")).size())
                                        .arg(lists.value(QStringLiteral("pura")).size())
                                        .arg(lists.value(QStringLiteral("pdf")).size()));
    if (map.isEmpty())
        zrecentfile::logInfo(QStringLiteral("ZRecentFilePersistentHandler::saveRecentLocalFiles"),
                             QStringLiteral("encryption...mapRecordItem isEmpty()"));
}

void ZRecentFilePersistentHandler::writeRecentFileLists(const QMap<QString, RecordInfoList> &lists,
                                                        const QMap<QString, RecordPathEncryptInfo> &map)
{
    // One write for all of them: the lists of a save commit together.
    std::vector<std::shared_ptr<ZRecentFilePersistentZqAsync>> jobs;
    // Goes over all list ids and not just those in `lists`. An application whose last record was
    // removed gets a job with an empty list, and without it the old entries would stay stored.
    for (const QString &id : zrecentpersist::listAppIds()) {
        // A null job means that this host does not write that application's list.
        if (auto job = recentFilesJob(id, lists.value(id), map))
            jobs.push_back(std::move(job));
    }
    ZPluginRecentFile *owner = m_owner.data();
    // Set on the apartment's thread by a failed rewrite and read there
    // after the rewrites of this save have run.
    auto failed = std::make_shared<bool>(false);
    if (!jobs.empty() && owner) {
        // A failure comes back on the apartment's thread; the signal goes
        // out on this object's thread, and not at all once it is gone.
        QPointer<ZRecentFilePersistentHandler> self(this);
        ZRecentFilePersistentZqAsync::postTogether(std::move(jobs), owner->isQuitting(),
                                                   [self, failed](ZRecentFilePersistentZqAsync::Failure) {
                                                       *failed = true;
                                                       // The call is aimed at the application object, since
                                                       // this handler may be gone by the time it runs.
                                                       // `self` is tested inside the queued call, on the
                                                       // receiving thread, and not on the writing one.
                                                       QMetaObject::invokeMethod(
                                                           QCoreApplication::instance(),
                                                           [self] {
                                                               if (self)
                                                                   emit self->sigSaveFailed(RecentLocalFile);
                                                           },
                                                           Qt::QueuedConnection);
                                                   });
    }
    // The report comes back to this thread; a handler gone by then is told
    // nothing.
    QPointer<ZRecentFilePersistentHandler> self(this);
    // Has to be requested after the jobs are posted, or it would report before they ran.
    ZRecentFilePersistentZqAsync::afterWrites([self, failed] {
        // Read on the writing thread and passed on as a plain value, so the other thread never
        // touches the shared flag.
        const bool stored = !*failed;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, stored] {
                if (!self)
                    return;
                if (stored)
                    emit self->sigSaveStored(RecentLocalFile);
                // The report says that the save is over, not that it worked. After a failure
                // sigSaveFailed was queued earlier and arrives first, then this one follows; after
                // success sigSaveStored comes just before it.
                self->reportRecentLocalFilesWritten();
            },
            Qt::QueuedConnection);
    });
}

void ZRecentFilePersistentHandler::reportRecentLocalFilesWritten()
{
    emit sigRecentLocalFilesWritten();
}

std::shared_ptr<ZRecentFilePersistentZqAsync>
ZRecentFilePersistentHandler::recentFilesJob(const QString &appName, const RecordInfoList &records,
                                             const QMap<QString, RecordPathEncryptInfo> &map) const
{
    // Without this switch a host writes only the list that bears its own application name: a host
    // named "mira" gets no job for "tabu". A host with no application name is not restricted.
    if (!zrt::zcmc::enable(QStringLiteral("CloudDocs"))) {
        QCoreApplication *app = QCoreApplication::instance();
        if (app && !QCoreApplication::applicationName().isEmpty() && QCoreApplication::applicationName() != appName)
            return nullptr;
    }
    const QString id = zrecentpersist::listAppId(appName);
    if (id.isEmpty())
        return nullptr;
    return std::make_shared<ZRecentFilePersistentZqAsync>(id, records, map, zrecentfile::plainTextEnableEncryptionV2(),
                                                          zrecentfile::plainTextSave(), recentMaxCount());
}

void ZRecentFilePersistentHandler::saveRecentLocalFolders()
{
    saveLocalList(RecentFolder);
}

void ZRecentFilePersistentHandler::saveRecentLocalFavoriteFiles()
{
    saveLocalList(LocalFavoriteFile);
}

// Common save for the two lists that do not belong to a single application. The plain write and
// the clearing happen here at once; the encrypted write waits for the completion slot.
void ZRecentFilePersistentHandler::saveLocalList(RecordType type)
{
    rewriteAfterStoreReplaced();
    ZPluginRecentFile *owner = m_owner.data();
    if (!owner)
        return;
    const QString category = QStringLiteral("ZRecentFilePersistentHandler::") + typeName(type);
    if (!mayBeSaved(type)) {
        zrecentfile::logInfo(category, QStringLiteral("record not loaded, not saved"));
        return;
    }
    const RecordInfoList records = owner->recentRecords(type, -1, false, true);
    if (!zrecentfile::plainTextEnableEncryptionV2()) {
        // Without encryption there is no task to wait for, so the outcome is known and reported
        // before the function returns.
        reportLocalListWrite(type, zrecentlocallist::writePlain(type, records, m_markDelDefaultFolder));
        return;
    }
    QMap<QString, RecordPathEncryptInfo> map;
    const int limit = type == RecentFolder ? recentMaxCount() : zrecentlocallist::kMaxLocalFavorites;
    int taken = 0;
    for (const RecordInfo &record : records) {
        // Only records taken count towards the limit. Those skipped for their type or folder do
        // not use up a place.
        if (taken >= limit)
            break;
        if (record.recordType != type)
            continue;
        if (type == LocalFavoriteFile && zrecentfile::isCloudFileOutsideSyncFolders(record.folderPath))
            continue;
        addPathEncryptInfo(map, true, record.cloudPath, record.filePath);
        ++taken;
    }
    // The completion slot ignores an empty map, so the old list would stay stored if this case
    // went on to encryptAndSave. It is cleared here instead.
    if (map.isEmpty()) {
        reportLocalListWrite(type, zrecentlocallist::clear(type, m_markDelDefaultFolder));
        zrecentfile::logInfo(category, QStringLiteral("mapRecordItem isEmpty(), remove"));
        return;
    }
    // All records go along, including those skipped above. The map holds only the paths that were
    // picked.
    encryptAndSave(map, type, records);
}

void ZRecentFilePersistentHandler::reportLocalListWrite(RecordType type, bool stored)
{
    if (stored)
        emit sigSaveStored(type);
    else
        emit sigSaveFailed(type);
}

// Second half of an encrypted save, reached from the task's signal or straight from
// encryptAndSave. The owner is tested again because it may have gone while the task ran.
void ZRecentFilePersistentHandler::onRecentLocalInfoEncryptComplete(const QMap<QString, RecordPathEncryptInfo> &map,
                                                                    RecordType type, const RecordInfoList &records,
                                                                    const QString &text)
{
    Q_UNUSED(text)
    if (!m_owner || map.isEmpty() || records.isEmpty())
        return;
    if (type == RecentFolder || type == LocalFavoriteFile) {
        // `records` gives the order and the details, `map` the encrypted paths, looked up by the
        // plain path under which they were entered.
        reportLocalListWrite(type, zrecentlocallist::writeEncrypted(type, records, map, m_markDelDefaultFolder,
                                                                    zrecentfile::plainTextSave()));
        return;
    }
    if (type != RecentLocalFile)
        return;
    // The task carried one flat list. It is divided again by the same rules that chose the paths
    // for the map, so the two fit together.
    writeRecentFileLists(listsByApp(records), map);
}

void ZRecentFilePersistentHandler::saveFavoriteItems(const QString &cachePath, bool savePositions)
{
    m_xmlHandler->saveFavoriteItems(cachePath, savePositions);
}

// ---- pins, last-open times, default folders -------------------------------

void ZRecentFilePersistentHandler::updateFixedStatus(const QString &path, const QString &appName, bool fixed)
{
    zvolite::ZAsyncScheduler *s = scheduler();
    const QString id = zrecentpersist::knownAppId(appName);
    // Everything is checked before queue() is called. A change queued without a scheduler to run
    // its task would sit there until some later task took it.
    if (!s || path.isEmpty() || id.isEmpty())
        return;
    s->post(ZRecentFileFixedStatusUpdater::queue(path, id, fixed ? ZRecentFileFixedStatusUpdater::Fix
                                                                  : ZRecentFileFixedStatusUpdater::Unfix));
}

void ZRecentFilePersistentHandler::forgetFixedFile(const QString &path)
{
    zvolite::ZAsyncScheduler *s = scheduler();
    if (!s || path.isEmpty())
        return;
    // Uses the same queue as pins do, so a pin made just before is written or overtaken in order
    // and cannot come back after the removal. No application is named, because the path leaves
    // every known list.
    s->post(ZRecentFileFixedStatusUpdater::queue(path, QString(), ZRecentFileFixedStatusUpdater::Forget));
}

void ZRecentFilePersistentHandler::forgetRecentLocalFiles(const RecordInfoList &records)
{
    // The plain last-open times go in one transaction (the encrypted ones
    // through their tasks).
    zwin::ZRegTransaction tx;
    for (const RecordInfo &record : records) {
        // Unpinned records need no Forget, which spares reading the pinned lists of all
        // applications for each of them.
        if (record.fixedStatus)
            forgetFixedFile(record.filePath);
        removeRecentLocalFileSequence(record.appName, record.filePath);
    }
    tx.commit();
}

void ZRecentFilePersistentHandler::encryptSequencePath(const QString &appId, const QString &path, uint time,
                                                       RecentPathSequenceType sequenceType)
{
    // As in encryptAndSave, a plug-in that is quitting or gone leaves no poster, and the path is
    // encrypted on the spot.
    ZPluginRecentFile *owner = m_owner.data();
    ZRecentFileThreadTaskPoster *poster = owner && !owner->isQuitting() ? owner->taskPoster() : nullptr;
    if (!poster) {
        QString cipher;
        encryptRecordPath(path, cipher);
        // The cipher is passed on without a check, since the completion slot has its own branch
        // for an empty one.
        onRecentLocalFileEncryptComplete(path, cipher, RecentEncryptionEncrypt, appId, time, sequenceType);
        return;
    }
    auto *task = new ZRecentPathEncryptDecryptAsyncTask(poster, path, RecentEncryptionEncrypt, appId, time,
                                                        sequenceType);
    connect(task, &ZRecentPathEncryptDecryptAsyncTask::sigRunComplete, this,
            &ZRecentFilePersistentHandler::onRecentLocalFileEncryptComplete);
    task->execute();
}

void ZRecentFilePersistentHandler::updateRecentLocalFile(const QString &appName, const QString &path,
                                                         const QDateTime &time)
{
    const QString id = zrecentpersist::knownAppId(appName);
    if (path.isEmpty() || appName.isEmpty() || !m_owner)
        return;
    if (id.isEmpty()) {
        zrecentfile::logInfo(QStringLiteral("ZRecentFilePersistentHandler::updateRecentLocalFile"),
                             QStringLiteral("unknown application id, last-open time not stored"));
        return;
    }
    const bool encryptionOn = zrecentfile::plainTextEnableEncryptionV2();
    QDateTime when = time;
    // A missing time, or one not after the start of 1970, is replaced by the present, so an opened
    // file is never stored with time 0.
    if (zrecentfile::timeToSeconds(when) <= 0) {
        when = QDateTime::currentDateTimeUtc();
        zrecentfile::logInfo(QStringLiteral("RecentFiles,3,ZRecentFileReader::updateRecentLocalFile"),
                             QStringLiteral("appName = %1, time = %2, filePath = %3...")
                                 .arg(id)
                                 .arg(zrecentfile::timeToSeconds(when))
                                 .arg(zrecentpersist::loggablePath(path, encryptionOn)));
    }
    const uint seconds = zrecentpersist::storedSeconds(when);
    if (!encryptionOn) {
        ZRecentFilesSettings settings(id);
        // The path becomes part of the value name, so its separators split it into nested folders
        // under "Sequence". These are the folders that removePlainSequence clears away.
        settings.setValue(kSequence + QLatin1Char('/') + QDir::toNativeSeparators(path), QString::number(seconds));
        return;
    }
    encryptSequencePath(id, path, seconds, RecentPathSequenceUpdate);
}

void ZRecentFilePersistentHandler::removeRecentLocalFileSequence(const QString &appName, const QString &path)
{
    const QString id = zrecentpersist::knownAppId(appName);
    if (path.isEmpty() || !m_owner || id.isEmpty())
        return;
    if (!zrecentfile::plainTextEnableEncryptionV2()) {
        // The value and the folders it leaves empty are removed in one transaction.
        zwin::ZRegTransaction tx;
        ZRecentFilesSettings settings(id);
        removePlainSequence(settings, path);
        tx.commit();
        return;
    }
    // The time is 0 because the completion slot does not read it for a removal.
    encryptSequencePath(id, path, 0, RecentPathSequenceRemove);
}

// Stores or removes one last-open time once its path has been encrypted. It is reached from the
// task's signal or directly from encryptSequencePath, and depends on `path` and `cipher` belonging
// together.
void ZRecentFilePersistentHandler::onRecentLocalFileEncryptComplete(const QString &path, const QString &cipher,
                                                                    RecentEncryptionType direction,
                                                                    const QString &appName, quint32 time,
                                                                    RecentPathSequenceType sequenceType)
{
    Q_UNUSED(direction)
    if (!m_owner) {
        zrecentfile::logInfo(QStringLiteral("ZRecentFilePersistentHandler::onRecentLocalFileEncryptComplete"),
                             QStringLiteral("m_recentFileObj is nullptr"));
        return;
    }
    const QString id = zrecentpersist::knownAppId(appName);
    if (id.isEmpty() || path.isEmpty())
        return;
    const bool plainTextSave = zrecentfile::plainTextSave();
    // Neither an empty cipher nor an empty path may become a value name: it
    // would name the whole group.
    const QString cipherKey = zrecentpersist::sequenceKeyOf(cipher);
    const QString plainKey = kSequence + QLatin1Char('/') + QDir::toNativeSeparators(path);
    // The encrypted and the plain value are changed in one transaction, so the store does not end
    // up with only half of the step.
    zwin::ZRegTransaction tx;
    ZRecentFilesSettings settings(id);
    if (sequenceType == RecentPathSequenceUpdate) {
        // Without a cipher the time can only go under the plain path, and only if plain saving is
        // on. With it off nothing is written, and a plain value stored earlier stays as it is.
        if (cipherKey.isEmpty()) {
            zrecentfile::logWarn(QStringLiteral("ZRecentFilePersistentHandler::onRecentLocalFileEncryptComplete"),
                                 QStringLiteral("no cipher, encrypted last-open time not stored"));
            if (plainTextSave)
                settings.setValue(plainKey, QString::number(time));
        } else {
            // With plain saving on, both names hold the same time. With it off only this one is
            // kept, and a plain value left from before is removed along with its empty folders.
            settings.setValue(kSequenceEncrypt + QLatin1Char('/') + cipherKey, QString::number(time));
            if (plainTextSave)
                settings.setValue(plainKey, QString::number(time));
            else
                removePlainSequence(settings, path);
        }
    } else if (sequenceType == RecentPathSequenceRemove) {
        // Tested because a removal by an empty name would reach the whole group and not one value.
        if (!cipherKey.isEmpty())
            settings.remove(kSequenceEncrypt + QLatin1Char('/') + cipherKey);
        if (!plainTextSave)
            removePlainSequence(settings, path);
    }
    tx.commit();
}

// Notes that the user's desktop or documents folder was taken off the list; letter case does not
// matter. The mark is only ever set here, not cleared, and it reaches the store with the next
// folder save.
void ZRecentFilePersistentHandler::checkRemovedDefaultFolder(const QString &path)
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (path.compare(desktop, Qt::CaseInsensitive) == 0 || path.compare(documents, Qt::CaseInsensitive) == 0)
        m_markDelDefaultFolder = true;
}
