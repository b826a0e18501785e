// Account changes: what signing in reads, what signing out clears and in
// which order, cloud folder renames, and the records of cloud files not yet
// uploaded.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "zcloudaccountchanges.h"
#include "zcloudfavfixture.h"
#include "zcloudroaminghooks.h"
#include "zrecentfilecommon.h"
#include "zrt/zbasesettings.h"
#include "ztestsupport.h"
#include "winapi/zwinsync.h"
#include "zvolite/zvolitehelpers.h"

using namespace ztest;

namespace {

// The account id for the sign-ins. It has to be one the plug-in takes for an account id, because
// deviceRecordsJoinTheAccount() shows that "guest" and "10086/../1" are kept out of a record's
// accounts.
const QString kUser = QStringLiteral("10086");

// Records the roaming side's steps into the same log as the removals.
class ZHookLog : public ZCloudRoamingHooks
{
public:
    // Not owned, and must be set before the hooks are handed to the plug-in, since the overrides
    // use it without a null check.
    QStringList *log = nullptr;
    // The overrides only write their names down and clear nothing, so a test that wants to see
    // roaming state really emptied must not install this class.
    void checkCacheFiles() override { log->append(QStringLiteral("checkCacheFiles")); }
    void clearRoamingFetchState() override { log->append(QStringLiteral("clearRoamingFetchState")); }
    void dropMergedRoamingRecords() override { log->append(QStringLiteral("dropMergedRoamingRecords")); }
    void clearLocalCloudInfo() override { log->append(QStringLiteral("clearLocalCloudInfo")); }
};

// Builds the argument for addRecentRecord(). An empty recordId is left out altogether, so local
// files and folders carry no such key instead of an empty value.
QMap<QString, QVariant> map(int type, const QString &path, const QString &recordId = QString())
{
    QMap<QString, QVariant> m;
    m.insert(QStringLiteral("recordType"), type);
    m.insert(QStringLiteral("appName"), QStringLiteral("mira"));
    m.insert(QStringLiteral("filePath"), path);
    if (!recordId.isEmpty())
        m.insert(QStringLiteral("recordId"), recordId);
    m.insert(QStringLiteral("initiative"), false);
    return m;
}

// Keeps list order and repeats, so one string checks both the types and the number of records: two
// records of type 32 give "32,32".
QString typesOf(const RecordInfoList &records)
{
    QStringList types;
    for (const RecordInfo &r : records)
        types.append(QString::number(r.recordType));
    return types.join(QLatin1Char(','));
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so the plug-in
// state held in f is never shared between rows. Files in the cloud area and saved settings do
// outlive a row: init() removes the settings, and makeFile() writes its file afresh.
class TestCloudAccount : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cachePathAtSignIn_data();
    void cachePathAtSignIn();
    void deviceRecordsJoinTheAccount_data();
    void deviceRecordsJoinTheAccount();
    void signOutOrderAndEffects();
    void signOutResetsRoamingState();
    void renames_data();
    void renames();
    void uploadLifeCycle();
    void uploadAnnouncements_data();
    void uploadAnnouncements();

private:
    QString cloudArea() const { return isolatedRoot() + QStringLiteral("/CloudArea"); }
    QString makeFile(const QString &name) const;
    // Built in init() and destroyed in cleanup(). The plug-in inside it therefore outlives the
    // locals of a test function, which matters for anything a test hands to it by pointer.
    std::unique_ptr<ZCloudFavFixture> f;
};

void TestCloudAccount::initTestCase()
{
    // The folder has to exist before makeFile() runs, because QFile does not create missing
    // folders when it opens a file.
    QDir().mkpath(cloudArea());
    zvolite::setCloudArea(cloudArea());
}

void TestCloudAccount::init()
{
    zrt::ZCommonSettings settings(0);
    // Removes the nested groups too, such as the FavId1 position that
    // deviceRecordsJoinTheAccount() saves. It comes before the fixture is built, so a new plug-in
    // cannot start from an earlier row's values.
    settings.remove(QStringLiteral("FileDialog"));
    f.reset(new ZCloudFavFixture);
}

void TestCloudAccount::cleanup()
{
    // Ends the plug-in with its own row; otherwise it would live on until the next init(), or for
    // the last row until the test object goes.
    f.reset();
}

// Returns an empty string if the file cannot be opened. The file closes as the function returns,
// so its content is on disk before a caller announces the path.
QString TestCloudAccount::makeFile(const QString &name) const
{
    const QString path = cloudArea() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // These five bytes are the size that uploadLifeCycle() expects in the record. WriteOnly
    // truncates, so making the same name again still gives five.
    file.write("draft");
    return path;
}

void TestCloudAccount::cachePathAtSignIn_data()
{
    // False signs in with a single call; true splits it into beginSignIn() and finishSignIn(), so
    // the state in between can be looked at.
    QTest::addColumn<bool>("slow");
    QTest::newRow("cache path at once") << false;
    QTest::newRow("cache path after the login settles") << true;
}

void TestCloudAccount::cachePathAtSignIn()
{
    QFETCH(bool, slow);
    const QString expected = QDir(f->cacheFolder(kUser)).filePath(QStringLiteral("recentcloudfolder.xml"));
    QCOMPARE(ZCloudAccountChanges::cacheFileName(), QStringLiteral("recentcloudfolder.xml"));
    QCOMPARE(f->plugin()->cloudFolderCachePath(), QString()); // signed out: nothing to read
    if (!slow) {
        f->signIn(kUser);
    } else {
        // From here the user id is known but the cache path is not, so code must not take a
        // non-empty userId() as a sign that the path can be used.
        f->events().beginSignIn(kUser);
        QCOMPARE(f->plugin()->userId(), kUser);
        // The path stays unknown while the login-status mutex says the
        // sign-in is still going on.
        QCOMPARE(f->plugin()->cloudFolderCachePath(), QString());
        // Opening a named mutex succeeds only while it exists, so a valid handle shows that the
        // login is still marked as running.
        zwin::HANDLE probe = zwin::OpenMutexW(zwin::SYNCHRONIZE, 0, u"__#_TARN LOGIN STATUS KEY_#__");
        QVERIFY(probe);
        // A mutex lives as long as any handle to it is open. Keeping this one would make the check
        // after finishSignIn() find the mutex still there.
        zwin::CloseHandle(probe);
        {
            // The cloud knows the path before it says so: an asking caller
            // gets it all the same.
            const QSignalBlocker quiet(&f->cloud());
            f->events().finishSignIn(f->cacheFolder(kUser));
        }
        QCOMPARE(f->plugin()->cloudFolderCachePath(), expected);
        QVERIFY(!zwin::OpenMutexW(zwin::SYNCHRONIZE, 0, u"__#_TARN LOGIN STATUS KEY_#__"));
    }
    QCOMPARE(f->plugin()->cloudFolderCacheFilePath(), expected);
    // With the cloud's signals blocked in the slow row, cachePath() was never told the folder, and
    // asking for the cache file's path did not fill it in. In the quick row the sign-in sets both.
    QCOMPARE(f->plugin()->cachePath(), slow ? QString() : f->cacheFolder(kUser));
}

void TestCloudAccount::deviceRecordsJoinTheAccount_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<bool>("joined");
    QTest::newRow("valid user") << kUser << true;
    // Neither an empty id nor one that is no account id enters the sets.
    QTest::newRow("not an account id") << "guest" << false;
    // Starts with the digits of a valid id, so a check that looked only at the beginning would let
    // it through.
    QTest::newRow("a group path") << "10086/../1" << false;
}

