// The host's walk-through (`recentfile-host demo`) as a process of its own,
// alone and beside a record service: every step waits for the state it
// expects, and a state that does not come ends it with one line and a
// failure.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "ze2esupport.h"

namespace {

// A private set of the folders the module and the host use, so that the
// switches written for one case reach no other.
class DemoEnvironment
{
public:
    DemoEnvironment()
    {
        for (const char *sub : {"config/zrecentfile", "state", "runtime", "cache"})
            QDir().mkpath(m_root.filePath(QLatin1String(sub)));
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QStringList entries() const
    {
        return {QStringLiteral("XDG_CONFIG_HOME=") + m_root.filePath(QStringLiteral("config")),
                QStringLiteral("XDG_STATE_HOME=") + m_root.filePath(QStringLiteral("state")),
                QStringLiteral("XDG_RUNTIME_DIR=") + m_root.filePath(QStringLiteral("runtime")),
                QStringLiteral("XDG_CACHE_HOME=") + m_root.filePath(QStringLiteral("cache")),
                QStringLiteral("ZRF_REGISTRY_DB=") + m_root.filePath(QStringLiteral("config/registry.db")),
                QStringLiteral("ZRF_LOG_DIR=") + m_root.filePath(QStringLiteral("state"))};
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &kv : entries())
            env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        return env;
    }

    bool writeSwitches(const QByteArray &text)
    {
        QFile file(m_root.filePath(QStringLiteral("config/zrecentfile/switches.ini")));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }

private:
    QTemporaryDir m_root;
};

// The numbered lines that follow each line "  <title>:", one list per
// such line, with the bracketed details of recent files cut off.
QList<QStringList> blocks(const QStringList &lines, const QString &title)
{
    static const QRegularExpression numbered(QStringLiteral("^    \\d+\\. "));
    QList<QStringList> out;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i) != QStringLiteral("  ") + title + QLatin1Char(':'))
            continue;
        QStringList block;
        for (int j = i + 1; j < lines.size() && numbered.match(lines.at(j)).hasMatch(); ++j)
            block << lines.at(j).trimmed();
        out << block;
    }
    return out;
}

QStringList names(const QStringList &block)
{
    QStringList out;
    for (const QString &line : block)
        out << line.section(QStringLiteral("  ["), 0, 0);
    return out;
}

} // namespace

class TestE2eDemo : public QObject
{
    Q_OBJECT
private slots:
    void everyStepReachesItsState_data();
    void everyStepReachesItsState();
    void aStateThatDoesNotComeFails();
};

void TestE2eDemo::everyStepReachesItsState_data()
{
    QTest::addColumn<bool>("withService");
    QTest::newRow("alone") << false;
    // The host then hands new favourites to the service and hears them back.
    QTest::newRow("beside a record service") << true;
}

void TestE2eDemo::everyStepReachesItsState()
{
    QFETCH(bool, withService);
    DemoEnvironment env;
    std::unique_ptr<ztest::LineProcess> service;
    if (withService) {
        service = std::make_unique<ztest::LineProcess>(e2e::hostProgram(), QStringList{QStringLiteral("service")},
                                                       env.entries());
        QVERIFY(!service->takeLine(QStringLiteral("record service listening"), 20000).isEmpty());
    }

    const e2e::Result r = e2e::runProgram(e2e::hostProgram(), {QStringLiteral("demo")}, 180000, env.environment());
    QVERIFY2(r.exitCode == 0, qPrintable(r.errors));
    QCOMPARE(r.errors, QString());

    const QList<QStringList> files = blocks(r.lines, QStringLiteral("recent files"));
    QCOMPARE(files.size(), 3);
    QCOMPARE(names(files.at(0)), (QStringList{"1. Budget.xlsx", "2. Quarterly report.docx"}));
    QCOMPARE(names(files.at(1)), (QStringList{"1. Annual report.docx (pinned)", "2. Budget.xlsx"}));
    QCOMPARE(names(files.at(2)), QStringList{"1. Annual report.docx (pinned)"});
    QCOMPARE(names(blocks(r.lines, QStringLiteral("recent files, pinned first")).value(0)),
             (QStringList{"1. Quarterly report.docx (pinned)", "2. Budget.xlsx"}));
    const QStringList roaming{QString::fromUtf8("1. Sheet.xlsx  [云文档\\Team]"),
                              QString::fromUtf8("2. Notes.docx  [云文档\\Team]")};
    QCOMPARE(blocks(r.lines, QStringLiteral("roaming records")), QList<QStringList>{roaming});
    const QString plan = QString::fromUtf8("Plan.docx  [云文档\\Team\\Plan.docx, cloud position %1]");
    const QString budget = QString::fromUtf8("Budget.xlsx  [云文档\\Team\\Budget.xlsx, cloud position %1]");
    const QList<QStringList> favorites{
        {QStringLiteral("1. ") + budget.arg(100), QStringLiteral("2. ") + plan.arg(200)},
        // moved to the top
        {QStringLiteral("1. ") + plan.arg(100), QStringLiteral("2. ") + budget.arg(200)},
        // Budget.xlsx cancelled
        {QStringLiteral("1. ") + plan.arg(100)}};
    QCOMPARE(blocks(r.lines, QStringLiteral("favourites")), favorites);
}

void TestE2eDemo::aStateThatDoesNotComeFails()
{
    // The host's switch hides the lists from it: the first step's state
    // never comes.
    DemoEnvironment env;
    QVERIFY(env.writeSwitches("[support]\nRecentRecordHide=true\n[values]\nDemoStepTimeoutMs=1000\n"));
    const e2e::Result r = e2e::runProgram(e2e::hostProgram(), {QStringLiteral("demo")}, 60000, env.environment());
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errors, QStringLiteral("recentfile-host: demo: add: expected Budget.xlsx, Quarterly report.docx "
                                      "within 1000 ms, got none\n"));
    // It stops at that step.
    QVERIFY(r.lines.contains(QStringLiteral("  add Quarterly report.docx and Budget.xlsx")));
    QVERIFY(!r.lines.contains(QStringLiteral("  pin Quarterly report.docx")));
}

ZRF_TEST_MAIN(TestE2eDemo)
#include "tst_e2edemo.moc"
