/*
 * Tests settings objects kept in a registry-like store, on/off switches and feature values read
 * from an ini file, the conversion of home paths to a %HOME% form and back, and the performance
 * marks with their log. Tests usually write through one route and read through another, so that
 * agreement shows both use the same place. The switch file, the overrides, the store, the mark
 * counts and the log outlive a single test, so init() clears them before each one, and cleanup()
 * puts the performance flag back. Tests therefore begin from defaults and don't depend on the
 * order they run in.
 */
#include "ztestsupport.h"

#include "registry/zregistrystore.h"
#include "zrt/perfproxy.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QVector>

#include <memory>

namespace {

QString switchesPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/zrecentfile/switches.ini");
}

// Replaces the whole file, so a switch left out of the new text is gone afterwards. The file is
// closed when f goes out of scope, so the text is complete on disk before the caller asks for a
// switch. A failed check here returns only from this helper: the test is marked as failed, but its
// remaining lines still run.
void writeSwitches(const QByteArray &text)
{
    // Opening a file for writing does not create its folders, so they have to be there first.
    QDir().mkpath(QFileInfo(switchesPath()).path());
    QFile f(switchesPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(text), qint64(text.size()));
}

// Sets HOME for the life of the object.
class HomeScope
{
public:
    // The old value is saved in the initializer list, before the body overwrites the variable.
    explicit HomeScope(const QString &home)
        : m_saved(qgetenv("HOME"))
    {
        qputenv("HOME", home.toLocal8Bit());
    }
    // Being a destructor, this also runs when a failed QCOMPARE returns early from the test, so
    // the next row does not inherit the changed HOME.
    ~HomeScope() { qputenv("HOME", m_saved); }

private:
    QByteArray m_saved;
};

// Returns the log's lines without their line ends. A log that can't be opened gives an empty list,
// which callers notice through their check of the line count.
QList<QByteArray> timingLogLines()
{
    QFile f(PerfProxy::timingLogPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last line end. That piece is
    // dropped so that size() equals the number of lines written. An empty file gives a single
    // empty piece and so ends as an empty list.
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Qt Test runs the private slots in the order of declaration. It recognises initTestCase, init and
// cleanup by name, and a slot ending in _data supplies the rows for the slot of the same name
// without that ending. Renaming one of a pair cuts the test off from its rows.
class TestZrtSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void settingsRoots_data();
    void settingsRoots();
    void threeRoadsToOneKey();
    void wholeGroupsAtOnce();
    void numbersOfOneGroup_data();
    void numbersOfOneGroup();

    void switchDefaults_data();
    void switchDefaults();
    void switchesReadFromFileAtEachUse();
    void overridesWinOverFile_data();
    void overridesWinOverFile();
    void featureValues();
    void productSwitchDefault_data();
    void productSwitchDefault();

    void toNSHomePath_data();
    void toNSHomePath();
    void fromNSHomePath_data();
    void fromNSHomePath();

    void perfToolFollowsEnvironment();
    void perfToolOffRecordsNothing();
    void perfToolOnAppendsMarks();
    void perfMarksFromThreads();

private:
    // The performance flag as it was before any test changed it. cleanup() restores it, and
    // perfToolFollowsEnvironment() compares it with the environment.
    bool m_perfAtStart = false;
};

void TestZrtSettings::initTestCase()
{
    // Must be read here, ahead of all tests, because some of them set the flag themselves.
    m_perfAtStart = PerfProxy::g_perfToolEnabled;
}

// Runs before each test function and again before each data row, so rows can't affect one another
// either.
void TestZrtSettings::init()
{
    // The result is ignored on purpose: the file is missing unless the test before wrote one.
    QFile::remove(switchesPath());
    zrt::zcmc::resetOverrides();
    zrt::zcc::resetOverrides();
    zrt::product::resetOverrides();
    // The keys these tests write lie below "Software", so removing that one tree empties the store
    // for them.
    zreg::ZRegistryStore::instance().deleteTree(QStringLiteral("Software"));
    // Resetting the counts leaves the log file as it is, so the log is removed separately.
    PerfProxy::resetMarks();
    QFile::remove(PerfProxy::timingLogPath());
}

// Runs after a failed test too, so a flag switched on or off there does not leak into the next
// one.
void TestZrtSettings::cleanup()
{
    PerfProxy::g_perfToolEnabled = m_perfAtStart;
}

// Each row pairs a settings type, chosen by "kind" in settingsRoots(), with the full key path it
// must start from. The last three roots lie below the version root, which itself lies below the
// base root.
void TestZrtSettings::settingsRoots_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("root");

    QTest::newRow("base") << QString("base") << QString("Software\\Vantorel\\Vodiru");
    QTest::newRow("version") << QString("version") << QString("Software\\Vantorel\\Vodiru\\6.0");
    QTest::newRow("common") << QString("common") << QString("Software\\Vantorel\\Vodiru\\6.0\\Common");
    QTest::newRow("plugins") << QString("plugins") << QString("Software\\Vantorel\\Vodiru\\6.0\\plugins");
    QTest::newRow("cloud") << QString("cloud") << QString("Software\\Vantorel\\Vodiru\\6.0\\MiraCloud");
}

