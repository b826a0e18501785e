// The "FileDialog" lists (recent folders, local favourite files) and the
// pinned files of each application: readers with their defaults and
// checks, writers in plain and encrypted form, and pins under concurrent
// writers.

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "ztestsupport.h"
#include "zpersisttestutil.h"
#include "zrecentfilecommon.h"
#include "zrecentfilefixedstatusupdater.h"
#include "zrecentfolderreader.h"
#include "zrecentlocalfavoritefilereader.h"
#include "zrecentlocallistwriter.h"
#include "zrecentrecordencryptutil.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zasynctask.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"
#include "zvolite/zxloggerlite.h"
#include "winapi/zwinreg.h"

using namespace ztestpersist;

namespace {

// Raw registry keys of the two lists. setEntry reaches the same places through ZCommonSettings
// with slash-separated names, so "FileDialog/RecentFolder/2/path" there is value "path" of subkey
// "2" here. Both spellings must stay in step, or a test checks a key that nothing writes to.
const QString kFolders = QStringLiteral("Software\\Vantorel\\Vodiru\\6.0\\Common\\FileDialog\\RecentFolder");
const QString kFavorites = QStringLiteral("Software\\Vantorel\\Vodiru\\6.0\\Common\\FileDialog\\LocalFavoriteFile");

// Plants one value of one entry directly, without the list writers, so a test can build entries
// the writers would not produce: no path, a relative path, or a cipher alone. Nothing is checked
// here, and the list's "size" value is left untouched.
void setEntry(const QString &array, const QString &entry, const QString &name, const QVariant &value)
{
    zrt::ZCommonSettings s;
    s.beginGroup(QStringLiteral("FileDialog"));
    s.setValue(array + QLatin1Char('/') + entry + QLatin1Char('/') + name, value);
    s.endGroup();
}

// Looks at the registry beneath the settings classes, so the type is checked along with the value:
// text comes back as "SZ:..." and a number as "DWORD:...". A missing value gives "<absent>", which
// keeps it apart from one that is present but empty.
QString stored(const QString &key, const QString &name)
{
    const std::optional<RegValue> v = rawRegistry().queryValue(key, name);
    return v ? valueText(*v) : QStringLiteral("<absent>");
}

// A valid recent folder with fixed time and position, so that a round trip can compare exact
// values. Without a parent, folderPath equals filePath; a test that must tell which of the two
// gets stored has to pass a different parent.
RecordInfo folder(const QString &path, const QString &parent = QString())
{
    RecordInfo r;
    r.recordType = RecentFolder;
    r.filePath = path;
    r.folderPath = parent.isEmpty() ? path : parent;
    r.accessTime = QDateTime::fromSecsSinceEpoch(1600000000);
    r.recentPos = QStringLiteral("3");
    return r;
}

// Keeps the order and any duplicates of the stored pins, since the tests check both.
QStringList fixedPaths(const QString &app)
{
    QStringList out;
    const ZRecentFixedFiles files = ZRecentFileFixedStatusUpdater::readFixedFiles(app);
    for (const ZRecentFixedFileItem &item : files.items())
        out << item.path;
    return out;
}

} // namespace

class TstRecentLocalLists : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the object and not emptied between them, so each test uses names of
    // its own for its folders and files.
    QTemporaryDir m_root;
    // Creates missing parents too, so "projects/alpha" works in one call. The folder must really
    // exist, because the folder reader drops local entries whose folder is missing.
    QString dir(const QString &name)
    {
        const QString p = m_root.path() + QLatin1Char('/') + name;
        QDir().mkpath(p);
        return p;
    }
    // Leaves an empty file on disk; its existence is what matters, not its content. QFile closes
    // it on leaving the function. Unlike dir, this does not create parent folders.
    QString file(const QString &name)
    {
        const QString p = m_root.path() + QLatin1Char('/') + name;
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        return p;
    }

