// Common helpers: the setting readers' text rules and once-per-process
// caching, the local server name, user ids, well-known folder display
// names, text conversions, times and the timing marks.

#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include <thread>

#include "zrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrt/perfproxy.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zxloggerlite.h"
#include "ztestsupport.h"

namespace {

// The values of every setting reader, read in a child process so that each
// row sees its settings fresh, then changed and read again in the same
// process to show what is cached.
QString readerReport()
{
    using namespace zrecentfile;
    // Gives each flag one character, which makes the two snapshots comparable by position.
    const auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    auto snapshot = [&] {
        return QStringList{b(isRecentFileRule202005Enabled()), b(supportSetupSignal()), b(isPerfEnabled()),
                           b(plainTextEnableEncryptionV2()),   b(plainTextSave()),      b(enableRecentCheckLocalFileExistEx()),
                           b(readSupportAlwaysUseUserServer()), b(isOptimizeLocalRecordEnabled())}
            .join(QLatin1Char(','));
    };
    // This first round of reads fills the caches. A reader that caches repeats its value in the
    // second snapshot whatever is written in between.
    const QString first = snapshot();
    // Flip every stored value; only the uncached reader may follow.
    {
        zrt::ZMIRACloudSettings cloud(0);
        cloud.setValue(QStringLiteral("usercenter/recentFileRule202005"), QStringLiteral("false"));
        cloud.setValue(QStringLiteral("SupportZRecentfileSetupSignal"), QStringLiteral("false"));
        // Writes the opposite of the current value, so a fresh read must differ. That is why the
        // sixth position goes from 1 to 0 in the expected texts.
        cloud.setValue(QStringLiteral("EnableRecentCheckLocalFileExistEx"),
                       enableRecentCheckLocalFileExistEx() ? QStringLiteral("false") : QStringLiteral("true"));
        zrt::ZPluginsSettings plugins(0);
        plugins.setValue(QStringLiteral("zrecentfile/recentFilesPlainTextEnableEncryptionV2"), true);
        plugins.setValue(QStringLiteral("zrecentfile/recentFilesPlainTextSave"), false);
        // The perf flag lives in a settings store of its own, apart from the cloud and plugins
        // settings written above.
        ZRecentFilesSettings perf(QStringLiteral("plugins"));
        perf.setValue(QStringLiteral("perf/enablePerf"), false);
    }
    // The slash separates the eight flags read before the writes from the eight read after them.
    return first + QLatin1Char('/') + snapshot();
}

// Uses the effective user, not the real one, and yields a null string when the user has no passwd
// entry. localServerName() checks for that case before it compares.
QString loginName()
{
    struct passwd *pw = getpwuid(geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

} // namespace

// Qt Test runs a function once for each row that its _data() partner adds. Rows share one process
// and one configuration folder, so whatever a row stores has to be cleared or removed before the
// next one reads it.
class TestCommon : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void settingReaders_data();
    void settingReaders();
    void localServerName_data();
    void localServerName();
    void validUserId_data();
    void validUserId();
    void folderDisplayName_data();
    void folderDisplayName();
    void utf8Conversions();
    void timeToSeconds_data();
    void timeToSeconds();
    void perfMarks();
    void checkThreadLog();

private:
    void clearSettings();
};

// Runs before each test function and each data row. Emptying the log here lets perfMarks() and
// checkThreadLog() count lines without seeing those of earlier tests.
void TestCommon::init()
{
    zvolite::setLogCapture(true);
    zvolite::clearCapturedLogs();
}

void TestCommon::clearSettings()
{
    zrt::ZVersionSettings all(0);
    // To QSettings an empty key stands for everything in the current group, and no group is open
    // here, so this drops the stored values at once instead of key by key.
    all.remove(QString());
}

// Each expected text is two snapshots of eight flags. In the defaults row
// "1,1,1,0,1,1,0,1/1,1,1,0,1,0,0,1" the sixth flag alone changes, which shows that this reader is
// uncached while the rewritten values behind the first five stay at what was read first.
void TestCommon::settingReaders_data()
{
    // Stored values as (settings key, value) pairs; "-" leaves it unset.
    QTest::addColumn<QString>("rule");       // MiraCloud usercenter/recentFileRule202005
    QTest::addColumn<QString>("setupSignal"); // MiraCloud SupportZRecentfileSetupSignal
    QTest::addColumn<QString>("perf");       // plugins\RecentFiles perf/enablePerf
    QTest::addColumn<QString>("product");    // product switch supportAlwaysUseUserServer
    QTest::addColumn<QString>("expected");   // first read / read after every value flipped

    // Order: rule, setupSignal, perf, encryptV2, plainTextSave, checkExistEx, alwaysUserServer, visibility
    QTest::newRow("defaults") << "-" << "-" << "-" << "-" << "1,1,1,0,1,1,0,1/1,1,1,0,1,0,0,1";
    // The first flag is 0 in both halves. The later write stores "false" again, so this row shows
    // how the text is read and says nothing about caching.
    QTest::newRow("rule off only for exact false") << "false" << "-" << "-" << "-"
                                                   << "0,1,1,0,1,1,0,1/0,1,1,0,1,0,0,1";
    QTest::newRow("capital False keeps the rule") << "False" << "-" << "-" << "-"
                                                  << "1,1,1,0,1,1,0,1/1,1,1,0,1,0,0,1";
    // Unlike the rule above, this reader ignores case: "FALSE" turns the second flag off, while
    // "False" left the first one on.
    QTest::newRow("setup signal FALSE") << "-" << "FALSE" << "-" << "-" << "1,0,1,0,1,1,0,1/1,0,1,0,1,0,0,1";
    QTest::newRow("setup signal 0") << "-" << "0" << "-" << "-" << "1,0,1,0,1,1,0,1/1,0,1,0,1,0,0,1";
    // A stored empty text counts as off, but an unset key counts as on, as the defaults row shows.
    // The two must stay distinguishable in the table.
    QTest::newRow("setup signal empty") << "-" << "" << "-" << "-" << "1,0,1,0,1,1,0,1/1,0,1,0,1,0,0,1";
    QTest::newRow("setup signal yes") << "-" << "yes" << "-" << "-" << "1,1,1,0,1,1,0,1/1,1,1,0,1,0,0,1";
    QTest::newRow("perf off") << "-" << "-" << "false" << "-" << "1,1,0,0,1,1,0,1/1,1,0,0,1,0,0,1";
    // The product column reaches the seventh flag. Nothing in the child rewrites the switch, so
    // both halves show 1.
    QTest::newRow("always user server") << "-" << "-" << "-" << "1" << "1,1,1,0,1,1,1,1/1,1,1,0,1,0,1,1";
}

void TestCommon::settingReaders()
{
    QFETCH(QString, rule);
    QFETCH(QString, setupSignal);
    QFETCH(QString, perf);
    QFETCH(QString, product);
    QFETCH(QString, expected);

    // Also removes what the previous row's child wrote, since the child changes the same stored
    // settings that this process uses.
    clearSettings();
    {
        // The inner scope ends the lives of the settings objects before the child starts; a
        // QSettings object writes its pending changes when it is destroyed.
        zrt::ZMIRACloudSettings cloud(0);
        // "-" skips the write, so the reader meets a missing key and falls back to its default. An
        // empty text is written like any other value.
        if (rule != QLatin1String("-"))
            cloud.setValue(QStringLiteral("usercenter/recentFileRule202005"), rule);
        if (setupSignal != QLatin1String("-"))
            cloud.setValue(QStringLiteral("SupportZRecentfileSetupSignal"), setupSignal);
        if (perf != QLatin1String("-")) {
            ZRecentFilesSettings s(QStringLiteral("plugins"));
            s.setValue(QStringLiteral("perf/enablePerf"), perf);
        }
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (product != QLatin1String("-")) {
        // Product switches come from the switches file of the config folder.
        QSettings file(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/zrecentfile/switches.ini"),
                       QSettings::IniFormat);
        file.setValue(QStringLiteral("product/supportAlwaysUseUserServer"), product == QLatin1String("1"));
        // The child reads the file from disk, so the value must be there before the start below.
        file.sync();
    }
    child.setProcessEnvironment(env);
    // Starts this same executable again. main() sees the argument and prints readerReport()
    // instead of running tests, which gives each row a process with empty caches.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--reader-report")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    // Trimming takes off the newline that main() prints after the report.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), expected);

    // The switches sit in a file of their own, and a later row with "-" expects no product switch
    // at all.
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/zrecentfile/switches.ini"));
}

void TestCommon::localServerName_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("expected");
    // An empty prefix is replaced by the default name, while "abc" is used as it is; the login
    // name follows in both cases.
    QTest::newRow("empty prefix") << QString() << QStringLiteral("recentfile_server") + loginName();
    QTest::newRow("own prefix") << QStringLiteral("abc") << QStringLiteral("abc") + loginName();
}

void TestCommon::localServerName()
{
    QFETCH(QString, prefix);
    QFETCH(QString, expected);
    // With an empty login name the expected text would be the bare prefix, and the comparison
    // would no longer show that the user is part of the server name.
    QVERIFY(!loginName().isEmpty());
    QCOMPARE(zrecentfile::localServerName(prefix), expected);
}

// An id is valid when the whole text is a number other than zero. So "000" is refused as 0 and
// "12a" for its last character, but "007" passes as 7.
void TestCommon::validUserId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("zero") << QStringLiteral("0") << false;
    QTest::newRow("zeros") << QStringLiteral("000") << false;
    QTest::newRow("not a number") << QStringLiteral("abc") << false;
    QTest::newRow("mixed") << QStringLiteral("12a") << false;
    QTest::newRow("number") << QStringLiteral("123456") << true;
    QTest::newRow("leading zero") << QStringLiteral("007") << true;
}

