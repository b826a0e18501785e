// The registry list of recent local files: which array the reader takes,
// the writer's stored form, rewrites that must not leave old or clear-text
// entries behind, last-open times, migration between plain and encrypted
// paths across processes (also without a usable key), and a rewrite killed
// at random moments.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <csignal>
#include <functional>
#include <thread>

#include "ztestsupport.h"
#include "zpersisttestutil.h"
#include "zrecentfilecommon.h"
#include "zrecentfilepersistentzqasync.h"
#include "zrecentfilefixedstatusupdater.h"
#include "zrecentfilereader.h"
#include "zrecentrecordencryptutil.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"
#include "registry/zregistrystore.h"
#include "winapi/zwinreg.h"

using namespace ztestpersist;

namespace {

const QString kApp = QStringLiteral("mira");

// The rewrite of a list as the service makes it, with the ciphers of its
// paths while encryption is on.
std::shared_ptr<ZRecentFilePersistentZqAsync> listJob(const QString &app, const RecordInfoList &records,
                                                      bool encryptionOn = false, bool plainTextSave = true)
{
    QMap<QString, RecordPathEncryptInfo> map;
    if (encryptionOn) {
        for (const RecordInfo &r : records)
            map.insert(r.filePath, RecordPathEncryptInfo{r.filePath, QString(), QString(), QString()});
        processPathEncryptInfoMap(map, RecentEncryptionEncrypt);
    }
    return std::make_shared<ZRecentFilePersistentZqAsync>(app, records, map, encryptionOn, plainTextSave);
}

void writeList(const QString &app, const RecordInfoList &records, bool encryptionOn = false,
               bool plainTextSave = true)
{
    QVERIFY(listJob(app, records, encryptionOn, plainTextSave)->writeRecentFilesArray());
}

void setRaw(const QString &subKey, const QString &name, RegType type, const QVariant &data)
{
    RegValue v;
    v.type = type;
    v.data = data;
    QVERIFY(rawRegistry().setValue(appKey(kApp) + subKey, name, v));
}

// No byte of `name`, in UTF-8 or UTF-16, in the store's files.
void plainNameNotOnDisk(const QString &name)
{
    const QString db = qEnvironmentVariable("ZRF_REGISTRY_DB");
    QVERIFY(QFile::exists(db));
    const QByteArray utf8 = name.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
    for (const QString &path : {db, db + QStringLiteral("-wal")}) {
        if (!QFile::exists(path))
            continue;
        // Read by another process: closing a descriptor of the file
        // here would drop this process's locks on it.
        QProcess cat;
        cat.start(QStringLiteral("cat"), {path});
        QVERIFY(cat.waitForFinished(10000));
        const QByteArray bytes = cat.readAllStandardOutput();
        QVERIFY(!bytes.isEmpty() || path.endsWith(QLatin1String("-wal")));
        QVERIFY2(!bytes.contains(utf8) && !bytes.contains(utf16), qPrintable(path));
    }
}

bool keyExists(const QString &subKey)
{
    return rawRegistry().keyExists(appKey(kApp) + subKey);
}

void setKeySetting(const QVariant &key, const QVariant &iv)
{
    zrt::ZPluginsSettings s(0);
    s.beginGroup(QStringLiteral("zrecentfile"));
    if (key.isValid()) {
        s.setValue(QStringLiteral("recentRecordPathKey"), key);
        s.setValue(QStringLiteral("recentRecordPathIv"), iv);
    } else {
        s.remove(QStringLiteral("recentRecordPathKey"));
        s.remove(QStringLiteral("recentRecordPathIv"));
    }
    s.endGroup();
}

// The columns "encryptionOn" and "plainTextSave" with a row for each way
// a list stores its paths.
void addPathSchemes()
{
    QTest::addColumn<bool>("encryptionOn");
    QTest::addColumn<bool>("plainTextSave");
    QTest::newRow("plain") << false << true;
    QTest::newRow("encrypted, plain text kept") << true << true;
    QTest::newRow("encrypted only") << true << false;
}

QStringList sortedLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

class TstRecentFilesRegistry : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_files;
    QString file(const QString &name) const { return m_files.path() + QLatin1Char('/') + name; }
    void touch(const QString &path)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase()
    {
        ZCoreApplication::zInstance()->setRecentFilesMaxCount(100);
        // The parent's key is fixed before any child changes the settings.
        QVERIFY(hasRecordPathKey());
    }

    void init()
    {
        zrt::ZVersionSettings s;
        s.remove(QString());
        zvolite::resetCloudArea();
    }

