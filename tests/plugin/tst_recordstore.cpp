// The record store with per-account visibility of recent local files on and
// off (the test runs once per setting): accounts,
// hidden and visible records, per-account removal, re-adds, and the
// access-time index after adds, renames and removals.

#include <QtTest>

#include "zrecentfilecommon.h"
#include "zrecordtestsupport.h"
#include "ztestsupport.h"

using namespace ztest;

namespace {

// Each test gets a fresh plug-in with account A signed in, writes records either straight into the
// store with setRecord() or through exports such as AddRecentRecord(), and reads back what is
// left. Reads come in two kinds: records(false) shows the whole store, while records(true),
// ContainsRecord() and RecentRecords() show what the current account may see. Signing in or out in
// mid-test changes that view without touching the stored records. Expected values branch on
// m_visibility, so both settings share one body. The access-time index is checked beside the
// store, because adds, renames and removals must change both together.
const QString kUserA = QStringLiteral("1001");
const QString kUserB = QStringLiteral("1002");

// Offsets from a fixed base keep the expected times independent of the clock: at(5) is 1700000005
// seconds since the epoch.
QDateTime at(int seconds)
{
    return QDateTime::fromSecsSinceEpoch(1700000000 + seconds);
}

// The base must stay the same as in at(): a record added with at(9) is expected in the index under
// secs(9).
qint64 secs(int seconds)
{
    return 1700000000 + seconds;
}

// Builds the record by hand, so the accounts and the device flag are exactly those passed in and
// do not depend on who is signed in.
RecordInfo localRecord(const QString &path, const QStringList &accounts, bool device)
{
    RecordInfo r;
    r.recordType = RecentLocalFile;
    r.appName = QStringLiteral("mira");
    r.filePath = path;
    for (const QString &a : accounts)
        r.associateInfo.insertAccount(a);
    r.associateInfo.setAssociateDevice(device);
    return r;
}

// The index as (time, key) pairs in index order.
QList<QPair<qint64, QString>> indexOf(ZPluginRecentFile *plugin)
{
    // One local map serves the whole loop, since the begin and end iterators must belong to the
    // same container.
    QList<QPair<qint64, QString>> out;
    const QMultiMap<qint64, QString> index = plugin->accessTimeIndex();
    for (auto it = index.cbegin(); it != index.cend(); ++it)
        out.append(qMakePair(it.key(), it.value()));
    return out;
}

// Counts over all times, so an old entry left behind after a move shows up as 2. The comparison is
// exact, so the key must be passed in lower case.
int entriesFor(ZPluginRecentFile *plugin, const QString &key)
{
    return plugin->accessTimeIndex().values().count(key);
}

} // namespace

class TstRecordStore : public QObject
{
    Q_OBJECT
public:
    // The setting is read once per test object; the tests branch on this copy.
    TstRecordStore() : m_visibility(localRecordVisibility()) {}

private slots:
    void init();
    void cleanup();

    void filteredCopy();
    void setRecordKeepsAccounts();
    void updateCachedRecordNeverInserts();
    void removeRecordPerAccount();
    void lookUps();
    void loadedFlags();
    void indexEntries();

    void twoAccounts();
    void signedOutRecordsBelongToTheDevice();
    void reAddOfHiddenRecordKeepsOneIndexEntry();
    void diagramRecordsBelongToTheAccount();
    void indexAfterAddsRenamesAndRemovals();
    void renameUnderTwoAccounts();
    void timesWithoutSecondsStayOutOfTheIndex();
    void readersOnOtherThreads();

private:
    // Owned by the test object: created in init(), deleted in cleanup(), and valid only between
    // the two.
    ZRecordFixture *f = nullptr;
    bool m_visibility;
};

void TstRecordStore::init()
{
    // Signing in before start() means that the plug-in already starts with account A, which every
    // test takes as its initial state.
    f = new ZRecordFixture;
    f->signIn(kUserA);
    f->start();
}

void TstRecordStore::cleanup()
{
    // QtTest calls cleanup() after a failed test as well, so neither accounts nor records carry
    // over into the next one.
    delete f;
    f = nullptr;
}