void TestCommon::validUserId()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    QCOMPARE(zrecentfile::isValidUserId(id), valid);
}

void TestCommon::folderDisplayName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("expected");

    // The folders are asked from the system, because their places differ by user and desktop
    // setup; the rows below build their paths on them.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);

    QTest::newRow("desktop") << desktop << false << "Desktop";
    // A well-known folder keeps its name even when the path is flagged as a network path. For a
    // drive root the flag does matter and chooses between "Local" and "Network".
    QTest::newRow("desktop on a network path") << desktop << true << "Desktop";
    QTest::newRow("documents") << documents << false << "Documents";
    QTest::newRow("local drive root") << "D:\\" << false << "Local Drive (D:)";
    QTest::newRow("network drive root") << "Z:\\" << true << "Network Drive (Z:)";
    // A drive root is recognised with a backslash only; the slash form gets no name.
    QTest::newRow("drive root with a slash") << "D:/" << false << "";
    QTest::newRow("downloads") << home + "/Downloads" << false << "Downloads";
    // The label shows the last three characters of the account folder, so 12345678 becomes *678.
    QTest::newRow("QQ receive folder") << documents + "/Tencent Files/12345678/FileRecv" << false
                                       << "(*678)QQ Files";
    // The same tail counts only below the documents folder or, as the next row shows, below a
    // folder called "My Documents" anywhere in the path.
    QTest::newRow("QQ folder outside documents") << "/data/Tencent Files/12345678/FileRecv" << false << "";
    QTest::newRow("QQ under My Documents") << "/data/My Documents/Tencent Files/4321/FileRecv" << false
                                           << "(*321)QQ Files";
    // The three characters come from the end of "wxid_abc/Files", not from the account folder:
    // with a further folder behind it, "Files" falls into the shortened part.
    QTest::newRow("WeChat files") << documents + "/WeChat Files/wxid_abc/Files/2024" << false
                                  << "(*les)WeChat Files";
    QTest::newRow("other folder under documents") << documents + "/projects" << false << "";
    QTest::newRow("empty path") << "" << false << "";
    // A long near-miss must not make the match run away.
    QTest::newRow("long near miss") << documents + "/" + QString(4000, QLatin1Char('a')) + "/Tencent Files/x"
                                    << false << "";
    // With no account name the three characters reach back over the separator: the text before
    // "/FileRecv" ends in "Tencent Files/", which gives "es/".
    QTest::newRow("QQ with an empty account folder") << documents + "/Tencent Files//FileRecv" << false
                                                     << "(*es/)QQ Files";
    QTest::newRow("QQ account folder with a dot") << documents + "/Tencent Files/a.b/FileRecv" << false << "";
    QTest::newRow("QQ without the separator before") << documents + "/xTencent Files/123/FileRecv" << false << "";
    QTest::newRow("QQ receive folder not at the end") << documents + "/Tencent Files/123/FileRecv/x" << false << "";
    // The length of the account folder is not limited: 8192 characters still match, and the last
    // three are shown.
    QTest::newRow("QQ with a long account folder")
        << "/data/My Documents/Tencent Files/" + QString(8192, QLatin1Char('a')) + "/FileRecv" << false
        << "(*aaa)QQ Files";
    QTest::newRow("one long name under My Documents")
        << "/data/My Documents/" + QString(8192, QLatin1Char('a')) << false << "";
    QTest::newRow("WeChat with backslashes") << documents + "\\WeChat Files\\wxid\\Files" << false
                                             << "(*xid)WeChat Files";
    // The first "WeChat Files" is followed by "a b", which does not fit, so the match depends on
    // the second one. The text before the final "/Files" ends in "WeChat Files/c", hence "s/c".
    QTest::newRow("WeChat, the second occurrence matches")
        << documents + "/WeChat Files/a b/WeChat Files/c/Files" << false << "(*s/c)WeChat Files";
    QTest::newRow("WeChat without the files folder") << documents + "/WeChat Files/wxid/Other" << false << "";
}

