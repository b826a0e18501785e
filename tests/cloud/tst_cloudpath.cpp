// Splitting, joining and prefix tests of cloud paths, whose separator is
// "\" on every platform.

#include <QtTest>

#include "zcloudpath.h"
#include "ztestsupport.h"

// Checks the path functions of zcloud against tables of literal paths. QtTest runs each slot once
// per row of the _data slot with the same name, and the slot fetches that row's columns and
// compares one or more results. The class has no members, so rows do not depend on each other or
// on their order. Two slots also hold functions against one another: split joins its parts again,
// and join takes the file name back out of the joined path.
class TestCloudPath : public QObject
{
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void join_data();
    void join();
    void parts_data();
    void parts();
    void underFolder_data();
    void underFolder();
    void replacePrefix_data();
    void replacePrefix();
};

void TestCloudPath::split_data()
{
    // QFETCH finds a column by this text at run time, so a renamed column or another type still
    // compiles and fails only when the test runs.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("keepEmpty");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("three parts") << "云文档\\Team\\Plan.docx" << false
                                 << QStringList{"云文档", "Team", "Plan.docx"};
    // The slash stays inside its part: "Team/Q1\a.txt" gives two parts, not three.
    QTest::newRow("slash is no separator") << "Team/Q1\\a.txt" << false << QStringList{"Team/Q1", "a.txt"};
    QTest::newRow("empty parts skipped") << "\\A\\\\B\\" << false << QStringList{"A", "B"};
    // The leading separator gives an empty first part and the double one an empty third part, so
    // joining the four parts with three separators restores the path.
    QTest::newRow("empty parts kept") << "\\A\\\\B" << true << QStringList{"", "A", "", "B"};
    // An empty path has no parts even when empty ones are kept; QString::split would return one
    // empty string here.
    QTest::newRow("empty path") << "" << true << QStringList();
}

void TestCloudPath::split()
{
    QFETCH(QString, path);
    QFETCH(bool, keepEmpty);
    QFETCH(QStringList, parts);
    QCOMPARE(zcloud::splitCloudPath(path, keepEmpty), parts);
    // The way back works only with the empty parts kept: "\A\\B\" without them is A and B, which
    // no longer tell where the extra separators stood.
    if (keepEmpty)
        QCOMPARE(zcloud::joinCloudPath(parts), path);
}

void TestCloudPath::join_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("joined");
    QTest::newRow("plain") << "云文档\\Team" << "Plan.docx" << "云文档\\Team\\Plan.docx";
    QTest::newRow("folder ends with separator") << "云文档\\" << "Plan.docx" << "云文档\\Plan.docx";
    QTest::newRow("no folder") << "" << "Plan.docx" << "Plan.docx";
}

void TestCloudPath::join()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, joined);
    QCOMPARE(zcloud::joinCloudPath(folder, name), joined);
    // The row without a folder is left out; the "top" row of parts covers the file name of such a
    // path.
    if (!folder.isEmpty()) {
        QCOMPARE(zcloud::cloudFileName(joined), name);
    }
}

void TestCloudPath::parts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("parentName");
    QTest::newRow("deep") << "云文档\\Team\\Q1\\Plan.docx" << "Plan.docx" << "云文档\\Team\\Q1" << "Q1";
    // A separator at the end opens no further part: the name is still "Team", and the parent comes
    // without a separator of its own.
    QTest::newRow("trailing separator") << "云文档\\Team\\" << "Team" << "云文档" << "云文档";
    QTest::newRow("top") << "Plan.docx" << "Plan.docx" << "" << "";
    QTest::newRow("local separator kept in name") << "Team\\a/b.txt" << "a/b.txt" << "Team" << "Team";
}

void TestCloudPath::parts()
{
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    QFETCH(QString, parent);
    QFETCH(QString, parentName);
    QCOMPARE(zcloud::cloudFileName(path), fileName);
    QCOMPARE(zcloud::cloudParentPath(path), parent);
    QCOMPARE(zcloud::cloudParentFolderName(path), parentName);
}

void TestCloudPath::underFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<bool>("under");
    QTest::newRow("inside") << "云文档\\Team\\a.txt" << "云文档\\Team" << false << true;
    QTest::newRow("the folder itself") << "云文档\\Team" << "云文档\\Team" << false << true;
    QTest::newRow("folder with trailing separator") << "云文档\\Team\\a.txt" << "云文档\\Team\\" << false << true;
    // A match must end at a separator or at the end of the path. A plain startsWith would take
    // "TeamB" for a child of "Team".
    QTest::newRow("longer name is no child") << "云文档\\TeamB\\a.txt" << "云文档\\Team" << false << false;
    QTest::newRow("other case, sensitive") << "云文档\\team\\a.txt" << "云文档\\Team" << false << false;
    QTest::newRow("other case, insensitive") << "云文档\\team\\a.txt" << "云文档\\Team" << true << true;
    // An empty folder contains nothing, although an empty string is a prefix of each path.
    QTest::newRow("empty folder") << "a.txt" << "" << false << false;
}

void TestCloudPath::underFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(bool, caseInsensitive);
    QFETCH(bool, under);
    QCOMPARE(zcloud::isUnderCloudFolder(path, folder, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive),
             under);
}

void TestCloudPath::replacePrefix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("oldFolder");
    QTest::addColumn<QString>("newFolder");
    QTest::addColumn<QString>("result");
    QTest::newRow("child renamed") << "云文档\\Team\\Q1\\a.txt" << "云文档\\Team" << "云文档\\Crew"
                                   << "云文档\\Crew\\Q1\\a.txt";
    // Separators at the end of either folder are dropped, so the result is "云文档\Crew" and not
    // "云文档\Crew\".
    QTest::newRow("folder itself") << "云文档\\Team" << "云文档\\Team\\" << "云文档\\Crew\\" << "云文档\\Crew";
    QTest::newRow("sibling untouched") << "云文档\\TeamB\\a.txt" << "云文档\\Team" << "云文档\\Crew"
                                       << "云文档\\TeamB\\a.txt";
}

void TestCloudPath::replacePrefix()
{
    QFETCH(QString, path);
    QFETCH(QString, oldFolder);
    QFETCH(QString, newFolder);
    QFETCH(QString, result);
    QCOMPARE(zcloud::replaceCloudFolderPrefix(path, oldFolder, newFolder), result);
}

ZRF_TEST_MAIN(TestCloudPath)
#include "tst_cloudpath.moc"