void TstRecordStore::filteredCopy()
{
    ZPluginRecentFile *p = f->plugin();
    // One record for each kind of claim: account A, account B and the device alone. Whichever of
    // them is missing from a filtered list tells which claim was not honoured.
    p->setRecord(QStringLiteral("a"), localRecord(QStringLiteral("a"), {kUserA}, false));
    p->setRecord(QStringLiteral("b"), localRecord(QStringLiteral("b"), {kUserB}, false));
    p->setRecord(QStringLiteral("d"), localRecord(QStringLiteral("d"), {}, true));
    // The folder has neither an account nor the device flag and still appears in each filtered
    // list below: the filter hides recent local files, not folders.
    RecordInfo folder;
    folder.recordType = RecentFolder;
    folder.filePath = QStringLiteral("f");
    p->setRecord(QStringLiteral("f"), folder);

    // The map returns its keys sorted, so the lists can be compared without sorting them first.
    QCOMPARE(p->records(false).keys(), (QStringList{"a", "b", "d", "f"}));
    if (m_visibility)
        QCOMPARE(p->records(true).keys(), (QStringList{"a", "f"}));
    else
        QCOMPARE(p->records(true).keys(), (QStringList{"a", "b", "d", "f"}));

    // With no account, only the device's claim counts: "a" drops out and "d", hidden until now,
    // comes in.
    f->signOut();
    if (m_visibility)
        QCOMPARE(p->records(true).keys(), (QStringList{"d", "f"}));
    else
        QCOMPARE(p->records(true).keys(), (QStringList{"a", "b", "d", "f"}));

    // A user id that is no number counts as no user.
    p->setUserId(QStringLiteral("guest"));
    if (m_visibility)
        QCOMPARE(p->records(true).keys(), (QStringList{"d", "f"}));
}

void TstRecordStore::setRecordKeepsAccounts()
{
    ZPluginRecentFile *p = f->plugin();
    // The first record belongs to A and its replacement to B alone, so an A in the result can only
    // have been kept from the first.
    p->setRecord(QStringLiteral("k"), localRecord(QStringLiteral("k"), {kUserA}, false));
    RecordInfo replacement = localRecord(QStringLiteral("k"), {kUserB}, false);
    replacement.fileSize = 7;
    p->setRecord(QStringLiteral("k"), replacement);

    const RecordInfo stored = p->records(false).value(QStringLiteral("k"));
    QCOMPARE(stored.fileSize, qint64(7));
    // With the setting on the accounts are merged, {1001} and {1002} giving both; with it off the
    // replacement's set stands alone. The other fields, such as the size 7, come from the
    // replacement either way.
    const QSet<QString> expected = m_visibility ? QSet<QString>{kUserA, kUserB} : QSet<QString>{kUserB};
    QCOMPARE(stored.associateInfo.accounts(), expected);
}

void TstRecordStore::updateCachedRecordNeverInserts()
{
    ZPluginRecentFile *p = f->plugin();
    // An unknown key is ignored, not added, so a late write-back cannot bring back a record that
    // has been removed.
    p->updateCachedRecord(QStringLiteral("absent"), localRecord(QStringLiteral("absent"), {}, false));
    QVERIFY(p->records(false).isEmpty());

    // The record belongs to B while A is signed in. As setRecord() adds no account of its own, an
    // A found afterwards must come from updateCachedRecord().
    p->setRecord(QStringLiteral("k"), localRecord(QStringLiteral("k"), {kUserB}, false));
    RecordInfo changed = localRecord(QStringLiteral("k"), {kUserB}, false);
    changed.starTagStatus = true;
    p->updateCachedRecord(QStringLiteral("k"), changed);
    const RecordInfo stored = p->records(false).value(QStringLiteral("k"));
    QVERIFY(stored.starTagStatus);
    // The writer's account is tied to the record it changed.
    QCOMPARE(stored.associateInfo.accounts().contains(kUserA), m_visibility);
}

