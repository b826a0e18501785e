// Thousands of mixed operations on recent local files, under changing
// accounts, against a small reference model of the store: after every
// operation the host's list, the look-ups, the stored accounts, the
// access-time index and what reached the data handler must agree with it.
// Runs with per-account visibility on and off.

#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>

#include "zrecentfilecommon.h"
#include "zrecordtestsupport.h"
#include "ztestsupport.h"

using namespace ztest;

namespace {

// Drives random operations through the record exports and mirrors each on Model, a map from
// lower-cased path to ModelRecord. Every step of mixedOperations picks an operation, works out
// from the model which handler calls to expect, then compares the log, the visible list, the
// look-ups and the whole store. Model keeps what is stored apart from what the current user may
// see, so a record hidden from one account still counts in the store checks. Both sides need the
// same operations in the same order, and the first mismatch ends the test.
struct ModelRecord
{
    QString filePath;
    QSet<QString> accounts;
    bool device = false;
    qint64 access = 0;
    bool fixed = false;
    QDateTime fixedTime;
    bool star = false;
};

// What the store should hold, and what the signed-in user should see.
class Model
{
public:
    explicit Model(bool visibility) : m_visibility(visibility) {}

    QString user;
    QMap<QString, ModelRecord> store;

    bool validUser() const { return zrecentfile::isValidUserId(user); }

    // With visibility off everyone sees everything. Otherwise a signed-in user sees the records
    // that carry that account, and a signed-out one those with the device flag, whatever accounts
    // they also hold.
    bool visible(const ModelRecord &r) const
    {
        if (!m_visibility)
            return true;
        return validUser() ? r.accounts.contains(user) : r.device;
    }

    bool visibleKey(const QString &key) const
    {
        const auto it = store.constFind(key);
        return it != store.constEnd() && visible(*it);
    }

    void claim(ModelRecord &r) const
    {
        if (!m_visibility)
            return;
        if (validUser())
            r.accounts.insert(user);
        else
            r.device = true;
    }

    // Inserts or replaces; a replaced record's accounts stay.
    void put(const QString &key, ModelRecord r)
    {
        const auto it = store.constFind(key);
        // Say 1001 added a.doc and 1002 now adds it too: the new record ends up with both
        // accounts, but its access time, pin and star start afresh.
        if (it != store.constEnd() && m_visibility) {
            r.accounts.unite(it->accounts);
            r.device = r.device || it->device;
        }
        store.insert(key, r);
    }

    bool add(const QString &path, qint64 time)
    {
        const QString key = path.toLower();
        // A visible record is left as it is, old access time included. One that is stored but
        // hidden counts as new.
        if (visibleKey(key))
            return false;
        ModelRecord r;
        r.filePath = path;
        r.access = time;
        claim(r);
        put(key, r);
        return true;
    }

    bool remove(const QString &path)
    {
        const QString key = path.toLower();
        if (!visibleKey(key))
            return false;
        if (!m_visibility) {
            store.remove(key);
            return true;
        }
        // The key is known to exist, so operator[] inserts nothing. The reference points into the
        // map and must not be used once store.remove has run.
        ModelRecord &r = store[key];
        if (validUser())
            r.accounts.remove(user);
        else
            r.device = false;
        if (r.device || r.accounts.isEmpty())
            store.remove(key);
        return true;
    }

    // Returns whether the record was renamed (and was pinned, in `pinned`).
    bool rename(const QString &path, const QString &newName, bool &pinned)
    {
        pinned = false;
        const QString key = path.toLower();
        // The names are compared with regard to case: A.DOC to a.doc is a rename although the key
        // stays the same, a.doc to a.doc is not.
        if (!visibleKey(key) || newName == QFileInfo(path).fileName())
            return false;
        // Taken out before it is put back: with an unchanged key, inserting first and removing
        // afterwards would lose the record. If another record holds the new key, put replaces that
        // one.
        ModelRecord r = store.take(key);
        r.filePath = QDir::toNativeSeparators(QFileInfo(path).dir().filePath(newName));
        pinned = r.fixed;
        put(r.filePath.toLower(), r);
        return true;
    }

    QStringList list(int count) const
    {
        QList<QPair<QString, ModelRecord>> all;
        for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
            if (visible(*it))
                all.append(qMakePair(it.key(), *it));
        }
        // Pinned records come first, latest pin on top, and the others follow by latest access.
        // The key settles ties, so the expected order is fully determined.
        std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
            if (a.second.fixed != b.second.fixed)
                return a.second.fixed;
            if (a.second.fixed && a.second.fixedTime != b.second.fixedTime)
                return a.second.fixedTime > b.second.fixedTime;
            if (!a.second.fixed && a.second.access != b.second.access)
                return a.second.access > b.second.access;
            return a.first < b.first;
        });
        QStringList keys;
        // -1 asks for all records, 0 and other negative counts give an empty list, and a positive
        // count is an upper limit.
        if (count != -1 && count < 1)
            return keys;
        for (const auto &entry : all) {
            if (count > 0 && keys.size() >= count)
                break;
            keys.append(entry.first);
        }
        return keys;
    }

