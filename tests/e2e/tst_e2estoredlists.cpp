// What the service stores is what it holds, across restarts: a removed
// file's pin goes with it, the lists stay within their maximum, and a save
// the disk refused is made once the disk takes writes again.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

#include "registry/zregistrystore.h"
#include "zrecentfilefixedstatusupdater.h"
#include "zrecentpersistentutil.h"
#include "zrt/zbasesettings.h"
#include "ze2esupport.h"

namespace {

// Every stored pin of every application, as "app: path".
QStringList storedPins()
{
    QStringList pins;
    for (const QString &app : zrecentpersist::fixedFileAppIds()) {
        const ZRecentFixedFiles files = ZRecentFileFixedStatusUpdater::readFixedFiles(app);
        for (const ZRecentFixedFileItem &item : files.items())
            pins << app + QStringLiteral(": ") + item.path;
    }
    return pins;
}

// An empty file `name` in `folder`; its path.
QString emptyFile(const QTemporaryDir &folder, const QString &name)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qWarning("cannot make %s", qPrintable(path));
    return path;
}

QStringList listed(const QString &what = QStringLiteral("files"))
{
    const e2e::Result r = e2e::run({QStringLiteral("list"), what});
    return r.exitCode == 0 ? r.lines : QStringList{QStringLiteral("<failed: %1>").arg(r.errors)};
}

bool ran(const QStringList &args)
{
    const e2e::Result r = e2e::run(args);
    if (r.exitCode != 0)
        qWarning("%s: %s", qPrintable(args.join(QLatin1Char(' '))), qPrintable(r.errors));
    return r.exitCode == 0;
}

// Adds `path` through a host and pins it by `pinAs`: the host lists it
// pinned, and the store keeps the pin under `path`.
void addAndPin(const QString &path, const QString &pinAs)
{
    QVERIFY(ran({QStringLiteral("add"), path}));
    QVERIFY(ran({QStringLiteral("pin"), pinAs}));
    QCOMPARE(listed(), QStringList{path + QStringLiteral("\tmira\tpinned")});
    QTRY_COMPARE_WITH_TIMEOUT(storedPins(), QStringList{QStringLiteral("mira: ") + path}, 20000);
}

void setMaxCount(int count)
{
    QSettings switches(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                           + QStringLiteral("/zrecentfile/switches.ini"),
                       QSettings::IniFormat);
    switches.setValue(QStringLiteral("values/RecentFilesMaxCount"), count);
    switches.sync();
}

// Sets the soft limit on the size of the files process `pid` writes (the
// hard limit when `bytes` is RLIM_INFINITY): with a limit of one byte every
// write of the process to a file fails, as on a full disk.
bool limitFileSize(qint64 pid, rlim_t bytes)
{
    struct rlimit limit = {};
    if (::prlimit(pid_t(pid), RLIMIT_FSIZE, nullptr, &limit) != 0)
        return false;
    limit.rlim_cur = bytes == RLIM_INFINITY ? limit.rlim_max : bytes;
    return ::prlimit(pid_t(pid), RLIMIT_FSIZE, &limit, nullptr) == 0;
}

} // namespace

class TestE2eStoredLists : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void removedFileTakesItsPinAlong_data();
    void removedFileTakesItsPinAlong();
    void pinSurvivesARestart_data();
    void pinSurvivesARestart();
    void listsHeldToTheirMaximum_data();
    void listsHeldToTheirMaximum();
    void refusedSaveTriedAgainUntilStored();
};

void TestE2eStoredLists::initTestCase()
{
    // A write beyond a process's file size limit fails instead of ending
    // the process; the service inherits this.
    std::signal(SIGXFSZ, SIG_IGN);
}

void TestE2eStoredLists::init()
{
    setMaxCount(20);
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(zreg::ZRegistryStore::databasePath() + QLatin1String(suffix));
}

void TestE2eStoredLists::removedFileTakesItsPinAlong_data()
{
    QTest::addColumn<bool>("removeInCapitals");
    QTest::addColumn<bool>("killed");
    QTest::newRow("service stopped") << false << false;
    QTest::newRow("service killed") << false << true;
    QTest::newRow("removed in other letter case, service killed") << true << true;
}