void TestZrtSettings::settingsRoots()
{
    QFETCH(QString, kind);
    QFETCH(QString, root);
    // Held by the base type, so the checks below show that each derived type's root takes effect
    // through the base interface as well.
    std::unique_ptr<zrt::ZBaseSettings> s;
    if (kind == QLatin1String("base"))
        s = std::make_unique<zrt::ZBaseSettings>(0);
    else if (kind == QLatin1String("version"))
        s = std::make_unique<zrt::ZVersionSettings>(0);
    else if (kind == QLatin1String("common"))
        s = std::make_unique<zrt::ZCommonSettings>(0);
    else if (kind == QLatin1String("plugins"))
        s = std::make_unique<zrt::ZPluginsSettings>(0);
    else
        s = std::make_unique<zrt::ZMIRACloudSettings>(0);

    QCOMPARE(s->rootKeyPath(), root);
    s->beginGroup(QStringLiteral("usercenter"));
    QCOMPARE(s->currentKeyPath(), root + QStringLiteral("\\usercenter"));
    s->setValue(QStringLiteral("probe"), QStringLiteral("here"));
    // Reads straight from the store, past the settings object. The path check above only proves
    // what the object reports; this proves that the value was really written under that key.
    const std::optional<zreg::ZRegValue> v =
        zreg::ZRegistryStore::instance().queryValue(root + QStringLiteral("\\usercenter"), QStringLiteral("probe"));
    // Checked first because the next line dereferences the optional, which is undefined when it is
    // empty.
    QVERIFY(v.has_value());
    QCOMPARE(v->data.toString(), QStringLiteral("here"));
}

// The same key is reached from the base root with three groups, from the version root with two,
// and by its raw path in the store. A value written by one road must be visible at once by the
// others, so the settings objects may not keep private copies.
void TestZrtSettings::threeRoadsToOneKey()
{
    const QString rawKey = QStringLiteral("Software\\Vantorel\\Vodiru\\6.0\\mira\\RecentFiles");
    zrt::ZBaseSettings base;
    base.beginGroup(QStringLiteral("6.0"));
    base.beginGroup(QStringLiteral("mira"));
    base.beginGroup(QStringLiteral("RecentFiles"));
    zrt::ZVersionSettings version;
    version.beginGroup(QStringLiteral("mira"));
    version.beginGroup(QStringLiteral("RecentFiles"));
    QCOMPARE(base.currentKeyPath(), rawKey);
    QCOMPARE(version.currentKeyPath(), rawKey);

    base.setValue(QStringLiteral("count"), QStringLiteral("3"));
    QCOMPARE(version.value(QStringLiteral("count")), QVariant(QStringLiteral("3")));
    zreg::ZRegValue status{zreg::ZRegType::Dword, QVariant::fromValue(quint32(0))};
    QVERIFY(zreg::ZRegistryStore::instance().setValue(rawKey, QStringLiteral("PersistentStatus"), status));
    QCOMPARE(base.value(QStringLiteral("PersistentStatus")), QVariant(0));
    version.setValue(QStringLiteral("maximum"), QStringLiteral("100"));
    // Stored as "maximum" but asked for as "MAXIMUM": value names are matched without regard to
    // letter case.
    QCOMPARE(zreg::ZRegistryStore::instance().queryValue(rawKey, QStringLiteral("MAXIMUM"))->data.toString(),
             QStringLiteral("100"));
    // Names come back in the spelling they were written with, sorted by character code and not by
    // time of writing. Capital letters sort before small ones, so "PersistentStatus" precedes
    // "count" although it was written later.
    QCOMPARE(base.childKeys(), (QStringList{"PersistentStatus", "count", "maximum"}));
}

