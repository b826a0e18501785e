// The persistence coordinator driven the way the service's data handler
// drives it: each record type loaded and saved through its own store, the
// rewrite that follows every load of the recent local files, saves refused
// before a load, the exit save, last-open times, pins and default folders.
// Runs once with paths in plain text and once encrypted without plain-text
// saving (the settings are read once per process).

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <thread>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "ztestsupport.h"
#include "zbase/zqapartment.h"
#include "zpersisttestutil.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"
#include "zrecentfilefixedstatusupdater.h"
#include "zrecentfilepersistenthandler.h"
#include "zrecentfilepersistentzqasync.h"
#include "zrecentfilethreadtaskposter.h"
#include "zrecentfolderreader.h"
#include "zrecentlocalfavoritefilereader.h"
#include "zrecentrecordxmlhanlder.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zxloggerlite.h"
#include "winapi/zwinreg.h"

using namespace ztestpersist;

namespace {

// Read from the environment on each call, and just the value "1" selects the encrypted run; unset
// or anything else gives the plain one. initTestCase derives both settings from it and the tests
// pick their expected values by it, so the variable must not change while the process runs.
bool encryptionRun()
{
    return qEnvironmentVariable("ZRF_TEST_ENCRYPTION") == QLatin1String("1");
}

// Stands in for the service-side data handler: loads and saves go to the
// coordinator, loaded records to the plug-in. Until the plug-in takes
// arrivals into its store itself, this handler does it.
class TestDataHandler : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    // Members initialise in the order of their declaration, so persistence is built before
    // m_plugin is set. That is why it is given the owner argument; reading m_plugin there would
    // read an uninitialised pointer.
    TestDataHandler(ZPluginRecentFile *owner)
        : ZRecentFileDataHandler(owner, owner)
        , persistence(new ZRecentFilePersistentHandler(this, owner))
        , m_plugin(owner)
    {
        // This connection is what fills the plug-in's store. Without it a type would not be marked
        // as loaded here, and later saves of it would be refused.
        connect(persistence, &ZRecentFilePersistentHandler::sigRecordsArrived, this, &TestDataHandler::onArrived);
    }

    void loadRecentFiles() override { persistence->loadRecentLocalFiles(); }
    void saveRecentFiles() override
    {
        // The gate sits in front of the coordinator, so a save asked for before quitting still
        // goes through with savesAtExit off. Saves of favourites have no such gate.
        if (saving())
            persistence->saveRecentLocalFiles();
    }
    void loadRecentFolders() override { persistence->loadRecentLocalFolders(); }
    void saveRecentFolders() override
    {
        if (saving())
            persistence->saveRecentLocalFolders();
    }
    void loadLocalFavoriteFiles() override { persistence->loadRecentLocalFavoriteFiles(); }
    void saveLocalFavoriteFiles() override { persistence->saveRecentLocalFavoriteFiles(); }
    void loadFavoriteItems(const QString &path) override { persistence->loadFavoriteItems(path); }
    void saveFavoriteItems(const QString &path, bool positions) override
    {
        persistence->saveFavoriteItems(path, positions);
    }

    ZRecentFilePersistentHandler *persistence;
    // Off: the exit save writes nothing, as in a host.
    bool savesAtExit = true;

private:
    // False in one case: savesAtExit is off and the plug-in is already quitting. Recent files and
    // recent folders then keep whatever their earlier saves wrote.
    bool saving() const { return savesAtExit || !m_plugin->isQuitting(); }

    // Passes the arrival on first and then, on the first arrival of a type, copies the records
    // into the plug-in. A repeated load is still announced but changes nothing in the store, so
    // records added or changed since the first load are not overwritten by older stored ones.
    void onArrived(const QMap<QString, RecordInfo> &records, RecordType type)
    {
        // Emitted before the check below, so listeners hear of repeated loads as well. They run
        // before the store is filled and before the type counts as loaded.
        emit sigRecordsArrived(records, type);
        if (m_plugin->isRecordLoaded(type))
            return;
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            // Recent files and folders are put in whole under their lower-cased key, so two
            // spellings of a path that differ in case share one record. The other types go through
            // addRecentRecord as a map of named fields.
            if (type == RecentLocalFile || type == RecentFolder) {
                m_plugin->setRecord(it.key().toLower(), it.value());
            } else {
                // The record's own type is passed on, not the type of the arrival: cloud
                // favourites arrive under a combined type, while a single record is a folder or a
                // file. The cloud path travels in the "filePath" field, since addMap and this map
                // share the same field names.
                const RecordInfo &r = it.value();
                m_plugin->addRecentRecord({{QStringLiteral("recordType"), r.recordType},
                                           {QStringLiteral("filePath"), type == LocalFavoriteFile ? r.filePath : r.cloudPath},
                                           {QStringLiteral("accessTime"), r.accessTime},
                                           {QStringLiteral("favoriteId"), r.favoriteId},
                                           {QStringLiteral("favoriteFileId"), r.favoriteFileId},
                                           {QStringLiteral("favoriteGroupId"), r.favoriteGroupId},
                                           {QStringLiteral("existStatus"), true}});
            }
        }
        // Set after the loop, so that a type counts as loaded once its stored records are in. Set
        // earlier, a save could replace the stored list with half of it. An empty arrival sets the
        // mark too, which makes saving possible on a fresh registry.
        m_plugin->setRecordLoaded(type, true);
    }

    ZPluginRecentFile *m_plugin;
};

// The plug-in with the test handler as its data handler.
struct Fixture
{
    // Must stay declared before plugin. The factory lambda sets it, and if the plug-in calls that
    // lambda while being constructed, a later initialiser would put nullptr over the pointer
    // again.
    TestDataHandler *handler = nullptr;
    ZPluginRecentFile *plugin = new ZPluginRecentFile(ServiceMode, [this](ZPluginRecentFile *owner, WorkMode) {
        handler = new TestDataHandler(owner);
        return handler;
    });
    // The fixture owns the plug-in, and the factory lambda holds the fixture's address. A copy
    // would delete the same plug-in twice, so a fixture is used in place or through a pointer.
    ~Fixture() { delete plugin; }
    ZRecentFilePersistentHandler *coordinator() const { return handler->persistence; }
};