void TestCloudAccount::deviceRecordsJoinTheAccount()
{
    QFETCH(QString, userId);
    QFETCH(bool, joined);
    if (!zrecentfile::isOptimizeLocalRecordEnabled())
        QSKIP("per-account visibility is off in this run");
    const QString path = isolatedRoot() + QStringLiteral("/Offline Notes.txt");
    // Added while nobody is signed in, so the record starts out tied to the device alone.
    QVERIFY(f->plugin()->addRecentRecord(map(RecentLocalFile, path)));
    {
        // Positions saved under the parent group must not be read for an
        // odd id.
        zrt::ZCommonSettings settings(0);
        settings.beginGroup(QStringLiteral("FileDialog"));
        settings.beginGroup(QStringLiteral("CloudFavoritePos"));
        // Ends up as FileDialog/CloudFavoritePos/FavId1, with no level for an account in between.
        settings.setValue(QStringLiteral("FavId1"), 9);
    }
    f->signIn(userId);
    const RecordInfo stored = f->plugin()->records(false).value(path.toLower());
    // Joining adds the account beside the device and does not replace it: the device association
    // checked next holds in every row.
    QCOMPARE(stored.associateInfo.accounts().contains(userId), joined);
    QVERIFY(stored.associateInfo.associateDevice());
    // The recent files are saved only if a record really changed, so a refused id causes no write.
    QCOMPARE(f->handler()->callsOf(QStringLiteral("saveRecentFiles")).size(), joined ? 1 : 0);
    // An id that is refused for the records still gets a cache file path; the two do not depend on
    // each other.
    QCOMPARE(f->plugin()->cloudFolderCacheFilePath().isEmpty(), false);

    // Signing in again changes nothing more.
    f->signIn(userId);
    // The handler's calls are not cleared in between, so an unchanged total means that the second
    // sign-in saved nothing.
    QCOMPARE(f->handler()->callsOf(QStringLiteral("saveRecentFiles")).size(), joined ? 1 : 0);
}