// The bulk calls give and take the values and types value() and setValue()
// do.
void TestZrtSettings::wholeGroupsAtOnce()
{
    zrt::ZVersionSettings settings;
    settings.beginGroup(QStringLiteral("mira"));
    // A child group absent from the replacement below, there to show that old groups are removed
    // and not merged.
    settings.setValue(QStringLiteral("files/9/path"), QStringLiteral("/gone"));
    // A value of "files" itself, not of a child group, so the replacement has to leave it alone.
    settings.setValue(QStringLiteral("files/size"), 9);
    // One value each of text, int, bool and a 64-bit number. The last is 2 to the power of 40, or
    // 1099511627776, which would be damaged by storage in 32 bits.
    const zrt::ZBaseSettings::Values first{{QStringLiteral("path"), QStringLiteral("/a")},
                                           {QStringLiteral("n"), 5},
                                           {QStringLiteral("flag"), true},
                                           {QStringLiteral("big"), qlonglong(1) << 40}};
    QVERIFY(settings.replaceChildGroups(QStringLiteral("files"),
                                        {{QStringLiteral("1"), first},
                                         {QStringLiteral("2"), {{QStringLiteral("path"), QStringLiteral("/b")}}}}));

    const QVector<zrt::ZBaseSettings::GroupValues> groups = settings.childGroupValues(QStringLiteral("files"));
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups.at(0).name, QStringLiteral("1"));
    QCOMPARE(groups.at(1).name, QStringLiteral("2"));
    QCOMPARE(groups.at(0).values.size(), first.size());
    // Looks each value up by name, so the test does not depend on the order within a group.
    for (const auto &value : groups.at(0).values) {
        const QVariant single = settings.value(QStringLiteral("files/1/") + value.first);
        QCOMPARE(value.second, single);
        // QVariant equality can hold between different numeric types, such as int and qlonglong,
        // so the type is compared separately.
        QCOMPARE(value.second.userType(), single.userType());
    }
    // A bool is stored as text and does not come back as a bool.
    QCOMPARE(settings.value(QStringLiteral("files/1/flag")), QVariant(QStringLiteral("true")));
    QCOMPARE(settings.value(QStringLiteral("files/size")), QVariant(9));
    QVERIFY(!settings.contains(QStringLiteral("files/9/path")));

    settings.beginGroup(QStringLiteral("files"));
    // With "files" now the current group, an empty name means that group's own children.
    QCOMPARE(settings.childGroupValues(QString()).size(), 2);
    // The answers keep the order of the names. Backslashes, repeated or leading slashes and
    // another letter case still find the value: "2\\PATH" gives "/b" and "//1//n" gives 5. The
    // removed "9/path" and the empty name each give an invalid QVariant in their place, so the
    // result is as long as the request.
    const QVector<QVariant> found = settings.values(
        {QStringLiteral("1/path"), QStringLiteral("2\\PATH"), QStringLiteral("//1//n"), QStringLiteral("size"),
         QStringLiteral("9/path"), QString()});
    QCOMPARE(found, (QVector<QVariant>{QStringLiteral("/a"), QStringLiteral("/b"), 5, 9, QVariant(), QVariant()}));
}