// The result of removeRecord() says whether the record is gone from the store, not whether the
// call changed anything. Callers can therefore tell a dropped claim from a real removal.
void TstRecordStore::removeRecordPerAccount()
{
    ZPluginRecentFile *p = f->plugin();
    p->setRecord(QStringLiteral("ab"), localRecord(QStringLiteral("ab"), {kUserA, kUserB}, false));
    p->setRecord(QStringLiteral("a"), localRecord(QStringLiteral("a"), {kUserA}, false));
    p->setRecord(QStringLiteral("ad"), localRecord(QStringLiteral("ad"), {kUserA, kUserB}, true));

    // With the setting on, A's removal takes 1001 out of {1001, 1002}; B's claim is left, so the
    // record stays and the result is false. With it off the record goes at once.
    QCOMPARE(p->removeRecord(QStringLiteral("ab")), !m_visibility);
    QVERIFY(p->removeRecord(QStringLiteral("a")));
    // The device flag still set: the record goes although an account is left.
    QVERIFY(p->removeRecord(QStringLiteral("ad")));
    // A key that was never stored counts as gone, hence true.
    QVERIFY(p->removeRecord(QStringLiteral("absent")));

    const QMap<QString, RecordInfo> left = p->records(false);
    if (m_visibility) {
        // "ab" is the sole survivor, and only with B's claim; a second removal by A would have no
        // claim of A's to drop.
        QCOMPARE(left.keys(), QStringList{QStringLiteral("ab")});
        QCOMPARE(left.value(QStringLiteral("ab")).associateInfo.accounts(), QSet<QString>{kUserB});
    } else {
        QVERIFY(left.isEmpty());
    }
}

void TstRecordStore::lookUps()
{
    ZPluginRecentFile *p = f->plugin();
    const QString path = testPath(QStringLiteral("Report.DOCX"));
    RecordInfo r = localRecord(path, {kUserA}, false);
    // The key is lower-cased here while the record keeps the path as written. The look-ups below
    // therefore have to fold the case of their argument, but must return "Report.DOCX" unchanged.
    p->setRecord(path.toLower(), r);

    QVERIFY(p->hasRecord(path));
    QVERIFY(p->hasRecord(path.toUpper()));
    QVERIFY(!p->hasRecord(QString()));
    QCOMPARE(p->getRecord(path.toUpper()).filePath, path);
    // A miss is answered with a default record, so callers recognise it by the empty path.
    QCOMPARE(p->getRecord(QString()).filePath, QString());

    // The store is not touched here; only the current account changes, and with the setting on
    // that alone hides the record from both look-ups.
    f->signIn(kUserB);
    QCOMPARE(p->hasRecord(path), !m_visibility);
    QCOMPARE(p->getRecord(path).filePath, m_visibility ? QString() : path);
}

void TstRecordStore::loadedFlags()
{
    ZPluginRecentFile *p = f->plugin();
    // The flag is asked for through the object and through the export, as both must read the same
    // state.
    QVERIFY(!p->isRecordLoaded(RecentLocalFile));
    QVERIFY(!IsRecordLoaded(RecentLocalFile));
    p->setRecordLoaded(RecentLocalFile, true);
    QVERIFY(IsRecordLoaded(RecentLocalFile));
    // The flags are kept per record type: marking local files as loaded says nothing about
    // folders.
    QVERIFY(!IsRecordLoaded(RecentFolder));
    p->setRecordLoaded(RecentLocalFile, false);
    QVERIFY(!IsRecordLoaded(RecentLocalFile));
}

void TstRecordStore::indexEntries()
{
    ZPluginRecentFile *p = f->plugin();
    // Zero, a negative time and an empty key are each refused silently. A record without a usable
    // time thus has no index entry at all.
    p->insertAccessTime(0, QStringLiteral("zero"));
    p->insertAccessTime(-5, QStringLiteral("negative"));
    p->insertAccessTime(10, QString());
    QVERIFY(p->accessTimeIndex().isEmpty());

    p->insertAccessTime(10, QStringLiteral("First"));
    p->insertAccessTime(10, QStringLiteral("Second"));
    p->insertAccessTime(5, QStringLiteral("early"));
    // Lower-cased; the newer of two entries of one time comes first.
    QCOMPARE(indexOf(p), (QList<QPair<qint64, QString>>{{5, "early"}, {10, "second"}, {10, "first"}}));

    p->moveAccessTime(QStringLiteral("absent"), 20);
    p->moveAccessTime(QStringLiteral("First"), 20); // exact text: not found
    // Neither call above found its key, and a move never inserts, so the count stays at 3.
    QCOMPARE(p->accessTimeIndex().size(), 3);
    // The entry leaves time 10 for 20, while "second", which shares the time 10, must stay where
    // it is.
    p->moveAccessTime(QStringLiteral("first"), 20);
    QCOMPARE(indexOf(p), (QList<QPair<qint64, QString>>{{5, "early"}, {10, "second"}, {20, "first"}}));
    // No time: the entry stays where it is rather than vanish.
    p->moveAccessTime(QStringLiteral("first"), 0);
    QCOMPARE(indexOf(p).last(), qMakePair(qint64(20), QStringLiteral("first")));

    // Unlike moveAccessTime(), removePosition() folds the case of its argument, so "SECOND" finds
    // "second".
    p->removePosition(QStringLiteral("SECOND"));
    QCOMPARE(indexOf(p), (QList<QPair<qint64, QString>>{{5, "early"}, {20, "first"}}));
    p->removePosition(QStringLiteral("absent"));
    QCOMPARE(p->accessTimeIndex().size(), 2);
}