// Argument 0 of the signal is the map of records and argument 1 the type. The type is compared for
// equality, not bit by bit: an arrival of the combined cloud type does not match a question for
// cloud files alone.
bool hasArrival(const QSignalSpy &spy, RecordType type)
{
    for (const QList<QVariant> &args : spy) {
        if (args.at(1).value<RecordType>() == type)
            return true;
    }
    return false;
}

// Gives the first arrival of the type, even if later loads brought others. No arrival and an
// arrival without records both give an empty map, so tests wait with hasArrival before they read
// the result.
QMap<QString, RecordInfo> arrivalOf(const QSignalSpy &spy, RecordType type)
{
    for (const QList<QVariant> &args : spy) {
        if (args.at(1).value<RecordType>() == type)
            return args.at(0).value<QMap<QString, RecordInfo>>();
    }
    return {};
}

// A missing value comes back as the marker "<absent>", which keeps it apart from a value that
// exists but is empty. The marker also lets QTRY_COMPARE poll for a value that has yet to be
// written or removed.
QString stored(const QString &key, const QString &name)
{
    const std::optional<RegValue> v = rawRegistry().queryValue(key, name);
    return v ? v->data.toString() : QStringLiteral("<absent>");
}

// The subkeys of these two keys are the entries of the lists, one for each record, so the tests
// count subkeys to count records. savesRefusedBeforeLoad fills the same places through
// ZCommonSettings, with the group "FileDialog" and an array.
const QString kFolders = QStringLiteral("Software\\Vantorel\\Vodiru\\6.0\\Common\\FileDialog\\RecentFolder");
const QString kFavorites = QStringLiteral("Software\\Vantorel\\Vodiru\\6.0\\Common\\FileDialog\\LocalFavoriteFile");

// Joins the two halves of an entry with one space, so a pair of "x" and "y z" is searched for as
// "x y z". The expected log texts in the tests are written in this joined form.
QStringList logTexts()
{
    QStringList texts;
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs())
        texts << e.first + QLatin1Char(' ') + e.second;
    return texts;
}

} // namespace

class TstPersistentHandler : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files made by one test are still there in the next;
    // init() clears settings and not this directory. Tests that depend on a file being absent have
    // to remove it themselves.
    QTemporaryDir m_dir;
    // Leaves an empty file behind: opening for writing creates it or truncates an existing one,
    // and the local QFile closes it on return. Calling it twice with one name gives the same path.
    QString file(const QString &name)
    {
        const QString p = m_dir.filePath(name);
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        return p;
    }
    QString folder(const QString &name)
    {
        const QString p = m_dir.filePath(name);
        QDir().mkpath(p);
        return p;
    }
    // The favourite ids are built from the bare file name: "/d/a.docx" gives "fav-a.docx" and
    // "file-a.docx". Two paths with the same file name in different folders would therefore share
    // their ids. The access time is fixed and later than the 1600000000 used for the records that
    // savesRefusedBeforeLoad stores beforehand.
    QMap<QString, QVariant> addMap(int type, const QString &path, const QString &app = QStringLiteral("mira"))
    {
        return {{QStringLiteral("recordType"), type},
                {QStringLiteral("appName"), app},
                {QStringLiteral("filePath"), path},
                {QStringLiteral("existStatus"), true},
                {QStringLiteral("favoriteId"), QStringLiteral("fav-") + QFileInfo(path).fileName()},
                {QStringLiteral("favoriteFileId"), QStringLiteral("file-") + QFileInfo(path).fileName()},
                {QStringLiteral("favoriteGroupId"), QStringLiteral("g")},
                {QStringLiteral("accessTime"), QDateTime::fromSecsSinceEpoch(1650000000)}};
    }

    // The "filePath" of this record is an identifier and no path on disk, so the display name
    // cannot be derived from it and is given separately.
    QMap<QString, QVariant> flowMap()
    {
        QMap<QString, QVariant> map = addMap(RecentLocalFile, QStringLiteral("flow-1"), QStringLiteral("processon_flow"));
        map.insert(QStringLiteral("fileName"), QStringLiteral("Flow one"));
        return map;
    }