// unsignedValues() gives what value().toULongLong() gives for each name,
// whatever the type stored and the spelling of the name.
void TestZrtSettings::numbersOfOneGroup_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("asked"); // the name asked for; stored as "Name"

    QTest::newRow("decimal text") << QVariant(QStringLiteral("1700000000")) << QStringLiteral("Name");
    QTest::newRow("name in other case") << QVariant(QStringLiteral("42")) << QStringLiteral("nAME");
    // Qt's number parsing ignores surrounding blanks, so this reads as 17.
    QTest::newRow("text with blanks") << QVariant(QStringLiteral(" 17 ")) << QStringLiteral("Name");
    QTest::newRow("leading zeros") << QVariant(QStringLiteral("0017")) << QStringLiteral("Name");
    // This is 2 to the power of 64, less one: the last value that fits in quint64.
    QTest::newRow("largest 64-bit number") << QVariant(QStringLiteral("18446744073709551615")) << QStringLiteral("Name");
    // Too large for a signed 64-bit number, whose limit is 9223372036854775807, but still within
    // the unsigned range. It catches parsing that goes through a signed type or decides by the
    // number of digits.
    QTest::newRow("19 digits") << QVariant(QStringLiteral("9999999999999999999")) << QStringLiteral("Name");
    QTest::newRow("plus sign") << QVariant(QStringLiteral("+3")) << QStringLiteral("Name");
    QTest::newRow("text not a number") << QVariant(QStringLiteral("12ab")) << QStringLiteral("Name");
    QTest::newRow("negative text") << QVariant(QStringLiteral("-5")) << QStringLiteral("Name");
    // One more than the largest number that fits. Qt's conversion fails and gives 0 instead of
    // wrapping round.
    QTest::newRow("text above 64 bits") << QVariant(QStringLiteral("18446744073709551616")) << QStringLiteral("Name");
    QTest::newRow("empty text") << QVariant(QString()) << QStringLiteral("Name");
    QTest::newRow("dword") << QVariant(7) << QStringLiteral("Name");
    QTest::newRow("negative dword") << QVariant(-1) << QStringLiteral("Name");
    QTest::newRow("qword") << QVariant(qlonglong(1) << 40) << QStringLiteral("Name");
    QTest::newRow("bytes of digits") << QVariant(QByteArray("99")) << QStringLiteral("Name");
    QTest::newRow("text list") << QVariant(QStringList{QStringLiteral("3")}) << QStringLiteral("Name");
    // The value is stored as "Name" while "Other" is asked for, so the expected answer is the 0
    // that an invalid QVariant converts to.
    QTest::newRow("missing") << QVariant(QStringLiteral("5")) << QStringLiteral("Other");
}

void TestZrtSettings::numbersOfOneGroup()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, asked);
    zrt::ZVersionSettings settings;
    settings.beginGroup(QStringLiteral("mira"));
    // The slashes make nested groups, so this is a key four levels below "mira".
    const QString group = QStringLiteral("Sequence/home/u/Docs");
    settings.setValue(group + QStringLiteral("/Name"), stored);
    settings.setValue(group + QStringLiteral("/next"), QStringLiteral("8"));
    // Three names in one call: the row's own, one in another letter case, and one never stored. A
    // failure to read the first must not shift or spoil the answers after it.
    const QVector<quint64> found =
        settings.unsignedValues(group, {asked, QStringLiteral("NEXT"), QStringLiteral("none")});
    QCOMPARE(found.size(), 3);
    // The expected number comes from the single-value route and is not written in the table, so
    // the bulk call is held to the same conversion for every stored type.
    QCOMPARE(found.at(0), settings.value(group + QLatin1Char('/') + asked).toULongLong());
    QCOMPARE(found.at(1), quint64(8));
    QCOMPARE(found.at(2), quint64(0));
    // A group spelt with other separators is the same group.
    QCOMPARE(settings.unsignedValues(QStringLiteral("\\Sequence\\home//u/Docs/"), {QStringLiteral("next")}),
             QVector<quint64>{8});
    // A group that doesn't exist still gives one 0 for each name asked, not an empty vector.
    QCOMPARE(settings.unsignedValues(QStringLiteral("Sequence/home/u/None"), {QStringLiteral("next")}),
             QVector<quint64>{0});
}

// The expected answers when there is no switch file and no override, the state init() leaves.
// CloudDocs is on under "enable" but off under "support", so a default belongs to a group and key
// together. The row with "clouddocs" shows that switch keys, unlike registry value names, are
// case-sensitive.
void TestZrtSettings::switchDefaults_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("expected");

    QTest::newRow("enable CloudDocs") << QString("enable") << QString("CloudDocs") << true;
    QTest::newRow("enable CloudDocOnline") << QString("enable") << QString("CloudDocOnline") << false;
    QTest::newRow("enable other case of CloudDocs") << QString("enable") << QString("clouddocs") << false;
    QTest::newRow("support CloudDocs") << QString("support") << QString("CloudDocs") << false;
    for (const char *key : {"RecentRecordHide", "IntranetVersion", "RecentFileRoamingMenu", "PDFCloudDocsRecentFile",
                            "PdfRecentFileClientDataHanlder", "PdfRecentFileFolderReader", "RecentFileSplitSysUser",
                            "addDefLoaclFavourite"}) {
        // The text behind qPrintable() lives only until the end of this statement. That is enough,
        // because newRow() copies the row name.
        QTest::newRow(qPrintable(QStringLiteral("support ") + key)) << QString("support") << QString(key) << false;
    }
}

