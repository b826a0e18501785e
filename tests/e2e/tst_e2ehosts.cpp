// The whole system across processes: a service and hosts, each a
// recentfile-host process on the real local sockets and registry store.

#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "ze2esupport.h"
#include "zrt/zbasesettings.h"

class TestE2eHosts : public QObject
{
    Q_OBJECT
private slots:
    void refusedInput_data();
    void refusedInput();
    void changeInOneHostReachesAnother();
    void hostStartedBeforeTheServiceConnects();
    void hostFollowsTheServiceToTheNextOne();
    void hostSavesItsAddsWhileLoadingFromTheService_data();
    void hostSavesItsAddsWhileLoadingFromTheService();
    void namesThatAreNotUtf8_data();
    void namesThatAreNotUtf8();
    void oneLineARecord_data();
    void oneLineARecord();
    void unusablePrivateFolder_data();
    void unusablePrivateFolder();
};
namespace {

// The lines of `lines` that name something inside `folder`.
QStringList linesUnder(const QStringList &lines, const QString &folder)
{
    QStringList out;
    for (const QString &line : lines) {
        if (line.startsWith(folder + QLatin1Char('/')))
            out << line;
    }
    return out;
}

} // namespace


void TestE2eHosts::refusedInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // The message column holds just the start of the expected text. With no service running, a
    // command that tried to connect first would complain about the connection and not about its
    // arguments.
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
    // Exactly one line break means that the error is a single line, with no longer help text after
    // it.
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

    // The watch has its initial list by now. A record added earlier could already be part of that
    // list and might never show up as a separate added line.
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
    // Comparing the whole output also proves that the old name is gone: a leftover record for
    // report.docx would be a second line.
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
    // Waits for exactly one load, which is the baseline for the counts of two below.
    QTRY_COMPARE_WITH_TIMEOUT(watch->count(QStringLiteral("list folders")), 1, 20000);

    // A kill skips the save of a normal stop, and the watching host simply loses its connection.
    first->kill();
    auto next = e2e::startService();
    // The count runs over the whole life of the watch: one line came from the first service, so
    // the second proves a new connection.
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

void TestE2eHosts::hostSavesItsAddsWhileLoadingFromTheService_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("serviceSavesAfter");
    QTest::newRow("plain paths") << false << false;
    QTest::newRow("encrypted paths only") << true << false;
    QTest::newRow("the service saves its own list afterwards") << false << true;
}