// The call takes the path and the network flag from the record and writes the name into the same
// record. Where nothing fits, the name stays empty, which is what the rows with "" expect.
void TestCommon::folderDisplayName()
{
    QFETCH(QString, path);
    QFETCH(bool, network);
    QFETCH(QString, expected);
    RecordInfo r;
    r.filePath = path;
    r.isNetworkPath = network;
    zrecentfile::fillFolderDisplayName(r);
    QCOMPARE(r.displayName, expected);
}

void TestCommon::utf8Conversions()
{
    // Mixes characters of one, two and three bytes: 15 UTF-16 units become 20 bytes, so a
    // conversion that counted characters would give the wrong size.
    const QString text = QStringLiteral("Bericht \u00fcber \u6587\u4ef6");
    const std::string utf8 = zrecentfile::qStringToUtf8(text);
    QCOMPARE(utf8.size(), size_t(text.toUtf8().size()));
    QCOMPARE(zrecentfile::utf8ToQString(utf8), text);

    // The explicit length keeps the zero byte inside the string; without it the constructor would
    // stop after "a" and the test would prove nothing about embedded zeros.
    const std::string withZero("a\0b", 3);
    QCOMPARE(zrecentfile::utf8ToQString(withZero).size(), 3);
    QCOMPARE(zrecentfile::qStringToUtf8(zrecentfile::utf8ToQString(withZero)), withZero);

    const QStringList list{QStringLiteral("z"), QString(), text};
    const std::vector<std::string> converted = zrecentfile::qStringListToUtf8List(list);
    QCOMPARE(converted.size(), size_t(3));
    // The null entry comes back as an empty string. The lists still compare equal, because QString
    // treats null and empty as the same in comparisons.
    QCOMPARE(zrecentfile::utf8ListToQStringList(converted), list);
}