void TestZrtSettings::switchDefaults()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(bool, expected);
    const bool actual = group == QLatin1String("enable") ? zrt::zcmc::enable(key) : zrt::zcmc::support(key);
    QCOMPARE(actual, expected);
}

// Checks three things in turn: the file beats the built-in defaults, an edit takes effect at the
// next call, and a missing file counts as one with no entries. A cache of the file's contents that
// misses edits would break the later checks.
void TestZrtSettings::switchesReadFromFileAtEachUse()
{
    // Both "true" and "1" count as on. The two "enable" entries are the reverse of their defaults,
    // so a correct answer can only come from the file.
    writeSwitches("[support]\nRecentRecordHide=true\nIntranetVersion=1\n"
                  "[enable]\nCloudDocs=false\nCloudDocOnline=true\n");
    QVERIFY(zrt::zcmc::support(QStringLiteral("RecentRecordHide")));
    QVERIFY(zrt::zcmc::support(QStringLiteral("IntranetVersion")));
    QVERIFY(!zrt::zcmc::support(QStringLiteral("RecentFileRoamingMenu")));
    QVERIFY(!zrt::zcmc::enable(QStringLiteral("CloudDocs")));
    QVERIFY(zrt::zcmc::enable(QStringLiteral("CloudDocOnline")));
    // A switch of one group does not turn on the other.
    QVERIFY(!zrt::zcmc::support(QStringLiteral("CloudDocOnline")));

    // An edit shows at the next question, without a restart.
    writeSwitches("[support]\nRecentRecordHide=false\n");
    QVERIFY(!zrt::zcmc::support(QStringLiteral("RecentRecordHide")));
    QVERIFY(!zrt::zcmc::support(QStringLiteral("IntranetVersion")));
    // The new text has no [enable] section, so both switches fall back to their defaults:
    // CloudDocs on, CloudDocOnline off.
    QVERIFY(zrt::zcmc::enable(QStringLiteral("CloudDocs")));
    QVERIFY(!zrt::zcmc::enable(QStringLiteral("CloudDocOnline")));

    // The removal is itself verified, so the next check really runs without a file.
    QVERIFY(QFile::remove(switchesPath()));
    QVERIFY(zrt::zcmc::enable(QStringLiteral("CloudDocs")));
}

// For the first two rows the file value is the opposite of the built-in default, so the answer
// can't be right by falling back to that default.
void TestZrtSettings::overridesWinOverFile_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("fileValue");

    QTest::newRow("support") << QString("support") << QString("RecentFileSplitSysUser") << true;
    QTest::newRow("enable") << QString("enable") << QString("CloudDocs") << false;
    QTest::newRow("product") << QString("product") << QString("supportAlwaysUseUserServer") << true;
}

void TestZrtSettings::overridesWinOverFile()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(bool, fileValue);
    // ask and set hide which of the three groups a row is about, so the same steps below serve
    // them all.
    const auto ask = [&] {
        if (group == QLatin1String("support"))
            return zrt::zcmc::support(key);
        if (group == QLatin1String("enable"))
            return zrt::zcmc::enable(key);
        // The default passed in is the opposite of the file's value, which makes the product row
        // as strict as the other two.
        return zrt::product::getFuncSwitchState(key, !fileValue, zrt::product::ZRTRegInfo());
    };
    const auto set = [&](bool on) {
        if (group == QLatin1String("support"))
            zrt::zcmc::setSupport(key, on);
        else if (group == QLatin1String("enable"))
            zrt::zcmc::setEnable(key, on);
        else
            zrt::product::setFuncSwitchState(key, on);
    };
    // For the first row this writes "[support]" and then "RecentFileSplitSysUser=true".
    writeSwitches(QStringLiteral("[%1]\n%2=%3\n").arg(group, key, fileValue ? "true" : "false").toUtf8());
    QCOMPARE(ask(), fileValue);
    set(!fileValue);
    QCOMPARE(ask(), !fileValue);
    set(fileValue);
    // A second override replaces the first one.
    QCOMPARE(ask(), fileValue);
    set(!fileValue);
    // The override in force here contradicts the file, so the last check can pass only if the
    // reset has removed it. Both resets are called because the row may belong to either namespace.
    zrt::zcmc::resetOverrides();
    zrt::product::resetOverrides();
    QCOMPARE(ask(), fileValue);
}