// A host whose switches keep adds in the host (the list is saved by the
// host itself) while its loads still go to the service: the host has its
// recent files from the service, and what it adds reaches the stored list.
// The service never hears of the add: its next save of the list writes
// its own list, without the add, over it.
void TestE2eHosts::hostSavesItsAddsWhileLoadingFromTheService()
{
    QFETCH(bool, encrypted);
    QFETCH(bool, serviceSavesAfter);
    QSettings switches(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                           + QStringLiteral("/zrecentfile/switches.ini"),
                       QSettings::IniFormat);
    switches.setValue(QStringLiteral("support/PdfRecentFileClientDataHanlder"), true);
    switches.sync();
    zrt::ZPluginsSettings settings(0);
    settings.setValue(QStringLiteral("zrecentfile/recentFilesPlainTextEnableEncryptionV2"), encrypted);
    settings.setValue(QStringLiteral("zrecentfile/recentFilesPlainTextSave"), !encrypted);
    const auto restore = qScopeGuard([&] {
        switches.remove(QStringLiteral("support/PdfRecentFileClientDataHanlder"));
        switches.sync();
        settings.remove(QStringLiteral("zrecentfile/recentFilesPlainTextEnableEncryptionV2"));
        settings.remove(QStringLiteral("zrecentfile/recentFilesPlainTextSave"));
    });

    QTemporaryDir folder;
    const QString path = folder.filePath(encrypted ? QStringLiteral("kept-encrypted.docx") : QStringLiteral("kept.docx"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    auto service = e2e::startService();
    const QString hidden = QStringLiteral("(encrypted)");
    // The service loads the list when a first host asks for it, and writes
    // it again in the current form: with encryption on, no plain path is
    // left once it has.
    QCOMPARE(e2e::run({QStringLiteral("list")}).exitCode, 0);
    if (encrypted)
        QTRY_VERIFY_WITH_TIMEOUT(e2e::storedFiles().count(hidden) == e2e::storedFiles().size(), 20000);
    const QStringList before = e2e::storedFiles();
    const e2e::Result added = e2e::run({QStringLiteral("add"), path});
    QVERIFY2(added.exitCode == 0, qPrintable(added.errors));
    // The service never heard of the add: the store has it from the host.
    const QStringList stored = e2e::storedFiles();
    QVERIFY2(stored.size() == before.size() + 1, qPrintable(stored.join(QLatin1Char('\n'))));
    QCOMPARE(stored.contains(path), !encrypted);
    QCOMPARE(stored.count(hidden), before.count(hidden) + (encrypted ? 1 : 0));
    if (serviceSavesAfter) {
        // Its exit save; nothing merges the host's add into it.
        e2e::stopService(*service);
        QCOMPARE(e2e::storedFiles(), before);
        return;
    }

    // A service started afresh (the first one ends without its exit save)
    // reads it back.
    service->kill();
    auto next = e2e::startService();
    const e2e::Result listed = e2e::run({QStringLiteral("list")});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.lines.contains(QStringLiteral("%1\tmira").arg(path)), qPrintable(listed.lines.join(QLatin1Char('\n'))));
    next->kill();
}


void TestE2eHosts::namesThatAreNotUtf8_data()
{
    QTest::addColumn<QString>("name");      // as printf's %b writes it: bytes by octal escapes
    QTest::addColumn<QString>("refusedAs"); // how the refusal shows the name; empty when accepted
    QTest::addColumn<QString>("listedAs");  // how `list` shows an accepted one
    QTest::newRow("invalid bytes") << "bad\\0377\\0376 name.docx" << "bad\\xff\\xfe name.docx" << "";
    QTest::newRow("a sequence cut off at the end") << "cut\\0303" << "cut\\xc3" << "";
    QTest::newRow("an encoded surrogate") << "sur\\0355\\0240\\0200.docx" << "sur\\xed\\xa0\\x80.docx" << "";
    QTest::newRow("valid UTF-8") << "Caf\\0303\\0251.docx" << "" << QString::fromUtf8("Caf\xc3\xa9.docx");
}

void TestE2eHosts::namesThatAreNotUtf8()
{
    // `add` of a real file whose name is not UTF-8 is refused with one line
    // and stores nothing; a UTF-8 name is stored as it is.
    QFETCH(QString, name);
    QFETCH(QString, refusedAs);
    QFETCH(QString, listedAs);
    QTemporaryDir folder;
    // Qt cannot remove a file whose name it cannot decode: the shell does.
    const auto emptyFolder = qScopeGuard([&] {
        e2e::runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("rm -f \"$0\"/*"), folder.path()});
    });
    auto service = e2e::startService();
    // The shell makes the name's bytes, which a QString argument cannot
    // carry, creates the file (exit 9 when it cannot) and runs the host on
    // it.
    const QString script = QStringLiteral(
        "f=\"$1/$(printf '%b' \"$2\")\" && : > \"$f\" && [ -f \"$f\" ] || exit 9; exec \"$0\" add \"$f\"");
    const e2e::Result added = e2e::runProgram(QStringLiteral("/bin/sh"),
                                              {QStringLiteral("-c"), script, e2e::hostProgram(), folder.path(), name});
    QVERIFY(added.exitCode != 9);
    const e2e::Result listed = e2e::run({QStringLiteral("list")});
    QCOMPARE(listed.exitCode, 0);
    if (refusedAs.isEmpty()) {
        QVERIFY2(added.exitCode == 0, qPrintable(added.errors));
        QCOMPARE(linesUnder(listed.lines, folder.path()),
                 QStringList{folder.path() + QLatin1Char('/') + listedAs + QStringLiteral("\tmira")});
    } else {
        QCOMPARE(added.exitCode, 1);
        QCOMPARE(added.errors, QStringLiteral("recentfile-host: not valid UTF-8: %1/%2\n").arg(folder.path(), refusedAs));
        QCOMPARE(linesUnder(listed.lines, folder.path()), QStringList());
    }
    e2e::stopService(*service);
}

void TestE2eHosts::oneLineARecord_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("printedAs");
    QTest::newRow("line break") << "two\nlines.docx" << "two\\nlines.docx";
    QTest::newRow("tab") << "tab\there.docx" << "tab\\there.docx";
    QTest::newRow("carriage return") << "cr\rname.docx" << "cr\\rname.docx";
    QTest::newRow("escape sequence") << "esc\x1b[31mred.docx" << "esc\\x1b[31mred.docx";
    QTest::newRow("backslash") << "back\\n.docx" << "back\\\\n.docx";
    QTest::newRow("C1 control") << QString::fromUtf8("nel\xc2\x85name.docx") << "nel\\x85name.docx";
}

void TestE2eHosts::oneLineARecord()
{
    // `list` and `watch` print each record on one line with fixed fields,
    // whatever the name holds.
    QFETCH(QString, name);
    QFETCH(QString, printedAs);
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString line = folder.path() + QLatin1Char('/') + printedAs + QStringLiteral("\tmira");

    auto service = e2e::startService();
    auto watch = e2e::start({QStringLiteral("watch")});
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(QStringLiteral("list files")), 20000);
    const e2e::Result added = e2e::run({QStringLiteral("add"), path});
    QVERIFY2(added.exitCode == 0, qPrintable(added.errors));
    const QString told = QStringLiteral("added ") + line;
    QTRY_VERIFY_WITH_TIMEOUT(watch->has(told), 20000);

    const e2e::Result listed = e2e::run({QStringLiteral("list")});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(linesUnder(listed.lines, folder.path()), QStringList{line});
    for (const QString &l : listed.lines) {
        QVERIFY2(l.startsWith(QLatin1Char('/')), qPrintable(l));
        QVERIFY2(l.count(QLatin1Char('\t')) <= 2, qPrintable(l));
    }
    watch->kill();
    e2e::stopService(*service);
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