void TestCloudAccount::signOutOrderAndEffects()
{
    f->signIn(kUser);
    // These two cloud favourites are the "32,32" at the end of the expected log. The local
    // favourite added below is the one that must survive.
    QVERIFY(f->loadFavorites(2));
    const QString localFile = isolatedRoot() + QStringLiteral("/Account Report.docx");
    QVERIFY(f->plugin()->addRecentRecord(map(RecentLocalFile, localFile)));
    QVERIFY(f->plugin()->addRecentRecord(map(RecentFolder, isolatedRoot() + QStringLiteral("/Projects"))));
    QVERIFY(f->plugin()->addRecentRecord(map(RecentCloudFolder, QStringLiteral("云文档\\Team"), QStringLiteral("Root@g\\Team@g"))));
    QVERIFY(f->plugin()->addRecentRecord(map(LocalFavoriteFile, isolatedRoot() + QStringLiteral("/Fav.docx"))));
    RecordInfo roaming;
    roaming.recordType = RoamingFile;
    roaming.recordId = QStringLiteral("RoamId1");
    roaming.cloudPath = QStringLiteral("云文档\\Team");
    roaming.accessTime = QDateTime::fromSecsSinceEpoch(1700000100);
    // Goes straight into the store, so its access time has to be entered by hand under the same
    // key, the record id in lower case.
    f->plugin()->setRecord(QStringLiteral("roamid1"), roaming);
    f->plugin()->insertAccessTime(1700000100, QStringLiteral("roamid1"));
    // The upload needs a real file inside the cloud area; uploadAnnouncements() shows that a path
    // outside it gets no record.
    const QString upload = makeFile(QStringLiteral("Upload.docx"));
    f->events().announceUploads({ZFakeCloudAccountEvents::uploadItem(
        QStringLiteral("LocId1"), upload, 1, 1700000200, QStringLiteral("initCloudFileNotUploaded"))});
    QVERIFY(f->plugin()->records(false).contains(upload.toLower()));
    // An index entry with no record behind it. Sign-out has to drop it too, so clearing the index
    // only for the records it removes would not be enough.
    f->plugin()->insertAccessTime(1700000300, isolatedRoot() + QStringLiteral("/Gone.docx"));
    // Marks four kinds as loaded so that the checks at the end can tell them apart: sign-out must
    // reset the three cloud kinds and leave the local one set. The two favourite types share one
    // combined value.
    for (int type : {int(RecentLocalFile), int(RecentCloudFolder), int(RoamingFile),
                     int(CloudFavoriteFolder | CloudFavoriteFile)})
        f->plugin()->setRecordLoaded(RecordType(type), true);

    QStringList log;
    ZHookLog hooks;
    hooks.log = &log;
    f->plugin()->setCloudRoamingHooks(&hooks);
    // Removals go into the same list as the hook calls, so the comparison below checks how the two
    // interleave and not just the order within each.
    connect(f->plugin(), &ZPluginRecentFile::sigRecentRecordsRemoved, this,
            [&log](const RecordInfoList &records) { log.append(QStringLiteral("removed:") + typesOf(records)); });
    // Has to be read before the sign-out, which empties it.
    const QString cacheFile = f->plugin()->cloudFolderCacheFilePath();
    // Drops the calls made during the set-up, so that index 0 below is the first call of the
    // sign-out itself.
    f->handler()->calls.clear();

    f->cloud().signOut();
    // The hooks object is a local, while the plug-in lives until cleanup(). It is taken back
    // before the first QCOMPARE because a failing check returns from the function at once.
    f->plugin()->setCloudRoamingHooks(nullptr);

    // Favourites are saved first, with their positions, to the account's
    // cache file.
    QCOMPARE(f->handler()->calls.value(0).name, QStringLiteral("saveFavoriteItems"));
    QCOMPARE(f->handler()->calls.value(0).args, (QVariantList{cacheFile, true}));
    // The fetch state and the merged records go before the first removal is reported, and the
    // local cloud info between the first and the second. The 128 is the file not yet uploaded.
    // Each kind is reported in a signal of its own.
    QCOMPARE(log, (QStringList{"clearRoamingFetchState", "dropMergedRoamingRecords", "removed:8",
                               "clearLocalCloudInfo", "removed:4", "removed:128", "removed:32,32"}));

    QVERIFY(f->plugin()->userId().isEmpty());
    QVERIFY(f->plugin()->cloudFolderCacheFilePath().isEmpty());
    QVERIFY(f->plugin()->cachePath().isEmpty());
    QVERIFY(f->cloudFavorites().isEmpty());
    QCOMPARE(f->plugin()->favoriteRecordsStore().size(), 1); // the local favourite
    const QMap<QString, RecordInfo> stored = f->plugin()->records(false);
    for (const RecordInfo &r : stored)
        QVERIFY2(r.recordType == RecentLocalFile || r.recordType == RecentFolder, qPrintable(r.filePath));
    // The account's recent file keeps its time for the next sign-in, even
    // where this device may not see it now; everything else left the index.
    QCOMPARE(f->plugin()->accessTimeIndex().values(), QStringList{localFile.toLower()});
    QVERIFY(f->plugin()->isRecordLoaded(RecentLocalFile));
    QVERIFY(!f->plugin()->isRecordLoaded(RecentCloudFolder));
    QVERIFY(!f->plugin()->isRecordLoaded(RoamingFile));
    QVERIFY(!f->plugin()->isRecordLoaded(RecordType(CloudFavoriteFolder | CloudFavoriteFile)));
    // Nothing more asks for the list.
    f->plugin()->getFavoriteList();
    // The cloud's calls were not cleared, so the one counted here dates from before the sign-out.
    QCOMPARE(f->cloud().callsOf(QStringLiteral("getFavoriteList")).size(), 1);
}