void TestZrtSettings::featureValues()
{
    const QString key = QStringLiteral("miraoffice/plugins/cloudModule/recent_optimize_local_record");
    // Unset: invalid, so the caller's own default applies.
    QVERIFY(!zrt::zcc::value(key).isValid());
    QVERIFY(!zrt::zcc::value(key, zrt::zcc::DefaultReadOption).isValid());

    // In the file a key with slashes sits in the nested group of "values".
    writeSwitches("[values]\nmiraoffice\\plugins\\cloudModule\\recent_optimize_local_record=false\nplain=7\n");
    // Values from the file arrive as text. QVariant turns the text "false" into the bool false, so
    // toBool() in the next check is still correct.
    QCOMPARE(zrt::zcc::value(key), QVariant(QStringLiteral("false")));
    QVERIFY(!zrt::zcc::value(key).toBool());
    QCOMPARE(zrt::zcc::value(QStringLiteral("plain")).toInt(), 7);
    // "miraoffice" is only the first part of a nested key. It names a group and has no value of
    // its own.
    QVERIFY(!zrt::zcc::value(QStringLiteral("miraoffice")).isValid());

    // An override keeps the type it was given, here a bool, whereas the file gives text for the
    // same key. Callers should convert the value and not test its type.
    zrt::zcc::setValue(key, true);
    QCOMPARE(zrt::zcc::value(key), QVariant(true));
    zrt::zcc::resetOverrides();
    QCOMPARE(zrt::zcc::value(key), QVariant(QStringLiteral("false")));
    // Feature values are not switches.
    QVERIFY(!zrt::zcmc::support(key));
}

void TestZrtSettings::productSwitchDefault_data()
{
    QTest::addColumn<bool>("defaultValue");
    QTest::newRow("default off") << false;
    QTest::newRow("default on") << true;
}

// Product switches have no fixed default: whatever the caller passes comes back when nothing is
// set. Both rows are needed to tell this from a constant answer.
void TestZrtSettings::productSwitchDefault()
{
    QFETCH(bool, defaultValue);
    const QString name = QStringLiteral("supportAlwaysUseUserServer");
    QCOMPARE(zrt::product::getFuncSwitchState(name, defaultValue, zrt::product::ZRTRegInfo()), defaultValue);
    // A switch of the other groups is not a product switch.
    writeSwitches("[support]\nsupportAlwaysUseUserServer=true\n[enable]\nsupportAlwaysUseUserServer=false\n");
    QCOMPARE(zrt::product::getFuncSwitchState(name, defaultValue, zrt::product::ZRTRegInfo()), defaultValue);
}

// Rows for storing a path. Only a whole leading folder equal to HOME becomes the token, and a path
// that itself starts with a percent sign gets one more, so that it can't be mistaken for a token
// when read back.
void TestZrtSettings::toNSHomePath_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("stored");

    const QString h = QStringLiteral("/home/u");
    QTest::newRow("inside home") << h << QString("/home/u/x") << QString("%HOME%/x");
    QTest::newRow("deeper inside home") << h << QString("/home/u/a/b.txt") << QString("%HOME%/a/b.txt");
    QTest::newRow("home itself") << h << QString("/home/u") << QString("%HOME%");
    QTest::newRow("home with trailing slash") << h << QString("/home/u/") << QString("%HOME%/");
    // "/home/user2" begins with the characters of "/home/u", but the next one is not a slash, so
    // it is a different folder.
    QTest::newRow("sibling sharing the prefix") << h << QString("/home/user2/x") << QString("/home/user2/x");
    QTest::newRow("home inside another folder") << h << QString("/mnt/home/u/x") << QString("/mnt/home/u/x");
    QTest::newRow("other letter case") << h << QString("/HOME/U/x") << QString("/HOME/U/x");
    QTest::newRow("outside home") << h << QString("/tmp/x") << QString("/tmp/x");
    QTest::newRow("relative") << h << QString("home/u/x") << QString("home/u/x");
    QTest::newRow("empty") << h << QString("") << QString("");
    QTest::newRow("root") << h << QString("/") << QString("/");
    // Only the leading home part is converted. The second token is an ordinary name, and needs no
    // escape because tokens count only at the start.
    QTest::newRow("token inside home stays") << h << QString("/home/u/%HOME%") << QString("%HOME%/%HOME%");
    QTest::newRow("literal token is escaped") << h << QString("%HOME%/x") << QString("%%HOME%/x");
    QTest::newRow("literal token alone is escaped") << h << QString("%HOME%") << QString("%%HOME%");
    // Escaping adds exactly one percent sign whatever is there already, so reading back can always
    // take exactly one away.
    QTest::newRow("literal escape is escaped") << h << QString("%%HOME%/x") << QString("%%%HOME%/x");
    QTest::newRow("any leading percent is escaped") << h << QString("%TEMP%\\x") << QString("%%TEMP%\\x");
    QTest::newRow("percent further in stays") << h << QString("/tmp/%HOME%") << QString("/tmp/%HOME%");
    QTest::newRow("home set with trailing slash") << QString("/home/u/") << QString("/home/u/x") << QString("%HOME%/x");
    // With HOME at "/" every absolute path would lie inside home, so the conversion is switched
    // off while the escaping stays on.
    QTest::newRow("home at the root converts nothing") << QString("/") << QString("/x") << QString("/x");
    QTest::newRow("home at the root still escapes") << QString("/") << QString("%HOME%/x") << QString("%%HOME%/x");
}

