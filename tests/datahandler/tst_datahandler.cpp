// The data handler interface's own behaviour (the load and save
// dispatchers) and the pinned-file list operations.

#include <QtTest>

#include "zpluginrecentfile.h"
#include "zrecentfiledatahandler.h"
#include "zrecentfileservicedatahandler.h"
#include "zrecentfixedfiles.h"
#include "ztestsupport.h"

namespace {

// Replaces each load and save operation by one that notes its own name. The dispatchers of the
// base class then show which operation they chose without touching any storage, so null owners are
// enough.
class DispatchSpy : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    DispatchSpy()
        : ZRecentFileDataHandler(nullptr, nullptr)
    {
    }
    QStringList calls;
    void loadRecentFiles() override { calls << QStringLiteral("loadRecentFiles"); }
    void saveRecentFiles() override { calls << QStringLiteral("saveRecentFiles"); }
    void loadRecentFolders() override { calls << QStringLiteral("loadRecentFolders"); }
    void saveRecentFolders() override { calls << QStringLiteral("saveRecentFolders"); }
    void loadLocalFavoriteFiles() override { calls << QStringLiteral("loadLocalFavoriteFiles"); }
    void saveLocalFavoriteFiles() override { calls << QStringLiteral("saveLocalFavoriteFiles"); }
    void loadFavoriteItems(const QString &) override { calls << QStringLiteral("loadFavoriteItems"); }
    void saveFavoriteItems(const QString &, bool) override { calls << QStringLiteral("saveFavoriteItems"); }
};

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// Keeps the order and repeated paths, both of which fixedFiles() checks.
QStringList pathsOf(const ZRecentFixedFiles &files)
{
    QStringList out;
    for (const ZRecentFixedFileItem &item : files.items())
        out << item.path;
    return out;
}

} // namespace

class TestDataHandler : public QObject
{
    Q_OBJECT

private slots:
    void dispatch_data();
    void dispatch();
    void loadWithArgsIgnoresArgs();
    void baseDefaults();
    void fixedFiles();
    void fixedFilesFind();
};

void TestDataHandler::dispatch_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("save");
    QTest::newRow("recent folders") << 1 << "loadRecentFolders" << "saveRecentFolders";
    QTest::newRow("recent local files") << 2 << "loadRecentFiles" << "saveRecentFiles";
    QTest::newRow("local favourites") << 64 << "loadLocalFavoriteFiles" << "saveLocalFavoriteFiles";
    // The type is compared as a whole value, not bit by bit: 3 is 1 and 2 together, yet it loads
    // neither folders nor files. -1, with all bits set, does nothing either.
    for (int other : {0, 4, 8, 16, 32, 48, 128, 3, -1})
        QTest::addRow("type %d does nothing", other) << other << "" << "";
}

void TestDataHandler::dispatch()
{
    QFETCH(int, type);
    QFETCH(QString, load);
    QFETCH(QString, save);
    DispatchSpy spy;
    // The cast lets the table pass numbers that are no single record type, such as 3 or 48.
    spy.loadRecentRecords(static_cast<RecordType>(type));
    QCOMPARE(spy.calls, load.isEmpty() ? QStringList() : QStringList{load});
    // Without this the save check would also see the name noted by the load.
    spy.calls.clear();
    spy.saveRecords(static_cast<RecordType>(type));
    QCOMPARE(spy.calls, save.isEmpty() ? QStringList() : QStringList{save});
}

void TestDataHandler::loadWithArgsIgnoresArgs()
{
    DispatchSpy spy;
    // The extra argument must not change the choice: the same single load runs as without it.
    spy.loadRecentRecordsWithArgs(RecentLocalFile, {{QStringLiteral("immediateLocalFlag"), true}});
    QCOMPARE(spy.calls, QStringList{QStringLiteral("loadRecentFiles")});
}

void TestDataHandler::baseDefaults()
{
    ZRecentFileServiceDataHandler service(nullptr, nullptr);
    QVERIFY(service.isConnected());
    DispatchSpy spy;
    QVERIFY(spy.isConnected());
    // The request operations of the base do nothing.
    spy.connectToServer();
    spy.renameRecentRecord(QStringLiteral("/n"), QStringLiteral("/o"));
    spy.clearInvalidRecords(RecentLocalFile);
    // None of the three requests may fall through to a load or save operation.
    QVERIFY(spy.calls.isEmpty());
}

void TestDataHandler::fixedFiles()
{
    ZRecentFixedFiles files;
    files.append(QStringLiteral("/a/One.txt"), at(1000));
    files.prepend(QStringLiteral("/a/two.txt"), at(2000));
    files.append(QStringLiteral("/a/two.txt"), at(3000));
    // Neither insertion looks for an existing path, so the list ends up with "two" at both ends,
    // around "One".
    QCOMPARE(pathsOf(files), (QStringList{"/a/two.txt", "/a/One.txt", "/a/two.txt"}));

    QVERIFY(files.contains(QStringLiteral("/a/One.txt")));
    // Paths are compared with case, although they differ here by one letter only.
    QVERIFY(!files.contains(QStringLiteral("/a/one.txt")));

    // Copies are values.
    ZRecentFixedFiles copy = files;
    files.remove(QStringLiteral("/a/two.txt"));
    // Removing a path takes out each entry that has it, so three entries become one. The copy made
    // before keeps its three.
    QCOMPARE(pathsOf(files), QStringList{"/a/One.txt"});
    QCOMPARE(copy.size(), 3);
    files.remove(QStringLiteral("/a/missing"));
    // Removing an unknown path changes nothing.
    QCOMPARE(files.size(), 1);
}

void TestDataHandler::fixedFilesFind()
{
    ZRecentFixedFiles files;
    // Starts as true, so that the check below proves a miss writes false and does not just leave
    // the flag alone.
    bool found = true;
    ZRecentFixedFileItem item = files.find(QStringLiteral("/x"), found);
    QVERIFY(!found);
    QVERIFY(item.path.isEmpty());
    QVERIFY(!item.fixedTime.isValid());

    files.append(QStringLiteral("/x"), at(5000));
    files.append(QStringLiteral("/x"), at(6000));
    item = files.find(QStringLiteral("/x"), found);
    QVERIFY(found);
    // With the same path stored twice, the entry nearer the front is returned: 5000, not 6000.
    QCOMPARE(item.fixedTime, at(5000));
}

ZRF_TEST_MAIN(TestDataHandler)
#include "tst_datahandler.moc"
