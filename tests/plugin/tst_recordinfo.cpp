// Record value types: the property-map keys, RecordInfo's defaults and copy
// semantics, and the account association of recent local files.

#include <QtTest>
#include <memory>

#include "zfakeaccountsdk.h"
#include "zfakecloudsvrproxy.h"
#include "zrecentfile.h"
#include "zrecentfilecommon.h"
#include "ztestsupport.h"

// Checks the record value types without starting the plug-in: the names of the property-map keys,
// a fresh RecordInfo, its copies, and the accounts a record is tied to. initTestCase registers one
// fake cloud proxy and account SDK with the application for all tests, and signIn changes the user
// they report. currentUser is where a record and that account meet, and its expectations depend on
// whether per-account visibility is on.
class TestRecordInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void paramKey_data();
    void paramKey();
    void defaults();
    void copiesShareNothing();
    void associateFromString_data();
    void associateFromString();
    void associateMergeAndCompare();
    void currentUser_data();
    void currentUser();
    void accessTimeOrder();

private:
    void signIn(const QString &userId);

    // Owned as a child of this object. Members are destroyed before QObject deletes its children,
    // so the SDK in m_sdk goes first and the proxy it was built on outlives it.
    ZFakeCloudSvrProxy *m_cloud = nullptr;
    std::unique_ptr<ZFakeAccountSdk> m_sdk;
};

void TestRecordInfo::initTestCase()
{
    m_cloud = new ZFakeCloudSvrProxy(this);
    m_sdk.reset(new ZFakeAccountSdk(*m_cloud));
    ZCoreApplication::zInstance()->setCloudSvrProxy(m_cloud);
    ZCoreApplication::zInstance()->setAccountSDK(m_sdk.get());
}

// Qt Test calls this after each data row too, so a row that signs in cannot leak its account into
// the next.
void TestRecordInfo::cleanup()
{
    m_cloud->signOut();
}

void TestRecordInfo::signIn(const QString &userId)
{
    if (userId.isEmpty())
        m_cloud->signOut();
    else
        m_cloud->signIn(userId, QString(), QStringList());
}

void TestRecordInfo::paramKey_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected");
    // The position in this table is the number of the key, so the order is part of the test:
    // filePath is 1, mergedStatus is 19. Key 15 lies within the range and still has an empty name.
    const char *const expected[] = {
        "appName",        "filePath",     "fileName",       "fileSize",      "recordType",     "recordId",
        "cloudFileId",    "accessTime",   "existStatus",    "fixedStatus",   "conflictStatus", "initiative",
        "favoriteId",     "favoriteGroupId", "favoriteFileId", "",           "starTagStatus",  "originFileType",
        "fixedTime",      "mergedStatus", "1",              "isRoamingFile",
    };
    // The bound repeats the table's length by hand. A name added above needs it raised, and a
    // larger bound alone would read past the end.
    for (int i = 0; i < 22; ++i)
        QTest::addRow("%d", i) << i << QString::fromLatin1(expected[i]);
    QTest::newRow("22 is out of range") << 22 << QString();
    QTest::newRow("negative") << -1 << QString();
    QTest::newRow("large") << 1000 << QString();
}

void TestRecordInfo::paramKey()
{
    QFETCH(int, key);
    QFETCH(QString, expected);
    const QString actual = GetRecordParamKey(static_cast<RecordParamKey>(key));
    // QString equality treats null and empty as the same, so a key without a name may answer with
    // either.
    QCOMPARE(actual, expected);
    QCOMPARE(actual.isNull() || actual.isEmpty(), expected.isEmpty());
}

