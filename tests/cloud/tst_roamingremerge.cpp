// Re-merge, unmerge and dropping of merged roaming records, and clearing
// the cloud details of recent local files: which roaming records merge
// again (device, existence, conflicts), what the store, the access-time
// index and the host see afterwards.

#include <QSignalSpy>
#include <QtTest>

#include "zfakecloudroaming.h"
#include "zrecentfilecommon.h"
#include "zroamingfixture.h"
#include "zroamingrecordconverter.h"
#include "ztestsupport.h"

using namespace ztest;

namespace {

// The capitals matter: the record store is keyed by the lower-cased id, while the access-time
// index and recordId keep the id as written. Tests therefore ask stored() for "roam-id-mx9" but
// indexed() for "Roam-Id-Mx9".
const QString kId = QStringLiteral("Roam-Id-Mx9");

// Flattens the record lists of all captured emissions into one id list, in emission order.
// Comparisons thus check the order of ids but not how they were split among signals; no emission
// gives an empty list.
QStringList idsOf(const QSignalSpy &spy, int index = 0)
{
    QStringList ids;
    for (const QList<QVariant> &args : spy) {
        for (const RecordInfo &r : args.at(index).value<RecordInfoList>())
            ids << r.recordId;
    }
    return ids;
}

// A roaming record of the document at `localPath`, stored as a page would.
RecordInfo storeRoaming(ZPluginRecentFile *p, const QString &id, const QString &localPath, const QString &origin,
                        const QString &sourceType = QStringLiteral("Roaming"))
{
    RecordInfo r;
    ZRoamingRecordConverter::fromRecentFileItem(r, QStringLiteral("Plan.docx"),
                                                ZFakeRoamingItem(id, QStringLiteral("Plan.docx"))
                                                    .sourceType(sourceType)
                                                    .devices(origin, origin)
                                                    .localPath(localPath)
                                                    .cloudPath(QStringLiteral("云文档\\Team"))
                                                    .mtime(1700000000)
                                                    .extra(QStringLiteral("pathEx"), QStringLiteral("P1")),
                                                RecentFixedFileMap());
    // Store and index are filled directly, so the record stays separate until
    // mergeRoamingRecords() runs. The index time equals the mtime given to the item above; keep
    // the two in step.
    p->setRecord(id.toLower(), r);
    p->insertAccessTime(1700000000, id);
    return r;
}

// A recent local file with a roaming record of this device merged into it;
// returns the local path.
QString mergedLocalFile(ZRoamingFixture &f)
{
    // The local file must be known first, because the merge pairs the roaming record with it
    // through the shared local path. This device as origin is one of the cases that remerge_data()
    // expects to merge.
    const QString localPath = f.localFile(QStringLiteral("Docs/Plan.docx"));
    f.addLocalFile(localPath, QDateTime::fromSecsSinceEpoch(1600000000));
    storeRoaming(f.plugin(), kId, localPath, thisDevice());
    f.plugin()->mergeRoamingRecords();
    return localPath;
}

} // namespace

// Qt Test runs initTestCase() once before the other slots, so the path rule is set before any
// fixture exists. remerge() runs once per row of remerge_data(), and each test builds its own
// fixture, so no records are handed on through a shared member.
class TstRoamingRemerge : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { applyPathRuleFromEnvironment(); }
    void remerge_data();
    void remerge();
    void unmerge();
    void unmergeWithoutMerges();
    void dropMerged();
    void clearLocalCloudInfo();
};

void TstRoamingRemerge::remerge_data()
{
    // These are tokens, not device ids; remerge() translates them. A further value, "lower",
    // stands for this device's id in lower case.
    QTest::addColumn<QString>("origin"); // "this", "other", "" (none)
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<bool>("conflict");
    QTest::addColumn<QString>("sourceType");
    QTest::addColumn<bool>("merged");
    QTest::newRow("no origin device merges") << "" << true << false << "roaming" << true;
    // Together with the "roaming" rows this pins that the source type is matched without regard to
    // case.
    QTest::newRow("this device merges") << "this" << true << false << "ROAMING" << true;
    QTest::newRow("another device does not") << "other" << true << false << "roaming" << false;
    // Device ids, unlike source types, are compared case-sensitively. The row only differs from
    // the one for this device if thisDevice() contains an upper-case letter.
    QTest::newRow("this device in other case does not") << "lower" << true << false << "roaming" << false;
    // This row and the next differ only in the conflict flag: a local record marked as missing
    // blocks the merge unless roaming conflicts are enabled.
    QTest::newRow("missing local file without conflicts does not") << "this" << false << false << "roaming" << false;
    QTest::newRow("missing local file with conflicts does") << "this" << false << true << "roaming" << true;
    QTest::newRow("other source type does not") << "this" << true << false << "upload" << false;
}

