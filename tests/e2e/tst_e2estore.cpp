// The registry store as the host tool and the record service meet it when
// it is not as they left it: the list a rewrite left unfinished, a store
// they cannot open or cannot write, and one written by a newer build.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <unistd.h>

#include "registry/zregistrystore.h"
#include "ze2esupport.h"
#include "zrecentfilereader.h"

namespace {

const QString kAppKey = QStringLiteral("Software\\Vantorel\\Vodiru\\6.0\\mira\\RecentFiles");

void setValue(const QString &path, const QString &name, zreg::ZRegType type, const QVariant &data)
{
    zreg::ZRegValue v;
    v.type = type;
    v.data = data;
    QVERIFY(zreg::ZRegistryStore::instance().setValue(path, name, v));
}

// Runs the host tool as this user would run it: where the tests run as
// root, without the capabilities that let root write any file, so that a
// file of another owner is one it may read but not write.
QString toolProgram()
{
    return ::geteuid() == 0 ? QStringLiteral("setpriv") : e2e::hostProgram();
}

QStringList toolArguments(const QStringList &args)
{
    if (::geteuid() != 0)
        return args;
    return QStringList{QStringLiteral("--bounding-set=-dac_override,-dac_read_search,-fowner"), QStringLiteral("--"),
                       e2e::hostProgram()}
           + args;
}

e2e::Result tool(const QStringList &args)
{
    return e2e::runProgram(toolProgram(), toolArguments(args));
}

std::unique_ptr<ztest::LineProcess> startToolService()
{
    auto service = std::make_unique<ztest::LineProcess>(toolProgram(), toolArguments({QStringLiteral("service")}));
    service->takeLine(QStringLiteral("record service listening"), 20000);
    return service;
}

// A recent-files list of mira with `count` entries, written as the module
// writes it; the store is closed afterwards, so that the file holds all.
QStringList writeStoredList(int count)
{
    QStringList paths;
    const QString files = kAppKey + QStringLiteral("\\files\\");
    for (int i = 1; i <= count; ++i) {
        paths << QStringLiteral("/e2e/stored/report %1.docx").arg(i);
        setValue(files + QString::number(i), QStringLiteral("path"), zreg::ZRegType::String, paths.last());
    }
    setValue(kAppKey, QStringLiteral("count"), zreg::ZRegType::String, QString::number(count));
    setValue(kAppKey, QStringLiteral("PersistentStatus"), zreg::ZRegType::Dword, QVariant::fromValue(quint32(1)));
    zreg::ZRegistryStore::instance().closeThreadConnection();
    return paths;
}

// The one line a command that met the store's problem ends with.
bool namesTheProblem(const e2e::Result &r, const QString &reason)
{
    return r.exitCode == 1 && r.errors.count(QLatin1Char('\n')) == 1
           && r.errors.startsWith(QStringLiteral("recentfile-host: the registry store %1 ")
                                      .arg(zreg::ZRegistryStore::databasePath()))
           && r.errors.contains(reason);
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList setAside()
{
    return QFileInfo(zreg::ZRegistryStore::databasePath()).dir().entryList({QStringLiteral("registry.db.damaged-*")});
}

// The paths of the mira list as the module's own reader reads them.
QStringList readerPaths()
{
    ZRecentFileReader reader(false, true);
    QMap<QString, RecordInfo> records;
    reader.constructRecentLocalFiles(records, QStringLiteral("mira"));
    return records.keys();
}

} // namespace

class TestE2eStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void listsShowsTheArrayTheReaderReads_data();
    void listsShowsTheArrayTheReaderReads();
    void unusableStoreIsNamedAndListsStayInMemory_data();
    void unusableStoreIsNamedAndListsStayInMemory();
    void newerStoreIsNeitherReadNorWritten();
};

void TestE2eStore::initTestCase()
{
    // Room for every entry of the stored lists.
    QSettings switches(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                           + QStringLiteral("/zrecentfile/switches.ini"),
                       QSettings::IniFormat);
    switches.setValue(QStringLiteral("values/RecentFilesMaxCount"), 600);
    switches.sync();
}