private slots:
    void initTestCase()
    {
        // Short waits for the registry's lock, before the first connection.
        qputenv("ZRF_REGISTRY_BUSY_MS", "300");
        // The two settings are opposites, so a run exercises one form of storage and not a
        // mixture. They have to be written before the comparisons below, because the first reading
        // is kept for the whole process; the comparisons also prove that nothing read them earlier
        // with another result.
        zrt::ZPluginsSettings s(0);
        s.setValue(QStringLiteral("zrecentfile/recentFilesPlainTextEnableEncryptionV2"), encryptionRun());
        s.setValue(QStringLiteral("zrecentfile/recentFilesPlainTextSave"), !encryptionRun());
        QCOMPARE(zrecentfile::plainTextEnableEncryptionV2(), encryptionRun());
        QCOMPARE(zrecentfile::plainTextSave(), !encryptionRun());
        // Far above the few records a test puts in a list, so no expected entry is dropped for
        // exceeding the limit.
        ZCoreApplication::zInstance()->setRecentFilesMaxCount(100);
    }

    void init()
    {
        // The wait has to come before the clearing: a task left over from the previous test could
        // otherwise write its list into the fresh registry. resetOverrides then undoes the
        // switches that saveThatCannotLockIsReported and defaultFolders turn on.
        QVERIFY(zq_apartment::wait_background_idle(10000));
        zrt::ZVersionSettings().remove(QString());
        zrt::zcmc::resetOverrides();
    }

    // Also runs after a test that failed halfway and returned early, so its background work is
    // finished before the next test starts.
    void cleanup() { QVERIFY(zq_apartment::wait_background_idle(10000)); }

    // A save that cannot get the registry's lock in time is not dropped
    // silently: it is logged and reported by type, so that the caller
    // keeps the type marked changed; the next save goes through.
    void saveThatCannotLockIsReported()
    {
        zrt::zcmc::setEnable(QStringLiteral("CloudDocs"), true);
        zvolite::setLogCapture(true);
        zvolite::clearCapturedLogs();
        // The check macros return from the function when they fail. The guard turns the log
        // capture off on that path too.
        const auto stopCapture = qScopeGuard([] { zvolite::setLogCapture(false); });
        auto *plugin = new ZPluginRecentFile(WorkMode(2));
        // Guards run in reverse order of their declaration, so the plug-in goes before the log
        // capture is turned off. Background work is waited for first, because it may still need
        // the plug-in and the coordinator.
        const auto deletePlugin = qScopeGuard([&] {
            QVERIFY(zq_apartment::wait_background_idle(30000));
            delete plugin;
        });
        // Driven directly here, without TestDataHandler, so neither the exit gate nor onArrived
        // takes part.
        auto *coordinator = new ZRecentFilePersistentHandler(plugin, plugin);
        QSignalSpy arrived(coordinator, &ZRecentFilePersistentHandler::sigRecordsArrived);
        QSignalSpy failed(coordinator, &ZRecentFilePersistentHandler::sigSaveFailed);
        QSignalSpy stored(coordinator, &ZRecentFilePersistentHandler::sigSaveStored);
        coordinator->loadRecentLocalFolders();
        coordinator->loadRecentLocalFiles();
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 2, 30000);
        // The arrival of the local files is followed by a rewrite, which needs the write lock
        // itself. It has to be over before the other thread takes the lock, or its failure would
        // be counted among those expected below.
        QVERIFY(zq_apartment::wait_background_idle(30000));
        QCOMPARE(failed.count(), 0);

        // Another thread holds the write lock meanwhile.
        QSemaphore held;
        QSemaphore release;
        // The thread writes inside its transaction and then releases "held", so the main thread
        // goes on while the lock is taken. It keeps the transaction open until "release" is given,
        // which happens after both failures were seen. The two semaphores fix the order without
        // any sleeping.
        std::thread holder([&] {
            zwin::ZRegTransaction tx;
            zrt::ZBaseSettings s;
            s.setValue(QStringLiteral("held/v"), 1);
            held.release();
            release.acquire();
            tx.commit();
        });
        held.acquire();
        // Delivers reports still queued from the rewrite, so that the count taken next covers them
        // and the comparisons with storedBefore see just the saves made from here on.
        QCoreApplication::processEvents();
        const int storedBefore = stored.count();
        coordinator->saveRecentLocalFolders();
        coordinator->saveRecentLocalFiles();
        // Both saves must give up while the lock is still held, so the lock is released after this
        // wait and not before. The reports come in the order of the calls: folders first, local
        // files last.
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 2, 60000);
        release.release();
        // Joining makes sure that the commit is done and the lock is free before the saves are
        // tried again.
        holder.join();
        QVERIFY(zq_apartment::wait_background_idle(30000));
        QCOMPARE(failed.first().at(0).value<RecordType>(), RecentFolder);
        QCOMPARE(failed.last().at(0).value<RecordType>(), RecentLocalFile);
        QVERIFY(logTexts().join(QLatin1Char('\n')).contains(QStringLiteral("saved at the next opportunity")));

        // A report of success that is still queued would be missed by the comparison, so the queue
        // is emptied first.
        QCoreApplication::processEvents();
        // A failed save is not reported stored as well.
        QCOMPARE(stored.count(), storedBefore);

        const int failures = failed.count();
        coordinator->saveRecentLocalFolders();
        coordinator->saveRecentLocalFiles();
        QVERIFY(zq_apartment::wait_background_idle(30000));
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), failures);
        // One report for each of the two saves. With storedBefore at 3 the folders are at index 3
        // and the files at index 4, the last one.
        QTRY_COMPARE(stored.count(), storedBefore + 2);
        QCOMPARE(stored.at(storedBefore).at(0).value<RecordType>(), RecentFolder);
        QCOMPARE(stored.last().at(0).value<RecordType>(), RecentLocalFile);
    }

    // Every load of the recent local files is followed by a rewrite of
    // every list from the store, in the current form.
    void loadThenRewrite()
    {
        // The three files are written to the registry past the coordinator, as an earlier process
        // would have left them, in the lists of two applications. Then one value is deleted and
        // one file pinned, so the test can see that the load merges pins into records and that the
        // rewrite repairs entries.
        const QString a = file(QStringLiteral("a.docx"));
        const QString b = file(QStringLiteral("b.docx"));
        const QString o = file(QStringLiteral("o.ofd"));
        QVERIFY(ZRecentFilePersistentZqAsync(QStringLiteral("mira"), {localFile(QStringLiteral("mira"), a),
                                                                      localFile(QStringLiteral("mira"), b)},
                                             {}, false, true)
                    .writeRecentFilesArray());
        QVERIFY(ZRecentFilePersistentZqAsync(QStringLiteral("ofd"), {localFile(QStringLiteral("ofd"), o)}, {}, false, true)
                    .writeRecentFilesArray());
        rawRegistry().deleteValue(appKey(QStringLiteral("mira")) + QStringLiteral("\\files\\1"),
                                                     QStringLiteral("AssociateDevice"));
        ZRecentFileFixedStatusUpdater(b, QStringLiteral("mira"), true).fixFile();

        Fixture f;
        QSignalSpy arrived(f.coordinator(), &ZRecentFilePersistentHandler::sigRecordsArrived);
        QSignalSpy fixed(f.coordinator(), &ZRecentFilePersistentHandler::sigFixedFilesArrived);
        f.handler->loadRecentRecords(RecentLocalFile);
        // Waiting for the pins is enough for both signals: the records must have arrived by then,
        // which the next line checks without waiting.
        QTRY_COMPARE(fixed.count(), 1);
        QCOMPARE(arrived.count(), 1);
        const QMap<QString, RecordInfo> records = arrivalOf(arrived, RecentLocalFile);
        // Both applications' files come in one map. A QMap returns its keys sorted, so the
        // expected list is in alphabetical order and not in the order of storing.
        QCOMPARE(records.keys(), (QStringList{a, b, o}));
        QVERIFY(records.value(b).fixedStatus);
        const auto pins = fixed.at(0).at(0).value<QMap<QString, ZRecentFixedFiles>>();
        // Applications without a pin have an entry too, so a receiver can also learn that a list
        // of pins is empty.
        QCOMPARE(pins.keys().size(), 7);
        QVERIFY(pins.value(QStringLiteral("mira")).contains(b));

        // The rewrite: in plain form every entry has its values again; in
        // encrypted form no entry keeps a plain path.
        if (encryptionRun()) {
            // The rewrite may still be under way when the signals arrive, so its result is polled
            // for instead of compared at once.
            QTRY_COMPARE(stored(appKey(QStringLiteral("ofd")) + QStringLiteral("\\files\\1"), QStringLiteral("path")),
                         QStringLiteral("<absent>"));
            for (const QString &app : {QStringLiteral("mira"), QStringLiteral("ofd")}) {
                // The pin of b made above holds its full path under "FixedFiles". Left in the
                // dump, it would make the search for the test directory's path fail although the
                // lists themselves are encrypted.
                QStringList lines = dumpKeyTree(appKey(app));
                // Pins are kept in plain text in either mode.
                lines = lines.filter(QRegularExpression(QStringLiteral("^(?!FixedFiles)")));
                const QString dump = lines.join(QLatin1Char('\n'));
                QVERIFY2(!dump.contains(m_dir.path()), qPrintable(dump));
                QVERIFY(dump.contains(QStringLiteral("pathEncrypt")));
            }
        } else {
            // The entry of `a` lost its "AssociateDevice" above; the rewrite
            // writes it again.
            const auto associateOfA = [&] {
                // Looks the entry up by its path and not by its index, since the rewrite may put
                // the two files in another order. A missing entry gives "<no entry>" and a missing
                // value "<absent>", so a failure shows which of the two it was.
                for (int i = 1; i <= 2; ++i) {
                    const QString entry = appKey(QStringLiteral("mira")) + QStringLiteral("\\files\\%1").arg(i);
                    if (stored(entry, QStringLiteral("path")) == a)
                        return stored(entry, QStringLiteral("AssociateDevice"));
                }
                return QStringLiteral("<no entry>");
            };
            QTRY_COMPARE(associateOfA(), QStringLiteral("true"));
        }
        // The rewrite must not lose or add a file: both paths are read back from the form that
        // this run writes.
        QCOMPARE(readPaths(QStringLiteral("mira"), encryptionRun(), !encryptionRun()), (QStringList{a, b}));
    }

    void loadOfEmptyRegistry()
    {
        // An empty registry must still produce both signals, once each. If the load stayed silent,
        // onArrived would never mark the type as loaded and the first save on a new machine would
        // be refused.
        Fixture f;
        QSignalSpy arrived(f.coordinator(), &ZRecentFilePersistentHandler::sigRecordsArrived);
        QSignalSpy fixed(f.coordinator(), &ZRecentFilePersistentHandler::sigFixedFilesArrived);
        f.coordinator()->loadRecentLocalFiles();
        QTRY_COMPARE(fixed.count(), 1);
        QCOMPARE(arrived.count(), 1);
        QVERIFY(arrivalOf(arrived, RecentLocalFile).isEmpty());
    }

    // Each type goes to its own store and comes back through a new
    // coordinator, as after a restart.
    void typeRoundTrip_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("recent folders") << int(RecentFolder);
        QTest::newRow("recent local files") << int(RecentLocalFile);
        QTest::newRow("local favourite files") << int(LocalFavoriteFile);
        QTest::newRow("cloud favourites") << int(CloudFavoriteFolder | CloudFavoriteFile);
    }

    void typeRoundTrip()
    {
        QFETCH(int, type);
        const RecordType t = RecordType(type);
        // Cloud favourites are kept in a cache file whose path is passed with each load and save,
        // while the other types have a fixed place in the registry. This flag selects between the
        // two throughout the test.
        const bool cloud = t == RecordType(48);
        const QString cachePath = m_dir.filePath(QStringLiteral("recentcloudfolder.xml"));
        // The directory outlives a single row, so a cache file from before would satisfy saved()
        // at once and be loaded as an old record. Both the plain and the encrypted name are
        // removed.
        QFile::remove(cachePath);
        QFile::remove(ZRecentCloudFolderReader::encryptedFileName(cachePath));
        const QString path = t == RecentFolder ? folder(QStringLiteral("dir-%1").arg(type))
                             : cloud          ? QStringLiteral("\\cloud\\shared\\fav.docx")
                                              : file(QStringLiteral("file-%1.docx").arg(type));
        const auto load = [&](Fixture &f) {
            if (cloud)
                f.handler->loadFavoriteItems(cachePath);
            else
                f.handler->loadRecentRecords(t);
        };
        // Something of the record is in its store.
        const auto saved = [&] {
            // A timeout of 0 asks whether the background is idle without waiting, which suits the
            // polling by QTRY_VERIFY. Both conditions are needed: the key alone could exist while
            // a task is still writing its values.
            if (!zq_apartment::wait_background_idle(0))
                return false;
            if (cloud)
                return QFile::exists(encryptionRun() ? ZRecentCloudFolderReader::encryptedFileName(cachePath) : cachePath);
            // Local files are looked for under "mira" because addMap uses that application unless
            // told otherwise.
            const QString key = t == RecentLocalFile ? appKey(QStringLiteral("mira")) + QStringLiteral("\\files")
                                : t == RecentFolder  ? kFolders
                                                     : kFavorites;
            return !rawRegistry().subKeys(key).isEmpty();
        };
        {
            // The inner block ends the first plug-in before the second one is created, so the
            // record can come back from storage alone and not from a store still in memory.
            Fixture f;
            QSignalSpy arrived(f.coordinator(), &ZRecentFilePersistentHandler::sigRecordsArrived);
            load(f);
            QTRY_VERIFY(hasArrival(arrived, t));
            // Added after the arrival, since a save is refused until the type is loaded. For cloud
            // favourites the result of adding is not checked; the round trip itself shows that the
            // record was taken.
            QVERIFY(f.plugin->addRecentRecord(addMap(cloud ? int(CloudFavoriteFile) : type, path)) || cloud);
            if (cloud)
                f.handler->saveFavoriteItems(cachePath, false);
            else
                f.handler->saveRecords(t);
            QTRY_VERIFY(saved());
        }
        QVERIFY(zq_apartment::wait_background_idle(10000));
        Fixture again;
        QSignalSpy arrived(again.coordinator(), &ZRecentFilePersistentHandler::sigRecordsArrived);
        load(again);
        QTRY_VERIFY(hasArrival(arrived, t));
        const QMap<QString, RecordInfo> records = arrivalOf(arrived, t);
        // Exactly one record: the load at the start found nothing, and one was added.
        QCOMPARE(records.size(), 1);
        const RecordInfo back = records.first();
        QCOMPARE(cloud ? back.cloudPath : back.filePath, path);
        QCOMPARE(back.recordType, cloud ? int(CloudFavoriteFile) : type);
    }

    // A save before this process loaded the type would replace the whole
    // stored list with what the store happens to hold.
    void savesRefusedBeforeLoad_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("recent folders") << int(RecentFolder);
        QTest::newRow("recent local files") << int(RecentLocalFile);
        QTest::newRow("local favourite files") << int(LocalFavoriteFile);
    }

    void savesRefusedBeforeLoad()
    {
        QFETCH(int, type);
        const RecordType t = RecordType(type);
        QStringList storedPaths;
        for (int i = 0; i < 3; ++i)
            storedPaths << (t == RecentFolder ? folder(QStringLiteral("kept-%1").arg(i))
                                              : file(QStringLiteral("kept-%1-%2.docx").arg(type).arg(i)));
        RecordInfoList list;
        for (const QString &p : storedPaths) {
            // Older than the newcomer, which gets 1650000000 from addMap, so the stored records
            // and the new one differ in time as well as in path.
            RecordInfo r = localFile(QStringLiteral("mira"), p, 1600000000);
            r.recordType = type;
            list << r;
        }
        if (t == RecentLocalFile) {
            QVERIFY(ZRecentFilePersistentZqAsync(QStringLiteral("mira"), list, {}, false, true).writeRecentFilesArray());
        } else {
            // Writes the list as a settings array with nothing but the path in each entry, so the
            // later load also has to cope with records whose other values are missing.
            zrt::ZCommonSettings s;
            s.beginGroup(QStringLiteral("FileDialog"));
            s.beginWriteArray(t == RecentFolder ? QStringLiteral("RecentFolder") : QStringLiteral("LocalFavoriteFile"));
            for (int i = 0; i < storedPaths.size(); ++i) {
                s.setArrayIndex(i);
                s.setValue(QStringLiteral("path"), storedPaths.at(i));
            }
            s.endArray();
        }
        const QString key = t == RecentLocalFile ? appKey(QStringLiteral("mira")) : t == RecentFolder ? kFolders : kFavorites;
        // The whole tree is compared afterwards, not just the number of entries, so a changed
        // value would be noticed as well.
        const QStringList before = dumpKeyTree(key);

        Fixture f;
        const QString newcomer = t == RecentFolder ? folder(QStringLiteral("newcomer")) : file(QStringLiteral("newcomer.docx"));
        // The newcomer is now the single record of this type in the store. A save let through at
        // this point would replace the three stored records with this one.
        f.plugin->addRecentRecord(addMap(type, newcomer));
        zvolite::setLogCapture(true);
        zvolite::clearCapturedLogs();
        f.handler->saveRecords(t);
        // Gives a write that was wrongly started the time to land; without the wait the comparison
        // below could pass too early.
        QVERIFY(zq_apartment::wait_background_idle(10000));
        QCoreApplication::processEvents();
        const QStringList logs = logTexts();
        // Turned off before the checks, because a failing check returns at once and would leave
        // the capture on for the tests that follow.
        zvolite::setLogCapture(false);
        QCOMPARE(dumpKeyTree(key), before);
        QVERIFY2(logs.contains(t == RecentLocalFile ? QStringLiteral("zrecentfile saveRecentLocalFiles record not loaded")
                                                    : QStringLiteral("ZRecentFilePersistentHandler::%1 record not loaded, not saved")
                                                          .arg(t == RecentFolder ? QStringLiteral("saveRecentLocalFolders")
                                                                                 : QStringLiteral("saveRecentLocalFavoriteFiles"))),
                 qPrintable(logs.join(QLatin1Char('\n'))));

        // Once loaded, the save keeps the stored records and adds the new one.
        QSignalSpy arrived(f.coordinator(), &ZRecentFilePersistentHandler::sigRecordsArrived);
        f.handler->loadRecentRecords(t);
        QTRY_VERIFY(hasArrival(arrived, t));
        f.handler->saveRecords(t);
        // Four is the three stored records plus the newcomer, which was in the store before the
        // load; the arrival is merged with it and does not replace it.
        QTRY_VERIFY(zq_apartment::wait_background_idle(0)
                    && (t == RecentLocalFile ? readPaths(QStringLiteral("mira"), encryptionRun(), !encryptionRun()).size() == 4
                                             : rawRegistry().subKeys(key).size() == 4));
    }

    // Records of the diagram service stay out of the lists; with
    // encryption on the lists of both applications are written.
    void onlyTheFiveListsAreWritten()
    {
        Fixture f;
        QSignalSpy arrived(f.coordinator(), &ZRecentFilePersistentHandler::sigRecordsArrived);
        f.coordinator()->loadRecentLocalFiles();
        QTRY_VERIFY(hasArrival(arrived, RecentLocalFile));
        QVERIFY(f.plugin->addRecentRecord(addMap(RecentLocalFile, file(QStringLiteral("m.docx")), QStringLiteral("mira"))));
        QVERIFY(f.plugin->addRecentRecord(addMap(RecentLocalFile, file(QStringLiteral("o.ofd")), QStringLiteral("ofd"))));
        // Adding this record succeeds, so it is in the store like the other two. It is the save
        // that leaves it out, which the empty key at the end shows.
        QVERIFY(f.plugin->addRecentRecord(flowMap()));
        f.coordinator()->saveRecentLocalFiles();
        QTRY_VERIFY(zq_apartment::wait_background_idle(0)
                    && readPaths(QStringLiteral("ofd"), encryptionRun(), !encryptionRun()).size() == 1);
        QCOMPARE(readPaths(QStringLiteral("mira"), encryptionRun(), !encryptionRun()).size(), 1);
        QVERIFY(dumpKeyTree(appKey(QStringLiteral("processon_flow"))).isEmpty());
    }

    // Quitting with encryption on: the paths are encrypted and written
    // before the save returns, since the poster and its tasks go with it.
    void exitSave()
    {
        const QString path = file(QStringLiteral("last-minute.docx"));
        // On the heap, so that the test can check the plug-in after the quit handler ran and
        // delete it at a moment of its own choosing.
        auto *f = new Fixture;
        QSignalSpy arrived(f->coordinator(), &ZRecentFilePersistentHandler::sigRecordsArrived);
        f->coordinator()->loadRecentLocalFiles();
        QTRY_VERIFY(hasArrival(arrived, RecentLocalFile));
        QVERIFY(zq_apartment::wait_background_idle(10000));
        QVERIFY(f->plugin->taskPoster());
        QVERIFY(f->plugin->addRecentRecord(addMap(RecentLocalFile, path)));
        // Called by name through the meta-object system. The plug-in lives in this thread, so the
        // call is direct and has finished when it returns; a queued call would need the event
        // loop.
        QVERIFY(QMetaObject::invokeMethod(f->plugin, "onAppAboutToQuit"));
        // No event loop has run since.
        QCOMPARE(readPaths(QStringLiteral("mira"), encryptionRun(), !encryptionRun()), QStringList{path});
        // True on both sides in the encrypted run, where the plain value must be missing, and
        // false on both sides in the plain run, where it must be there.
        QCOMPARE(stored(appKey(QStringLiteral("mira")) + QStringLiteral("\\files\\1"), QStringLiteral("path")) == QStringLiteral("<absent>"),
                 encryptionRun());
        QVERIFY(!f->plugin->taskPoster());
        delete f;
    }

    // A save still encrypting when the application quits is written: as
    // the poster goes, its task finishes at once and writes, before the
    // exit save writes the newest lists.
    void saveUnderWayAtQuit_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("savedAtExit");
        QTest::newRow("local favourite files (never saved at exit)") << int(LocalFavoriteFile) << false;
        QTest::newRow("recent local files, nothing saved at exit") << int(RecentLocalFile) << false;
        QTest::newRow("recent folders, nothing saved at exit") << int(RecentFolder) << false;
        QTest::newRow("recent local files, a later change saved at exit") << int(RecentLocalFile) << true;
        QTest::newRow("recent folders, a later change saved at exit") << int(RecentFolder) << true;
    }

    void saveUnderWayAtQuit()
    {
        QFETCH(int, type);
        QFETCH(bool, savedAtExit);
        const RecordType t = RecordType(type);
        const auto make = [&](const QString &name) {
            return t == RecentFolder ? folder(name) : file(name + QStringLiteral(".docx"));
        };
        // The first path is added before the save that gets stuck. The second is added after it,
        // so it can reach the registry through the exit save alone, and it is expected just in the
        // rows that allow one.
        QStringList expected{make(QStringLiteral("under-way-%1").arg(type))};
        if (savedAtExit)
            expected << make(QStringLiteral("last-minute-%1").arg(type));

        auto *f = new Fixture;
        f->handler->savesAtExit = savedAtExit;
        QSignalSpy arrived(f->coordinator(), &ZRecentFilePersistentHandler::sigRecordsArrived);
        f->handler->loadRecentRecords(t);
        QTRY_VERIFY(hasArrival(arrived, t));
        QVERIFY(zq_apartment::wait_background_idle(10000));

        // The poster's worker is busy until the poster goes, so the save's
        // encryption is still waiting when the application quits.
        ZRecentFileThreadTaskPoster *poster = f->plugin->taskPoster();
        QSemaphore busy;
        // Blocks the worker until the semaphore is released from the slot on sigAboutToQuit. Slots
        // run in the order in which they were connected, so that slot is connected after the save
        // has posted its task; the worker is then freed once that task knows of the quit.
        poster->postTask([&busy](const volatile bool &) { busy.acquire(); }, ZTHREAD_TASK_LOCATION("busy"));
        QVERIFY(f->plugin->addRecentRecord(addMap(type, expected.first())));
        f->handler->saveRecords(t);
        if (savedAtExit)
            QVERIFY(f->plugin->addRecentRecord(addMap(type, expected.last())));
        // After the tasks posted above have heard of it.
        connect(poster, &ZRecentFileThreadTaskPoster::sigAboutToQuit, this, [&busy] { busy.release(); });

        // Fires as soon as exec() runs, so the application quits through a real event loop and its
        // usual signals, unlike the direct call in exitSave.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!f->plugin->taskPoster());
        delete f;
        QVERIFY(zq_apartment::wait_background_idle(10000));

        const QString key = t == RecentLocalFile ? appKey(QStringLiteral("mira")) : t == RecentFolder ? kFolders : kFavorites;
        if (encryptionRun()) {
            const QString dump = dumpKeyTree(key).join(QLatin1Char('\n'));
            QVERIFY2(!dump.contains(m_dir.path()), qPrintable(dump));
            QVERIFY2(dump.contains(QStringLiteral("pathEncrypt")), qPrintable(dump));
        }
        // A new plug-in reads the lists as the next start would, which works the same for plain
        // and encrypted storage.
        Fixture again;
        QSignalSpy back(again.coordinator(), &ZRecentFilePersistentHandler::sigRecordsArrived);
        again.handler->loadRecentRecords(t);
        QTRY_VERIFY(hasArrival(back, t));
        QStringList paths;
        for (const RecordInfo &r : arrivalOf(back, t))
            paths << r.filePath;
        // Records come in the order of their keys and expected holds them in the order of adding,
        // so both are sorted before the comparison.
        paths.sort();
        expected.sort();
        QCOMPARE(paths, expected);
    }

    // Last-open times in the scheme of the process; a peer's application
    // id that is none of the known ones reaches no settings path.
    void lastOpenTimes()
    {
        Fixture f;
        ZRecentFilePersistentHandler *c = f.coordinator();
        const QString path = m_dir.filePath(QStringLiteral("times.docx"));
        QString cipher;
        // The test works out the name of the value a second time, independently of the
        // coordinator. This holds as long as encrypting the same path gives the same text again,
        // which finding or removing a time by its path relies on too.
        QVERIFY(encryptRecordPath(path, cipher));
        const QString encryptedName = QStringLiteral("SequenceEncrypt/") + zrecentpersist::sequenceKeyOf(cipher);
        const QString plainName = QStringLiteral("Sequence/") + path;
        // A new settings object for each reading, under the lower-case id. The first update below
        // passes "TABU", so this also shows that the case of an application id does not matter.
        const auto value = [](const QString &name) {
            return ZRecentFilesSettings(QStringLiteral("tabu")).value(name, QStringLiteral("<absent>")).toString();
        };

        c->updateRecentLocalFile(QStringLiteral("TABU"), path, QDateTime::fromSecsSinceEpoch(1234567890));
        if (encryptionRun()) {
            QTRY_COMPARE(value(encryptedName), QStringLiteral("1234567890"));
            QCOMPARE(value(plainName), QStringLiteral("<absent>"));
        } else {
            // Compared without waiting: in the plain run the time has to be stored when the call
            // returns, while the encrypted run may finish it later.
            QCOMPARE(value(plainName), QStringLiteral("1234567890"));
        }
        // An invalid time means the current one. The value stored before, 1234567890, is far below
        // this bound, so the poll cannot be satisfied by the old entry.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        c->updateRecentLocalFile(QStringLiteral("tabu"), path, QDateTime());
        const QString name = encryptionRun() ? encryptedName : plainName;
        QTRY_VERIFY(value(name).toLongLong() >= before);

        c->removeRecentLocalFileSequence(QStringLiteral("tabu"), path);
        QTRY_COMPARE(value(name), QStringLiteral("<absent>"));

        // Taken before the calls with unknown ids. An id such as "..\Common" pasted into a
        // settings path would lead out of the application's own key, so neither a new key here nor
        // any content under Common may appear.
        const QStringList apps = rawRegistry().subKeys(QStringLiteral("Software\\Vantorel\\Vodiru\\6.0"));
        c->updateRecentLocalFile(QStringLiteral("..\\Common"), path, QDateTime::currentDateTime());
        c->updateRecentLocalFile(QStringLiteral("tabu/../x"), path, QDateTime::currentDateTime());
        c->updateFixedStatus(path, QStringLiteral("../mira"), true);
        // A write could still be waiting in the background, in the scheduler or in the event
        // queue, so all three are emptied before the registry is compared.
        QVERIFY(zq_apartment::wait_background_idle(10000));
        QVERIFY(ZCoreApplication::zInstance()->asyncScheduler()->waitForDone(10000));
        QCoreApplication::processEvents();
        QCOMPARE(rawRegistry().subKeys(QStringLiteral("Software\\Vantorel\\Vodiru\\6.0")), apps);
        QVERIFY(dumpKeyTree(QStringLiteral("Software\\Vantorel\\Vodiru\\6.0\\Common")).isEmpty());
    }

    void forgottenFilesTakeTheirTimesAndPins_data()
    {
        // The rows differ in what remains of the folder tree. In the first, "a" stays because of
        // y.docx. In the second, "a/b" and "a" both go while "c" is untouched. In the third, "a"
        // has lost its own file but stays because a/b/y.docx is still below it.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("forgotten");
        QTest::newRow("one of two in a folder") << QStringList{"a/x.docx", "a/y.docx"} << QStringList{"a/x.docx"};
        QTest::newRow("every file of nested folders")
            << QStringList{"a/b/x.docx", "a/y.docx", "c/z.docx"} << QStringList{"a/b/x.docx", "a/y.docx"};
        QTest::newRow("a folder that holds another one")
            << QStringList{"a/x.docx", "a/b/y.docx"} << QStringList{"a/x.docx"};
    }

    // Files gone for good lose their last-open times and their pins; the
    // folders of "Sequence" that only they used go too, so that ever-new
    // paths do not leave a trail of empty folders behind.
    void forgottenFilesTakeTheirTimesAndPins()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, forgotten);
        Fixture f;
        ZRecentFilePersistentHandler *c = f.coordinator();
        // A directory of its own for each row, so equal names such as a/x.docx do not meet times
        // or pins from another row.
        QTemporaryDir base(m_dir.filePath(QStringLiteral("forget-XXXXXX")));
        const auto pathOf = [&](const QString &name) { return base.filePath(name); };
        // Gives the name under which the time of a file is stored in this run. The plain form
        // contains the path, so its folders become nested keys; the encrypted form is a single
        // derived name.
        const auto timeName = [&](const QString &name) {
            if (!encryptionRun())
                return QStringLiteral("Sequence/") + pathOf(name);
            QString cipher;
            encryptRecordPath(pathOf(name), cipher);
            return QStringLiteral("SequenceEncrypt/") + zrecentpersist::sequenceKeyOf(cipher);
        };
        const auto hasTime = [&](const QString &name) {
            return ZRecentFilesSettings(QStringLiteral("mira")).contains(timeName(name));
        };
        const auto pins = [] {
            QStringList paths;
            const ZRecentFixedFiles stored = ZRecentFileFixedStatusUpdater::readFixedFiles(QStringLiteral("mira"));
            for (const ZRecentFixedFileItem &item : stored.items())
                paths << item.path;
            paths.sort();
            return paths;
        };
        QStringList kept;
        for (const QString &name : files) {
            c->updateRecentLocalFile(QStringLiteral("mira"), pathOf(name), QDateTime::fromSecsSinceEpoch(1600000000));
            c->updateFixedStatus(pathOf(name), QStringLiteral("mira"), true);
            if (!forgotten.contains(name))
                kept << pathOf(name);
        }
        kept.sort();
        // All times and pins have to be in place before anything is forgotten. A write still under
        // way could otherwise put a time back after its removal and make the result depend on
        // timing.
        for (const QString &name : files)
            QTRY_VERIFY(hasTime(name));
        QTRY_COMPARE(pins().size(), files.size());

        RecordInfoList records;
        for (const QString &name : forgotten) {
            RecordInfo record = localFile(QStringLiteral("mira"), pathOf(name));
            record.fixedStatus = true;
            records << record;
        }
        c->forgetRecentLocalFiles(records);
        for (const QString &name : files)
            QTRY_COMPARE(hasTime(name), !forgotten.contains(name));
        QTRY_COMPARE(pins(), kept);

        // A folder of "Sequence" stays exactly while a kept file is in it.
        const QString sequence = appKey(QStringLiteral("mira")) + QStringLiteral("\\Sequence");
        for (const QString &name : forgotten) {
            // Climbs from the file's folder up to the base directory, which is left out: for
            // a/b/x.docx it checks a/b and then a.
            for (QString folder = QFileInfo(pathOf(name)).path(); folder != base.path();
                 folder = QFileInfo(folder).path()) {
                // The slash at the end matters: without it a kept file in "ab" would count as
                // lying in "a".
                const bool used = std::any_of(kept.cbegin(), kept.cend(), [&](const QString &path) {
                    return path.startsWith(folder + QLatin1Char('/'));
                });
                // The encrypted run expects no folder at all here, since its times are under
                // "SequenceEncrypt" without nested folders.
                QCOMPARE(rawRegistry().keyExists(sequence + QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\'))),
                         used && !encryptionRun());
            }
        }
    }

    void pinning()
    {
        Fixture f;
        // Pinned under "Mira" and found under "mira", so the id is matched without regard to case.
        // The second pin names no application; the final check that the list is empty shows that
        // it did not end up with "mira" either.
        f.coordinator()->updateFixedStatus(QStringLiteral("/docs/pinned.docx"), QStringLiteral("Mira"), true);
        f.coordinator()->updateFixedStatus(QStringLiteral("/docs/other.docx"), QString(), true);
        QTRY_VERIFY(ZRecentFileFixedStatusUpdater::readFixedFiles(QStringLiteral("mira")).contains(QStringLiteral("/docs/pinned.docx")));
        f.coordinator()->updateFixedStatus(QStringLiteral("/docs/pinned.docx"), QStringLiteral("mira"), false);
        QTRY_VERIFY(ZRecentFileFixedStatusUpdater::readFixedFiles(QStringLiteral("mira")).isEmpty());
    }

    // Default folders made by the reader are saved at once; a removed
    // default folder is remembered by the next save.
    void defaultFolders()
    {
        // Set before the plug-in exists, so that the first load already sees it; init() of the
        // next test takes it back.
        zrt::zcmc::setSupport(QStringLiteral("addDefLoaclFavourite"), true);
        Fixture f;
        QSignalSpy arrived(f.coordinator(), &ZRecentFilePersistentHandler::sigRecordsArrived);
        f.coordinator()->loadRecentLocalFolders();
        QTRY_VERIFY(hasArrival(arrived, RecentFolder));
        QCOMPARE(arrivalOf(arrived, RecentFolder).size(), 2);
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        // No save was asked for, so the two entries come from the load itself, which stores the
        // folders it made.
        QTRY_COMPARE(rawRegistry().subKeys(kFolders).size(), 2);
        QCOMPARE(stored(kFolders, QStringLiteral("MarkDelDefaultFolder")), QStringLiteral("0"));

        // The comparison ignores case but not the kind of separator: the same folder written with
        // backslashes is not recognised, and in capitals it is.
        f.coordinator()->checkRemovedDefaultFolder(QString(desktop).replace(QLatin1Char('/'), QLatin1Char('\\')));
        QVERIFY(!f.coordinator()->markDelDefaultFolder());
        f.coordinator()->checkRemovedDefaultFolder(desktop.toUpper());
        QVERIFY(f.coordinator()->markDelDefaultFolder());
        // Until this save the mark is held in memory and the registry still says "0".
        f.coordinator()->saveRecentLocalFolders();
        QTRY_COMPARE(stored(kFolders, QStringLiteral("MarkDelDefaultFolder")), QStringLiteral("1"));
    }
};

// The moc output has to be included at the end because the classes with Q_OBJECT are defined in a
// source file and not in a header.
ZRF_TEST_MAIN(TstPersistentHandler)
#include "tst_persistenthandler.moc"