void TestZrtSettings::toNSHomePath()
{
    QFETCH(QString, home);
    QFETCH(QString, path);
    QFETCH(QString, stored);
    HomeScope scope(home);
    QCOMPARE(zrt::path::toNSHomePath(path), stored);
    // Reading back under the same HOME must give the exact path, including a trailing slash:
    // "/home/u/" is stored as "%HOME%/" and returns unchanged.
    QCOMPARE(zrt::path::fromNSHomePath(stored), path);
}

void TestZrtSettings::fromNSHomePath_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("path");

    // Forms written elsewhere, not only by toNSHomePath.
    QTest::newRow("token and path") << QString("%HOME%/docs/a.txt") << QString("/home/u/docs/a.txt");
    QTest::newRow("token alone") << QString("%HOME%") << QString("/home/u");
    // The token must be followed by a slash or the end of the text; otherwise the text is returned
    // as it is.
    QTest::newRow("token without a boundary") << QString("%HOME%x") << QString("%HOME%x");
    QTest::newRow("token in other letter case") << QString("%home%/x") << QString("%home%/x");
    QTest::newRow("token not at the start") << QString("/a/%HOME%/x") << QString("/a/%HOME%/x");
    QTest::newRow("plain path") << QString("/tmp/x") << QString("/tmp/x");
    QTest::newRow("single percent") << QString("%") << QString("%");
}

// Checks one direction only. The reverse would not hold for every row, since storing a path such
// as "%home%/x" adds an escaping percent sign.
void TestZrtSettings::fromNSHomePath()
{
    QFETCH(QString, stored);
    QFETCH(QString, path);
    HomeScope scope(QStringLiteral("/home/u"));
    QCOMPARE(zrt::path::fromNSHomePath(stored), path);
}

void TestZrtSettings::perfToolFollowsEnvironment()
{
    // Run once as it is and once with ZRF_PERF_TOOL=1 (see tests.cmake).
    QCOMPARE(m_perfAtStart, qgetenv("ZRF_PERF_TOOL") == "1");
}

void TestZrtSettings::perfToolOffRecordsNothing()
{
    // Set explicitly, so that the test means the same whichever environment it is run in.
    PerfProxy::g_perfToolEnabled = false;
    PerfProxy::PerfLogBegin2(1, "RecentFileTryConnect", "", nullptr, nullptr);
    PerfProxy::PerfStubBegin("RecentFileTryConnect", 255);
    PerfProxy::PerfStubEnd("RecentFileTryConnect", 255);
    PerfProxy::PerfLogEnd2(1, "RecentFileTryConnect", "", nullptr, nullptr);
    QCOMPARE(PerfProxy::markCount("RecentFileTryConnect"), 0);
    QCOMPARE(PerfProxy::logCount("RecentFileTryConnect"), 0);
    // init() has removed the log, so a file found here would have been created by the calls above.
    QVERIFY(!QFile::exists(PerfProxy::timingLogPath()));
}