// Times that cannot be given as a usable second count become 0 instead of a negative or special
// value. That covers invalid times, times before 1970 and 0xFFFFFFFF, which is 4294967295, the
// largest unsigned 32-bit number.
void TestCommon::timeToSeconds_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("invalid") << QDateTime() << qint64(0);
    QTest::newRow("before 1970") << QDateTime(QDate(1960, 1, 1), QTime(0, 0), Qt::UTC) << qint64(0);
    QTest::newRow("epoch") << QDateTime::fromSecsSinceEpoch(0, Qt::UTC) << qint64(0);
    QTest::newRow("ordinary") << QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC) << qint64(1700000000);
    QTest::newRow("0xFFFFFFFF") << QDateTime::fromSecsSinceEpoch(0xFFFFFFFFLL, Qt::UTC) << qint64(0);
}

void TestCommon::timeToSeconds()
{
    QFETCH(QDateTime, time);
    QFETCH(qint64, seconds);
    QCOMPARE(zrecentfile::timeToSeconds(time), seconds);
}

void TestCommon::perfMarks()
{
    // The reader rows' children leave "enablePerf" flipped; this process
    // reads it (once) only now.
    clearSettings();
    // A global switch of the perf tool. It is turned off again at the end so that other tests run
    // without it.
    PerfProxy::g_perfToolEnabled = true;
    PerfProxy::resetMarks();
    const char *name = zrecentfile::markTryConnect();
    zrecentfile::perfStubBegin(name, QStringLiteral("first"));
    zrecentfile::perfStubBegin(name, QStringLiteral("second"));
    zrecentfile::perfStubEnd(name, QStringLiteral("done"));

    // Off the main thread the mark is only logged.
    std::thread worker([] { zrecentfile::perfStubBegin(zrecentfile::markGetRecentRecords(), QStringLiteral("w")); });
    // The worker must have finished before the log is read, or its line could be missing from the
    // count.
    worker.join();

    int begins = 0;
    int ends = 0;
    int workerLines = 0;
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs()) {
        if (e.first != QLatin1String("zrecentfile"))
            continue;
        // The prefix matches both begin calls, whose texts "first" and "second" differ. The checks
        // for the end and for the worker compare the whole line.
        if (e.second.startsWith(QLatin1String("[Perf] stubBegin=RecentFileTryConnect, ")))
            ++begins;
        if (e.second == QLatin1String("[Perf] stubEnd=RecentFileTryConnect, done"))
            ++ends;
        if (e.second == QLatin1String("[Perf] stubBegin=RecentFileGetRecentRecords, w"))
            ++workerLines;
    }
    QCOMPARE(begins, 2);
    QCOMPARE(ends, 1);
    QCOMPARE(workerLines, 1);
    // Begin reaches the tool through two calls (log and stub), once.
    QVERIFY(PerfProxy::markCount(name) > 0);
    // Two begins have already been made under this name. A third must leave the count as it is, so
    // the tool gets a name's begin once per process and not once per call.
    const int afterFirst = PerfProxy::markCount(name);
    zrecentfile::perfStubBegin(name, QStringLiteral("third"));
    QCOMPARE(PerfProxy::markCount(name), afterFirst);
    // The worker's begin was logged but must not reach the tool, as it came from another thread
    // than the main one.
    QCOMPARE(PerfProxy::markCount(zrecentfile::markGetRecentRecords()), 0);
    PerfProxy::g_perfToolEnabled = false;
}

