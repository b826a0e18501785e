// The cloud-favourites cache file: round trip through the plug-in's store
// (plain, or encrypted under its own file name, per the process's setting),
// the 40-element cap, the fall-back to the plain-named file, items that
// cannot be read, characters XML does not allow, and the positions per
// user.

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "ztestsupport.h"
#include "zfakecloudsvrproxy.h"
#include "zpersisttestutil.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentrecordxmlhanlder.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zxloggerlite.h"

namespace {

// True only when the variable holds exactly "1"; unset or another text means a run with plain
// paths. Both settings are covered by running the test program once for each.
bool encryptionRun()
{
    return qEnvironmentVariable("ZRF_TEST_ENCRYPTION") == QLatin1String("1");
}

// Builds one favourite whose fields all derive from i, so a value that ends up in the wrong record
// shows in a comparison. For i = 2 as a file the path ends in item-2.docx, the ids are fav2, file2
// and group2, and the record is fixed because 2 is even. A folder gets no suffix.
RecordInfo favorite(int i, bool folder)
{
    RecordInfo r;
    r.recordType = folder ? CloudFavoriteFolder : CloudFavoriteFile;
    r.cloudPath = QStringLiteral("\\MIRA云文档\\我的云文档\\item-%1%2").arg(i).arg(folder ? QString() : QStringLiteral(".docx"));
    r.favoriteId = QStringLiteral("fav%1").arg(i);
    r.favoriteFileId = QStringLiteral("file%1").arg(i);
    r.favoriteGroupId = QStringLiteral("group%1").arg(i);
    r.recordId = QStringLiteral("id%1").arg(i);
    r.originFileType = QStringLiteral("docx");
    r.recentPos = QString::number(i);
    r.accessTime = QDateTime::fromSecsSinceEpoch(1600000000 + i);
    // Milliseconds, unlike the seconds of the access time: for i = 2 this is 1700000000002, so a
    // store that cut it to whole seconds would fail the exact comparison in roundTrip().
    r.fixedTime = QDateTime::fromMSecsSinceEpoch(1700000000000LL + i);
    r.fixedStatus = i % 2 == 0;
    return r;
}

// Turns a record into the argument of addRecentRecord(). Two entries change on the way: cloudPath
// goes in under "filePath", and fixedTime becomes its milliseconds as decimal text while
// accessTime stays a QDateTime.
QMap<QString, QVariant> favoriteMap(const RecordInfo &r)
{
    return {{QStringLiteral("recordType"), r.recordType},
            {QStringLiteral("filePath"), r.cloudPath},
            {QStringLiteral("favoriteId"), r.favoriteId},
            {QStringLiteral("favoriteFileId"), r.favoriteFileId},
            {QStringLiteral("favoriteGroupId"), r.favoriteGroupId},
            {QStringLiteral("recordId"), r.recordId},
            {QStringLiteral("originFileType"), r.originFileType},
            {QStringLiteral("recentPos"), r.recentPos},
            {QStringLiteral("accessTime"), r.accessTime},
            {QStringLiteral("fixedStatus"), r.fixedStatus},
            {QStringLiteral("fixedTime"), QString::number(r.fixedTime.toMSecsSinceEpoch())}};
}

// Reads the stored positions of one user as "key=value" texts, such as "fav1=1", so that one
// comparison covers names, values and their order.
QStringList positionsOf(const QString &userId)
{
    zrt::ZCommonSettings s;
    s.beginGroup(QStringLiteral("FileDialog/CloudFavoritePos/") + userId);
    QStringList out;
    for (const QString &key : s.childKeys())
        out << key + QLatin1Char('=') + s.value(key).toString();
    return out;
}

// The file is closed when f goes out of scope, so a caller can read it at once. A failed QVERIFY
// returns only from this function; the calling test goes on, already marked as failed.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

// The tests share one fake cloud service, one plug-in and one folder, set up once in
// initTestCase(). Those that go through a handler add records to the plug-in, save, and wait in
// the event loop for the file to appear; the others call the static write and read functions on
// the file directly. Expected names and attributes depend on encryptionRun() where the two forms
// differ.
class TstRecentFavoritesCache : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ZFakeCloudSvrProxy *m_cloud = nullptr;
    // Has no parent and is deleted in cleanupTestCase(), while the cloud proxy, a child of this
    // object, still exists.
    ZPluginRecentFile *m_plugin = nullptr;