// Makes five calls, with a begin for another name in between that is never ended, then checks the
// counts by name and the log line by line. Begins need not be matched by ends to be recorded.
void TestZrtSettings::perfToolOnAppendsMarks()
{
    PerfProxy::g_perfToolEnabled = true;
    QCOMPARE(PerfProxy::timingLogPath(), ztest::isolatedRoot() + QStringLiteral("/state/timing.log"));
    PerfProxy::PerfLogBegin2(1, "RecentFileTryConnect", "", nullptr, nullptr);
    PerfProxy::PerfStubBegin("RecentFileTryConnect", 255);
    PerfProxy::PerfStubBegin("RecentFileGetRecentRecords", 255);
    PerfProxy::PerfStubEnd("RecentFileTryConnect", 255);
    PerfProxy::PerfLogEnd2(1, "RecentFileTryConnect", "", nullptr, nullptr);
    // Begin and end marks share one count for each name, hence 2. The PerfLog calls are counted
    // apart from the PerfStub calls, so the two pairs for this name do not add up to 4.
    QCOMPARE(PerfProxy::markCount("RecentFileTryConnect"), 2);
    QCOMPARE(PerfProxy::logCount("RecentFileTryConnect"), 2);
    QCOMPARE(PerfProxy::markCount("RecentFileGetRecentRecords"), 1);
    QCOMPARE(PerfProxy::markCount("RecentFileLoadRecentRecords"), 0);

    // One line for each call, in the order of the calls and not grouped by name.
    const QList<QByteArray> lines = timingLogLines();
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.at(0).contains(" logBegin ") && lines.at(0).endsWith("name=RecentFileTryConnect"));
    QVERIFY(lines.at(1).contains(" stubBegin level=255 name=RecentFileTryConnect"));
    QVERIFY(lines.at(2).contains(" stubBegin level=255 name=RecentFileGetRecentRecords"));
    QVERIFY(lines.at(3).contains(" stubEnd level=255 name=RecentFileTryConnect"));
    QVERIFY(lines.at(4).contains(" logEnd "));

    // Marks go on appending; a reset clears only the counts.
    PerfProxy::resetMarks();
    QCOMPARE(PerfProxy::markCount("RecentFileTryConnect"), 0);
    PerfProxy::PerfStubBegin("RecentFileTryConnect", 255);
    QCOMPARE(PerfProxy::markCount("RecentFileTryConnect"), 1);
    // The five earlier lines plus the new one: the count started again at 1, but the file did not.
    QCOMPARE(timingLogLines().size(), 6);
}

// Eight threads record 200 marks each under one name, to show that neither counts nor log lines
// are lost or mixed when calls overlap.
void TestZrtSettings::perfMarksFromThreads()
{
    PerfProxy::g_perfToolEnabled = true;
    const int threads = 8;
    const int perThread = 200;
    QVector<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // perThread can be used without a capture because it is a constant initialised with a
        // constant expression.
        workers << QThread::create([] {
            for (int i = 0; i < perThread; ++i)
                PerfProxy::PerfStubBegin("RecentFileServiceGetRecentRecords", 255);
        });
    }
    // Started in a loop of their own, after all have been created, so that their work overlaps as
    // much as possible.
    for (QThread *w : workers)
        w->start();
    for (QThread *w : workers) {
        // The time limit turns a deadlock into a failed test instead of an endless run. A QThread
        // must have finished before it is deleted, so the wait has to come first.
        QVERIFY(w->wait(60000));
        delete w;
    }
    // Must be exactly 1600. An update lost between two threads would leave it lower.
    QCOMPARE(PerfProxy::markCount("RecentFileServiceGetRecentRecords"), threads * perThread);
    const QList<QByteArray> lines = timingLogLines();
    QCOMPARE(lines.size(), threads * perThread);
    // The line count alone would miss two records whose text ran into each other, so each line's
    // ending is checked too.
    for (const QByteArray &line : lines)
        QVERIFY(line.endsWith(" stubBegin level=255 name=RecentFileServiceGetRecentRecords"));
}

// The .moc include after this is needed because the Q_OBJECT class is defined in a source file, so
// its generated code has to be compiled here, where the class is visible.
ZRF_TEST_MAIN(TestZrtSettings)
#include "tst_zrtsettings.moc"