// add f, pin f, remove f, add f: f is not pinned, neither in the service
// nor in the store, and so not after the service starts again.
void TestE2eStoredLists::removedFileTakesItsPinAlong()
{
    QFETCH(bool, removeInCapitals);
    QFETCH(bool, killed);
    QTemporaryDir folder(ztest::isolatedRoot() + QStringLiteral("/docs-XXXXXX"));
    const QString path = emptyFile(folder, QStringLiteral("plan.docx"));
    QVERIFY(QFile::exists(path));
    const QString unpinned = path + QStringLiteral("\tmira");

    auto service = e2e::startService();
    addAndPin(path, path);
    if (QTest::currentTestFailed())
        return;
    const QString removed = removeInCapitals ? folder.path() + QStringLiteral("/PLAN.DOCX") : path;
    QVERIFY(ran({QStringLiteral("remove"), removed}));
    QVERIFY(ran({QStringLiteral("add"), path}));
    QCOMPARE(listed(), QStringList{unpinned});
    QTRY_COMPARE_WITH_TIMEOUT(storedPins(), QStringList(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(e2e::storedFiles(), QStringList{QDir::toNativeSeparators(path)}, 20000);

    if (killed)
        service->kill();
    else
        e2e::stopService(*service);
    auto again = e2e::startService();
    QCOMPARE(listed(), QStringList{unpinned});
    e2e::stopService(*again);
    QCOMPARE(storedPins(), QStringList());
}

void TestE2eStoredLists::pinSurvivesARestart_data()
{
    QTest::addColumn<bool>("pinInCapitals");
    QTest::newRow("pinned as added") << false;
    QTest::newRow("pinned in other letter case") << true;
}

// A pin is stored under the path of the file's record, whatever spelling
// the host pinned it by: the list read at the next start matches pins to
// its files by their exact path, so the file comes back pinned.
void TestE2eStoredLists::pinSurvivesARestart()
{
    QFETCH(bool, pinInCapitals);
    QTemporaryDir folder(ztest::isolatedRoot() + QStringLiteral("/docs-XXXXXX"));
    const QString path = emptyFile(folder, QStringLiteral("Plan.docx"));
    QVERIFY(QFile::exists(path));
    const QString pinned = path + QStringLiteral("\tmira\tpinned");

    auto service = e2e::startService();
    addAndPin(path, pinInCapitals ? folder.path() + QStringLiteral("/PLAN.DOCX") : path);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(e2e::storedFiles(), QStringList{QDir::toNativeSeparators(path)}, 20000);

    service->kill();
    auto again = e2e::startService();
    QCOMPARE(listed(), QStringList{pinned});
    e2e::stopService(*again);
}

void TestE2eStoredLists::listsHeldToTheirMaximum_data()
{
    QTest::addColumn<QStringList>("apps");
    QTest::addColumn<int>("pinned");
    QTest::newRow("one application") << QStringList{"mira"} << 0;
    QTest::newRow("two applications") << QStringList{"mira", "tabu"} << 0;
    QTest::newRow("first file pinned") << QStringList{"mira"} << 1;
    QTest::newRow("as many files pinned as the list keeps") << QStringList{"mira"} << 5;
}

// More new files than a list keeps: the service holds, stores and answers
// only what the list keeps (pinned files first, the latest pin first, then
// the latest files), the others lose their pins, every host hears of their
// removal, and a restart brings back the same.
void TestE2eStoredLists::listsHeldToTheirMaximum()
{
    QFETCH(QStringList, apps);
    QFETCH(int, pinned);
    constexpr int kMax = 5;
    constexpr int kAdded = 12;
    setMaxCount(kMax);

    auto service = e2e::startService();
    auto watch = e2e::start({QStringLiteral("watch")});
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("list files")), 20000);
    QStringList expectedLines, expectedPins;
    QMap<QString, QStringList> expectedStored;
    for (const QString &app : apps) {
        QStringList paths;
        for (int i = 0; i < kAdded; ++i) {
            paths << QStringLiteral("/e2e/%1/file-%2.docx").arg(app).arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(ran({QStringLiteral("add"), paths.last(), QStringLiteral("--app"), app}));
            if (i < pinned)
                QVERIFY(ran({QStringLiteral("pin"), paths.last()}));
        }
        // The list's order: the latest pin first, then the latest file.
        QStringList order;
        for (int i = pinned - 1; i >= 0; --i)
            order << paths.at(i);
        for (int i = kAdded - 1; i >= pinned; --i)
            order << paths.at(i);
        QStringList kept = order.mid(0, kMax);
        for (const QString &path : kept) {
            const bool isPinned = paths.indexOf(path) < pinned;
            expectedLines << path + QLatin1Char('\t') + app + (isPinned ? QStringLiteral("\tpinned") : QString());
            if (isPinned)
                expectedPins << app + QStringLiteral(": ") + path;
        }
        kept.sort();
        expectedStored.insert(app, kept);
    }
    expectedLines.sort();
    expectedPins.sort();
    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };

    // The files beyond the maximum go at the save after their add.
    QTRY_COMPARE_WITH_TIMEOUT(watch->countStartingWith(QStringLiteral("removed ")), (kAdded - kMax) * apps.size(),
                              20000);
    for (const QString &app : apps)
        QTRY_COMPARE_WITH_TIMEOUT(sorted(e2e::storedFiles(app)), expectedStored.value(app), 20000);
    QCOMPARE(sorted(listed()), expectedLines);
    QTRY_COMPARE_WITH_TIMEOUT(sorted(storedPins()), expectedPins, 20000);
    watch->kill();

    service->kill();
    auto again = e2e::startService();
    QCOMPARE(sorted(listed()), expectedLines);
    e2e::stopService(*again);
    for (const QString &app : apps)
        QCOMPARE(sorted(e2e::storedFiles(app)), expectedStored.value(app));
    QCOMPARE(sorted(storedPins()), expectedPins);
}