void TestRecordInfo::defaults()
{
    const RecordInfo r;
    QCOMPARE(r.recordType, int(RecentLocalFile));
    QVERIFY(r.existStatus);
    QVERIFY(!r.fixedStatus);
    QVERIFY(!r.starTagStatus);
    QVERIFY(!r.isNetworkPath);
    QVERIFY(!r.localFileExists);
    QCOMPARE(r.recentPos, QStringLiteral("-1"));
    QCOMPARE(r.favoritePos, QStringLiteral("-1"));
    QCOMPARE(r.reservedValue, -1);
    QVERIFY(!r.accessTime.isValid());
    QVERIFY(!r.srcMtime.isValid());
    QVERIFY(!r.fixedTime.isValid());
    QVERIFY(r.filePath.isEmpty() && r.appName.isEmpty() && r.recordId.isEmpty());
    QCOMPARE(r.fileSize, qint64(0));
    QVERIFY(r.extendParams.isEmpty());
    // Valid means tied to the device or to at least one account; a fresh record has neither.
    QVERIFY(!r.associateInfo.isValid());
}

void TestRecordInfo::copiesShareNothing()
{
    RecordInfo source;
    source.filePath = QStringLiteral("/home/u/a.txt");
    source.extendParams.insert(QStringLiteral("extend_pathEx"), QStringLiteral("x"));
    source.associateInfo.insertAccount(QStringLiteral("11"));

    // The copy is then changed in a map, an account set and a string. Qt containers share their
    // data until written to, so the source keeps its one map entry only because the write detaches
    // the copy.
    RecordInfo copy = source;
    copy.extendParams.insert(QStringLiteral("extend_upCode"), QStringLiteral("y"));
    copy.associateInfo.insertAccount(QStringLiteral("22"));
    copy.filePath.append(QStringLiteral(".bak"));

    QCOMPARE(source.extendParams.size(), 1);
    QCOMPARE(source.associateInfo.accounts(), QSet<QString>{QStringLiteral("11")});
    QCOMPARE(source.filePath, QStringLiteral("/home/u/a.txt"));

    RecordInfo assigned;
    // Uses operator=, which the initialisation of copy above does not.
    assigned = source;
    assigned.associateInfo.setAssociateDevice(true);
    QVERIFY(!source.associateInfo.associateDevice());
}

void TestRecordInfo::associateFromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("accounts");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("one") << QStringLiteral("42") << QStringList{QStringLiteral("42")};
    // Empty parts are dropped: this text splits into 1, nothing, 2 and nothing, which leaves two
    // accounts.
    QTest::newRow("empty part and trailing separator")
        << QStringLiteral("1||2|") << QStringList{QStringLiteral("1"), QStringLiteral("2")};
    QTest::newRow("duplicates collapse") << QStringLiteral("7|7") << QStringList{QStringLiteral("7")};
    QTest::newRow("separators only") << QStringLiteral("|||") << QStringList();
}

void TestRecordInfo::associateFromString()
{
    QFETCH(QString, text);
    QFETCH(QStringList, accounts);
    const RecordAssociateInfo info(false, text);
    QCOMPARE(info.accounts(), QSet<QString>(accounts.cbegin(), accounts.cend()));
    QCOMPARE(info.isValid(), !accounts.isEmpty());

    // The text form holds the same ids, in whatever order the set keeps.
    const QStringList back = info.toString().split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QCOMPARE(QSet<QString>(back.cbegin(), back.cend()), info.accounts());
    if (accounts.isEmpty())
        QVERIFY(info.toString().isEmpty());

    // fromString replaces what was there.
    RecordAssociateInfo reused(true, QStringLiteral("99"));
    reused.fromString(text);
    QCOMPARE(reused.accounts(), info.accounts());
    // The text carries account ids only, so loading it replaces 99 but leaves the device flag set.
    QVERIFY(reused.associateDevice());
}