void TstRecordStore::twoAccounts()
{
    ZPluginRecentFile *p = f->plugin();
    const QString path = testPath(QStringLiteral("shared.docx"));
    const QString key = path.toLower();

    // Added while A is signed in, so with the setting on A is the only account tied to the record
    // when B arrives.
    AddRecentRecord(localFileMap(path, at(1)));
    QVERIFY(ContainsRecord(path));

    f->signIn(kUserB);
    QCOMPARE(ContainsRecord(path), !m_visibility);
    QCOMPARE(RecentRecords(RecentLocalFile, -1).size(), m_visibility ? 0 : 1);

    // B opens the same file.
    f->log().clear();
    // With the setting on the record is hidden from B, so this counts as an add: B's account joins
    // A's, the time moves to at(5) and the add is announced. With it off the record is already
    // visible, so the call changes nothing and the time stays at(1).
    AddRecentRecord(localFileMap(path, at(5)));
    if (m_visibility) {
        QCOMPARE(f->log().names(), (QStringList{"handler:addRecentRecord", "sigRecentRecordsAdded",
                                                "sigRecentFileRecordsAdded"}));
        QCOMPARE(p->records(false).value(key).associateInfo.accounts(), (QSet<QString>{kUserA, kUserB}));
        QCOMPARE(p->records(false).value(key).accessTime, at(5));
    } else {
        QVERIFY(f->log().events().isEmpty());
        QCOMPARE(p->records(false).value(key).accessTime, at(1));
    }
    QVERIFY(ContainsRecord(path));
    // Two adds, one entry: the second must move the first one's entry or leave it alone.
    QCOMPARE(entriesFor(p, key), 1);

    // B removes it from B's list.
    f->log().clear();
    RemoveRecentRecord(path, true, false);
    // B's removal is announced and handed on in the same way under both settings, even when the
    // record itself stays for A.
    QCOMPARE(f->log().names(), (QStringList{"sigRecentRecordsRemoved", "handler:removeRecentRecord"}));
    QVERIFY(!ContainsRecord(path));
    QCOMPARE(p->records(false).contains(key), m_visibility);
    // The record A still uses keeps its place in the index.
    QCOMPARE(entriesFor(p, key), m_visibility ? 1 : 0);

    f->signIn(kUserA);
    QCOMPARE(ContainsRecord(path), m_visibility);
    if (m_visibility) {
        // Only B's claim was dropped, so A finds the record with {1001} and sees it listed again.
        QCOMPARE(p->records(false).value(key).associateInfo.accounts(), QSet<QString>{kUserA});
        QCOMPARE(RecentRecords(RecentLocalFile, -1).size(), 1);
    }
}

void TstRecordStore::signedOutRecordsBelongToTheDevice()
{
    f->signOut();
    const QString path = testPath(QStringLiteral("offline.txt"));
    AddRecentRecord(localFileMap(path, at(1)));
    const RecordInfo stored = f->plugin()->records(false).value(path.toLower());
    // With nobody signed in there is no account to tie the record to, so the device flag takes its
    // place; with the setting off the flag is not set.
    QCOMPARE(stored.associateInfo.associateDevice(), m_visibility);
    QVERIFY(stored.associateInfo.accounts().isEmpty());
    QVERIFY(ContainsRecord(path));

    // The device's claim does not extend to a signed-in account, so the file is hidden from A and
    // comes back after signing out.
    f->signIn(kUserA);
    QCOMPARE(ContainsRecord(path), !m_visibility);
    f->signOut();
    QVERIFY(ContainsRecord(path));

    // Removing while signed out drops the device's claim.
    RemoveRecentRecord(path, true, false);
    QVERIFY(!f->plugin()->records(false).contains(path.toLower()));
}