void TestE2eStore::init()
{
    zreg::ZRegistryStore::instance().closeThreadConnection();
    const QString db = zreg::ZRegistryStore::databasePath();
    QDir(db).removeRecursively();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(db + QLatin1String(suffix));
}

void TestE2eStore::listsShowsTheArrayTheReaderReads_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("status");
    QTest::addColumn<QString>("expected");
    const int dword = int(zreg::ZRegType::Dword);
    const int qword = int(zreg::ZRegType::Qword);
    const int text = int(zreg::ZRegType::String);
    const int binary = int(zreg::ZRegType::Binary);
    QTest::newRow("4-byte 0") << dword << QVariant::fromValue(quint32(0)) << "/e2e/backup.docx";
    QTest::newRow("4-byte 1") << dword << QVariant::fromValue(quint32(1)) << "/e2e/current.docx";
    QTest::newRow("text 0") << text << QVariant(QStringLiteral("0")) << "/e2e/current.docx";
    QTest::newRow("8-byte 0") << qword << QVariant::fromValue(quint64(0)) << "/e2e/current.docx";
    QTest::newRow("4 bytes of 0") << binary << QVariant(QByteArray(4, '\0')) << "/e2e/current.docx";
    QTest::newRow("none") << -1 << QVariant() << "/e2e/current.docx";
}

// `recentfile-host lists` takes the backup exactly where the module's
// reader does: for a 4-byte 0, not for any other 0.
void TestE2eStore::listsShowsTheArrayTheReaderReads()
{
    QFETCH(int, type);
    QFETCH(QVariant, status);
    QFETCH(QString, expected);
    setValue(kAppKey, QStringLiteral("count"), zreg::ZRegType::String, QStringLiteral("1"));
    setValue(kAppKey + QStringLiteral("\\files\\1"), QStringLiteral("path"), zreg::ZRegType::String,
             QStringLiteral("/e2e/current.docx"));
    setValue(kAppKey + QStringLiteral("\\files_bak\\1"), QStringLiteral("path"), zreg::ZRegType::String,
             QStringLiteral("/e2e/backup.docx"));
    if (type >= 0)
        setValue(kAppKey, QStringLiteral("PersistentStatus"), zreg::ZRegType(type), status);

    QCOMPARE(readerPaths(), QStringList{expected});
    const e2e::Result listed = e2e::run({QStringLiteral("lists")});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(e2e::storedFiles(), QStringList{expected});
}

void TestE2eStore::unusableStoreIsNamedAndListsStayInMemory_data()
{
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a directory in its place") << true << QStringLiteral("cannot be used: it is a directory");
    QTest::newRow("a file of another owner") << false
                                             << QStringLiteral("can be read but not written: the file cannot be written");
}

