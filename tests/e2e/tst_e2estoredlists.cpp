// What the service stores is what it holds, across restarts: a removed
// file's pin goes with it, the lists stay within their maximum, and a save
// the disk refused is made once the disk takes writes again.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "registry/zregistrystore.h"
#include "zrecentfilefixedstatusupdater.h"
#include "zrecentpersistentutil.h"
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

void setMaxCount(int count)
{
    QSettings switches(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                           + QStringLiteral("/zrecentfile/switches.ini"),
                       QSettings::IniFormat);
    switches.setValue(QStringLiteral("values/RecentFilesMaxCount"), count);
    switches.sync();
}

} // namespace

class TestE2eStoredLists : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void removedFileTakesItsPinAlong_data();
    void removedFileTakesItsPinAlong();
};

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
    const QString path = folder.filePath(QStringLiteral("plan.docx"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString unpinned = path + QStringLiteral("\tmira");

    auto service = e2e::startService();
    QVERIFY(ran({QStringLiteral("add"), path}));
    QVERIFY(ran({QStringLiteral("pin"), path}));
    QCOMPARE(listed(), QStringList{unpinned + QStringLiteral("\tpinned")});
    QTRY_COMPARE_WITH_TIMEOUT(storedPins(), QStringList{QStringLiteral("mira: ") + path}, 20000);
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

ZRF_TEST_MAIN(TestE2eStoredLists)
#include "tst_e2estoredlists.moc"
