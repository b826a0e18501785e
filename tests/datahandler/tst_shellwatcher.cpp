// The shell change watcher on real folders. Built once per file-system back
// end: with ZRF_SHELL_FAKE_BACKEND the test itself reports every change it
// makes to the fake back end, as the kernel would.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "shell/zfakeshellwatchbackend.h"
#include "shell/zshellchangenotifier.h"
#include "zshellnotify.h"
#include "zshellnotifyproxy.h"
#include "ztestsupport.h"

using zshell::ZFakeShellWatchBackend;
using zshell::ZShellWatchBackend;

namespace {

#ifdef ZRF_SHELL_FAKE_BACKEND
// A constant rather than #ifdef at each use, so the code for both back ends is compiled in both
// builds.
constexpr bool kFake = true;
#else
constexpr bool kFake = false;
#endif

// File operations that also tell the fake back end, when it is the one in use.
class FileOps
{
public:
    // The file is really made and closed before the event is reported, so a watcher that looks at
    // the path finds it there. The other operations keep the same order: disk first, report
    // second.
    void create(const QString &path)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        report(ZShellWatchBackend::Created, path, 0, false);
    }
    void mkdir(const QString &path)
    {
        QVERIFY(QDir().mkdir(path));
        report(ZShellWatchBackend::Created, path, 0, true);
    }
    void remove(const QString &path)
    {
        QVERIFY(QFile::remove(path));
        report(ZShellWatchBackend::Deleted, path, 0, false);
    }
    void rmdir(const QString &path)
    {
        QVERIFY(QDir().rmdir(path));
        report(ZShellWatchBackend::Deleted, path, 0, true);
        // Besides the event for the entry in its parent, the fake reports that the watch on the
        // folder itself is gone. removedFolderLeavesWatchTable depends on this when a watched
        // folder is deleted.
        if (kFake)
            ZFakeShellWatchBackend::latest()->injectWatchRemoved(path);
    }
    void move(const QString &from, const QString &to)
    {
        // Must be read before the rename, because afterwards nothing is left at the old path to
        // ask.
        const bool isDir = QFileInfo(from).isDir();
        QVERIFY(QDir().rename(from, to));
        // Both halves of one move carry the same number, which is what ties them together: the
        // first move reports MovedFrom and MovedTo with 1, the next with 2.
        const quint32 cookie = ++m_cookie;
        report(ZShellWatchBackend::MovedFrom, from, cookie, isDir);
        report(ZShellWatchBackend::MovedTo, to, cookie, isDir);
        if (kFake && isDir)
            ZFakeShellWatchBackend::latest()->injectWatchRemoved(from);
    }

private:
    // Does nothing with the real back end, where the operation itself raises the events. latest()
    // is asked on each call rather than kept, since init() builds a new proxy for every test.
    void report(ZShellWatchBackend::Kind kind, const QString &path, quint32 cookie, bool isDir)
    {
        if (kFake)
            ZFakeShellWatchBackend::latest()->inject(kind, path, cookie, isDir);
    }
    // Incremented before use, so moves start at 1, and 0 stays for events that have no other half.
    quint32 m_cookie = 0;
};

} // namespace

// Each test, and each data row, gets its own folder tree and proxy from init(). The signals end up
// as text lines in m_log, which the tests compare with the lines they expect.
class TestShellWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void relaysChanges_data();
    void relaysChanges();
    void twoQuickRenamesBothReported();
    void twoQuickDeletionsBothReported();
    void repeatedRenameDroppedOnce();
    void overflowReportsLostChanges();
    void removedFolderLeavesWatchTable();
    void movedFolderLeavesWatchTable();
    void otherEventOnRegisteredMessageIgnored();
    void registerWithoutReceiverFails();

private:
    QString path(const QString &relative) const { return m_dir->path() + QLatin1Char('/') + relative; }
    // Waits until everything before it has been reported: a move out of the
    // watched folders is held longest, so its deletion comes last.
    void settle();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ZShellNotifyProxy> m_proxy;
    // One line per signal in order of arrival, with paths relative to the temporary folder, such
    // as "fileDelete a/f.txt".
    QStringList m_log;
    FileOps m_ops;
};

void TestShellWatcher::initTestCase()
{
    // Done once, before init() creates the first proxy, so that every proxy of the run gets the
    // fake.
    if (kFake)
        ZFakeShellWatchBackend::install();
}