void TestCloudAccount::signOutResetsRoamingState()
{
    f->signIn(kUser);
    RecordInfo merged;
    merged.recordType = RoamingFile;
    merged.recordId = QStringLiteral("RoamId2");
    merged.localPath = isolatedRoot() + QStringLiteral("/Merged.docx");
    // Both the fetch count and the merged record are filled first, as finding them empty
    // afterwards would otherwise prove nothing. No ZHookLog is installed here, since it would only
    // log the steps.
    f->plugin()->setRoamingFetchCount(QStringLiteral("Recent"), 5);
    f->plugin()->insertMergedRoaming(merged, false, true);
    f->cloud().signOut();
    // The roaming side's own steps ran: every source starts again.
    QVERIFY(f->plugin()->roamingFetchCounts().isEmpty());
    QVERIFY(f->plugin()->mergedRoamingByPath().isEmpty());
}

void TestCloudAccount::renames_data()
{
    QTest::addColumn<std::vector<mira::tarn::CloudItem>>("items");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("folderPath");   // the cloud folder's cloud path afterwards
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("favoritePath"); // the favourite folder's
    QTest::addColumn<int>("changed");
    QTest::addColumn<QString>("shortPath");    // FoLd2's, whose path is one segment short

    // The three starting paths that renames() sets up. A row that passes one of them unchanged
    // says that the rename must leave that record alone.
    const QString folder = QStringLiteral("云文档\\Team\\Old Plans");
    const QString favorite = QStringLiteral("云文档\\Team\\Fav Folder");
    const QString shortPath = QStringLiteral("云文档\\Short");
    using E = ZFakeCloudAccountEvents;
    // The id's place gives the segment to replace. FoLd1@g is at index 2 of Root@g\Team@g\FoLd1@g,
    // and index 2 of the cloud path is "Old Plans", which becomes "Plans 2027". Being the last
    // segment, it changes the file name as well.
    QTest::newRow("folder renamed") << std::vector<mira::tarn::CloudItem>{E::folderRename("FoLd1", "g", "Plans 2027")}
                                    << true << "云文档\\Team\\Plans 2027" << "Plans 2027" << favorite << 1 << shortPath;
    // Team@g is at index 1 in all three id paths, so three records change while "Old Plans" keeps
    // its name. Segments are replaced by position and not by their old text: FoLd2's path has
    // "Short" at index 1, and that becomes "Staff".
    QTest::newRow("parent renamed") << std::vector<mira::tarn::CloudItem>{E::folderRename("Team", "g", "Staff")} << true
                                    << "云文档\\Staff\\Old Plans" << "Old Plans" << "云文档\\Staff\\Fav Folder" << 3
                                    << "云文档\\Staff";
    QTest::newRow("favourite folder renamed")
        << std::vector<mira::tarn::CloudItem>{E::folderRename("FoLd3", "g", "Starred")} << true << folder << "Old Plans"
        << "云文档\\Team\\Starred" << 1 << shortPath;
    // Both items come in one announcement and the record is still reported once, with the last
    // name.
    QTest::newRow("later item wins") << std::vector<mira::tarn::CloudItem>{E::folderRename("FoLd1", "g", "A"),
                                                                          E::folderRename("FoLd1", "g", "B")}
                                     << true << "云文档\\Team\\B" << "B" << favorite << 1 << shortPath;
    QTest::newRow("kind in other capitals") << std::vector<mira::tarn::CloudItem>{E::folderRename("FoLd1", "g", "X", "Folder")}
                                            << true << folder << "Old Plans" << favorite << 0 << shortPath;
    QTest::newRow("other file state") << std::vector<mira::tarn::CloudItem>{E::folderRename("FoLd1", "g", "X", "folder", 12)}
                                      << true << folder << "Old Plans" << favorite << 0 << shortPath;
    // Group ids are compared with their case, even though the store's key for this record is the
    // id path in lower case.
    QTest::newRow("group differs") << std::vector<mira::tarn::CloudItem>{E::folderRename("FoLd1", "G", "X")} << true
                                   << folder << "Old Plans" << favorite << 0 << shortPath;
    QTest::newRow("empty name") << std::vector<mira::tarn::CloudItem>{E::folderRename("FoLd1", "g", "")} << true
                                << folder << "Old Plans" << favorite << 0 << shortPath;
    // A separator would turn three segments into four, and the indexes of the cloud path would no
    // longer match those of the id path.
    QTest::newRow("name with a separator") << std::vector<mira::tarn::CloudItem>{E::folderRename("FoLd1", "g", "a\\b")}
                                           << true << folder << "Old Plans" << favorite << 0 << shortPath;
    QTest::newRow("name with a slash") << std::vector<mira::tarn::CloudItem>{E::folderRename("FoLd1", "g", "a/b")}
                                       << true << folder << "Old Plans" << favorite << 0 << shortPath;
    // FoLd2 sits at index 2 of its ids, but its cloud path has two segments.
    QTest::newRow("no segment at that index") << std::vector<mira::tarn::CloudItem>{E::folderRename("FoLd2", "g", "X")}
                                              << true << folder << "Old Plans" << favorite << 0 << shortPath;
    QTest::newRow("signed out") << std::vector<mira::tarn::CloudItem>{E::folderRename("FoLd1", "g", "X")} << false
                                << folder << "Old Plans" << favorite << 0 << shortPath;
}

