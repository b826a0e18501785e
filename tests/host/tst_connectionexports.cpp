// The connection, loading, cloud and roaming exports while no host-mode
// plug-in object exists: before InitRecentFile and after UninitRecentFile
// each does nothing and gives its no-object result.

#include <QtTest>

#include "zfakecloudsvrproxy.h"
#include "zrecentfile.h"
#include "ztestsupport.h"

// Runs one body for two data rows; the row decides whether the host-mode object is made and torn
// down first or not made at all. A signed-in fake cloud is installed on the application before the
// exports are called, so their inaction cannot be put down to a missing account. The object is
// looked up before and after the calls, which shows that none of them created it on demand.
class TestConnectionExports : public QObject
{
    Q_OBJECT
private slots:
    void withoutObject_data();
    void withoutObject();
};

void TestConnectionExports::withoutObject_data()
{
    QTest::addColumn<bool>("initialiseFirst");
    // This row has to stay first: rows run in order in one process, and the other row takes that
    // process through InitRecentFile.
    QTest::newRow("before InitRecentFile") << false;
    QTest::newRow("after UninitRecentFile") << true;
}

void TestConnectionExports::withoutObject()
{
    QFETCH(bool, initialiseFirst);
    ZFakeCloudSvrProxy cloud;
    cloud.signIn(QStringLiteral("user"), ztest::isolatedRoot() + QStringLiteral("/cache"));
    ZCoreApplication::zInstance()->setCloudSvrProxy(&cloud);
    if (initialiseFirst) {
        InitRecentFile(ClientMode);
        QVERIFY(RecentFileEventObject());
        UninitRecentFile();
    }
    QVERIFY(!RecentFileEventObject());
    QCOMPARE(IsRecentFileActive(), false);
    QCOMPARE(IsRoamingDocument(QStringLiteral("/data/a.docx")), false);
    ActivateRecentFile();
    CancelFavoriteItem(QStringLiteral("i"), QStringLiteral("f"), QStringLiteral("g"));
    CheckLocalRecordExist(RecentLocalFile);
    ClearInvalidRecords(RecentLocalFile);
    DragDropFavoriteItem(QStringLiteral("d"), QStringLiteral("p"), QStringLiteral("n"));
    FetchMoreRecentRoamingFiles(QStringLiteral("source"), 10, true);
    LoadCloudFavoriteItems();
    LoadRecentRecords(RecentLocalFile);
    LoadRecentRecordsWithArgs(RecentLocalFile, {{QStringLiteral("immediateLocalFlag"), true}});
    SetFavoriteItem(QStringLiteral("f"), QStringLiteral("g"), QString(), QString(), QString());
    SetRoamingConflictEnabled(true);
    UpdateRecentRoamingFiles(QStringLiteral("source"), true, true);
    UpdateRecentRoamingFiles(false, QStringLiteral("source"));
    QVERIFY(!RecentFileEventObject());
    // The proxy is a local of this function, so the application must let go of its pointer before
    // the function returns.
    ZCoreApplication::zInstance()->setCloudSvrProxy(nullptr);
}

ZRF_TEST_MAIN(TestConnectionExports)
#include "tst_connectionexports.moc"