void TestCommon::checkThreadLog()
{
    // The caller supplies just the current thread's id for %1; the function itself fills in the
    // main thread for %2.
    zrecentfile::logCheckThread(QStringLiteral("ZPluginRecentFile::clearRecords: current:0x%1, main: 0x%2"),
                                QThread::currentThreadId());
    const QList<zvolite::ZLogEntry> logs = zvolite::capturedLogs();
    QCOMPARE(logs.size(), 1);
    QCOMPARE(logs.first().first, QStringLiteral("ZPluginRecentFile::CheckThread"));
    // Both ids are written as 16 lower-case hex digits, padded with zeros.
    const QRegularExpression form(
        QStringLiteral("^ZPluginRecentFile::clearRecords: current:0x([0-9a-f]{16}), main: 0x([0-9a-f]{16})$"));
    const QRegularExpressionMatch m = form.match(logs.first().second);
    QVERIFY2(m.hasMatch(), qPrintable(logs.first().second));
    // The test runs on the main thread, so both ids must be the same.
    QCOMPARE(m.captured(1), m.captured(2));
}

int main(int argc, char **argv)
{
    // Comes before any application or settings object exists, so that nothing touches the user's
    // real configuration.
    ztest::isolateEnvironment();
    ztest::installStrictMessageHandler();
    // The child branch must stay ahead of the test run: the parent compares the child's whole
    // standard output, and any test report in it would spoil the comparison.
    if (argc == 2 && qstrcmp(argv[1], "--reader-report") == 0) {
        ZCoreApplication app(argc, argv);
        fprintf(stdout, "%s\n", qPrintable(readerReport()));
        return 0;
    }
    ZCoreApplication app(argc, argv);
    TestCommon tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_common.moc"
