// The cloud-favourites cache file: round trip through the plug-in's store
// (plain, or encrypted under its own file name, per the process's setting),
// the stored layout, the 40-element cap, the fall-back to the plain-named
// file, items that cannot be read, favourites without a cipher, characters
// XML does not allow, and the positions per user.

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "ztestsupport.h"
#include "zfakecloudsvrproxy.h"
#include "zpersisttestutil.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentrecordencryptutil.h"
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

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of a cache file exactly as stored, except that the attributes
// of each element stand sorted by name: the DOM writer puts them in no
// fixed order, and XML gives their order no meaning.
QStringList layoutLines(const QByteArray &bytes)
{
    static const QRegularExpression element(QStringLiteral("^( *<[A-Za-z]+)((?: [A-Za-z]+=\"[^\"]*\")+)(/?>)$"));
    static const QRegularExpression attribute(QStringLiteral(" [A-Za-z]+=\"[^\"]*\""));
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (QString &line : lines) {
        const QRegularExpressionMatch m = element.match(line);
        if (!m.hasMatch())
            continue;
        QStringList attributes;
        QRegularExpressionMatchIterator it = attribute.globalMatch(m.captured(2));
        while (it.hasNext())
            attributes << it.next().captured(0);
        attributes.sort();
        line = m.captured(1) + attributes.join(QString()) + m.captured(3);
    }
    return lines;
}