void TestRecordInfo::associateMergeAndCompare()
{
    RecordAssociateInfo a(false, QStringLiteral("1"));
    const RecordAssociateInfo b(true, QStringLiteral("2"));
    QVERIFY(a != b);
    // Unites the accounts and sets the device flag if either side has it: false with 1 and true
    // with 2 give true with 1 and 2.
    a.merge(b);
    QVERIFY(a.associateDevice());
    QCOMPARE(a.accounts(), (QSet<QString>{QStringLiteral("1"), QStringLiteral("2")}));

    RecordAssociateInfo c = a;
    QVERIFY(!(c != a));
    c.setAssociateDevice(false);
    QVERIFY(c != a);

    const RecordAssociateInfo deviceOnly(true, QString());
    QVERIFY(deviceOnly.isValid());
}

// Each row holds a starting association, one call and the result. For type 2, a valid account
// changes only its own id, and no account changes only the device flag. Removing 123 from the
// device flag plus 123|9 thus leaves the flag plus 9.
void TestRecordInfo::currentUser_data()
{
    QTest::addColumn<int>("recordType");
    QTest::addColumn<QString>("signedIn");
    QTest::addColumn<bool>("startDevice");
    QTest::addColumn<QString>("startAccounts");
    QTest::addColumn<bool>("add"); // addCurrentUser, else removeCurrentUser
    QTest::addColumn<bool>("expectDevice");
    QTest::addColumn<QString>("expectAccounts");

    QTest::newRow("add, signed in") << 2 << "123" << false << "" << true << false << "123";
    QTest::newRow("add, no account: device") << 2 << "" << false << "5" << true << true << "5";
    // The fake does sign in with 0, but that is not a valid user id, so the device flag is set and
    // no account 0 appears.
    QTest::newRow("add, invalid id 0 counts as none") << 2 << "0" << false << "" << true << true << "";
    QTest::newRow("add, local favourite untouched") << 64 << "123" << false << "" << true << false << "";
    QTest::newRow("remove, signed in") << 2 << "123" << true << "123|9" << false << true << "9";
    QTest::newRow("remove, empty set") << 2 << "123" << false << "" << false << false << "";
    QTest::newRow("remove, no account clears device") << 2 << "" << true << "9" << false << false << "9";
    QTest::newRow("remove, folder untouched") << 1 << "" << true << "" << false << true << "";
}

void TestRecordInfo::currentUser()
{
    QFETCH(int, recordType);
    QFETCH(QString, signedIn);
    QFETCH(bool, startDevice);
    QFETCH(QString, startAccounts);
    QFETCH(bool, add);
    QFETCH(bool, expectDevice);
    QFETCH(QString, expectAccounts);

    // Must come before the add or remove, which take no user and go by the account signed in at
    // that moment.
    signIn(signedIn);
    RecordInfo r;
    r.recordType = recordType;
    r.associateInfo = RecordAssociateInfo(startDevice, startAccounts);
    const RecordAssociateInfo before = r.associateInfo;
    if (add)
        r.addCurrentUser();
    else
        r.removeCurrentUser();

    if (!zrecentfile::isOptimizeLocalRecordEnabled()) {
        // Without per-account visibility nothing changes.
        QVERIFY(!(r.associateInfo != before));
        return;
    }
    QCOMPARE(r.associateInfo.associateDevice(), expectDevice);
    // Parsing the expected text into a set makes the order of ids irrelevant and turns an empty
    // cell into no accounts.
    QCOMPARE(r.associateInfo.accounts(), RecordAssociateInfo(false, expectAccounts).accounts());
}

void TestRecordInfo::accessTimeOrder()
{
    RecordInfo older;
    older.accessTime = QDateTime::fromSecsSinceEpoch(1000);
    RecordInfo newer;
    newer.accessTime = QDateTime::fromSecsSinceEpoch(2000);
    QVERIFY(recordAccessTimeGreater(newer, older));
    QVERIFY(!recordAccessTimeGreater(older, newer));
    // Equal times must give false: std::sort and its kin need a strict order.
    QVERIFY(!recordAccessTimeGreater(older, older));
}

ZRF_TEST_MAIN(TestRecordInfo)
#include "tst_recordinfo.moc"