void TestShellWatcher::init()
{
    m_dir.reset(new QTemporaryDir());
    QVERIFY(m_dir->isValid());
    // "a" and "b" are watched below; "outside" is not, and serves as the far end of moves out of
    // and into the watched folders.
    for (const char *folder : {"a", "b", "outside"})
        QVERIFY(QDir(m_dir->path()).mkdir(QLatin1String(folder)));
    m_log.clear();
    m_proxy.reset(new ZShellNotifyProxy());
    m_proxy->start();
    m_proxy->setWatchedFolders({path("a"), path("b")});
    connect(m_proxy.get(), &ZShellNotifyProxy::fileCreate, this,
            [this](const QString &p) { m_log << QStringLiteral("fileCreate ") + QDir(m_dir->path()).relativeFilePath(p); });
    connect(m_proxy.get(), &ZShellNotifyProxy::fileDelete, this,
            [this](const QString &p) { m_log << QStringLiteral("fileDelete ") + QDir(m_dir->path()).relativeFilePath(p); });
    connect(m_proxy.get(), &ZShellNotifyProxy::dirDelete, this,
            [this](const QString &p) { m_log << QStringLiteral("dirDelete ") + QDir(m_dir->path()).relativeFilePath(p); });
    // The signal passes the new name first and the old one second, and the log keeps that order:
    // moving a/f.txt to a/g.txt gives "fileRename a/g.txt a/f.txt".
    connect(m_proxy.get(), &ZShellNotifyProxy::fileRename, this, [this](const QString &n, const QString &o) {
        const QDir root(m_dir->path());
        m_log << QStringLiteral("fileRename %1 %2").arg(root.relativeFilePath(n), root.relativeFilePath(o));
    });
    connect(m_proxy.get(), &ZShellNotifyProxy::dirRename, this, [this](const QString &n, const QString &o) {
        const QDir root(m_dir->path());
        m_log << QStringLiteral("dirRename %1 %2").arg(root.relativeFilePath(n), root.relativeFilePath(o));
    });
}

void TestShellWatcher::cleanup()
{
    // The proxy goes first, so the removal of the temporary tree does not happen under a running
    // watcher.
    m_proxy.reset();
    m_dir.reset();
}

void TestShellWatcher::settle()
{
    // The marker's creation must be in the log before it is moved away, so that the move is a
    // separate change and its deletion line can be waited for.
    m_ops.create(path("a/settle"));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("fileCreate a/settle")), 10000);
    m_ops.move(path("a/settle"), path("outside/settle"));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("fileDelete a/settle")), 10000);
    // Takes out only the marker's own two lines; whatever the test caused stays in the log for
    // comparison.
    m_log.removeAll(QStringLiteral("fileCreate a/settle"));
    m_log.removeAll(QStringLiteral("fileDelete a/settle"));
    // Clears the target for the next call: QDir::rename() does not overwrite an existing file, and
    // relaysChanges() settles twice in the same folder.
    QFile::remove(path("outside/settle"));
}

void TestShellWatcher::relaysChanges_data()
{
    QTest::addColumn<QStringList>("files");    // made before watching starts
    QTest::addColumn<QStringList>("folders");  // the same, folders
    // Names the FileOps method to run. "from" is the path it works on, and "to" is filled only for
    // moves.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("expected");

    const QStringList none;
    QTest::newRow("file created") << none << none << "create" << "a/new.txt" << ""
                                  << QStringList{"fileCreate a/new.txt"};
    QTest::newRow("file deleted") << QStringList{"a/f.txt"} << none << "remove" << "a/f.txt" << ""
                                  << QStringList{"fileDelete a/f.txt"};
    QTest::newRow("file renamed in its folder")
        << QStringList{"a/f.txt"} << none << "move" << "a/f.txt" << "a/g.txt"
        << QStringList{"fileRename a/g.txt a/f.txt"};
    // Between two watched folders no rename is reported. The new place comes first and the old one
    // second, and the comparison checks that order too.
    QTest::newRow("file moved to another watched folder")
        << QStringList{"a/f.txt"} << none << "move" << "a/f.txt" << "b/f.txt"
        << QStringList{"fileCreate b/f.txt", "fileDelete a/f.txt"};
    QTest::newRow("file moved out of the watched folders")
        << QStringList{"a/f.txt"} << none << "move" << "a/f.txt" << "outside/f.txt"
        << QStringList{"fileDelete a/f.txt"};
    // Only the arriving half lies in a watched folder, so the move looks like a new file.
    QTest::newRow("file moved in") << QStringList{"outside/f.txt"} << none << "move" << "outside/f.txt"
                                   << "a/f.txt" << QStringList{"fileCreate a/f.txt"};
    QTest::newRow("folder renamed") << none << QStringList{"a/sub"} << "move" << "a/sub" << "a/Sub2"
                                    << QStringList{"dirRename a/Sub2 a/sub"};
    // Only the disappearance is expected. The arrival in "b" gives no line, in keeping with the
    // last row, where a new folder gives none either.
    QTest::newRow("folder moved to another parent")
        << none << QStringList{"a/sub"} << "move" << "a/sub" << "b/sub" << QStringList{"dirDelete a/sub"};
    QTest::newRow("folder deleted") << none << QStringList{"a/sub"} << "rmdir" << "a/sub" << ""
                                    << QStringList{"dirDelete a/sub"};
    // With nothing expected, the wait for the log size passes at once, and it is the settle()
    // after it that shows no line turns up.
    QTest::newRow("folder made: not a shell event of interest")
        << none << none << "mkdir" << "a/sub" << "" << QStringList{};
}