// Files added while no write of the service reaches the disk are stored,
// without any further change, once writes succeed again; a crash after
// that loses none of them.
void TestE2eStoredLists::refusedSaveTriedAgainUntilStored()
{
    {
        zrt::ZPluginsSettings settings(0);
        settings.beginGroup(QStringLiteral("zrecentfile"));
        settings.setValue(QStringLiteral("persistentRetryInterval"), QStringLiteral("200"));
        settings.setValue(QStringLiteral("persistentRetryMaxInterval"), QStringLiteral("800"));
        settings.endGroup();
    }
    auto service = e2e::startService();
    auto watch = e2e::start({QStringLiteral("watch")});
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("list files")), 20000);
    const QString before = QStringLiteral("/e2e/full/before.docx");
    QVERIFY(ran({QStringLiteral("add"), before}));
    QTRY_COMPARE_WITH_TIMEOUT(e2e::storedFiles(), QStringList{before}, 20000);
    // Its one save has been heard of.
    QTRY_COMPARE_WITH_TIMEOUT(watch->count(QStringLiteral("saved")), 1, 20000);

    QVERIFY(limitFileSize(service->pid(), 1));
    QStringList added{QStringLiteral("add")};
    for (int i = 0; i < 10; ++i)
        added << QStringLiteral("/e2e/full/file-%1.docx").arg(i);
    QVERIFY(ran(added));
    // The save of the ten has run, and failed.
    QTRY_VERIFY_WITH_TIMEOUT(watch->count(QStringLiteral("saved")) >= 2, 20000);
    QCOMPARE(e2e::storedFiles(), QStringList{before});
    QVERIFY(!service->finished());

    QVERIFY(limitFileSize(service->pid(), RLIM_INFINITY));
    QStringList expected = added.mid(1) << before;
    expected.sort();
    const auto stored = [] {
        QStringList files = e2e::storedFiles();
        files.sort();
        return files;
    };
    QTRY_COMPARE_WITH_TIMEOUT(stored(), expected, 20000);

    watch->kill();
    service->kill();
    auto again = e2e::startService();
    QStringList lines = listed();
    lines.sort();
    QStringList expectedLines;
    for (const QString &path : expected)
        expectedLines << path + QStringLiteral("\tmira");
    QCOMPARE(lines, expectedLines);
    e2e::stopService(*again);
}

ZRF_TEST_MAIN(TestE2eStoredLists)
#include "tst_e2estoredlists.moc"