    void persistentStatusChoosesArray_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("status");
        QTest::addColumn<bool>("readsBackup");
        QTest::newRow("dword 0: unfinished, backup") << int(RegType::Dword) << QVariant(0u) << true;
        QTest::newRow("dword 1: finished") << int(RegType::Dword) << QVariant(1u) << false;
        QTest::newRow("absent") << -1 << QVariant() << false;
        QTest::newRow("text 0, also four bytes") << int(RegType::String) << QVariant(QStringLiteral("0"))
                                                 << false;
        QTest::newRow("qword 0") << int(RegType::Qword) << QVariant(quint64(0)) << false;
        QTest::newRow("binary of four zero bytes") << int(RegType::Binary)
                                                   << QVariant(QByteArray(4, '\0')) << false;
    }

    void persistentStatusChoosesArray()
    {
        QFETCH(int, type);
        QFETCH(QVariant, status);
        QFETCH(bool, readsBackup);
        setRaw(QString(), QStringLiteral("count"), RegType::String, QStringLiteral("1"));
        setRaw(QStringLiteral("\\files\\1"), QStringLiteral("path"), RegType::String,
               QStringLiteral("/docs/current.docx"));
        setRaw(QStringLiteral("\\files_bak\\1"), QStringLiteral("path"), RegType::String,
               QStringLiteral("/docs/backup.docx"));
        if (type >= 0)
            setRaw(QString(), QStringLiteral("PersistentStatus"), RegType(type), status);
        QCOMPARE(readPaths(kApp, false, true),
                 QStringList{readsBackup ? QStringLiteral("/docs/backup.docx") : QStringLiteral("/docs/current.docx")});
    }

    void recordNameAndFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "/docs/q3/report.docx" << "report.docx" << "/docs/q3";
        QTest::newRow("at the top") << "/report.docx" << "report.docx" << "/";
        QTest::newRow("doubled separator") << "/docs//q3/report.docx" << "report.docx" << "/docs/q3";
        QTest::newRow("dot part") << "/docs/./q3/report.docx" << "report.docx" << "/docs/q3";
        QTest::newRow("dot-dot part") << "/docs/old/../q3/report.docx" << "report.docx" << "/docs/q3";
        QTest::newRow("dots inside names") << "/docs/.v1..x/..report.docx" << "..report.docx" << "/docs/.v1..x";
    }

    // The name and folder of a file read back from its stored path, which is
    // kept as it was stored.
    void recordNameAndFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, fileName);
        QFETCH(QString, folder);
        setRaw(QString(), QStringLiteral("count"), RegType::String, QStringLiteral("1"));
        setRaw(QStringLiteral("\\files\\1"), QStringLiteral("path"), RegType::String, path);
        QMap<QString, RecordInfo> records;
        QCOMPARE(readPaths(kApp, false, true, &records), QStringList{path});
        QCOMPARE(records.first().fileName, fileName);
        QCOMPARE(records.first().folderPath, folder);
    }

    void deviceAssociationRead_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("data");
        QTest::newRow("true") << "AssociateDevice" << int(RegType::String) << QVariant(QStringLiteral("true"));
        QTest::newRow("false") << "AssociateDevice" << int(RegType::String) << QVariant(QStringLiteral("false"));
        QTest::newRow("FALSE") << "AssociateDevice" << int(RegType::String) << QVariant(QStringLiteral("FALSE"));
        QTest::newRow("zero") << "AssociateDevice" << int(RegType::String) << QVariant(QStringLiteral("0"));
        QTest::newRow("empty") << "AssociateDevice" << int(RegType::String) << QVariant(QString());
        QTest::newRow("other text") << "AssociateDevice" << int(RegType::String) << QVariant(QStringLiteral("no"));
        QTest::newRow("false with blank") << "AssociateDevice" << int(RegType::String)
                                          << QVariant(QStringLiteral("false "));
        QTest::newRow("not ASCII") << "AssociateDevice" << int(RegType::String) << QVariant(QStringLiteral("f\u00c4lse"));
        QTest::newRow("number 0") << "AssociateDevice" << int(RegType::Dword) << QVariant::fromValue(quint32(0));
        QTest::newRow("number 1") << "AssociateDevice" << int(RegType::Dword) << QVariant::fromValue(quint32(1));
        QTest::newRow("name in other case") << "associatedevice" << int(RegType::String)
                                            << QVariant(QStringLiteral("False"));
        QTest::newRow("missing") << QString() << int(RegType::String) << QVariant();
    }

    // Whether a read record belongs to this device follows the stored value
    // as the settings read it as a boolean; without one it does.
    void deviceAssociationRead()
    {
        if (!zrecentfile::isOptimizeLocalRecordEnabled())
            QSKIP("per-account association is switched off");
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QVariant, data);
        const QString path = QStringLiteral("/docs/q3/report.docx");
        setRaw(QString(), QStringLiteral("count"), RegType::String, QStringLiteral("1"));
        setRaw(QStringLiteral("\\files\\1"), QStringLiteral("path"), RegType::String, path);
        if (!name.isEmpty())
            setRaw(QStringLiteral("\\files\\1"), name, RegType(type), data);
        bool expected = true;
        if (!name.isEmpty()) {
            ZRecentFilesSettings settings(kApp);
            expected = settings.value(QStringLiteral("files/1/AssociateDevice")).toBool();
        }
        QMap<QString, RecordInfo> records;
        QCOMPARE(readPaths(kApp, false, true, &records), QStringList{path});
        QCOMPARE(records.first().associateInfo.associateDevice(), expected);
    }

    // One list written over another: the exact values and types, the backup
    // of the list before, and the cloud file that is counted but not kept.
    void writtenFormMatchesFixture()
    {
        const QString home = QDir::homePath();
        zvolite::setCloudArea(QStringLiteral("/cloudarea"));
        writeList(kApp, {localFile(kApp, home + QStringLiteral("/zrf-fixture/old.docx"))});
        RecordInfo a = localFile(kApp, home + QStringLiteral("/zrf-fixture/report.docx"));
        a.associateInfo.insertAccount(QStringLiteral("1001"));
        RecordInfo cloud = localFile(kApp, QStringLiteral("/cloudarea/team/plan.docx"));
        RecordInfo c = localFile(kApp, QStringLiteral("/srv/shared/%notes.docx"));
        c.associateInfo.setAssociateDevice(true);
        writeList(kApp, {a, cloud, c});

        QFile fixture(QStringLiteral(ZRF_TEST_DATA_DIR "/data/recentfiles-written.txt"));
        QVERIFY(fixture.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList expected = QString::fromUtf8(fixture.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (qEnvironmentVariableIsSet("ZRF_DUMP"))
            qInfo("%s", qPrintable(dumpKeyTree(appKey(kApp)).join(QLatin1Char('\n'))));
        QCOMPARE(dumpKeyTree(appKey(kApp)), expected);
        // readPaths() gives the paths sorted, so the expected ones are too:
        // the home folder may sort before or after "/srv".
        QStringList expectedPaths{home + QStringLiteral("/zrf-fixture/report.docx"),
                                  QStringLiteral("/srv/shared/%notes.docx")};
        std::sort(expectedPaths.begin(), expectedPaths.end());
        QCOMPARE(readPaths(kApp, false, true), expectedPaths);
    }

    // A list of only cloud files keeps nothing: neither the old entries
    // nor their backup may come back.
    void onlyCloudFilesClearListAndBackup()
    {
        zvolite::setCloudArea(QStringLiteral("/cloudarea"));
        writeList(kApp, {localFile(kApp, QStringLiteral("/docs/a.docx")), localFile(kApp, QStringLiteral("/docs/b.docx"))});
        writeList(kApp, {localFile(kApp, QStringLiteral("/docs/a.docx"))});
        QVERIFY(keyExists(QStringLiteral("\\files_bak")));
        writeList(kApp, {localFile(kApp, QStringLiteral("/cloudarea/c.docx"))});
        QVERIFY(!keyExists(QStringLiteral("\\files")));
        QVERIFY(!keyExists(QStringLiteral("\\files_bak")));
        QCOMPARE(valueText(*rawRegistry().queryValue(appKey(kApp), QStringLiteral("PersistentStatus"))),
                 QStringLiteral("DWORD:1"));
        QCOMPARE(readPaths(kApp, false, true), QStringList());
    }

    void emptiedListRemovesEntries_data()
    {
        addPathSchemes();
    }

    // An emptied list leaves no entry behind, neither in "files" nor in its
    // backup, in clear text or as a cipher: the user cleared those paths,
    // and entries past "count" would be out of reach of every later read
    // and migration. The next list holds only its own entries.
    void emptiedListRemovesEntries()
    {
        QFETCH(bool, encryptionOn);
        QFETCH(bool, plainTextSave);
        const QString a = QStringLiteral("/docs/emptied-a.docx");
        const QString b = QStringLiteral("/docs/emptied-b.docx");
        writeList(kApp, {localFile(kApp, a)}, encryptionOn, plainTextSave);
        writeList(kApp, {localFile(kApp, b)}, encryptionOn, plainTextSave);
        QVERIFY(keyExists(QStringLiteral("\\files_bak")));
        writeList(kApp, {}, encryptionOn, plainTextSave);

        QString cipherA, cipherB;
        QVERIFY(encryptRecordPath(a, cipherA));
        QVERIFY(encryptRecordPath(b, cipherB));
        const QString stored = dumpKeyTree(appKey(kApp)).join(QLatin1Char('\n'));
        for (const QString &trace : {QStringLiteral("emptied-a"), QStringLiteral("emptied-b"), cipherA, cipherB})
            QVERIFY2(!stored.contains(trace), qPrintable(stored));
        QVERIFY(!keyExists(QStringLiteral("\\files")));
        QVERIFY(!keyExists(QStringLiteral("\\files_bak")));
        QCOMPARE(rawRegistry().queryValue(appKey(kApp), QStringLiteral("count"))->data.toString(),
                 QStringLiteral("0"));
        QCOMPARE(valueText(*rawRegistry().queryValue(appKey(kApp), QStringLiteral("PersistentStatus"))),
                 QStringLiteral("DWORD:1"));
        QCOMPARE(readPaths(kApp, encryptionOn, plainTextSave), QStringList());

        const QString c = QStringLiteral("/docs/emptied-c.docx");
        writeList(kApp, {localFile(kApp, c)}, encryptionOn, plainTextSave);
        QCOMPARE(rawRegistry().subKeys(appKey(kApp) + QStringLiteral("\\files")), QStringList{QStringLiteral("1")});
        QVERIFY(!keyExists(QStringLiteral("\\files_bak")));
        QCOMPARE(readPaths(kApp, encryptionOn, plainTextSave), QStringList{c});
    }

    // A stale cipher or account of the entry that stood at the same place
    // must not survive a rewrite in plain form.
    void rewriteClearsEachEntry()
    {
        setRaw(QStringLiteral("\\files\\1"), QStringLiteral("path"), RegType::String, QStringLiteral("/docs/x.docx"));
        setRaw(QStringLiteral("\\files\\1"), QStringLiteral("pathEncrypt"), RegType::String,
               QStringLiteral("c3RhbGU="));
        setRaw(QStringLiteral("\\files\\1"), QStringLiteral("AssociateAccount"), RegType::String,
               QStringLiteral("999"));
        RecordInfo r = localFile(kApp, QStringLiteral("/docs/new.docx"));
        r.associateInfo.setAssociateDevice(true);
        writeList(kApp, {r});
        QCOMPARE(rawRegistry().valueNames(appKey(kApp) + QStringLiteral("\\files\\1")),
                 (QStringList{QStringLiteral("path"), QStringLiteral("AssociateAccount"), QStringLiteral("AssociateDevice")}));
        QCOMPARE(entryValue(kApp, QStringLiteral("files"), 1, QStringLiteral("AssociateAccount")), QString());
    }

    // Without "files" an older "files_bak" must not stand in for it.
    void missingFilesDropsStaleBackup()
    {
        setRaw(QStringLiteral("\\files_bak\\1"), QStringLiteral("path"), RegType::String,
               QStringLiteral("/docs/stale.docx"));
        ZRecentFilePersistentZqAsync::backupRecentFiles(kApp);
        QVERIFY(!keyExists(QStringLiteral("\\files_bak")));
    }

    // With encryption on, a writer without the cipher of a kept record
    // changes nothing.
    void encryptedWriterWithoutCipherKeepsList()
    {
        writeList(kApp, {localFile(kApp, QStringLiteral("/docs/a.docx"))});
        const QStringList before = dumpKeyTree(appKey(kApp));
        QMap<QString, RecordPathEncryptInfo> noCipher;
        noCipher.insert(QStringLiteral("/docs/b.docx"), RecordPathEncryptInfo{QStringLiteral("/docs/b.docx"), {}, {}, {}});
        QVERIFY(!ZRecentFilePersistentZqAsync(kApp, {localFile(kApp, QStringLiteral("/docs/b.docx"))}, noCipher, true,
                                              false)
                     .writeRecentFilesArray());
        QCOMPARE(dumpKeyTree(appKey(kApp)), before);
    }

    // A list holding an entry this process cannot decrypt is still saved:
    // the entry is carried over as stored, after the new entries.
    void undecryptableEntryIsCarriedOver()
    {
        writeList(kApp, {localFile(kApp, QStringLiteral("/docs/a.docx"))});
        // Its values stored in another order than an entry stores them.
        setRaw(QStringLiteral("\\files\\2"), QStringLiteral("AssociateDevice"), RegType::String,
               QStringLiteral("false"));
        setRaw(QStringLiteral("\\files\\2"), QStringLiteral("pathEncrypt"), RegType::String,
               QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="));
        setRaw(QStringLiteral("\\files\\2"), QStringLiteral("AssociateAccount"), RegType::String,
               QStringLiteral("42"));
        setRaw(QString(), QStringLiteral("count"), RegType::String, QStringLiteral("2"));
        writeList(kApp, {localFile(kApp, QStringLiteral("/docs/b.docx")), localFile(kApp, QStringLiteral("/docs/c.docx"))});
        QCOMPARE(entryValue(kApp, QStringLiteral("files"), 1, QStringLiteral("path")), QStringLiteral("/docs/b.docx"));
        QCOMPARE(entryValue(kApp, QStringLiteral("files"), 2, QStringLiteral("path")), QStringLiteral("/docs/c.docx"));
        // Carried over with its values in the order an entry stores them,
        // the path first.
        QCOMPARE(rawRegistry().valueNames(appKey(kApp) + QStringLiteral("\\files\\3")),
                 (QStringList{QStringLiteral("pathEncrypt"), QStringLiteral("AssociateAccount"),
                              QStringLiteral("AssociateDevice")}));
        QCOMPARE(entryValue(kApp, QStringLiteral("files"), 3, QStringLiteral("AssociateDevice")), QStringLiteral("false"));
        QCOMPARE(entryValue(kApp, QStringLiteral("files"), 3, QStringLiteral("pathEncrypt")),
                 QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="));
        QCOMPARE(entryValue(kApp, QStringLiteral("files"), 3, QStringLiteral("AssociateAccount")), QStringLiteral("42"));
        QCOMPARE(rawRegistry().queryValue(appKey(kApp), QStringLiteral("count"))->data.toString(),
                 QStringLiteral("3"));
        QCOMPARE(readPaths(kApp, false, true), (QStringList{QStringLiteral("/docs/b.docx"), QStringLiteral("/docs/c.docx")}));
    }

    void writerStopsAtTheListsMaximum_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("unreadable");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("entries");
        QTest::newRow("fewer than the maximum") << 3 << 0 << 5 << 3;
        QTest::newRow("more than the maximum") << 8 << 0 << 5 << 5;
        QTest::newRow("carried entries fill the room left") << 3 << 4 << 5 << 5;
        QTest::newRow("no room for carried entries") << 6 << 2 << 5 << 5;
        QTest::newRow("no maximum") << 8 << 2 << -1 << 10;
    }

    // A rewrite writes no more entries than a reader keeps: the first
    // records of the list, then entries it cannot read while there is room.
    void writerStopsAtTheListsMaximum()
    {
        QFETCH(int, records);
        QFETCH(int, unreadable);
        QFETCH(int, maximum);
        QFETCH(int, entries);
        for (int i = 1; i <= unreadable; ++i)
            setRaw(QStringLiteral("\\files\\%1").arg(i), QStringLiteral("pathEncrypt"), RegType::String,
                   QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="));
        setRaw(QString(), QStringLiteral("count"), RegType::String, QString::number(unreadable));
        RecordInfoList list;
        QStringList paths;
        for (int i = 0; i < records; ++i) {
            paths << QStringLiteral("/docs/limited-%1.docx").arg(i);
            list << localFile(kApp, paths.last());
        }
        QVERIFY(ZRecentFilePersistentZqAsync(kApp, list, {}, false, true, maximum).writeRecentFilesArray());

        QCOMPARE(rawRegistry().subKeys(appKey(kApp) + QStringLiteral("\\files")).size(), entries);
        QCOMPARE(rawRegistry().queryValue(appKey(kApp), QStringLiteral("count"))->data.toString(),
                 QString::number(entries));
        const int written = maximum < 0 ? records : qMin(records, maximum);
        QCOMPARE(readPaths(kApp, false, true), paths.mid(0, written));
        for (int i = written + 1; i <= entries; ++i)
            QCOMPARE(entryValue(kApp, QStringLiteral("files"), i, QStringLiteral("pathEncrypt")),
                     QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="));
    }

    void equalListIsNotWrittenAgain_data()
    {
        // What is done to the stored list before the same list is saved
        // again, whether the save rewrites it (the list before becomes the
        // backup), and the count it leaves.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<QString>("count");
        QTest::newRow("nothing") << "" << false << "2";
        // Kept in one piece, a list whose bytes differ is written as wanted;
        // entries in keys of their own are compared value by value.
        QTest::newRow("value names in other letter case") << "names in upper case" << true << "2";
        QTest::newRow("an unreadable entry after them") << "unreadable entry" << false << "3";
        QTest::newRow("an unreadable entry with an empty path after them") << "unreadable entry, empty path" << false
                                                                           << "3";
        QTest::newRow("one entry other") << "other entry" << true << "2";
        QTest::newRow("count off by one") << "count" << true << "2";
        QTest::newRow("no maximum") << "maximum" << true << "2";
        QTest::newRow("last rewrite unfinished") << "unfinished" << true << "2";
        QTest::newRow("entries as rows") << "rows" << false << "2";
        QTest::newRow("entries as rows, one other") << "rows, other entry" << true << "2";
        QTest::newRow("entries as rows, value names in other letter case") << "rows, names in upper case" << false
                                                                          << "2";
    }

    // A save of the list that is stored already leaves the store as it is;
    // anything that differs is written, and entries this process cannot
    // read stay.
    void equalListIsNotWrittenAgain()
    {
        QFETCH(QString, change);
        QFETCH(bool, rewritten);
        QFETCH(QString, count);
        const RecordInfoList records{localFile(kApp, QStringLiteral("/docs/a.docx")),
                                     localFile(kApp, QStringLiteral("/docs/b.docx"))};
        writeList(kApp, records);
        QVERIFY(!keyExists(QStringLiteral("\\files_bak")));

        zrt::ZVersionSettings s;
        s.beginGroup(kApp);
        s.beginGroup(QStringLiteral("RecentFiles"));
        QVector<zrt::ZBaseSettings::GroupValues> entries = s.childGroupValues(QStringLiteral("files"));
        QCOMPARE(entries.size(), 2);
        // Entries read back and written again take the form a reader gives
        // them (no value stays a null text), so they are written again only
        // where they change.
        bool entriesChanged = change.startsWith(QLatin1String("rows"));
        if (change.contains(QLatin1String("other entry"))) {
            entriesChanged = true;
            for (auto &value : entries[1].values) {
                if (value.first == QLatin1String("path"))
                    value.second = QStringLiteral("/docs/c.docx");
            }
        }
        if (change.contains(QLatin1String("names in upper case"))) {
            entriesChanged = true;
            for (zrt::ZBaseSettings::GroupValues &entry : entries) {
                for (auto &value : entry.values)
                    value.first = value.first.toUpper();
            }
        } else if (change.startsWith(QLatin1String("unreadable entry"))) {
            entriesChanged = true;
            entries.append({QStringLiteral("3"), {{QStringLiteral("pathEncrypt"), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==")}}});
            if (change.endsWith(QLatin1String("empty path")))
                entries.last().values.prepend({QStringLiteral("path"), QString()});
            s.setValue(QStringLiteral("count"), QStringLiteral("3"));
        } else if (change == QLatin1String("count")) {
            s.setValue(QStringLiteral("count"), QStringLiteral("3"));
        } else if (change == QLatin1String("maximum")) {
            s.remove(QStringLiteral("maximum"));
        } else if (change == QLatin1String("unfinished")) {
            s.setValue(QStringLiteral("PersistentStatus"), 0);
        }
        if (change.startsWith(QLatin1String("rows"))) {
            // Each entry in a key of its own, as older stores keep them.
            s.remove(QStringLiteral("files"));
            for (const zrt::ZBaseSettings::GroupValues &entry : entries) {
                for (const auto &value : entry.values)
                    s.setValue(QStringLiteral("files/%1/%2").arg(entry.name, value.first), value.second);
            }
        } else if (entriesChanged) {
            QVERIFY(s.replaceChildGroups(QStringLiteral("files"), entries));
        }
        const QStringList before = dumpKeyTree(appKey(kApp));

        writeList(kApp, records);
        QCOMPARE(keyExists(QStringLiteral("\\files_bak")), rewritten);
        if (!rewritten)
            QCOMPARE(dumpKeyTree(appKey(kApp)), before);
        QCOMPARE(rawRegistry().queryValue(appKey(kApp), QStringLiteral("count"))->data.toString(), count);
        QCOMPARE(valueText(*rawRegistry().queryValue(appKey(kApp), QStringLiteral("PersistentStatus"))),
                 QStringLiteral("DWORD:1"));
        QCOMPARE(rawRegistry().queryValue(appKey(kApp), QStringLiteral("maximum"))->data.toString(),
                 QStringLiteral("100"));
        QCOMPARE(readPaths(kApp, false, true), (QStringList{QStringLiteral("/docs/a.docx"), QStringLiteral("/docs/b.docx")}));
        QCOMPARE(entryValue(kApp, QStringLiteral("files"), 3, QStringLiteral("pathEncrypt")),
                 change.startsWith(QLatin1String("unreadable entry")) ? QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==")
                                                                       : QStringLiteral("<absent>"));
        s.endGroup();
        s.endGroup();
    }

    // A stored "count" above the host's maximum is lowered to it.
    void storedCountAboveMaximumIsClamped()
    {
        ZCoreApplication::zInstance()->setRecentFilesMaxCount(3);
        const auto restore = qScopeGuard([] { ZCoreApplication::zInstance()->setRecentFilesMaxCount(100); });
        setRaw(QString(), QStringLiteral("count"), RegType::String, QStringLiteral("5"));
        QStringList first;
        for (int i = 1; i <= 5; ++i) {
            const QString path = QStringLiteral("/docs/counted-%1.docx").arg(i);
            setRaw(QStringLiteral("\\files\\%1").arg(i), QStringLiteral("path"), RegType::String, path);
            if (i <= 3)
                first << path;
        }
        QCOMPARE(readPaths(kApp, false, true), first);
    }

    // The files are looked at outside every registry write transaction,
    // also while the entries and their times are being migrated.
    void readerChecksFilesOutsideWriteTransactions()
    {
        QStringList paths;
        for (int i = 1; i <= 3; ++i) {
            paths << file(QStringLiteral("checked-%1.docx").arg(i));
            touch(paths.last());
        }
        writeList(kApp, {localFile(kApp, paths.at(0)), localFile(kApp, paths.at(1)), localFile(kApp, paths.at(2))},
                  true, false);
        FileCheckRecorder recorder;
        QMap<QString, RecordInfo> records;
        QCOMPARE(readPaths(kApp, false, true, &records), paths);
        QVERIFY(recorder.checks >= 3);
        QCOMPARE(recorder.insideWrite, 0);
        QVERIFY(records.value(paths.at(1)).existStatus);
        // The corrections were written: the paths are readable again.
        QCOMPARE(entryValue(kApp, QStringLiteral("files"), 2, QStringLiteral("path")), paths.at(1));
    }

    // The account association of a file is stored in the encrypted form as
    // in the plain one, so a save with encryption on keeps a file of one
    // account out of the others.
    void encryptedSaveKeepsAccountAssociations()
    {
        if (!zrecentfile::isOptimizeLocalRecordEnabled())
            QSKIP("per-account association is switched off");
        RecordInfo a = localFile(kApp, QStringLiteral("/docs/account.docx"));
        a.associateInfo.insertAccount(QStringLiteral("1001"));
        writeList(kApp, {a}, true, false);
        QCOMPARE(entryValue(kApp, QStringLiteral("files"), 1, QStringLiteral("path")), QStringLiteral("<absent>"));
        for (const bool encryptionOn : {true, false}) {
            QMap<QString, RecordInfo> records;
            readPaths(kApp, encryptionOn, false, &records);
            QCOMPARE(records.value(a.filePath).associateInfo.toString(), QStringLiteral("1001"));
            QVERIFY(!records.value(a.filePath).associateInfo.associateDevice());
        }
    }

    void noPlainPathLeftOnDiskAfterEncryption_data()
    {
        // Whether the encrypted save writes the list alone or together
        // with another list, in one transaction; whether a load with
        // encryption on came first (without one the save itself takes the
        // plain paths out of the backup, and no last-open time is stored).
        QTest::addColumn<bool>("together");
        QTest::addColumn<bool>("loadFirst");
        QTest::newRow("loaded, saved alone") << false << true;
        QTest::newRow("loaded, saved with another list") << true << true;
        QTest::newRow("saved alone") << false << false;
        QTest::newRow("saved with another list") << true << false;
    }

    // Turning encryption on leaves no plain path readable in the store's
    // files while the store stays open: not in the list, its backup, the
    // last-open times (of listed files or of files in no list, nor the
    // folder names their keys are made of), old pages or the log.
    void noPlainPathLeftOnDiskAfterEncryption()
    {
        QFETCH(bool, together);
        QFETCH(bool, loadFirst);
        QDir().mkpath(file(QStringLiteral("secretfolderzrf")));
        const QString a = file(QStringLiteral("secretfolderzrf/alpha.docx"));
        const QString b = file(QStringLiteral("secretfolderzrf/beta.docx"));
        const QString gone = file(QStringLiteral("secretfolderzrf/gamma.docx"));
        for (const QString &p : {a, b, gone})
            touch(p);
        writeList(kApp, {localFile(kApp, b), localFile(kApp, a)});
        writeList(kApp, {localFile(kApp, a), localFile(kApp, b)});
        ZRecentFilesSettings s(kApp);
        if (loadFirst) {
            for (const QString &p : {a, b, gone})
                s.setValue(QStringLiteral("Sequence/") + p, QStringLiteral("1600000000"));
        }
        QVERIFY(keyExists(QStringLiteral("\\files_bak")));

        // The service's load and save with encryption on, without plain
        // text.
        QMap<QString, RecordInfo> records;
        if (loadFirst) {
            QCOMPARE(readPaths(kApp, true, false, &records), (QStringList{a, b}));
            QCOMPARE(records.value(a).accessTime.toSecsSinceEpoch(), qint64(1600000000));
        }
        if (together) {
            const QString other = file(QStringLiteral("other.pdf"));
            touch(other);
            QVERIFY(ZRecentFilePersistentZqAsync::writeTogether(
                {listJob(kApp, {localFile(kApp, a), localFile(kApp, b)}, true, false),
                 listJob(QStringLiteral("pdf"), {localFile(QStringLiteral("pdf"), other)}, true, false)}));
        } else {
            writeList(kApp, {localFile(kApp, a), localFile(kApp, b)}, true, false);
        }
        // Right after the save, and again after the next load.
        plainNameNotOnDisk(QStringLiteral("secretfolderzrf"));
        QCOMPARE(readPaths(kApp, true, false, &records), (QStringList{a, b}));
        if (loadFirst)
            QCOMPARE(records.value(b).accessTime.toSecsSinceEpoch(), qint64(1600000000));
        plainNameNotOnDisk(QStringLiteral("secretfolderzrf"));
    }

    void listsOfOneSaveCommitTogether_data()
    {
        QTest::addColumn<bool>("oneRefused"); // encryption on, and one list without the cipher of its file
        QTest::newRow("every list written") << false;
        QTest::newRow("one list refused") << true;
    }

    // The lists of one save are written in one transaction; a list that
    // cannot be stored as asked leaves its stored list as it was and keeps
    // none of the others from being written.
    void listsOfOneSaveCommitTogether()
    {
        QFETCH(bool, oneRefused);
        const QStringList apps{QStringLiteral("mira"), QStringLiteral("tabu"), QStringLiteral("pdf")};
        const QMap<QString, QString> suffix{{apps.at(0), QStringLiteral("docx")}, {apps.at(1), QStringLiteral("xlsx")},
                                           {apps.at(2), QStringLiteral("pdf")}};
        const auto path = [&](const QString &app, const QString &name) {
            const QString p = file(name + QLatin1Char('.') + suffix.value(app));
            touch(p);
            return p;
        };
        for (const QString &app : apps)
            writeList(app, {localFile(app, path(app, QStringLiteral("old-") + app))}, oneRefused, false);

        std::vector<std::shared_ptr<ZRecentFilePersistentZqAsync>> jobs;
        for (const QString &app : apps)
            jobs.push_back(listJob(app, {localFile(app, path(app, QStringLiteral("new-") + app))}, oneRefused, false));
        if (oneRefused) {
            // The second list's file has no cipher, and plain paths are not
            // to be stored.
            jobs[1] = std::make_shared<ZRecentFilePersistentZqAsync>(
                apps.at(1), RecordInfoList{localFile(apps.at(1), path(apps.at(1), QStringLiteral("new-tabu")))},
                QMap<QString, RecordPathEncryptInfo>(), true, false);
        }
        const qint64 commitsBefore = zreg::ZRegistryStore::committedTransactionCount();
        QCOMPARE(ZRecentFilePersistentZqAsync::writeTogether(jobs), !oneRefused);
        QCOMPARE(zreg::ZRegistryStore::committedTransactionCount() - commitsBefore, qint64(1));

        for (int i = 0; i < apps.size(); ++i) {
            const bool refused = oneRefused && i == 1;
            QCOMPARE(jobs[size_t(i)]->failure(),
                     refused ? ZRecentFilePersistentZqAsync::SaveRefused : ZRecentFilePersistentZqAsync::NoFailure);
            const QString kept = refused ? QStringLiteral("old-") : QStringLiteral("new-");
            QCOMPARE(readPaths(apps.at(i), oneRefused, false), QStringList{path(apps.at(i), kept + apps.at(i))});
        }
    }

    void readerSkipsUnusableEntries()
    {
        const QStringList stored = {QStringLiteral("docs/relative.docx"), QStringLiteral("/docs/tool.exe"),
                                    QStringLiteral(""), QStringLiteral("/docs/kept.docx")};
        setRaw(QString(), QStringLiteral("count"), RegType::String, QString::number(stored.size() + 1));
        for (int i = 0; i < stored.size(); ++i)
            setRaw(QStringLiteral("\\files\\%1").arg(i + 1), QStringLiteral("path"), RegType::String, stored.at(i));
        QCOMPARE(readPaths(kApp, false, true), QStringList{QStringLiteral("/docs/kept.docx")});
    }

    void unknownApplicationIdReachesNoSettings()
    {
        QVERIFY(!ZRecentFilePersistentZqAsync(QStringLiteral("..\\mira"), {localFile(kApp, QStringLiteral("/d/a.docx"))},
                                              {}, false, true)
                     .writeRecentFilesArray());
        QCOMPARE(rawRegistry().subKeys(QStringLiteral("Software\\Vantorel\\Vodiru\\6.0")), QStringList());
    }

    void lastOpenTimesOfManyFolders_data()
    {
        QTest::addColumn<QStringList>("names");     // files in the list, below the test folder
        QTest::addColumn<QStringList>("timeNames"); // how each time's key spells it
        const QStringList turns{"a/1.docx", "b/2.docx", "a/3.docx", "b/4.docx", "a/5.docx"};
        QTest::newRow("two folders taking turns") << turns << turns;
        const QStringList slashes{"a/x\\y.docx", "a/z.docx", "a\\w.docx"};
        QTest::newRow("backslashes in names") << slashes << slashes;
        QTest::newRow("other letter case")
            << QStringList{"Docs/Mixed.docx", "docs/low.docx"} << QStringList{"DOCS/MIXED.DOCX", "Docs/LOW.docx"};
        QTest::newRow("nested folders")
            << QStringList{"a/b/c.docx", "a/b.docx", "a/b/c/d.docx"} << QStringList{"a/b/c.docx", "a/b.docx", "a/b/c/d.docx"};
    }

    // Each listed file gets the time stored under its own key, whatever
    // the folders and the spelling of the key.
    void lastOpenTimesOfManyFolders()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, timeNames);
        RecordInfoList list;
        ZRecentFilesSettings s(kApp);
        for (int i = 0; i < names.size(); ++i) {
            const QString path = file(names.at(i));
            QDir().mkpath(QFileInfo(path).path());
            touch(path);
            list << localFile(kApp, path);
            s.setValue(QStringLiteral("Sequence/") + file(timeNames.at(i)), QString::number(1500000000 + i));
        }
        writeList(kApp, list);
        QMap<QString, RecordInfo> records;
        readPaths(kApp, false, true, &records);
        QCOMPARE(records.size(), names.size());
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(records.value(file(names.at(i))).accessTime.toSecsSinceEpoch(), qint64(1500000000 + i));
    }

    void allListsReadAsEachAlone_data()
    {
        QTest::addColumn<int>("perApp");
        QTest::addColumn<bool>("encryptionOn");
        QTest::addColumn<bool>("poolBusy"); // every thread of the global pool taken meanwhile
        QTest::newRow("short lists") << 3 << false << false;
        QTest::newRow("full lists") << 100 << false << false;
        QTest::newRow("full lists, busy pool") << 100 << false << true;
        QTest::newRow("full lists, encrypted") << 100 << true << false;
    }

    // Reading every list at once (the files looked at and the records made
    // by other threads) gives what reading each list alone in list order
    // gives: the same records, and for a file in two lists the record of
    // the later list.
    void allListsReadAsEachAlone()
    {
        QFETCH(int, perApp);
        QFETCH(bool, encryptionOn);
        QFETCH(bool, poolBusy);
        const QStringList apps = zrecentpersist::listAppIds();
        const QString shared = file(QStringLiteral("shared/in every list.docx"));
        QDir().mkpath(QFileInfo(shared).path());
        touch(shared);
        for (int a = 0; a < apps.size(); ++a) {
            const QString &app = apps.at(a);
            RecordInfoList list;
            ZRecentFilesSettings s(app);
            for (int i = 0; i < perApp; ++i) {
                // Files in two folders, every third one missing, every
                // other one with a last-open time of its own.
                const QString path = file(QStringLiteral("%1/%2/f %3.docx").arg(app).arg(i % 2).arg(i));
                QDir().mkpath(QFileInfo(path).path());
                if (i % 3 != 1)
                    touch(path);
                if (i % 2 == 0)
                    s.setValue(QStringLiteral("Sequence/") + path, QString::number(1600000000 + 1000 * a + i));
                list << localFile(app, i == perApp / 2 ? shared : path);
            }
            writeList(app, list, encryptionOn, !encryptionOn);
        }
        // The shared file is pinned for an earlier list only; a file of
        // the last list is pinned for it.
        QVERIFY(ZRecentFileFixedStatusUpdater(shared, apps.at(1), true).fixFile());
        const QString lastPinned = file(QStringLiteral("%1/0/f 0.docx").arg(apps.last()));
        QVERIFY(ZRecentFileFixedStatusUpdater(lastPinned, apps.last(), true).fixFile());
        // A first read makes the corrections the stored lists need (a time
        // taken from the file is stored); both reads below start from the
        // same store.
        for (const QString &app : apps)
            readPaths(app, encryptionOn, !encryptionOn);

        QMap<QString, RecordInfo> alone;
        {
            ZRecentFileReader reader(encryptionOn, !encryptionOn);
            reader.readAllFixedFiles();
            for (const QString &app : apps)
                reader.constructRecentLocalFiles(alone, app);
        }
        ztest::BusyGlobalPool busy;
        if (poolBusy) {
            busy.take();
            QTRY_COMPARE(busy.taken(), busy.wanted());
        }
        // The pinned files and then the lists, and both in one call (with
        // the pinned files read while the lists are parsed), as the task
        // reads them.
        QMap<QString, RecordInfo> all;
        QMap<QString, RecordInfo> inOneCall;
        QStringList pinnedIds;
        {
            ZRecentFileReader reader(encryptionOn, !encryptionOn);
            reader.readAllFixedFiles();
            reader.constructAllRecentLocalFiles(all);
            pinnedIds = reader.fixedFiles().keys();
        }
        {
            ZRecentFileReader reader(encryptionOn, !encryptionOn);
            reader.readAll(inOneCall);
            QCOMPARE(reader.fixedFiles().keys(), pinnedIds);
        }
        busy.release();

        for (const QMap<QString, RecordInfo> *read : {&all, &inOneCall}) {
            QCOMPARE(read->keys(), alone.keys());
            QCOMPARE(read->size(), apps.size() * (perApp - 1) + 1);
            QCOMPARE(read->value(shared).appName, apps.last());
            QVERIFY(!read->value(shared).fixedStatus);
            QVERIFY(read->value(lastPinned).fixedStatus);
            for (auto it = alone.cbegin(); it != alone.cend(); ++it) {
                const RecordInfo &a = read->value(it.key());
                const RecordInfo &b = it.value();
                QVERIFY2(a.appName == b.appName && a.fileName == b.fileName && a.folderPath == b.folderPath
                             && a.accessTime == b.accessTime && a.existStatus == b.existStatus
                             && a.fileSize == b.fileSize && a.fixedStatus == b.fixedStatus
                             && a.fixedTime == b.fixedTime && a.associateInfo == b.associateInfo,
                         qPrintable(it.key()));
            }
        }
    }

    void lastOpenTimes_data()
    {
        addPathSchemes();
    }

    // Stored times win; a time of the other scheme is taken over; with no
    // time at all a local file's modification time answers and a network
    // path gets none.
    void lastOpenTimes()
    {
        QFETCH(bool, encryptionOn);
        QFETCH(bool, plainTextSave);
        const QString stored = file(QStringLiteral("stored.docx"));
        const QString earlier = file(QStringLiteral("earlier.docx"));
        const QString fresh = file(QStringLiteral("fresh.docx"));
        const QString network = QStringLiteral("//server/share/remote.docx");
        touch(stored);
        touch(earlier);
        touch(fresh);
        writeList(kApp, {localFile(kApp, stored), localFile(kApp, earlier), localFile(kApp, fresh),
                         localFile(kApp, network)},
                  encryptionOn, plainTextSave);
        ZRecentFilesSettings s(kApp);
        QString cipher;
        QVERIFY(encryptRecordPath(stored, cipher));
        if (encryptionOn)
            s.setValue(QStringLiteral("SequenceEncrypt/") + zrecentpersist::sequenceKeyOf(cipher), QStringLiteral("1500000000"));
        else
            s.setValue(QStringLiteral("Sequence/") + stored, QStringLiteral("1500000000"));
        // Written by the other scheme.
        QVERIFY(encryptRecordPath(earlier, cipher));
        if (encryptionOn)
            s.setValue(QStringLiteral("Sequence/") + earlier, QStringLiteral("1400000000"));
        else
            s.setValue(QStringLiteral("SequenceEncrypt/") + zrecentpersist::sequenceKeyOf(cipher), QStringLiteral("1400000000"));

        QMap<QString, RecordInfo> records;
        readPaths(kApp, encryptionOn, plainTextSave, &records);
        QCOMPARE(records.value(stored).accessTime.toSecsSinceEpoch(), qint64(1500000000));
        QCOMPARE(records.value(earlier).accessTime.toSecsSinceEpoch(), qint64(1400000000));
        QCOMPARE(records.value(fresh).accessTime, QFileInfo(fresh).lastModified());
        QCOMPARE(records.value(network).accessTime.toSecsSinceEpoch(), qint64(0));

        // The taken-over time now lives in the current scheme.
        if (encryptionOn) {
            QCOMPARE(s.value(QStringLiteral("SequenceEncrypt/") + zrecentpersist::sequenceKeyOf(cipher)).toString(),
                     QStringLiteral("1400000000"));
            QCOMPARE(s.contains(QStringLiteral("Sequence/") + earlier), plainTextSave);
        } else {
            QCOMPARE(s.value(QStringLiteral("Sequence/") + earlier).toString(), QStringLiteral("1400000000"));
        }
    }

    void lastOpenOrderSurvivesSwitchingEncryption_data()
    {
        QTest::addColumn<bool>("encryptedBefore");
        QTest::addColumn<bool>("plainTextBefore");
        QTest::addColumn<bool>("encryptedAfter");
        QTest::addColumn<bool>("plainTextAfter");
        QTest::newRow("plain to encrypted") << false << true << true << true;
        QTest::newRow("plain to encrypted only") << false << true << true << false;
        QTest::newRow("encrypted to plain") << true << true << false << true;
        QTest::newRow("encrypted only to plain") << true << false << false << true;
    }

    // The last-open times are kept per scheme (plain paths, ciphers); a file
    // that has none in the current scheme takes the time of the other one,
    // in either direction, so the order of the list (most recently opened
    // first) survives switching encryption on or off. The files' own
    // modification times, in the opposite order, would turn it round. Once
    // taken over, a time no longer needs the other scheme.
    void lastOpenOrderSurvivesSwitchingEncryption()
    {
        QFETCH(bool, encryptedBefore);
        QFETCH(bool, plainTextBefore);
        QFETCH(bool, encryptedAfter);
        QFETCH(bool, plainTextAfter);
        const QStringList paths{file(QStringLiteral("order-newest.docx")), file(QStringLiteral("order-middle.docx")),
                                file(QStringLiteral("order-oldest.docx"))};
        RecordInfoList list;
        for (int i = 0; i < paths.size(); ++i) {
            touch(paths.at(i));
            QFile f(paths.at(i));
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Modified in the opposite order: the newest opened is the oldest file.
            QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(1300000000 + i * 1000, Qt::UTC),
                                  QFileDevice::FileModificationTime));
            list << localFile(kApp, paths.at(i));
        }
        writeList(kApp, list, encryptedBefore, plainTextBefore);
        ZRecentFilesSettings s(kApp);
        for (int i = 0; i < paths.size(); ++i) {
            const QString opened = QString::number(1600000000 - i * 1000);
            QString cipher;
            QVERIFY(encryptRecordPath(paths.at(i), cipher));
            if (encryptedBefore)
                s.setValue(QStringLiteral("SequenceEncrypt/") + zrecentpersist::sequenceKeyOf(cipher), opened);
            else
                s.setValue(QStringLiteral("Sequence/") + paths.at(i), opened);
        }
        const auto orderRead = [&] {
            QMap<QString, RecordInfo> records;
            readPaths(kApp, encryptedAfter, plainTextAfter, &records);
            QList<RecordInfo> read = records.values();
            std::stable_sort(read.begin(), read.end(),
                             [](const RecordInfo &x, const RecordInfo &y) { return x.accessTime > y.accessTime; });
            QStringList order;
            for (const RecordInfo &r : read)
                order << QStringLiteral("%1 %2").arg(r.filePath).arg(r.accessTime.toSecsSinceEpoch());
            return order;
        };
        const QStringList expected{paths.at(0) + QStringLiteral(" 1600000000"), paths.at(1) + QStringLiteral(" 1599999000"),
                                   paths.at(2) + QStringLiteral(" 1599998000")};
        QCOMPARE(orderRead(), expected);
        // The scheme the times came from is gone: they live on in the
        // current one.
        s.remove(encryptedBefore ? QStringLiteral("SequenceEncrypt") : QStringLiteral("Sequence"));
        QCOMPARE(orderRead(), expected);
    }

    // Plain to encrypted and back, each step in its own process as a host
    // would run it (read, then rewrite), also while no key is usable:
    // nothing is lost, and without plain-text saving no path stays in
    // clear text.
    void migrationAcrossProcesses()
    {
        const QString a = file(QStringLiteral("m1.docx"));
        const QString b = file(QStringLiteral("m2.docx"));
        const QString c = file(QStringLiteral("t1.xlsx"));
        for (const QString &p : {a, b, c})
            touch(p);
        writeList(QStringLiteral("mira"), {localFile(QStringLiteral("mira"), a), localFile(QStringLiteral("mira"), b)});
        writeList(QStringLiteral("tabu"), {localFile(QStringLiteral("tabu"), c)});
        ZRecentFilesSettings(QStringLiteral("mira")).setValue(QStringLiteral("Sequence/") + a, QStringLiteral("1000"));
        ZRecentFilesSettings(QStringLiteral("mira")).setValue(QStringLiteral("Sequence/") + b, QStringLiteral("2000"));
        ZRecentFilesSettings(QStringLiteral("tabu")).setValue(QStringLiteral("Sequence/") + c, QStringLiteral("3000"));
        const QStringList all = sortedLines(QStringLiteral("%1\t1000\n%2\t2000\n%3\t3000\n").arg(a, b, c));
        const auto storedText = [] {
            return (dumpKeyTree(appKey(QStringLiteral("mira"))) + dumpKeyTree(appKey(QStringLiteral("tabu")))).join(QLatin1Char('\n'));
        };

        // Encryption on without a key: read all, rewrite nothing.
        setKeySetting(QStringLiteral("short"), QStringLiteral("short"));
        const QString plainBefore = storedText();
        QCOMPARE(sortedLines(runHelper({QStringLiteral("load-rewrite"), QStringLiteral("1"), QStringLiteral("0")})), all);
        QCOMPARE(storedText(), plainBefore);

        // With the key: every entry carries only its cipher.
        setKeySetting(QVariant(), QVariant());
        QCOMPARE(sortedLines(runHelper({QStringLiteral("load-rewrite"), QStringLiteral("1"), QStringLiteral("0")})), all);
        const QString encrypted = storedText();
        for (const QString &name : {QStringLiteral("m1.docx"), QStringLiteral("m2.docx"), QStringLiteral("t1.xlsx")})
            QVERIFY2(!encrypted.contains(name), qPrintable(encrypted));
        QCOMPARE(readPaths(QStringLiteral("mira"), true, false), (QStringList{a, b}));

        // Encryption off without a key: the ciphers cannot be read, so the
        // list must not be replaced by what could be read.
        setKeySetting(QStringLiteral("short"), QStringLiteral("short"));
        QCOMPARE(runHelper({QStringLiteral("load-rewrite"), QStringLiteral("0"), QStringLiteral("1")}), QString());
        QCOMPARE(storedText(), encrypted);

        // And back with the key: paths and times return.
        setKeySetting(QVariant(), QVariant());
        QCOMPARE(sortedLines(runHelper({QStringLiteral("load-rewrite"), QStringLiteral("0"), QStringLiteral("1")})), all);
        QCOMPARE(entryValue(QStringLiteral("mira"), QStringLiteral("files"), 1, QStringLiteral("path")), a);
        QCOMPARE(ZRecentFilesSettings(QStringLiteral("tabu")).value(QStringLiteral("Sequence/") + c).toString(),
                 QStringLiteral("3000"));
        QCOMPARE(readPaths(QStringLiteral("tabu"), false, true), QStringList{c});
    }

    // Encryption on without a usable key is not silent: a process starting
    // its persistence logs it and records it beside the setting, where the
    // host's "lists" command shows it.
    void missingKeyIsVisibleAtStart()
    {
        zrt::ZPluginsSettings s(0);
        s.setValue(QStringLiteral("zrecentfile/recentFilesPlainTextEnableEncryptionV2"), true);
        setKeySetting(QStringLiteral("short"), QStringLiteral("short"));
        QCOMPARE(sortedLines(runHelper({QStringLiteral("start-status")})),
                 (QStringList{QStringLiteral("keystatus=not usable"), QStringLiteral("warned=1")}));
        setKeySetting(QVariant(), QVariant());
        QCOMPARE(sortedLines(runHelper({QStringLiteral("start-status")})),
                 (QStringList{QStringLiteral("keystatus=usable"), QStringLiteral("warned=0")}));
    }

    // A helper process rewrites the list and is killed at a random moment,
    // 200 times from the same start: the list read afterwards is always
    // exactly the old one or exactly the new one.
    void killDuringRewrite()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString startDb = dir.filePath(QStringLiteral("start.db"));
        const QString workDb = dir.filePath(QStringLiteral("work.db"));
        const QString listFile = dir.filePath(QStringLiteral("new.txt"));
        QStringList oldList;
        QStringList newList;
        for (int i = 0; i < 80; ++i)
            oldList << QStringLiteral("/docs/old/report-%1.docx").arg(i, 3, 10, QLatin1Char('0'));
        for (int i = 0; i < 55; ++i)
            newList << QStringLiteral("/docs/new/sheet-%1.xlsx").arg(i, 3, 10, QLatin1Char('0'));
        std::sort(oldList.begin(), oldList.end());
        std::sort(newList.begin(), newList.end());
        {
            QFile f(listFile);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Text));
            f.write(newList.join(QLatin1Char('\n')).toUtf8());
        }

        // Each database is used from a thread of its own: its connection
        // opens that file and closes with the thread, while this thread's
        // connection stays on the test's own store.
        const auto onDb = [](const QString &path, const std::function<void()> &work) {
            const QByteArray ownDb = qgetenv("ZRF_REGISTRY_DB");
            qputenv("ZRF_REGISTRY_DB", path.toLocal8Bit());
            std::thread t(work);
            t.join();
            qputenv("ZRF_REGISTRY_DB", ownDb);
        };
        const auto readOn = [&](const QString &path) {
            QStringList read;
            onDb(path, [&] { read = readPaths(QStringLiteral("pura"), false, true); });
            return read;
        };

        // The start: the old list written twice, so that a backup of it
        // exists (first in another order: an equal list is not written
        // again).
        RecordInfoList old;
        for (const QString &p : oldList)
            old << localFile(QStringLiteral("pura"), p);
        bool written = true;
        onDb(startDb, [&] {
            for (int i = 0; i < 2; ++i) {
                RecordInfoList list = old;
                if (i == 0)
                    list.append(list.takeFirst());
                written = ZRecentFilePersistentZqAsync(QStringLiteral("pura"), list, {}, false, true)
                              .writeRecentFilesArray()
                          && written;
            }
        });
        QVERIFY(written);

        const auto resetWorkDb = [&] {
            for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(workDb + suffix);
            QVERIFY(QFile::copy(startDb, workDb));
        };
        const auto startWriter = [&](QProcess &p) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ZRF_REGISTRY_DB"), workDb);
            p.setProcessEnvironment(env);
            p.start(helperPath(), {QStringLiteral("rewrite"), QStringLiteral("pura"), listFile});
            QVERIFY(p.waitForStarted());
            while (!p.canReadLine())
                QVERIFY(p.waitForReadyRead(10000));
            QCOMPARE(p.readLine().trimmed(), QByteArray("ready"));
        };

        // How long a whole rewrite takes, to spread the kills over it.
        // Closing the last connection folded the log into the file itself.
        QVERIFY(!QFile::exists(startDb + QStringLiteral("-wal")));
        resetWorkDb();
        QProcess calibrate;
        QElapsedTimer took;
        startWriter(calibrate);
        took.start();
        QVERIFY(calibrate.waitForFinished(30000));
        const qint64 spanUs = qMax<qint64>(took.nsecsElapsed() / 1000, 2000);
        QCOMPARE(readOn(workDb), newList);

        int sawOld = 0;
        int sawNew = 0;
        QRandomGenerator random(20240611);
        for (int round = 0; round < 200; ++round) {
            resetWorkDb();
            QProcess writer;
            startWriter(writer);
            // Fault injection, not a wait for a result: the kill lands at a
            // random moment of the rewrite.
            QThread::usleep(static_cast<unsigned long>(random.bounded(quint32(spanUs))));
            ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(10000));
            const QStringList read = readOn(workDb);
            if (read == oldList)
                ++sawOld;
            else if (read == newList)
                ++sawNew;
            else
                QFAIL(qPrintable(QStringLiteral("round %1: a list of %2 entries that is neither the old nor the new one")
                                     .arg(round)
                                     .arg(read.size())));
        }
        qInfo("killed rewrites: %d left the old list, %d the new one", sawOld, sawNew);
    }
};

ZRF_TEST_MAIN(TstRecentFilesRegistry)
#include "tst_recentfilesregistry.moc"