void TestShellWatcher::relaysChanges()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QString, operation);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, expected);

    // Made without m_ops, so the fake back end hears nothing of the preparation. The real one does
    // report it, and settle() lets those events pass before the log is cleared.
    for (const QString &folder : folders)
        QVERIFY(QDir().mkdir(path(folder)));
    for (const QString &file : files) {
        QFile f(path(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Changes made before are not reported: only what follows.
    settle();
    m_log.clear();

    if (operation == QLatin1String("create"))
        m_ops.create(path(from));
    else if (operation == QLatin1String("remove"))
        m_ops.remove(path(from));
    else if (operation == QLatin1String("move"))
        m_ops.move(path(from), path(to));
    else if (operation == QLatin1String("rmdir"))
        m_ops.rmdir(path(from));
    else if (operation == QLatin1String("mkdir"))
        m_ops.mkdir(path(from));

    // Waits only until enough lines have arrived. The settle() that follows gives surplus ones
    // time to appear, and the exact comparison then catches them.
    QTRY_VERIFY_WITH_TIMEOUT(m_log.size() >= expected.size(), 10000);
    settle();
    QCOMPARE(m_log, expected);
}

void TestShellWatcher::twoQuickRenamesBothReported()
{
    m_ops.create(path("a/one"));
    m_ops.create(path("a/two"));
    settle();
    m_log.clear();
    QElapsedTimer clock;
    clock.start();
    m_ops.move(path("a/one"), path("a/one-renamed"));
    m_ops.move(path("a/two"), path("a/two-renamed"));
    // Guards the premise of the test: on a slow run the renames would lie too far apart to show
    // that two close ones are kept separate.
    QVERIFY2(clock.elapsed() < 5, "the two renames were meant to be within 5 ms");
    QTRY_COMPARE_WITH_TIMEOUT(m_log.size(), 2, 10000);
    settle();
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    QCOMPARE(m_log, (QStringList{"fileRename a/one-renamed a/one", "fileRename a/two-renamed a/two"}));
}

void TestShellWatcher::twoQuickDeletionsBothReported()
{
    m_ops.create(path("a/one"));
    m_ops.create(path("b/two"));
    settle();
    m_log.clear();
    // A spy of its own counts just the deletions and keeps full paths, so no settling is needed
    // afterwards.
    QSignalSpy deleted(m_proxy.get(), &ZShellNotifyProxy::fileDelete);
    // The deletions are in different folders, and the checks below want them in the order they
    // were made.
    m_ops.remove(path("a/one"));
    m_ops.remove(path("b/two"));
    QTRY_COMPARE_WITH_TIMEOUT(deleted.count(), 2, 10000);
    QCOMPARE(deleted.at(0).at(0).toString(), path("a/one"));
    QCOMPARE(deleted.at(1).at(0).toString(), path("b/two"));
}

void TestShellWatcher::repeatedRenameDroppedOnce()
{
    if (!kFake)
        QSKIP("the kernel reports a rename once; only the fake back end can repeat it");
    m_ops.create(path("a/f"));
    settle();
    m_log.clear();
    ZFakeShellWatchBackend *fake = ZFakeShellWatchBackend::latest();
    // Renamed directly rather than through m_ops, which would add a report of its own to the ones
    // injected here.
    QVERIFY(QFile::rename(path("a/f"), path("a/g")));
    // The same rename is reported twice under different cookies, so the repeat can only be known
    // by its paths. Two pairs go in and one "fileRename a/g a/f" is expected.
    for (quint32 cookie : {100u, 101u}) {
        fake->inject(ZShellWatchBackend::MovedFrom, path("a/f"), cookie);
        fake->inject(ZShellWatchBackend::MovedTo, path("a/g"), cookie);
    }
    // A different rename right after is not a repeat.
    QVERIFY(QFile::rename(path("a/g"), path("a/h")));
    // This starts from the name the previous rename ended with, yet must be reported, because its
    // pair of paths is new.
    fake->inject(ZShellWatchBackend::MovedFrom, path("a/g"), 102);
    fake->inject(ZShellWatchBackend::MovedTo, path("a/h"), 102);
    settle();
    QCOMPARE(m_log, (QStringList{"fileRename a/g a/f", "fileRename a/h a/g"}));
}

void TestShellWatcher::overflowReportsLostChanges()
{
    if (!kFake)
        QSKIP("the kernel's event queue cannot be made to overflow from here");
    QSignalSpy lost(m_proxy.get(), &ZShellNotifyProxy::changesLost);
    ZFakeShellWatchBackend::latest()->injectOverflow();
    // Compared without waiting, so the signal has to be emitted before injectOverflow() returns.
    QCOMPARE(lost.count(), 1);
}

void TestShellWatcher::removedFolderLeavesWatchTable()
{
    QVERIFY(m_proxy->watchedFolders().contains(path("b")));
    // Here the watched folder itself goes, not an entry in it. Its parent is not watched, so the
    // table can learn of it only through the folder's own watch.
    m_ops.rmdir(path("b"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_proxy->watchedFolders().contains(path("b")), 10000);
    QVERIFY(m_proxy->watchedFolders().contains(path("a")));
    // A folder that does not exist is not watched.
    m_proxy->setWatchedFolders({path("a"), path("missing")});
    // The new list replaces the old one, and the exact comparison shows that the missing folder
    // was left out, not kept as a dead entry.
    QCOMPARE(m_proxy->watchedFolders(), QStringList{path("a")});
}

void TestShellWatcher::movedFolderLeavesWatchTable()
{
    // The folder still exists under another parent, but the table is keyed by path and the old
    // path no longer leads to it.
    m_ops.move(path("b"), path("outside/b"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_proxy->watchedFolders().contains(path("b")), 10000);
    // What happens in it now is not reported under its old name.
    m_ops.create(path("outside/b/new.txt"));
    settle();
    // Searches for the one wrong line instead of comparing the whole log. The settle() before it
    // gives a late report time to arrive.
    QVERIFY2(!m_log.contains(QStringLiteral("fileCreate b/new.txt")), qPrintable(m_log.join(QLatin1String("; "))));
}

namespace {
// The handler is a plain function pointer and cannot capture, so the count lives outside the test
// class.
int g_calls = 0;
void countCall(const QStringList &, quint32, void *)
{
    ++g_calls;
}
} // namespace

// A registration joins a message number with the events it accepts. windowProc() returns true and
// calls the handler only when both fit.
void TestShellWatcher::otherEventOnRegisteredMessageIgnored()
{
    ZShellNotify notify;
    QCOMPARE(notify.createWindow(), 0);
    QCOMPARE(notify.registerNotify(zshell::SHCNE_RENAMEITEM, 2026, &countCall, nullptr), 0);
    g_calls = 0;
    // The first call has the right message but the wrong event, the second the right event but a
    // message nobody registered.
    QVERIFY(!notify.windowProc(2026, {"/x/a", "/x/b"}, zshell::SHCNE_CREATE));
    QVERIFY(!notify.windowProc(2099, {"/x/a", "/x/b"}, zshell::SHCNE_RENAMEITEM));
    QCOMPARE(g_calls, 0);
    QVERIFY(notify.windowProc(2026, {"/x/a", "/x/b"}, zshell::SHCNE_RENAMEITEM));
    QCOMPARE(g_calls, 1);
    // Registering the message again replaces the registration.
    QCOMPARE(notify.registerNotify(zshell::SHCNE_DELETE, 2026, &countCall, nullptr), 0);
    // The rename accepted a moment ago is now refused, so the second registration did not add to
    // the first. The final count of 2 is one call under each.
    QVERIFY(!notify.windowProc(2026, {"/x/a", "/x/b"}, zshell::SHCNE_RENAMEITEM));
    QVERIFY(notify.windowProc(2026, {"/x/a"}, zshell::SHCNE_DELETE));
    QCOMPARE(g_calls, 2);
}

void TestShellWatcher::registerWithoutReceiverFails()
{
    ZShellNotify notify;
    // The same arguments fail with 6 here because createWindow() has not been called yet.
    QCOMPARE(notify.registerNotify(zshell::SHCNE_CREATE, 2024, &countCall, nullptr), 6);
    QCOMPARE(notify.createWindow(), 0);
    // With the window in place, a null handler is refused with the same code.
    QCOMPARE(notify.registerNotify(zshell::SHCNE_CREATE, 2024, nullptr, nullptr), 6);
}

ZRF_TEST_MAIN(TestShellWatcher)
#include "tst_shellwatcher.moc"