// A store that cannot be written is named on one line by every command
// that meets it, which exits with 1; what can be read is read. The
// service keeps its lists in memory, tries the store again at each save
// and, once it can, writes them; nothing is moved or replaced meanwhile.
void TestE2eStore::unusableStoreIsNamedAndListsStayInMemory()
{
    QFETCH(bool, directory);
    QFETCH(QString, reason);
    const QString db = zreg::ZRegistryStore::databasePath();
    QStringList stored;
    if (directory) {
        QVERIFY(QDir().mkpath(db));
    } else {
        if (::geteuid() != 0)
            QSKIP("a file of another owner takes root to make");
        stored = writeStoredList(500);
        QVERIFY(!QFileInfo::exists(db + QStringLiteral("-wal")));
        QVERIFY(::chown(QFile::encodeName(db).constData(), 65534, 65534) == 0);
        QVERIFY(QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ReadOther));
    }
    const QFileInfo before(db);

    const e2e::Result listed = tool({QStringLiteral("lists")});
    QVERIFY2(namesTheProblem(listed, reason), qPrintable(listed.errors));
    QCOMPARE(e2e::storedFilesIn(listed.lines), stored);

    QTemporaryDir folder;
    const QString first = folder.filePath(QStringLiteral("first.docx"));
    const QString second = folder.filePath(QStringLiteral("second.docx"));
    for (const QString &path : {first, second}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    auto service = startToolService();
    const e2e::Result loaded = tool({QStringLiteral("list")});
    QVERIFY2(namesTheProblem(loaded, reason), qPrintable(loaded.errors));
    // A host takes at most 40 records of a list.
    QCOMPARE(loaded.lines.size(), std::min(int(stored.size()), 40));
    const e2e::Result added = tool({QStringLiteral("add"), first});
    QVERIFY2(namesTheProblem(added, reason), qPrintable(added.errors));
    QVERIFY(setAside().isEmpty());
    QCOMPARE(QFileInfo(db).isDir(), directory);
    if (!directory)
        QCOMPARE(QFileInfo(db).lastModified(), before.lastModified());

    // Once the store can be written, the next save writes what the service
    // kept: the earlier add too.
    if (directory) {
        QVERIFY(QDir(db).removeRecursively());
    } else {
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QByteArray name = QFile::encodeName(db + QLatin1String(suffix));
            if (QFileInfo::exists(QFile::decodeName(name)))
                QVERIFY(::chown(name.constData(), ::geteuid(), ::getegid()) == 0);
        }
    }
    const e2e::Result addedLater = tool({QStringLiteral("add"), second});
    QVERIFY2(addedLater.exitCode == 0, qPrintable(addedLater.errors));
    // The two adds first; the stored entries, which share one time, in
    // some order after them.
    const auto storedNow = [] { return e2e::storedFilesIn(tool({QStringLiteral("lists")}).lines); };
    QTRY_COMPARE_WITH_TIMEOUT(storedNow().mid(0, 2), (QStringList{second, first}), 20000);
    const e2e::Result listedLater = tool({QStringLiteral("lists")});
    QVERIFY2(listedLater.exitCode == 0 && listedLater.errors.isEmpty(), qPrintable(listedLater.errors));
    QStringList rest = e2e::storedFilesIn(listedLater.lines).mid(2);
    std::sort(rest.begin(), rest.end());
    std::sort(stored.begin(), stored.end());
    QCOMPARE(rest, stored);
    QVERIFY(setAside().isEmpty());
    e2e::stopService(*service);
}

// A store written by a newer build, of a stored form one above this
// build's, is named by every command; no run of the service, no host
// load, add or save changes a byte of it.
void TestE2eStore::newerStoreIsNeitherReadNorWritten()
{
    const QString db = zreg::ZRegistryStore::databasePath();
    writeStoredList(3);
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {db, QStringLiteral("PRAGMA user_version;")});
    QVERIFY(shell.waitForFinished(30000));
    const int current = shell.readAllStandardOutput().trimmed().toInt();
    QVERIFY(current > 0);
    shell.start(QStringLiteral("sqlite3"), {db, QStringLiteral("PRAGMA user_version=%1;").arg(current + 1)});
    QVERIFY(shell.waitForFinished(30000));
    const QByteArray bytes = fileBytes(db);
    const QString reason = QStringLiteral("was written by a newer build (stored form %1; this build knows forms up to "
                                          "%2): it is neither read nor written")
                               .arg(current + 1)
                               .arg(current);

    const e2e::Result listed = e2e::run({QStringLiteral("lists")});
    QVERIFY2(namesTheProblem(listed, reason), qPrintable(listed.errors));
    QVERIFY(listed.lines.isEmpty());
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("new.docx"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    auto service = e2e::startService();
    const e2e::Result loaded = e2e::run({QStringLiteral("list")});
    QVERIFY2(namesTheProblem(loaded, reason), qPrintable(loaded.errors));
    QVERIFY(loaded.lines.isEmpty());
    const e2e::Result added = e2e::run({QStringLiteral("add"), path});
    QVERIFY2(namesTheProblem(added, reason), qPrintable(added.errors));
    // Quitting saves whatever is loaded.
    e2e::stopService(*service);
    QVERIFY(service->finished());
    QCOMPARE(fileBytes(db), bytes);
    QVERIFY(setAside().isEmpty());
}

ZRF_TEST_MAIN(TestE2eStore)
#include "tst_e2estore.moc"