void TstRoamingRemerge::remerge()
{
    QFETCH(QString, origin);
    QFETCH(bool, localExists);
    QFETCH(bool, conflict);
    QFETCH(QString, sourceType);
    QFETCH(bool, merged);
    ZRoamingFixture f;
    ZPluginRecentFile *p = f.plugin();
    p->setRoamingConflictEnabled(conflict);
    const QString localPath = f.localFile(QStringLiteral("Docs/Plan.docx"));
    f.addLocalFile(localPath, QDateTime::fromSecsSinceEpoch(1600000000));
    // Absence is simulated through existStatus in the cached record; nothing here deletes a file
    // from disk.
    if (!localExists) {
        RecordInfo local;
        QVERIFY(f.stored(localPath.toLower(), &local));
        local.existStatus = false;
        p->updateCachedRecord(localPath.toLower(), local);
    }
    const QString originId = origin == QLatin1String("this")    ? thisDevice()
                             : origin == QLatin1String("other") ? otherDevice()
                             : origin == QLatin1String("lower") ? thisDevice().toLower()
                                                                : QString();
    storeRoaming(p, kId, localPath, originId, sourceType);
    // A record merged by an earlier page is reported again.
    RecordInfo earlier;
    // Because of this entry the removal signal is expected in every row: a row that merges nothing
    // still reports "Earlier-Id", and a merging row reports it ahead of kId.
    earlier.recordType = RoamingFile;
    earlier.recordId = QStringLiteral("Earlier-Id");
    p->insertMergedRoaming(earlier, true, false);

    // The spies are attached after the setup, so they count only what mergeRoamingRecords() emits.
    QSignalSpy removed(p, SIGNAL(sigRecentRecordsRemoved(RecordInfoList)));
    QSignalSpy changed(p, SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    p->mergeRoamingRecords();

    RecordInfo local;
    QVERIFY(f.stored(localPath.toLower(), &local));
    // A merge moves the roaming record rather than copying it: it leaves both store and index, and
    // its id appears on the local record. Without a merge, the record stays in both and the local
    // recordId stays empty.
    QCOMPARE(f.stored(kId.toLower()), !merged);
    QCOMPARE(f.indexed(kId), !merged);
    QCOMPARE(local.recordId, merged ? kId : QString());
    // This map is keyed by the path in its original case, unlike the store, which is asked with
    // the lower-cased path.
    QCOMPARE(p->mergedRoamingByPath().contains(localPath), merged);
    QCOMPARE(idsOf(removed), merged ? (QStringList{"Earlier-Id", kId}) : QStringList{"Earlier-Id"});
    QCOMPARE(idsOf(changed), merged ? QStringList{kId} : QStringList());
    if (merged) {
        // The value set as "pathEx" in storeRoaming() arrives under "extend_pathEx", showing that
        // the extra cloud details travel with the merge while filePath remains the local one.
        QCOMPARE(local.extendParams.value(QStringLiteral("extend_pathEx")), QStringLiteral("P1"));
        QCOMPARE(local.filePath, localPath);
        // With the path rule the merged record tells whether the document
        // is on disk at its roaming path.
        QCOMPARE(local.localFileExists, zrecentfile::isRecentFileRule202005Enabled());
    }
}

void TstRoamingRemerge::unmerge()
{
    ZRoamingFixture f;
    ZPluginRecentFile *p = f.plugin();
    const QString localPath = mergedLocalFile(f);
    // Confirms that the merge took place; otherwise the later check that the roaming record is
    // stored would pass without any unmerge.
    QVERIFY(!f.stored(kId.toLower()));

    QSignalSpy added(p, SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QSignalSpy fileAdded(p, SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)));
    QSignalSpy changed(p, SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    p->unmergeRoamingRecords();

    RecordInfo roaming;
    QVERIFY(f.stored(kId.toLower(), &roaming));
    // The cast gives both sides the same type, which QCOMPARE requires.
    QCOMPARE(roaming.recordType, int(RoamingFile));
    QVERIFY(f.indexed(kId));
    RecordInfo local;
    QVERIFY(f.stored(localPath.toLower(), &local));
    // The local record survives the unmerge but loses the roaming id and path it had taken over.
    QVERIFY(local.recordId.isEmpty());
    QVERIFY(local.localPath.isEmpty());
    QCOMPARE(idsOf(added), QStringList{kId});
    QCOMPARE(fileAdded.count(), 1);
    // mid(1) skips the record list and compares the other three arguments of the signal.
    QCOMPARE(fileAdded.first().mid(1), (QVariantList{QString(), false, false}));
    QCOMPARE(changed.count(), 1);
    QVERIFY(p->mergedRoamingById().isEmpty());
    // The path stays known as merged.
    QVERIFY(p->mergedRoamingByPath().contains(localPath));
}

// With nothing merged, no signal may be emitted at all, not even one carrying an empty list.
void TstRoamingRemerge::unmergeWithoutMerges()
{
    ZRoamingFixture f;
    QSignalSpy added(f.plugin(), SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QSignalSpy fileAdded(f.plugin(), SIGNAL(sigRecentFileRecordsAdded(RecordInfoList, QString, bool, bool)));
    f.plugin()->unmergeRoamingRecords();
    QCOMPARE(added.count(), 0);
    QCOMPARE(fileAdded.count(), 0);
}

void TstRoamingRemerge::dropMerged()
{
    ZRoamingFixture f;
    ZPluginRecentFile *p = f.plugin();
    const QString localPath = mergedLocalFile(f);

    QSignalSpy added(p, SIGNAL(sigRecentRecordsAdded(RecordInfoList)));
    QSignalSpy changed(p, SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    // Unlike unmergeRoamingRecords(), this does not bring the roaming record back, so no addition
    // is announced, and it empties the by-path map as well as the by-id one. The local record is
    // still cleaned and reported as changed.
    p->dropMergedRoamingRecords();
    QVERIFY(!f.stored(kId.toLower()));
    RecordInfo local;
    QVERIFY(f.stored(localPath.toLower(), &local));
    QVERIFY(local.recordId.isEmpty());
    QCOMPARE(added.count(), 0);
    QCOMPARE(changed.count(), 1);
    QVERIFY(p->mergedRoamingById().isEmpty());
    QVERIFY(p->mergedRoamingByPath().isEmpty());
}

void TstRoamingRemerge::clearLocalCloudInfo()
{
    ZRoamingFixture f;
    ZPluginRecentFile *p = f.plugin();
    const QString localPath = mergedLocalFile(f);
    // A second roaming record that is never merged serves as the control: clearing must touch the
    // merged local record only, and this copy is compared with the stored one afterwards.
    const RecordInfo roaming = storeRoaming(p, QStringLiteral("Other-Roam"), QStringLiteral("/x/Else.docx"),
                                            otherDevice());

    QSignalSpy anything(p, SIGNAL(sigRecentRecordsInfoChanged(RecordInfoList)));
    p->clearLocalCloudInfo();
    RecordInfo local;
    QVERIFY(f.stored(localPath.toLower(), &local));
    QVERIFY(local.recordId.isEmpty());
    QVERIFY(local.localPath.isEmpty());
    QVERIFY(local.extendParams.isEmpty());
    QCOMPARE(local.filePath, localPath);
    RecordInfo after;
    QVERIFY(f.stored(QStringLiteral("other-roam"), &after));
    QCOMPARE(after.localPath, roaming.localPath);
    QCOMPARE(after.extendParams, roaming.extendParams);
    // The clearing is silent: the local record has changed, yet no change signal is emitted for
    // it.
    QCOMPARE(anything.count(), 0);
}

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
ZRF_TEST_MAIN(TstRoamingRemerge)
#include "tst_roamingremerge.moc"