void TstRecordStore::reAddOfHiddenRecordKeepsOneIndexEntry()
{
    if (!m_visibility)
        QSKIP("only a record hidden from this account can be added again");
    ZPluginRecentFile *p = f->plugin();
    const QString path = testPath(QStringLiteral("twice.xlsx"));
    const QString key = path.toLower();
    AddRecentRecord(localFileMap(path, at(1)));
    f->signIn(kUserB);
    AddRecentRecord(localFileMap(path, at(9)));
    // B's add moved the single entry from secs(1) to secs(9). Inserting without taking out the old
    // one would leave two entries for the same key.
    QCOMPARE(indexOf(p), (QList<QPair<qint64, QString>>{{secs(9), key}}));

    // A removes; B's claim and the one entry stay; A adds again.
    f->signIn(kUserA);
    RemoveRecentRecord(path, true, false);
    QCOMPARE(indexOf(p), (QList<QPair<qint64, QString>>{{secs(9), key}}));
    // A's claim is gone but the record is still stored for B, so this add meets an existing entry
    // again and must move it from 9 to 12.
    AddRecentRecord(localFileMap(path, at(12)));
    QCOMPARE(indexOf(p), (QList<QPair<qint64, QString>>{{secs(12), key}}));
    QCOMPARE(p->records(false).size(), 1);
}

void TstRecordStore::diagramRecordsBelongToTheAccount()
{
    ZPluginRecentFile *p = f->plugin();
    // A diagram is identified by a relative path and its application name. Its store key comes
    // from componentFileKey() rather than from the path itself, and the name shown is passed
    // separately.
    QMap<QString, QVariant> map = localFileMap(QStringLiteral("flow/plan.pos"), at(3), true,
                                               QStringLiteral("processon_flow"));
    map.insert(QStringLiteral("fileName"), QStringLiteral("plan"));
    QVERIFY(p->addRecentRecord(map));
    const QString key = ZPluginRecentFile::componentFileKey(QStringLiteral("flow/plan.pos")).toLower();

    // Listed for the account that opened it, and not added a second time.
    QCOMPARE(keysOf(RecentRecords(RecentLocalFile, -1)), QStringList{key});
    // The record is already visible to A, so a second add is refused and the index keeps its one
    // entry.
    QVERIFY(!p->addRecentRecord(map));
    QCOMPARE(entriesFor(p, key), 1);

    f->signIn(kUserB);
    // B's add succeeds only where the record was hidden from B. With the setting off it is refused
    // as already visible, yet B sees the record listed in both cases.
    QCOMPARE(p->addRecentRecord(map), m_visibility);
    QCOMPARE(keysOf(RecentRecords(RecentLocalFile, -1)), QStringList{key});
    QCOMPARE(entriesFor(p, key), 1);
    QCOMPARE(p->records(false).size(), 1);
}

void TstRecordStore::indexAfterAddsRenamesAndRemovals()
{
    ZPluginRecentFile *p = f->plugin();
    const QString one = testPath(QStringLiteral("one.docx"));
    const QString two = testPath(QStringLiteral("two.docx"));
    const QString renamed = testPath(QStringLiteral("uno.docx"));
    AddRecentRecord(localFileMap(one, at(1)));
    AddRecentRecord(localFileMap(two, at(2)));
    QCOMPARE(indexOf(p), (QList<QPair<qint64, QString>>{{secs(1), one.toLower()}, {secs(2), two.toLower()}}));

    // A rename names the record by its old path and gives just the new file name; the folder
    // stays. The entry keeps secs(1) and changes its key alone.
    QMap<QString, QVariant> rename = localFileMap(one);
    rename.insert(QStringLiteral("fileName"), QStringLiteral("uno.docx"));
    QVERIFY(UpdateRecentRecord(rename));
    QCOMPARE(indexOf(p), (QList<QPair<qint64, QString>>{{secs(1), renamed.toLower()}, {secs(2), two.toLower()}}));

    // An earlier time is accepted too: "two" moves from 2 back to 0 and now sorts before the
    // renamed file.
    QMap<QString, QVariant> touch = localFileMap(two, at(0));
    QVERIFY(UpdateRecentRecord(touch));
    QCOMPARE(indexOf(p), (QList<QPair<qint64, QString>>{{secs(0), two.toLower()}, {secs(1), renamed.toLower()}}));

    RemoveRecentRecord(two, true, false);
    QCOMPARE(indexOf(p), (QList<QPair<qint64, QString>>{{secs(1), renamed.toLower()}}));
    // The upper-case path must find both the record and its index entry, or one of the two checks
    // below fails.
    RemoveRecentRecord(renamed.toUpper(), false, false);
    QVERIFY(indexOf(p).isEmpty());
    QVERIFY(p->records(false).isEmpty());
}