// The cipher of each favourite's cloud path, as a save hands them to the
// writer.
QMap<QString, RecordPathEncryptInfo> ciphersOf(const RecordInfoList &records)
{
    QMap<QString, RecordPathEncryptInfo> map;
    for (const RecordInfo &r : records)
        map.insert(r.cloudPath, RecordPathEncryptInfo{r.filePath, QString(), r.cloudPath, QString()});
    processPathEncryptInfoMap(map, RecentEncryptionEncrypt);
    return map;
}

} // namespace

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

    void storedLayout_data()
    {
        QTest::addColumn<QStringList>("favorites");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("expected");
        const QString folderItem = QStringLiteral(
            "    <file %1 accessTime=\"1600000001\" fixedStatus=\"0\" fixedTime=\"1700000000001\" "
            "id=\"a&amp;b &quot;c&quot; &lt;d>\" favoriteFolder=\"1\" fileType=\"docx\" favoriteId=\"fav1\" "
            "favoriteGroupId=\"group1\" favoriteFileId=\"file1\" recentPos=\"1\"/>\n");
        const QString fileItem = QStringLiteral(
            "    <file %1 accessTime=\"1600000002\" fixedStatus=\"1\" fixedTime=\"1700000000002\" id=\"id2\" "
            "favoriteFolder=\"0\" fileType=\"docx\" favoriteId=\"fav2\" favoriteGroupId=\"group2\" "
            "favoriteFileId=\"file2\" recentPos=\"2\"/>\n");
        const QString head = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n");
        const QString tail = QStringLiteral("</root>\n");
        const QString folderPath = QStringLiteral("path=\"\\MIRA云文档\\我的云文档\\item-1\"");
        const QString filePath = QStringLiteral("path=\"\\MIRA云文档\\我的云文档\\item-2.docx\"");
        const auto both = [&](const QString &folderAttribute, const QString &fileAttribute) {
            return head + QStringLiteral("  <folderList>\n") + folderItem.arg(folderAttribute)
                   + QStringLiteral("  </folderList>\n  <fileList>\n") + fileItem.arg(fileAttribute)
                   + QStringLiteral("  </fileList>\n") + tail;
        };
        QTest::newRow("plain") << QStringList{QStringLiteral("folder"), QStringLiteral("file")} << false
                               << both(folderPath, filePath);
        QTest::newRow("encrypted") << QStringList{QStringLiteral("folder"), QStringLiteral("file")} << true
                                   << both(QStringLiteral("pathEncrypt=\"@folder@\""),
                                           QStringLiteral("pathEncrypt=\"@file@\""));
        QTest::newRow("files only") << QStringList{QStringLiteral("file")} << false
                                    << head + QStringLiteral("  <folderList/>\n  <fileList>\n") + fileItem.arg(filePath)
                                           + QStringLiteral("  </fileList>\n") + tail;
        QTest::newRow("no favourites") << QStringList() << false
                                       << head + QStringLiteral("  <folderList/>\n  <fileList/>\n") + tail;
    }

    // The bytes of the file as stored: the declaration, one element per
    // line indented by two spaces a level, the folder list before the file
    // list, an empty list as one empty element, line feeds only, and the
    // attribute values escaped as the DOM writer escapes them.
    void storedLayout()
    {
        QFETCH(QStringList, favorites);
        QFETCH(bool, encrypted);
        QFETCH(QString, expected);
        RecordInfoList records;
        for (const QString &kind : favorites) {
            RecordInfo r = kind == QLatin1String("folder") ? favorite(1, true) : favorite(2, false);
            if (kind == QLatin1String("folder"))
                r.recordId = QStringLiteral("a&b \"c\" <d>");
            records << r;
        }
        const QMap<QString, RecordPathEncryptInfo> ciphers = encrypted ? ciphersOf(records) : QMap<QString, RecordPathEncryptInfo>();
        for (const RecordInfo &r : records) {
            const QString placeholder = r.recordType == CloudFavoriteFolder ? QStringLiteral("@folder@") : QStringLiteral("@file@");
            expected.replace(placeholder, ciphers.value(r.cloudPath).secondPathEncrypt);
        }
        QVERIFY(ZRecentRecordXmlHanlder::writeCacheFile(cachePath(), ciphers, records, encrypted));
        const QByteArray bytes = fileBytes(cachePath());
        if (qEnvironmentVariableIsSet("ZRF_DUMP"))
            qInfo("%s", bytes.constData());
        QCOMPARE(layoutLines(bytes), layoutLines(expected.toUtf8()));
        QCOMPARE(bytes.size(), expected.toUtf8().size());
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

    void unreadableItemDoesNotHideTheOthers_data()
    {
        QTest::addColumn<QByteArray>("unreadable");
        QTest::newRow("the cloud root") << QByteArrayLiteral("path=\"MIRA云文档\"");
        QTest::newRow("the cloud documents root") << QByteArrayLiteral("path=\"MIRA云文档\\我的云文档\"");
        QTest::newRow("a cipher that does not decrypt") << QByteArrayLiteral("pathEncrypt=\"not a cipher\"");
    }

    // An item that cannot be read is left out, and the items after it in
    // its list are still read, as is the other list: one such item at the
    // head of a list must not hide the user's other favourites until the
    // cloud answers. The read still counts as failed (so the plain-named
    // file is still tried after the encrypted one).
    void unreadableItemDoesNotHideTheOthers()
    {
        QFETCH(QByteArray, unreadable);
        writeFile(cachePath(), QByteArrayLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n <folderList>\n  <file ") + unreadable
            + QByteArrayLiteral(" favoriteFileId=\"bad1\" favoriteGroupId=\"g\"/>\n"
            "  <file path=\"\\a\\kept\" favoriteFolder=\"1\" favoriteFileId=\"f1\" favoriteGroupId=\"g\"/>\n"
            "  <folder path=\"\\a\\other tag\" favoriteFolder=\"1\" favoriteFileId=\"f2\" favoriteGroupId=\"g\"/>\n"
            " </folderList>\n <fileList>\n  <file ") + unreadable
            + QByteArrayLiteral(" favoriteFileId=\"bad2\" favoriteGroupId=\"g\"/>\n"
            "  <file path=\"\\a\\doc.docx\" favoriteFileId=\"f3\" favoriteGroupId=\"g\"/>\n"
            " </fileList>\n</root>\n"));
        QMap<QString, RecordInfo> read;
        QVERIFY(!ZRecentCloudFolderReader::read(cachePath(), read));
        QCOMPARE(read.keys(), (QStringList{QStringLiteral("f1#g"), QStringLiteral("f2#g"), QStringLiteral("f3#g")}));
        QCOMPARE(read.value(QStringLiteral("f2#g")).recordType, int(CloudFavoriteFolder));
        QCOMPARE(read.value(QStringLiteral("f3#g")).recordType, int(CloudFavoriteFile));
        QCOMPARE(read.value(QStringLiteral("f3#g")).recentPos, QStringLiteral("-1"));
    }

    void favoriteWithoutCipher_data()
    {
        QTest::addColumn<bool>("plainTextSave");
        QTest::newRow("plain text kept") << true;
        QTest::newRow("encrypted only") << false;
    }

    // With encryption on, a favourite whose cipher is missing (no usable
    // key) keeps its plain path while plain-text saving is on, and the
    // others keep their ciphers; without plain-text saving the file and the
    // positions stay as they were, as a registry list does.
    void favoriteWithoutCipher()
    {
        QFETCH(bool, plainTextSave);
        const RecordInfoList records{favorite(1, true), favorite(2, false)};
        QMap<QString, RecordPathEncryptInfo> ciphers = ciphersOf(records);
        ciphers.remove(records.at(1).cloudPath);
        const QByteArray before = QByteArrayLiteral("<?xml version=\"1.0\"?><root><folderList/><fileList/></root>");
        writeFile(cachePath(), before);
        zrt::ZCommonSettings().setValue(QStringLiteral("FileDialog/CloudFavoritePos/1001/earlier"), QStringLiteral("7"));

        QCOMPARE(ZRecentRecordXmlHanlder::writeCacheFile(cachePath(), ciphers, records, true, plainTextSave,
                                                         QStringLiteral("1001")),
                 plainTextSave);
        if (!plainTextSave) {
            QCOMPARE(fileBytes(cachePath()), before);
            QCOMPARE(positionsOf(QStringLiteral("1001")), QStringList{QStringLiteral("earlier=7")});
            return;
        }
        QDomDocument doc;
        QVERIFY(doc.setContent(fileBytes(cachePath())));
        const QDomElement folderItem = doc.documentElement().firstChildElement(QStringLiteral("folderList")).firstChildElement();
        const QDomElement fileItem = doc.documentElement().firstChildElement(QStringLiteral("fileList")).firstChildElement();
        QVERIFY(!folderItem.hasAttribute(QStringLiteral("path")));
        QCOMPARE(folderItem.attribute(QStringLiteral("pathEncrypt")), ciphers.value(records.at(0).cloudPath).secondPathEncrypt);
        QCOMPARE(fileItem.attribute(QStringLiteral("path")), records.at(1).cloudPath);
        QVERIFY(!fileItem.hasAttribute(QStringLiteral("pathEncrypt")));
        QCOMPARE(positionsOf(QStringLiteral("1001")), (QStringList{QStringLiteral("fav1=1"), QStringLiteral("fav2=2")}));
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
        m_plugin->addRecentRecord(favoriteMap(favorite(1, false)));
        m_cloud->signIn(QStringLiteral("1001"), m_dir.path());
        zrt::ZCommonSettings().setValue(QStringLiteral("FileDialog/CloudFavoritePos/1001/earlier"), QStringLiteral("7"));
        zvolite::setLogCapture(true);
        zvolite::clearCapturedLogs();
        ZRecentRecordXmlHanlder handler(nullptr, m_plugin);
        QTRY_COMPARE(handler.userId(), QStringLiteral("1001"));
        QSignalSpy spy(&handler, &ZRecentRecordXmlHanlder::sigRecentFoldersRead);
        const QString path = m_dir.filePath(QStringLiteral("favourites.dat"));
        // The positions are part of the file: no file, no positions.
        handler.saveFavoriteItems(path, true);
        handler.loadFavoriteItems(path);
        QStringList texts;
        for (const zvolite::ZLogEntry &e : zvolite::capturedLogs())
            texts << e.first + QLatin1Char(' ') + e.second;
        zvolite::setLogCapture(false);
        QVERIFY(texts.contains(QStringLiteral("ZRecentRecordXmlHanlder::saveFavoriteItems strCachePath isEmpty()")));
        QVERIFY(texts.contains(QStringLiteral("ZRecentRecordXmlHanlder::loadFavoriteItems strCacheXmlPath isEmpty()")));
        QVERIFY(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
        QCOMPARE(positionsOf(QStringLiteral("1001")), QStringList{QStringLiteral("earlier=7")});
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
    }
};

ZRF_TEST_MAIN(TstRecentFavoritesCache)
#include "tst_recentfavoritescache.moc"
