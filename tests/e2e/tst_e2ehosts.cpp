// The whole system across processes: a service and hosts, each a
// recentfile-host process on the real local sockets and registry store.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "ze2esupport.h"

class TestE2eHosts : public QObject
{
    Q_OBJECT
private slots:
    void refusedInput_data();
    void refusedInput();
    void changeInOneHostReachesAnother();
    void hostStartedBeforeTheServiceConnects();
    void hostFollowsTheServiceToTheNextOne();
    void unusablePrivateFolder_data();
    void unusablePrivateFolder();
};

void TestE2eHosts::refusedInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("add without a path") << QStringList{"add"} << "usage: add";
    QTest::newRow("add for an unknown application") << QStringList{"add", "/a.docx", "--app", "word"}
                                                    << "unknown application id";
    QTest::newRow("list of an unknown kind") << QStringList{"list", "roaming"} << "usage: list";
    QTest::newRow("pin without a path") << QStringList{"pin"} << "usage: pin";
    QTest::newRow("remove of two paths") << QStringList{"remove", "/a", "/b"} << "usage: remove";
    QTest::newRow("watch for no time") << QStringList{"watch", "0"} << "usage: watch";
}

void TestE2eHosts::refusedInput()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const e2e::Result r = e2e::run(args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errors.startsWith(QStringLiteral("recentfile-host: ") + message), qPrintable(r.errors));
    QCOMPARE(r.errors.count(QLatin1Char('\n')), 1);
}

void TestE2eHosts::changeInOneHostReachesAnother()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.docx"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    auto service = e2e::startService();
    auto watch = e2e::start({QStringLiteral("watch")});
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("list files")), 20000);

    const e2e::Result added = e2e::run({QStringLiteral("add"), path});
    QVERIFY2(added.exitCode == 0, qPrintable(added.errors));
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("added %1\tmira").arg(path)), 20000);

    // Renamed on disk once the service has saved (and so watches the
    // folder): both the watching host and a new one have the new name.
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("saved")), 20000);
    const QString renamed = folder.filePath(QStringLiteral("report (final).docx"));
    QVERIFY(QFile::rename(path, renamed));
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("added %1\tmira").arg(renamed)), 20000);

    const e2e::Result pinned = e2e::run({QStringLiteral("pin"), renamed});
    QVERIFY2(pinned.exitCode == 0, qPrintable(pinned.errors));
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("changed %1\tmira\tpinned").arg(renamed)), 20000);

    const e2e::Result listed = e2e::run({QStringLiteral("list")});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listed.lines, QStringList{QStringLiteral("%1\tmira\tpinned").arg(renamed)});

    watch->kill();
    e2e::stopService(*service);
}

void TestE2eHosts::hostStartedBeforeTheServiceConnects()
{
    auto watch = e2e::start({QStringLiteral("watch")});
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("watching")), 20000);
    QVERIFY(!watch->has(QStringLiteral("connected")));
    // Without a service the one-shot commands say so.
    const e2e::Result refused = e2e::run({QStringLiteral("list")});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(refused.errors.contains(QStringLiteral("cannot be reached")));

    auto service = e2e::startService();
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("connected")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("list files")), 20000);
    watch->kill();
    e2e::stopService(*service);
}

void TestE2eHosts::hostFollowsTheServiceToTheNextOne()
{
    auto first = e2e::startService();
    auto watch = e2e::start({QStringLiteral("watch")});
    QTRY_COMPARE_WITH_TIMEOUT(watch->count(QStringLiteral("list folders")), 1, 20000);

    first->kill();
    auto next = e2e::startService();
    QTRY_COMPARE_WITH_TIMEOUT(watch->count(QStringLiteral("connected")), 2, 30000);
    // It loads again from the next service and hears of changes from it.
    QTRY_COMPARE_WITH_TIMEOUT(watch->count(QStringLiteral("list folders")), 2, 20000);
    const QString path = QStringLiteral("/e2e/after-restart.docx");
    const e2e::Result added = e2e::run({QStringLiteral("add"), path});
    QVERIFY2(added.exitCode == 0, qPrintable(added.errors));
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("added %1\tmira").arg(path)), 20000);
    watch->kill();
    e2e::stopService(*next);
}

void TestE2eHosts::unusablePrivateFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("planted by another user") << "foreign";
    QTest::newRow("open to everyone") << "open";
    QTest::newRow("a link to a folder") << "link";
    QTest::newRow("cannot be made") << "missing";
}

void TestE2eHosts::unusablePrivateFolder()
{
    QFETCH(QString, kind);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString runtime = root.filePath(kind == QLatin1String("missing") ? QStringLiteral("gone/runtime")
                                                                          : QStringLiteral("runtime"));
    const QString folder = runtime + QStringLiteral("/zrecentfile");
    if (kind != QLatin1String("missing"))
        QVERIFY(QDir().mkpath(runtime));
    if (kind == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("only root can plant a folder of another user");
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    } else if (kind == QLatin1String("open")) {
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    } else if (kind == QLatin1String("link")) {
        const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(elsewhere));
        QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
        QVERIFY(QFile::link(elsewhere, folder));
    }
    const QStringList env{QStringLiteral("XDG_RUNTIME_DIR=") + runtime};

    // The service says why, in one line, and does not run.
    const e2e::Result service = e2e::run({QStringLiteral("service"), QStringLiteral("5")}, 60000, env);
    QVERIFY2(service.exitCode != 0, qPrintable(service.lines.join(QLatin1Char('\n'))));
    QVERIFY(!service.lines.join(QLatin1Char('\n')).contains(QStringLiteral("listening")));
    QCOMPARE(service.errors.count(QLatin1Char('\n')), 1);
    QVERIFY2(service.errors.startsWith(QStringLiteral("recentfile-host: ")) && service.errors.contains(folder),
             qPrintable(service.errors));

    // A host names the folder.
    const e2e::Result host = e2e::run({QStringLiteral("list")}, 60000, env);
    QCOMPARE(host.exitCode, 1);
    QCOMPARE(host.errors.count(QLatin1Char('\n')), 1);
    QVERIFY2(host.errors.startsWith(QStringLiteral("recentfile-host: the record service cannot be reached"))
                 && host.errors.contains(folder),
             qPrintable(host.errors));
}

ZRF_TEST_MAIN(TestE2eHosts)
#include "tst_e2ehosts.moc"