private:
    bool m_visibility;
};

} // namespace

class TstRecordModel : public QObject
{
    Q_OBJECT
private slots:
    void mixedOperations();
};

void TstRecordModel::mixedOperations()
{
    const bool visibility = localRecordVisibility();
    quint32 seed = 20240601;
    // The step messages below carry the seed, so a failing run can be repeated by setting it here.
    if (qEnvironmentVariableIsSet("ZRF_TEST_SEED"))
        seed = quint32(qEnvironmentVariableIntValue("ZRF_TEST_SEED"));
    // All random choices come from this one generator. An added or dropped draw shifts every later
    // one, so the same seed then gives a different run.
    QRandomGenerator random(seed);
    const int steps = 3000;

    ZRecordFixture f;
    f.start();
    ZPluginRecentFile *p = f.plugin();
    Model model(visibility);

    const QStringList names{"a.doc", "b.doc", "c.doc", "d.doc", "e.doc", "F.doc"};
    const QStringList users{QString(), QStringLiteral("1001"), QStringLiteral("1002")};
    const QString folder = testPath(QStringLiteral("model"));
    // Returns the path as given, with the file name in capitals, or all in capitals. The three
    // share one lower-cased key, so the module must match paths regardless of case.
    auto spelling = [&](const QString &name) {
        const QString path = QDir::toNativeSeparators(folder + QLatin1Char('/') + name);
        switch (random.bounded(3)) {
        case 0:
            return path;
        case 1:
            return QDir::toNativeSeparators(folder + QLatin1Char('/') + name.toUpper());
        default:
            return path.toUpper();
        }
    };
    // Grows with every add and touch, so no two of them get the same access time.
    qint64 clock = 1700000000;

    for (int step = 0; step < steps; ++step) {
        const QString where = QStringLiteral("seed %1, step %2").arg(seed).arg(step);
        const QString path = spelling(names.at(random.bounded(names.size())));
        // The bounds below share out the 100 values: 30 add, 15 remove, 15 touch, 8 rename, 12
        // pin, 8 star and 12 change the user.
        const int op = random.bounded(100);
        const bool flag = random.bounded(2) == 1;
        QStringList expectedCalls;
        QString description;
        f.log().clear();

        if (op < 30) {
            const qint64 time = ++clock;
            description = QStringLiteral("add %1 initiative %2").arg(path).arg(flag);
            AddRecentRecord(localFileMap(path, QDateTime::fromSecsSinceEpoch(time), flag));
            // model.add has to stand left of the &&. With flag first, an add without initiative
            // would skip the model and the two sides would drift apart.
            if (model.add(path, time) && flag)
                expectedCalls << QStringLiteral("handler:addRecentRecord");
        } else if (op < 45) {
            const bool force = random.bounded(4) == 0;
            description = QStringLiteral("remove %1 recentfiles %2 force %3").arg(path).arg(flag).arg(force);
            RemoveRecentRecord(path, flag, force);
            const bool found = model.remove(path);
            // With force the handler is called even when no visible record was found.
            if ((found && flag) || force)
                expectedCalls << QStringLiteral("handler:removeRecentRecord");
        } else if (op < 60) {
            const qint64 time = ++clock;
            description = QStringLiteral("touch %1").arg(path);
            QMap<QString, QVariant> map = localFileMap(path, QDateTime::fromSecsSinceEpoch(time), false);
            QCOMPARE(UpdateRecentRecord(map), model.visibleKey(path.toLower()));
            // Guarded because operator[] on an unknown key would add an empty record to the model.
            if (model.visibleKey(path.toLower()))
                model.store[path.toLower()].access = time;
        } else if (op < 68) {
            const QString newName = names.at(random.bounded(names.size())).toLower();
            description = QStringLiteral("rename %1 to %2").arg(path, newName);
            QMap<QString, QVariant> map = localFileMap(path, QDateTime(), false);
            map.insert(QStringLiteral("fileName"), newName);
            // Read before model.rename, which can move the record to another key. A known record
            // answers true even if the new name equals the old one.
            const bool known = model.visibleKey(path.toLower());
            bool pinned = false;
            QCOMPARE(UpdateRecentRecord(map), known);
            model.rename(path, newName, pinned);
            if (pinned)
                expectedCalls << QStringLiteral("handler:fixedRecentRecord")
                              << QStringLiteral("handler:fixedRecentRecord");
        } else if (op < 80) {
            const bool fixed = random.bounded(3) != 0;
            description = QStringLiteral("pin %1 %2 initiative %3").arg(path).arg(fixed).arg(flag);
            SetRecordFixed(path, fixed, flag);
            const QString key = path.toLower();
            if (model.visibleKey(key)) {
                ModelRecord &r = model.store[key];
                r.fixed = fixed;
                if (fixed) {
                    // The module sets the pin time itself, so the model copies it from the first
                    // signal; the order of pinned records depends on it. The check keeps first()
                    // from being called on an empty list.
                    QVERIFY2(!f.log().signalEvents().isEmpty(), qPrintable(where));
                    r.fixedTime = f.log().signalEvents().first().records.first().fixedTime;
                }
                if (flag)
                    expectedCalls << QStringLiteral("handler:fixedRecentRecord");
            }
        } else if (op < 88) {
            description = QStringLiteral("star %1 %2").arg(path).arg(flag);
            // The expected calls stay empty here: a star is not handed to the data handler,
            // whether set or cleared.
            SetRecordStarTag(path, flag);
            if (model.visibleKey(path.toLower()))
                model.store[path.toLower()].star = flag;
        } else {
            const QString user = users.at(random.bounded(users.size()));
            description = QStringLiteral("sign in '%1'").arg(user);
            f.signIn(user);
            model.user = user;
        }
        const QString context = where + QStringLiteral(": ") + description;

        // What was handed on.
        QStringList calls;
        for (const ZRecordEvent &e : f.log().handlerCalls())
            calls << e.name;
        QVERIFY2(calls == expectedCalls,
                 qPrintable(context + QStringLiteral(" handed on ") + calls.join(QLatin1Char(' '))));

        // The host's list.
        static const int counts[] = {-1, -1, -1, 0, -2, 1, 2, 3, 5, 9};
        const int count = counts[random.bounded(int(sizeof(counts) / sizeof(counts[0])))];
        const RecordInfoList listed = RecentRecords(RecentLocalFile, count);
        const QStringList expectedKeys = model.list(count);
        QVERIFY2(keysOf(listed) == expectedKeys,
                 qPrintable(context + QStringLiteral(" count %1 listed ").arg(count)
                            + keysOf(listed).join(QLatin1Char(' ')) + QStringLiteral(" expected ")
                            + expectedKeys.join(QLatin1Char(' '))));
        for (const RecordInfo &r : listed) {
            const ModelRecord &m = model.store[ZPluginRecentFile::storeKey(r)];
            QVERIFY2(r.filePath == m.filePath && r.fixedStatus == m.fixed && r.starTagStatus == m.star
                         && zrecentfile::timeToSeconds(r.accessTime) == m.access,
                     qPrintable(context + QStringLiteral(" fields of ") + r.filePath));
        }

        // Look-ups in any spelling.
        for (const QString &name : names) {
            const QString probe = spelling(name);
            QVERIFY2(ContainsRecord(probe) == model.visibleKey(probe.toLower()),
                     qPrintable(context + QStringLiteral(" contains ") + probe));
        }

        // Every account's records, and one index entry per stored record.
        const QMap<QString, RecordInfo> stored = p->records(false);
        // QMap returns its keys sorted, so the two lists are equal only if the same records are
        // stored, hidden ones included.
        QVERIFY2(stored.keys() == model.store.keys(), qPrintable(context + QStringLiteral(" stored keys")));
        QList<QPair<qint64, QString>> index;
        QList<QPair<qint64, QString>> expectedIndex;
        for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
            const ModelRecord &m = model.store.value(it.key());
            QVERIFY2(it->associateInfo.accounts() == m.accounts && it->associateInfo.associateDevice() == m.device,
                     qPrintable(context + QStringLiteral(" accounts of ") + it.key()));
            expectedIndex.append(qMakePair(m.access, it.key()));
        }
        const QMultiMap<qint64, QString> actualIndex = p->accessTimeIndex();
        for (auto it = actualIndex.cbegin(); it != actualIndex.cend(); ++it)
            index.append(qMakePair(it.key(), it.value()));
        // One side was gathered by time and the other by path, so both are sorted first. An entry
        // left under an old access time would show up as an extra pair.
        std::sort(index.begin(), index.end());
        std::sort(expectedIndex.begin(), expectedIndex.end());
        QVERIFY2(index == expectedIndex, qPrintable(context + QStringLiteral(" access-time index")));
    }
}

ZRF_TEST_MAIN(TstRecordModel)
#include "tst_recordmodel.moc"