void TestCloudAccount::renames()
{
    QFETCH(std::vector<mira::tarn::CloudItem>, items);
    QFETCH(bool, signedIn);
    QFETCH(QString, folderPath);
    QFETCH(QString, folderName);
    QFETCH(QString, favoritePath);
    QFETCH(int, changed);
    QFETCH(QString, shortPath);
    f->signIn(kUser);
    QVERIFY(f->plugin()->addRecentRecord(
        map(RecentCloudFolder, QStringLiteral("云文档\\Team\\Old Plans"), QStringLiteral("Root@g\\Team@g\\FoLd1@g"))));
    QVERIFY(f->plugin()->addRecentRecord(
        map(RecentCloudFolder, QStringLiteral("云文档\\Short"), QStringLiteral("Root@g\\Team@g\\FoLd2@g"))));
    // Unlike the two folders above, this one reaches the plug-in through the favourites list. It
    // shares Team@g with them, so a renamed parent has to change both stores.
    ZFakeCloudFile favorite = ZCloudFavFixture::file(3, QStringLiteral("folder"));
    favorite.cloudPath = QStringLiteral("云文档\\Team\\Fav Folder");
    favorite.idPath = QStringLiteral("Root@g\\Team@g\\FoLd3@g");
    f->favorites().appendFavorite(favorite, QStringLiteral("FavId3"));
    f->plugin()->getFavoriteList();
    // Waits for the favourite to arrive, running the event loop meanwhile. It must be there before
    // the sign-out and the rename below.
    QTRY_COMPARE(f->cloudFavorites().size(), 1);
    if (!signedIn) {
        // Signed out on the cloud before the plug-in heard of it.
        const QSignalBlocker quiet(&f->cloud());
        f->cloud().signOut();
    }

    // Created after the set-up, so only signals caused by the rename are counted.
    QSignalSpy changedSpy(f->plugin(), SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    f->events().announceFileStates(items);

    // The key is the id path in lower case, not the cloud path, so a renamed folder stays under
    // the same key.
    const RecordInfo folder = f->plugin()->records(true).value(QStringLiteral("root@g\\team@g\\fold1@g"));
    QCOMPARE(folder.cloudPath, folderPath);
    QCOMPARE(folder.fileName, folderName);
    QCOMPARE(f->plugin()->records(true).value(QStringLiteral("root@g\\team@g\\fold2@g")).cloudPath, shortPath);
    QCOMPARE(f->cloudFavorites().value(favKey(3)).cloudPath, favoritePath);
    // All the changed records travel in one signal: three for the renamed parent still count as
    // one. If nothing changed there is no signal at all, not one with an empty list.
    QCOMPARE(changedSpy.size(), changed ? 1 : 0);
    if (changed)
        QCOMPARE(changedSpy.at(0).at(0).value<RecordInfoList>().size(), changed);
}

void TestCloudAccount::uploadLifeCycle()
{
    f->signIn(kUser);
    const QString path = makeFile(QStringLiteral("Quarterly Draft.docx"));
    const QString key = path.toLower();
    using E = ZFakeCloudAccountEvents;
    QSignalSpy added(f->plugin(), SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QSignalSpy fileAdded(f->plugin(), SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)));
    QSignalSpy changed(f->plugin(), SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    QSignalSpy removed(f->plugin(), SIGNAL(sigRecentRecordsRemoved(RecordInfoList)));

    // Announced: a record of type 128, reported as added with no source.
    f->events().announceUploads({E::uploadItem(QStringLiteral("LocId7"), path, 1, 1700000500,
                                               QStringLiteral("initCloudFileNotUploaded"))});
    QCOMPARE(added.size(), 1);
    QCOMPARE(fileAdded.size(), 1);
    QCOMPARE(fileAdded.at(0).at(1).toString(), QString());
    RecordInfo record = f->plugin()->records(true).value(key);
    QCOMPARE(record.recordType, int(CloudFileNotUploaded));
    QCOMPARE(record.fileName, QStringLiteral("Quarterly Draft.docx"));
    QCOMPARE(record.taskId, QStringLiteral("LocId7"));
    QCOMPARE(record.recordId, QStringLiteral("FileLocId7"));
    // The length of "draft", as written by makeFile().
    QCOMPARE(record.fileSize, qint64(5));
    QCOMPARE(record.extendParams.value(QStringLiteral("extend_progress")), QStringLiteral("0"));
    QCOMPARE(record.extendParams.value(QStringLiteral("extend_pathEx")), QStringLiteral("云文档\\Uploads\\LocId7"));
    QCOMPARE(f->plugin()->notUploadedRecords().keys(), QStringList{key});
    // The index leads from an access time to the keys of the records with that time, so the time
    // announced with the upload must lead to this one.
    QVERIFY(f->plugin()->accessTimeIndex().values(1700000500).contains(key));

    // Waiting, uploading with progress, failed: each updates the record.
    const struct
    {
        int state;
        int progress;
        const char *expected;
    } steps[] = {{3, -1, "-1"}, {16, 42, "42"}, {7, 42, "42"}};
    // Counted up before each announcement, so the three steps carry 1700000501 to 1700000503 and
    // each has to appear in the index under a time of its own.
    qint64 mtime = 1700000500;
    for (const auto &step : steps) {
        f->events().announceUploads({E::uploadItem(QStringLiteral("LocId7"), path, step.state, ++mtime, QString(),
                                                   step.progress)});
        record = f->plugin()->records(true).value(key);
        QCOMPARE(record.fileState, step.state);
        QCOMPARE(record.extendParams.value(QStringLiteral("extend_progress")), QString::fromLatin1(step.expected));
        QCOMPARE(record.lastUserModifyTime, mtime);
        QVERIFY(f->plugin()->accessTimeIndex().values(mtime).contains(key));
    }
    QCOMPARE(changed.size(), 3);

    // State 9 is none of ours; state 8 is done.
    f->events().announceUploads({E::uploadItem(QStringLiteral("LocId7"), path, 9, ++mtime)});
    // The announcement had a newer time and still changed nothing, so it was the state that ruled
    // it out.
    QCOMPARE(changed.size(), 3);
    f->events().announceUploads({E::uploadItem(QStringLiteral("LocId7"), path, 8, ++mtime)});
    QCOMPARE(removed.size(), 1);
    QVERIFY(!f->plugin()->records(false).contains(key));
    QVERIFY(f->plugin()->notUploadedRecords().isEmpty());
    // Looks through the entries of every time and not just the last, so keys left under the
    // earlier times of this record would be found too.
    QVERIFY(!f->plugin()->accessTimeIndex().values().contains(key));

    // Afterwards, state 3 for the removed key does nothing.
    f->events().announceUploads({E::uploadItem(QStringLiteral("LocId7"), path, 3, ++mtime)});
    // An update without the initCloudFileNotUploaded mark does not create a record, so a late one
    // cannot bring back an upload that is done.
    QCOMPARE(changed.size(), 3);
    QVERIFY(!f->plugin()->records(false).contains(key));
}

void TestCloudAccount::uploadAnnouncements_data()
{
    // Picks the branch in uploadAnnouncements(). The three counts are totals over all the
    // announcements of a row, and storedAfter asks for any record under the path, not only one
    // made by the upload.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("changed");
    QTest::addColumn<int>("removed");
    QTest::addColumn<bool>("storedAfter");
    QTest::newRow("without a target path") << "noTarget" << 0 << 0 << 0 << false;
    QTest::newRow("outside the cloud documents") << "outside" << 0 << 0 << 0 << false;
    QTest::newRow("announced again, newer") << "newer" << 1 << 1 << 0 << true;
    // The second announcement has the very same time, 1700000000, so it is not newer and raises no
    // signal.
    QTest::newRow("announced again, not newer") << "same" << 1 << 0 << 0 << true;
    // The second announcement is newer, but with the file missing it counts as a removal and not
    // as a change.
    QTest::newRow("announced after the file went") << "gone" << 1 << 0 << 1 << false;
    QTest::newRow("withdrawn") << "withdrawn" << 1 << 0 << 1 << false;
    QTest::newRow("withdrawn, never held") << "withdrawnUnknown" << 0 << 0 << 0 << false;
    // A recent file of that path is not the upload's to remove.
    QTest::newRow("gone, but a recent file") << "goneRecentFile" << 0 << 0 << 0 << true;
}

void TestCloudAccount::uploadAnnouncements()
{
    QFETCH(QString, kind);
    QFETCH(int, added);
    QFETCH(int, changed);
    QFETCH(int, removed);
    QFETCH(bool, storedAfter);
    f->signIn(kUser);
    using E = ZFakeCloudAccountEvents;
    const QString init = QStringLiteral("initCloudFileNotUploaded");
    // Not const, because the "outside" branch points it elsewhere and the last check looks up
    // whichever path was used. Making the file again for each row also restores it after a row
    // that deleted it.
    QString path = makeFile(QStringLiteral("Minutes.docx"));
    QSignalSpy addedSpy(f->plugin(), SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QSignalSpy changedSpy(f->plugin(), SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    QSignalSpy removedSpy(f->plugin(), SIGNAL(sigRecentRecordsRemoved(RecordInfoList)));

    if (kind == QLatin1String("noTarget")) {
        f->events().announceUploads({E::uploadItem(QStringLiteral("L1"), QString(), 1, 1700000000, init)});
    } else if (kind == QLatin1String("outside")) {
        // The file does exist here, so its place outside the cloud area is the only thing that can
        // keep it out.
        path = isolatedRoot() + QStringLiteral("/Minutes.docx");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        f->events().announceUploads({E::uploadItem(QStringLiteral("L1"), path, 1, 1700000000, init)});
    } else if (kind == QLatin1String("withdrawnUnknown")) {
        f->events().announceUploads(
            {E::uploadItem(QStringLiteral("L1"), path, 1, 1700000000, QStringLiteral("removeCloudFileNotUploaded"))});
    } else if (kind == QLatin1String("goneRecentFile")) {
        // A recent local file under the same path (added through the
        // store, as the cloud-document rule refuses it from a host).
        RecordInfo local;
        local.recordType = RecentLocalFile;
        local.filePath = path;
        f->plugin()->setRecord(path.toLower(), local);
        // With the file gone, the announcement asks for the key to be removed. It finds a record
        // there that is no upload, which has to stay and raise no signal.
        QFile::remove(path);
        f->events().announceUploads({E::uploadItem(QStringLiteral("L1"), path, 1, 1700000000, init)});
    } else {
        // The first announcement for the four remaining kinds, and the reason why each of their
        // rows expects one added record.
        f->events().announceUploads({E::uploadItem(QStringLiteral("L1"), path, 1, 1700000000, init)});
        if (kind == QLatin1String("newer"))
            f->events().announceUploads({E::uploadItem(QStringLiteral("L1"), path, 1, 1700000600, init)});
        else if (kind == QLatin1String("same"))
            f->events().announceUploads({E::uploadItem(QStringLiteral("L1"), path, 1, 1700000000, init)});
        else if (kind == QLatin1String("gone")) {
            QFile::remove(path);
            f->events().announceUploads({E::uploadItem(QStringLiteral("L1"), path, 1, 1700000700, init)});
        } else if (kind == QLatin1String("withdrawn")) {
            // The file is still on disk, so the removal follows from the withdrawal itself and not
            // from a missing file.
            f->events().announceUploads({E::uploadItem(QStringLiteral("L1"), path, 1, 1700000700,
                                                       QStringLiteral("removeCloudFileNotUploaded"))});
        }
    }
    QCOMPARE(addedSpy.size(), added);
    QCOMPARE(changedSpy.size(), changed);
    QCOMPARE(removedSpy.size(), removed);
    QCOMPARE(f->plugin()->records(false).contains(path.toLower()), storedAfter);
}

ZRF_TEST_MAIN(TestCloudAccount)
#include "tst_cloudaccount.moc"