void TstRecordStore::renameUnderTwoAccounts()
{
    ZPluginRecentFile *p = f->plugin();
    const QString path = testPath(QStringLiteral("draft.docx"));
    const QString newPath = testPath(QStringLiteral("final.docx"));
    AddRecentRecord(localFileMap(path, at(1)));
    f->signIn(kUserB);
    AddRecentRecord(localFileMap(path, at(2)));

    // B renames a record that A has a claim on as well. The claims must move to the new key with
    // the record, or A's list further down would be empty.
    QMap<QString, QVariant> rename = localFileMap(path);
    rename.insert(QStringLiteral("fileName"), QStringLiteral("final.docx"));
    QVERIFY(UpdateRecentRecord(rename));

    // The file has moved for both accounts: each sees only the new entry.
    QCOMPARE(p->records(false).keys(), QStringList{newPath.toLower()});
    QCOMPARE(keysOf(RecentRecords(RecentLocalFile, -1)), QStringList{newPath.toLower()});
    f->signIn(kUserA);
    QCOMPARE(keysOf(RecentRecords(RecentLocalFile, -1)), QStringList{newPath.toLower()});
    QCOMPARE(entriesFor(p, newPath.toLower()), 1);
    QCOMPARE(entriesFor(p, path.toLower()), 0);
}

void TstRecordStore::timesWithoutSecondsStayOutOfTheIndex()
{
    ZPluginRecentFile *p = f->plugin();
    const QString old = testPath(QStringLiteral("old.doc"));
    // Noon on 1 June 1969 is a negative number of seconds, which the index refuses. The record
    // must be stored and visible all the same.
    const QDateTime before1970(QDate(1969, 6, 1), QTime(12, 0));
    AddRecentRecord(localFileMap(old, before1970));
    QVERIFY(ContainsRecord(old));
    QVERIFY(p->accessTimeIndex().isEmpty());

    // An invalid time in an update means now.
    const QString fresh = testPath(QStringLiteral("fresh.doc"));
    AddRecentRecord(localFileMap(fresh, at(1)));
    QMap<QString, QVariant> touch = localFileMap(fresh);
    touch.insert(QStringLiteral("accessTime"), QDateTime());
    const QDateTime start = QDateTime::currentDateTime();
    QVERIFY(UpdateRecentRecord(touch));
    QVERIFY(p->records(false).value(fresh.toLower()).accessTime >= start.addSecs(-1));
    const QList<qint64> times = p->accessTimeIndex().keys();
    // Only the fresh file has an entry; the old one is still in the store, so the index can be
    // smaller than the store.
    QCOMPARE(times.size(), 1);
    QVERIFY(times.first() >= start.toSecsSinceEpoch() - 1);
}

void TstRecordStore::readersOnOtherThreads()
{
    // The exports that read the store may be called from any thread while
    // the plug-in's thread writes it.
    ZPluginRecentFile *p = f->plugin();
    // The reader's lambda holds these by reference, so they have to outlive the thread.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    QThread *reader = QThread::create([&] {
        while (!stop.load()) {
            ContainsRecord(testPath(QStringLiteral("f3.txt")));
            RecentRecords(RecentLocalFile, 5);
            p->getRecord(testPath(QStringLiteral("f4.txt")));
            ++reads;
        }
    });
    reader->start();
    // The 400 rounds reuse seven paths, among them f3 and f4, which the reader asks for. Round 3
    // adds f3 and removes it at once, round 10 adds it and leaves it, so the reader meets the same
    // record both present and absent.
    for (int i = 0; i < 400; ++i) {
        const QString path = testPath(QStringLiteral("f%1.txt").arg(i % 7));
        AddRecentRecord(localFileMap(path, at(i)));
        if (i % 3 == 0)
            RemoveRecentRecord(path, true, false);
        SetRecordStarTag(path, i % 2);
    }
    // Waits until the reader has made more than ten rounds. What the reads return is not checked,
    // as it depends on timing.
    QTRY_VERIFY(reads.load() > 10);
    stop = true;
    // A QThread must not be deleted while it runs, so the flag is set first and the thread is
    // waited for.
    QVERIFY(reader->wait(10000));
    delete reader;
}

ZRF_TEST_MAIN(TstRecordStore)
#include "tst_recordstore.moc"