    QString cachePath() const { return m_dir.filePath(QStringLiteral("recentcloudfolder.xml")); }

private slots:
    void initTestCase()
    {
        // Read once per process: set before anything asks.
        zrt::ZPluginsSettings s(0);
        s.setValue(QStringLiteral("zrecentfile/recentFilesPlainTextEnableEncryptionV2"), encryptionRun());
        // Besides checking the setting, this is the first read of it, which fixes the value for
        // the rest of the process.
        QCOMPARE(zrecentfile::plainTextEnableEncryptionV2(), encryptionRun());
        zrecentfile::registerMetaTypes();
        m_cloud = new ZFakeCloudSvrProxy(this);
        ZCoreApplication::zInstance()->setCloudSvrProxy(m_cloud);
        m_cloud->signIn(QStringLiteral("1001"), m_dir.path());
        m_plugin = new ZPluginRecentFile(WorkMode(2));
    }

    void cleanupTestCase() { delete m_plugin; }

    // Runs before each test and each data row. Files and settings are cleared, but the plug-in is
    // not made anew, so records added by one test can still be there in the next. positions()
    // expects just fav1 to fav3, so a test ahead of it should add no other favourites to the
    // plug-in.
    void init()
    {
        for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(name));
        zrt::ZCommonSettings().remove(QString());
    }

    // Saved from the store and loaded back, with the file name and the form
    // of the process's setting.
    void roundTrip()
    {
        RecordInfo folder = favorite(1, true);
        // The hex escape in the path below ends at the "n" of "name". A following letter from a to
        // f would be taken as another hex digit and change the character.
        RecordInfo file = favorite(2, false);
        // A control character XML 1.0 does not allow, and one beyond the
        // basic plane, which it does.
        file.cloudPath = QStringLiteral("\\MIRA云文档\\bad\x01name 😀.docx");
        for (const RecordInfo &r : {folder, file})
            m_plugin->addRecentRecord(favoriteMap(r));
        m_plugin->setRecordLoaded(RecordType(48), true);

        ZRecentRecordXmlHanlder handler(nullptr, m_plugin);
        handler.saveFavoriteItems(cachePath(), false);
        const QString written = encryptionRun() ? m_dir.filePath(QStringLiteral("recentcloudfolderEncrypt.xml")) : cachePath();
        QTRY_VERIFY(QFile::exists(written));
        // The whole folder is compared, so a plain-named file beside the encrypted one, or a
        // leftover temporary file, fails here too.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QFileInfo(written).fileName()});

        QFile f(written);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QDomDocument doc;
        QVERIFY(doc.setContent(&f));
        const QDomElement root = doc.documentElement();
        QCOMPARE(root.tagName(), QStringLiteral("root"));
        const QDomElement stored = root.firstChildElement(QStringLiteral("fileList")).firstChildElement();
        // An item carries its path in one form only: "path" in a plain run, "pathEncrypt" in an
        // encrypted one.
        QCOMPARE(stored.hasAttribute(QStringLiteral("path")), !encryptionRun());
        QCOMPARE(stored.hasAttribute(QStringLiteral("pathEncrypt")), encryptionRun());
        QCOMPARE(root.firstChildElement(QStringLiteral("folderList")).childNodes().size(), 1);

        // The spy has to exist before the load starts, or the signal could be missed. The load
        // gets the plain name in both runs; the handler finds the encrypted file from it.
        QSignalSpy spy(&handler, &ZRecentRecordXmlHanlder::sigRecentFoldersRead);
        handler.loadFavoriteItems(cachePath());
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).value<RecordType>(), RecordType(48));
        const QMap<QString, RecordInfo> read = spy.at(0).at(0).value<QMap<QString, RecordInfo>>();
        // Records are keyed by file id and group id joined with "#", and QMap returns its keys
        // sorted.
        QCOMPARE(read.keys(), (QStringList{QStringLiteral("file1#group1"), QStringLiteral("file2#group2")}));
        const RecordInfo back = read.value(QStringLiteral("file2#group2"));
        QCOMPARE(back.recordType, int(CloudFavoriteFile));
        // The encrypted form keeps U+0001 because only the cipher text stands in the XML. The
        // plain form drops it, so "bad", U+0001, "name" comes back as "badname". The emoji
        // survives in both.
        QCOMPARE(back.cloudPath, encryptionRun() ? file.cloudPath : QStringLiteral("\\MIRA云文档\\badname 😀.docx"));
        QCOMPARE(back.fileName, encryptionRun() ? QStringLiteral("bad\x01name 😀.docx") : QStringLiteral("badname 😀.docx"));
        QCOMPARE(back.favoriteId, QStringLiteral("fav2"));
        QCOMPARE(back.fixedTime, file.fixedTime);
        QCOMPARE(back.accessTime, file.accessTime);
        QCOMPARE(back.recentPos, QStringLiteral("2"));
        QCOMPARE(read.value(QStringLiteral("file1#group1")).recordType, int(CloudFavoriteFolder));
        QCOMPARE(read.value(QStringLiteral("file1#group1")).fileName, QStringLiteral("item-1"));
    }

    // With encryption off the cache holds paths: only the user reads it.
    void cacheFileIsPrivate()
    {
        m_plugin->addRecentRecord(favoriteMap(favorite(1, false)));
        m_plugin->setRecordLoaded(RecordType(48), true);
        ZRecentRecordXmlHanlder handler(nullptr, m_plugin);
        handler.saveFavoriteItems(cachePath(), false);
        const QString written = encryptionRun() ? m_dir.filePath(QStringLiteral("recentcloudfolderEncrypt.xml")) : cachePath();
        QTRY_VERIFY(QFile::exists(written));
        // Qt gives each class of reader one hex digit: 0x0400 is read for the user, 0x0040 for the
        // group, 0x0004 for others. The masked value must be 0x0600, so a single group or other
        // bit fails the comparison.
        QCOMPARE(QFileInfo(written).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(QFileInfo(written).permissions() & 0x7000, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The cap counts folders and files together. Of the records 0 to 44, 15 are folders and 30 are
    // files, so a cap applied to each list by itself would let all 45 through.
    void cappedAtForty()
    {
        RecordInfoList records;
        for (int i = 0; i < 45; ++i)
            records << favorite(i, i % 3 == 0);
        QVERIFY(ZRecentRecordXmlHanlder::writeCacheFile(cachePath(), {}, records, false));
        QMap<QString, RecordInfo> read;
        QVERIFY(ZRecentCloudFolderReader::read(cachePath(), read));
        QCOMPARE(read.size(), 40);
        QVERIFY(!read.contains(QStringLiteral("file40#group40")));
    }

    // An empty expected name means that no encrypted name can be made. The suffix must end the
    // file name itself, with something before it; it is matched in any letter case and written
    // back in small letters.
    void encryptedFileName_data()
    {
        QTest::addColumn<QString>("cachePath");
        QTest::addColumn<QString>("encrypted");
        QTest::newRow("usual") << QStringLiteral("/c/recentcloudfolder.xml") << QStringLiteral("/c/recentcloudfolderEncrypt.xml");
        QTest::newRow("suffix in capitals") << QStringLiteral("/c/list.XML") << QStringLiteral("/c/listEncrypt.xml");
        QTest::newRow("dot in a folder name only") << QStringLiteral("/c.xml/list") << QString();
        QTest::newRow("backslash folders") << QStringLiteral("C:\\cache\\a.b\\list.xml")
                                           << QStringLiteral("C:\\cache\\a.b\\listEncrypt.xml");
        QTest::newRow("only a suffix") << QStringLiteral("/c/.xml") << QString();
        QTest::newRow("other suffix") << QStringLiteral("/c/list.dat") << QString();
    }

    void encryptedFileName()
    {
        // The fetched variable hides the member function cachePath() in this test.
        QFETCH(QString, cachePath);
        QFETCH(QString, encrypted);
        QCOMPARE(ZRecentCloudFolderReader::encryptedFileName(cachePath), encrypted);
    }

    // A missing or damaged encrypted file falls back to the plain-named one.
    void legacyFallback_data()
    {
        QTest::addColumn<QByteArray>("encryptedContent");
        // Empty content stands for no encrypted file at all: legacyFallback() then creates none.
        QTest::newRow("no encrypted file") << QByteArray();
        QTest::newRow("damaged encrypted file") << QByteArrayLiteral("<root><folderList>");
        QTest::newRow("encrypted file without a file list")
            << QByteArrayLiteral("<?xml version=\"1.0\"?><root><folderList/></root>");
    }

    void legacyFallback()
    {
        QFETCH(QByteArray, encryptedContent);
        QVERIFY(ZRecentRecordXmlHanlder::writeCacheFile(cachePath(), {}, {favorite(7, false)}, false));
        const QString encrypted = ZRecentCloudFolderReader::encryptedFileName(cachePath());
        if (!encryptedContent.isEmpty())
            writeFile(encrypted, encryptedContent);
        // The reader is given only the encrypted name and has to work out the plain one, so
        // recentcloudfolderEncrypt.xml leads back to recentcloudfolder.xml.
        ZRecentCloudFolderReader reader(encrypted);
        reader.readAll();
        QCOMPARE(reader.records().keys(), QStringList{QStringLiteral("file7#group7")});
    }

    // An item that cannot be read is skipped; the rest of its list and
    // the other list are still read.
    void unreadableItemsAreSkipped()
    {
        // Two of the five items must drop out: the one whose path is just the cloud root's name,
        // and the one whose cipher cannot be decrypted. The folder element is kept, as the tag
        // name of an item does not matter.
        writeFile(cachePath(), QByteArrayLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n <folderList>\n"
            "  <file path=\"MIRA云文档\" favoriteFileId=\"root\" favoriteGroupId=\"g\"/>\n"
            "  <file pathEncrypt=\"not a cipher\" favoriteFileId=\"bad\" favoriteGroupId=\"g\"/>\n"
            "  <file path=\"\\a\\kept\" favoriteFolder=\"1\" favoriteFileId=\"f1\" favoriteGroupId=\"g\"/>\n"
            "  <folder path=\"\\a\\other tag\" favoriteFolder=\"1\" favoriteFileId=\"f2\" favoriteGroupId=\"g\"/>\n"
            " </folderList>\n <fileList>\n"
            "  <file path=\"\\a\\doc.docx\" favoriteFileId=\"f3\" favoriteGroupId=\"g\"/>\n"
            " </fileList>\n</root>\n"));
        QMap<QString, RecordInfo> read;
        // False reports that something could not be read, not that the map is empty: the three
        // good items are in it.
        QVERIFY(!ZRecentCloudFolderReader::read(cachePath(), read));
        QCOMPARE(read.keys(), (QStringList{QStringLiteral("f1#g"), QStringLiteral("f2#g"), QStringLiteral("f3#g")}));
        QCOMPARE(read.value(QStringLiteral("f2#g")).recordType, int(CloudFavoriteFolder));
        // The item has no stored position, and "-1" stands in for it.
        QCOMPARE(read.value(QStringLiteral("f3#g")).recentPos, QStringLiteral("-1"));
    }

    // Positions go to the user signed in when the save was asked; an
    // earlier save's positions of that user go; without a valid user id
    // nothing is written or cleared.
    void positions()
    {
        for (int i = 1; i <= 3; ++i)
            m_plugin->addRecentRecord(favoriteMap(favorite(i, false)));
        ZRecentRecordXmlHanlder handler(nullptr, m_plugin);
        // The handler learns the user id only after a while, and a save before that would have no
        // valid user to store positions for.
        QTRY_COMPARE(handler.userId(), QStringLiteral("1001"));
        {
            // The inner scope ends the settings object before the save. "gone" must be cleared
            // with the old positions of 1001, while "other" belongs to 2002 and must stay.
            zrt::ZCommonSettings s;
            s.setValue(QStringLiteral("FileDialog/CloudFavoritePos/1001/gone"), QStringLiteral("9"));
            s.setValue(QStringLiteral("FileDialog/CloudFavoritePos/2002/other"), QStringLiteral("5"));
        }
        handler.saveFavoriteItems(cachePath(), true);
        // The next user signs in before any encryption could finish.
        m_cloud->signIn(QStringLiteral("2002"), m_dir.path());
        QCOMPARE(handler.userId(), QStringLiteral("2002"));
        QTRY_VERIFY(QDir(m_dir.path()).entryList(QDir::Files).size() == 1);
        QCOMPARE(positionsOf(QStringLiteral("1001")),
                 (QStringList{QStringLiteral("fav1=1"), QStringLiteral("fav2=2"), QStringLiteral("fav3=3")}));
        QCOMPARE(positionsOf(QStringLiteral("2002")), QStringList{QStringLiteral("other=5")});

        m_cloud->signIn(QStringLiteral("not-a-number"), m_dir.path());
        handler.saveFavoriteItems(cachePath(), true);
        // Both users' keys remain and none is added for the invalid id. The comparison also fixes
        // their order, 2002 before 1001, although 1001 was seeded first.
        QCOMPARE(ztestpersist::rawRegistry().subKeys(
                     QStringLiteral("Software\\Vantorel\\Vodiru\\6.0\\Common\\FileDialog\\CloudFavoritePos")),
                 (QStringList{QStringLiteral("2002"), QStringLiteral("1001")}));
        // Later tests share this proxy and init() does not sign anyone in, so the usual user is
        // restored here.
        m_cloud->signIn(QStringLiteral("1001"), m_dir.path());
    }

    // Without an encrypted name nothing is saved or loaded while encryption
    // is on, and the log says so.
    void cachePathWithoutXmlSuffix()
    {
        if (!encryptionRun())
            QSKIP("only with encryption on");
        zvolite::setLogCapture(true);
        zvolite::clearCapturedLogs();
        ZRecentRecordXmlHanlder handler(nullptr, m_plugin);
        QSignalSpy spy(&handler, &ZRecentRecordXmlHanlder::sigRecentFoldersRead);
        const QString path = m_dir.filePath(QStringLiteral("favourites.dat"));
        handler.saveFavoriteItems(path, false);
        handler.loadFavoriteItems(path);
        QStringList texts;
        for (const zvolite::ZLogEntry &e : zvolite::capturedLogs())
            texts << e.first + QLatin1Char(' ') + e.second;
        // Switched off before the checks, because a failing QVERIFY returns at once and would
        // leave capturing on for the following tests.
        zvolite::setLogCapture(false);
        QVERIFY(texts.contains(QStringLiteral("ZRecentRecordXmlHanlder::saveFavoriteItems strCachePath isEmpty()")));
        QVERIFY(texts.contains(QStringLiteral("ZRecentRecordXmlHanlder::loadFavoriteItems strCacheXmlPath isEmpty()")));
        QVERIFY(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
        // Gives a queued signal the chance to arrive; without this the count could be zero merely
        // because nothing had been delivered yet.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
    }
};

ZRF_TEST_MAIN(TstRecentFavoritesCache)
#include "tst_recentfavoritescache.moc"