private slots:
    // Qt Test calls this before each test function and each data row, so planted entries, the
    // switch set in defaultFolders and the maximum of 3 set in folderReaderLimit do not reach the
    // next run.
    void init()
    {
        zrt::ZVersionSettings s;
        s.remove(QString());
        zrt::zcmc::resetOverrides();
        ZCoreApplication::zInstance()->setRecentFilesMaxCount(20);
    }

    // The default folders appear only if the switch is on and the removal mark is not "1". An
    // empty markDel means that the mark is not written at all, which is a different case from a
    // stored "0".
    void defaultFolders_data()
    {
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<QString>("markDel");
        QTest::addColumn<bool>("constructed");
        QTest::newRow("empty list") << true << QString() << true;
        QTest::newRow("user removed a default") << true << QStringLiteral("1") << false;
        QTest::newRow("mark 0 counts as not removed") << true << QStringLiteral("0") << true;
        QTest::newRow("switch off") << false << QString() << false;
    }

    void defaultFolders()
    {
        QFETCH(bool, switchOn);
        QFETCH(QString, markDel);
        QFETCH(bool, constructed);
        zrt::zcmc::setSupport(QStringLiteral("addDefLoaclFavourite"), switchOn);
        if (!markDel.isEmpty()) {
            zrt::ZCommonSettings s;
            s.setValue(QStringLiteral("FileDialog/RecentFolder/MarkDelDefaultFolder"), markDel);
        }
        ZRecentFolderReader reader(false, true);
        reader.readFolders();
        QCOMPARE(reader.constructed(), constructed);
        QCOMPARE(reader.markDel(), markDel == QLatin1String("1"));
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (!constructed) {
            QVERIFY(reader.records().isEmpty());
            return;
        }
        // QMap returns its keys sorted, so this order comes from the paths and not from the
        // reader: "Desktop" sorts before "Documents". The order the reader gave them is checked by
        // recentPos below, "0" and then "1".
        QCOMPARE(reader.records().keys(), (QStringList{desktop, documents}));
        QCOMPARE(reader.records().value(desktop).recentPos, QStringLiteral("0"));
        QCOMPARE(reader.records().value(documents).recentPos, QStringLiteral("1"));
        QVERIFY(reader.records().value(documents).fixedStatus);
    }

    // Each entry is checked on its own: a bad one is skipped and reading
    // goes on.
    void folderReaderChecks()
    {
        // Seven entries go in and four come out. Entry 2 has no path, 3 names a folder that does
        // not exist and 4 is relative, so these are skipped; 1, 5, 6 and 7 stay.
        const QString a = dir(QStringLiteral("alpha"));
        const QString b = dir(QStringLiteral("beta"));
        // The trailing slash must be gone in the result, where the record is looked up under the
        // plain path. Entry 7 is the limit of that rule: "/" has to stay "/" and not become an
        // empty path.
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("1"), QStringLiteral("path"), a + QLatin1Char('/'));
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("2"), QStringLiteral("id"), QStringLiteral("no path"));
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("3"), QStringLiteral("path"),
                 m_root.path() + QStringLiteral("/missing"));
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("4"), QStringLiteral("path"), QStringLiteral("relative/dir"));
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("5"), QStringLiteral("path"), b);
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("5"), QStringLiteral("fixedTime"),
                 QStringLiteral("1700000000000"));
        // A cloud folder has no local directory to look for, yet it must be kept. Its folderType
        // "4" is what makes it come back as RecentCloudFolder.
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("6"), QStringLiteral("path"), QStringLiteral("\\cloud\\team"));
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("6"), QStringLiteral("folderType"), QStringLiteral("4"));
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("7"), QStringLiteral("path"), QStringLiteral("/"));

        ZRecentFolderReader reader(false, true);
        reader.readFolders();
        const QMap<QString, RecordInfo> records = reader.records();
        // The keys are in QMap order, not entry order: the root path first, then the temporary
        // folders, and the backslash path last.
        QCOMPARE(records.keys(), (QStringList{QStringLiteral("/"), a, b, QStringLiteral("\\cloud\\team")}));
        QCOMPARE(records.value(b).fixedTime.toMSecsSinceEpoch(), qint64(1700000000000));
        QCOMPARE(records.value(QStringLiteral("\\cloud\\team")).recordType, int(RecentCloudFolder));
        // Entry 1 has no stored position, and "-1" stands for that. It differs from the "0" and
        // "1" given to constructed default folders.
        QCOMPARE(records.value(a).recentPos, QStringLiteral("-1"));
    }

    // Entry names are taken in the settings' text order; the limit cuts
    // in that order.
    void folderReaderLimit()
    {
        ZCoreApplication::zInstance()->setRecentFilesMaxCount(3);
        for (int i = 1; i <= 12; ++i)
            setEntry(QStringLiteral("RecentFolder"), QString::number(i), QStringLiteral("path"),
                     dir(QStringLiteral("d%1").arg(i)));
        // As text, the names 1 to 12 sort as "1", "10", "11", "12", "2" and so on, so a maximum of
        // 3 keeps entries 1, 10 and 11, not 1, 2 and 3. All twelve folders exist, so only the
        // limit can remove any.
        ZRecentFolderReader reader(false, true);
        reader.readFolders();
        QStringList names;
        for (const RecordInfo &r : reader.records())
            names << r.fileName;
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (QStringList{QStringLiteral("d1"), QStringLiteral("d10"), QStringLiteral("d11")}));
    }

    // The folder writer stores the folder's own path, which is what the
    // reader takes as the folder; an invalid time is stored as 0.
    void folderWriterRoundTrip()
    {
        const QString a = dir(QStringLiteral("projects/alpha"));
        // The parent differs from the folder itself, so the check of "path" below would fail if
        // the writer stored folderPath in place of filePath.
        RecordInfo r = folder(a, m_root.path() + QStringLiteral("/projects"));
        RecordInfo undated = folder(dir(QStringLiteral("undated")));
        undated.accessTime = QDateTime();
        undated.fixedStatus = true;
        // Entries are numbered from 1 in the order of the list, so the undated folder becomes
        // subkey "2". The last argument sets the removal mark, which the reader then reports
        // through markDel.
        QVERIFY(zrecentlocallist::writePlain(RecentFolder, {r, undated}, true));
        QCOMPARE(stored(kFolders + QStringLiteral("\\1"), QStringLiteral("path")), QStringLiteral("SZ:") + a);
        QCOMPARE(stored(kFolders + QStringLiteral("\\2"), QStringLiteral("accessTime")), QStringLiteral("DWORD:0"));
        QCOMPARE(stored(kFolders, QStringLiteral("size")), QStringLiteral("DWORD:2"));
        QCOMPARE(stored(kFolders, QStringLiteral("MarkDelDefaultFolder")), QStringLiteral("SZ:1"));

        ZRecentFolderReader reader(false, true);
        reader.readFolders();
        QVERIFY(reader.markDel());
        const RecordInfo back = reader.records().value(a);
        QCOMPARE(back.filePath, a);
        QCOMPARE(back.accessTime.toSecsSinceEpoch(), qint64(1600000000));
        QCOMPARE(back.recentPos, QStringLiteral("3"));
        QCOMPARE(reader.records().value(m_root.path() + QStringLiteral("/undated")).accessTime.toSecsSinceEpoch(),
                 qint64(0));
    }

    // Encrypted form without plain-text saving, read back with encryption
    // off: the entries become readable again; an entry that cannot be
    // decrypted is carried over as stored while the new entries are
    // written, and the condition is logged once per list.
    void encryptedFolderList()
    {
        const QString a = dir(QStringLiteral("secret"));
        QMap<QString, RecordPathEncryptInfo> map;
        map.insert(a, RecordPathEncryptInfo{a, QString(), QString(), QString()});
        processPathEncryptInfoMap(map, RecentEncryptionEncrypt);
        QVERIFY(zrecentlocallist::writeEncrypted(RecentFolder, {folder(a)}, map, false, false));
        QCOMPARE(stored(kFolders + QStringLiteral("\\1"), QStringLiteral("path")), QStringLiteral("<absent>"));
        QCOMPARE(stored(kFolders + QStringLiteral("\\1"), QStringLiteral("pathEncrypt")),
                 QStringLiteral("SZ:") + map.value(a).pathEncrypt);

        // No cipher for a record: nothing changes.
        const QStringList before = dumpKeyTree(kFolders);
        QVERIFY(!zrecentlocallist::writeEncrypted(RecentFolder, {folder(a), folder(dir(QStringLiteral("other")))}, map,
                                                  false, false));
        QCOMPARE(dumpKeyTree(kFolders), before);

        // An entry whose cipher does not decrypt is not thrown away, and it
        // does not stop the list from being saved; it is written back with
        // its values in the order an entry stores them, the path first.
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("2"), QStringLiteral("pos"), QStringLiteral("5"));
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("2"), QStringLiteral("pathEncrypt"),
                 QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="));
        setEntry(QStringLiteral("RecentFolder"), QStringLiteral("2"), QStringLiteral("accessTime"), 1234u);
        const QString b = dir(QStringLiteral("newer"));
        zvolite::setLogCapture(true);
        zvolite::clearCapturedLogs();
        QVERIFY(zrecentlocallist::writePlain(RecentFolder, {folder(b)}, false));
        QCOMPARE(stored(kFolders + QStringLiteral("\\1"), QStringLiteral("path")), QStringLiteral("SZ:") + b);
        QCOMPARE(stored(kFolders + QStringLiteral("\\2"), QStringLiteral("pathEncrypt")),
                 QStringLiteral("SZ:AAAAAAAAAAAAAAAAAAAAAA=="));
        QCOMPARE(stored(kFolders + QStringLiteral("\\2"), QStringLiteral("accessTime")), QStringLiteral("DWORD:1234"));
        QCOMPARE(stored(kFolders + QStringLiteral("\\2"), QStringLiteral("path")), QStringLiteral("<absent>"));
        QCOMPARE(rawRegistry().valueNames(kFolders + QStringLiteral("\\2")),
                 (QStringList{QStringLiteral("pathEncrypt"), QStringLiteral("accessTime"), QStringLiteral("pos")}));
        QVERIFY(zrecentlocallist::clear(RecentFolder, false));
        QCOMPARE(stored(kFolders + QStringLiteral("\\1"), QStringLiteral("pathEncrypt")),
                 QStringLiteral("SZ:AAAAAAAAAAAAAAAAAAAAAA=="));
        QCOMPARE(stored(kFolders + QStringLiteral("\\2"), QStringLiteral("path")), QStringLiteral("<absent>"));
        int logged = 0;
        for (const zvolite::ZLogEntry &e : zvolite::capturedLogs())
            logged += e.second.contains(QStringLiteral("cannot be decrypted")) ? 1 : 0;
        zvolite::setLogCapture(false);
        QCOMPARE(logged, 1);

        QVERIFY(zrecentlocallist::writeEncrypted(RecentFolder, {folder(a)}, map, false, false));
        QCOMPARE(stored(kFolders + QStringLiteral("\\2"), QStringLiteral("pathEncrypt")),
                 QStringLiteral("SZ:AAAAAAAAAAAAAAAAAAAAAA=="));
        ZRecentFolderReader reader(false, true);
        reader.readFolders();
        QCOMPARE(reader.records().keys(), QStringList{a});
        QCOMPARE(stored(kFolders + QStringLiteral("\\1"), QStringLiteral("path")), QStringLiteral("SZ:") + a);
    }

    void favoriteFiles()
    {
        QStringList paths;
        RecordInfoList records;
        for (int i = 0; i < 65; ++i) {
            RecordInfo r;
            r.recordType = LocalFavoriteFile;
            // Two digits with a leading zero, "fav-00.docx" to "fav-64.docx", so the text order of
            // the names equals their numeric order.
            r.filePath = file(QStringLiteral("fav-%1.docx").arg(i, 2, 10, QLatin1Char('0')));
            r.folderPath = m_root.path();
            r.accessTime = QDateTime::fromSecsSinceEpoch(1600000000 + i);
            records << r;
            paths << r.filePath;
        }
        RecordInfo aFolder = folder(dir(QStringLiteral("not-a-file")));
        aFolder.recordType = LocalFavoriteFile;
        // Placed first so that it falls within the limit. With it the list has 66 records, of
        // which 60 are written: the folder and paths 0 to 58.
        records.prepend(aFolder);
        QVERIFY(zrecentlocallist::writePlain(LocalFavoriteFile, records, true));
        // The favourites have a limit of their own, 60, which the maximum of 20 set in init does
        // not lower. The folder counts towards it, so the writer does not test whether a record is
        // a file.
        QCOMPARE(stored(kFavorites, QStringLiteral("size")), QStringLiteral("DWORD:60"));
        // The removal mark belongs to the recent folders alone; it is not written here although
        // the last argument was true.
        QCOMPARE(stored(kFavorites, QStringLiteral("MarkDelDefaultFolder")), QStringLiteral("<absent>"));

        ZRecentLocalFavoriteFileReader reader(false, true);
        reader.readFavorites();
        // The folder was written but is not a file; 59 files follow it.
        QCOMPARE(reader.records().size(), 59);
        QVERIFY(!reader.records().contains(aFolder.filePath));
        QCOMPARE(reader.records().value(paths.at(0)).recordType, int(LocalFavoriteFile));
        // Path 59 is the first one beyond the writer's cut.
        QVERIFY(!reader.records().contains(paths.at(59)));
    }

    // 61 stored favourites: the reader takes 60, in the settings' text
    // order of entry names, so entry "9" (last in that order) stays out.
    void favoriteReaderMeets61Entries()
    {
        QStringList paths;
        for (int i = 1; i <= 61; ++i) {
            paths << file(QStringLiteral("stored-%1.docx").arg(i));
            setEntry(QStringLiteral("LocalFavoriteFile"), QString::number(i), QStringLiteral("path"), paths.last());
        }
        ZRecentLocalFavoriteFileReader reader(false, true);
        reader.readFavorites();
        QCOMPARE(reader.records().size(), 60);
        // The lists count from 0 and the entries from 1: index 8 is entry "9", and index 60 is
        // entry "61". In text order "61" is 58th, ahead of "7", "8" and "9", so it is within the
        // limit although it was stored last.
        QVERIFY(!reader.records().contains(paths.at(8)));
        QVERIFY(reader.records().contains(paths.at(60)));
    }

    // The folders and files are looked at outside every registry write
    // transaction, also while entries are being migrated.
    void readersCheckFilesOutsideWriteTransactions_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("recent folders") << int(RecentFolder);
        QTest::newRow("local favourite files") << int(LocalFavoriteFile);
    }

    void readersCheckFilesOutsideWriteTransactions()
    {
        QFETCH(int, type);
        const QString array = type == RecentFolder ? QStringLiteral("RecentFolder") : QStringLiteral("LocalFavoriteFile");
        QStringList paths;
        for (int i = 1; i <= 3; ++i) {
            paths << (type == RecentFolder ? dir(QStringLiteral("checked-%1").arg(i))
                                           : file(QStringLiteral("checked-%1.docx").arg(i)));
            QString cipher;
            QVERIFY(encryptRecordPath(paths.last(), cipher));
            // Only the cipher: reading with encryption off writes "path" back.
            setEntry(array, QString::number(i), QStringLiteral("pathEncrypt"), cipher);
        }
        // Created after the folders and files are made and before a reader exists, so that the
        // checks it counts are those of the reader.
        FileCheckRecorder recorder;
        QMap<QString, RecordInfo> records;
        if (type == RecentFolder) {
            ZRecentFolderReader reader(false, true);
            reader.readFolders();
            records = reader.records();
        } else {
            ZRecentLocalFavoriteFileReader reader(false, true);
            reader.readFavorites();
            records = reader.records();
        }
        QCOMPARE(records.size(), 3);
        // At least one check for each entry. Without this, a count of 0 inside write transactions
        // would also be met by a reader that checked nothing.
        QVERIFY(recorder.checks >= 3);
        QCOMPARE(recorder.insideWrite, 0);
        // Proves that entries really were migrated during the read. Otherwise the test would not
        // have covered the case where checks and registry writes happen in the same run.
        QCOMPARE(stored((type == RecentFolder ? kFolders : kFavorites) + QStringLiteral("\\2"), QStringLiteral("path")),
                 QStringLiteral("SZ:") + paths.at(1));
    }

    // A new pin goes to the front and an earlier pin of the same path is not removed: a, then b,
    // then a again gives a, b, a. Unpinning a then removes both copies and leaves b.
    void pins()
    {
        const QString app = QStringLiteral("tabu");
        ZRecentFileFixedStatusUpdater pinA(QStringLiteral("/docs/a.xlsx"), app, true);
        ZRecentFileFixedStatusUpdater pinB(QStringLiteral("/docs/b.xlsx"), app, true);
        ZRecentFileFixedStatusUpdater unpinA(QStringLiteral("/docs/a.xlsx"), app, false);
        ZRecentFileFixedStatusUpdater unpinOther(QStringLiteral("/docs/A.xlsx"), app, false);
        QVERIFY(pinA.fixFile());
        QVERIFY(pinB.fixFile());
        QVERIFY(pinA.fixFile());
        QCOMPARE(fixedPaths(app),
                 (QStringList{QStringLiteral("/docs/a.xlsx"), QStringLiteral("/docs/b.xlsx"), QStringLiteral("/docs/a.xlsx")}));
        // Paths compare exactly; a path not pinned leaves the list as it is.
        QVERIFY(unpinOther.unfixFile());
        QCOMPARE(fixedPaths(app).size(), 3);
        QVERIFY(unpinA.unfixFile());
        QCOMPARE(fixedPaths(app), QStringList{QStringLiteral("/docs/b.xlsx")});
        // Ids from elsewhere are data: no settings path is made of them.
        ZRecentFileFixedStatusUpdater foreign(QStringLiteral("/docs/c.xlsx"), QStringLiteral("..\\tabu"), true);
        QVERIFY(!foreign.fixFile());
    }

    // Groups are read by number: "10" comes after "9".
    void pinsPastNine()
    {
        // Each pin is put in front, so p11 is in group 1 and p0 in group 12. Read in text order,
        // the groups would give p11, p2, p1, p0, p10 and so on; this is unlike the recent lists,
        // which are read in text order.
        const QString app = QStringLiteral("processon_mind");
        QStringList pinned;
        for (int i = 0; i < 12; ++i) {
            const QString path = QStringLiteral("/docs/p%1.pos").arg(i);
            ZRecentFileFixedStatusUpdater(path, app, true).fixFile();
            pinned.prepend(path);
        }
        QCOMPARE(fixedPaths(app), pinned);
        ZRecentFilesSettings s(app);
        // Groups count from 1, so group 7 is index 6 of the expected list, which is p5. The time
        // is text in milliseconds since the epoch, and finding it under that path shows that group
        // numbers and list positions agree.
        s.setValue(QStringLiteral("FixedFiles/7/fixedTime"), QStringLiteral("1700000000000"));
        bool found = false;
        const ZRecentFixedFileItem item = ZRecentFileFixedStatusUpdater::readFixedFiles(app).find(pinned.at(6), found);
        QVERIFY(found);
        QCOMPARE(item.fixedTime.toMSecsSinceEpoch(), qint64(1700000000000));
    }

    // Pins posted at once run side by side on the scheduler's threads;
    // each read-modify-write is one transaction, so none is lost.
    void concurrentPinWriters()
    {
        zvolite::ZAsyncScheduler *scheduler = ZCoreApplication::zInstance()->asyncScheduler();
        QStringList expected;
        for (int i = 0; i < 24; ++i) {
            const QString path = QStringLiteral("/docs/concurrent-%1.docx").arg(i);
            expected << path;
            scheduler->post(new ZRecentFileFixedStatusUpdater(path, QStringLiteral("mira"), true));
        }
        // The pins may be read only after all tasks are done; before that, some could still be
        // waiting.
        QVERIFY(scheduler->waitForDone(60000));
        QStringList got = fixedPaths(QStringLiteral("mira"));
        // Each pin goes to the front when its task runs, so the stored order depends on the
        // threads. The expected list needs sorting as well, because as text "concurrent-10" comes
        // before "concurrent-2". Comparing whole lists reveals a doubled pin as well as a lost
        // one.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(got, expected);
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in a .cpp file;
// without it the class's meta-object code is not compiled in and the program does not link.
ZRF_TEST_MAIN(TstRecentLocalLists)
#include "tst_recentlocallists.moc"
