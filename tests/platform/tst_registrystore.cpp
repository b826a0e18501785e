/*
 * Checks the registry store, a SQLite database of keys and typed values, both directly through
 * ZRegistryStore and through the settings class ZBaseSettings on top of it. Most tests are tables:
 * a `_data` slot fills rows, often little scripts of text, and the slot of the same name runs them
 * with helpers that turn the text into paths, values and store calls. The store object is shared
 * by the process but its connection belongs to the calling thread, so a view with nothing cached
 * comes from a new thread or from closing this thread's connection. init() empties the tree before
 * every row, so a row builds all it needs. Other processes are played by a helper program that
 * waits for lines on its stdin, and other database files are reached by changing ZRF_REGISTRY_DB
 * around a thread.
 */
#include "ztestsupport.h"

#include "registry/zregistrystore.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zxloggerlite.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QVector>

#include <memory>
#include <sys/stat.h>
#include <thread>

using zreg::ZRegistryStore;
using zreg::ZRegType;
using zreg::ZRegValue;
using zreg::ZRegKeyValues;
using zreg::ZRegPackedKeys;

namespace {

// ZBaseSettings keeps its groups below this key: what a script sets as "k" through the settings is
// found by the store as value k of this key. If the two ever differed, the checks that set through
// one and look through the other would find nothing.
const QString kRoot = QStringLiteral("Software\\Vantorel\\Vodiru");

// The instance is one for the process, but calls reach the database through the calling thread's
// connection. The same store() call inside a std::thread therefore runs on another connection,
// with nothing cached and without this thread's uncommitted writes.
ZRegistryStore &store()
{
    return ZRegistryStore::instance();
}

// Empty text has to be handled apart, because splitting an empty string gives a list with one
// empty string. A script line "keys" with nothing after it means that no key is expected, which is
// the empty list and not {""}.
QStringList csv(const QString &text)
{
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char(','));
}

// "s:text", "i:-1", "u:5", "ll:..", "ull:..", "b:true", "d:1.5", "sl:a,b",
// "ba:00ff" (hex), or "none" for an invalid QVariant.
QVariant typed(const QString &form)
{
    // The invalid variant is what the settings return for a value that is absent and has no
    // default, so "value g/k none" asserts that nothing is there. It differs from "s:", which is a
    // text that exists and is empty.
    if (form == QLatin1String("none"))
        return QVariant();
    // Only the first colon divides the form, so the text may hold colons of its own: "s:a:b" gives
    // kind "s" and text "a:b".
    const int colon = form.indexOf(QLatin1Char(':'));
    const QString kind = form.left(colon);
    const QString text = form.mid(colon + 1);
    if (kind == QLatin1String("s"))
        return QVariant(QString(text));
    if (kind == QLatin1String("i"))
        return QVariant(text.toInt());
    if (kind == QLatin1String("u"))
        return QVariant(text.toUInt());
    if (kind == QLatin1String("ll"))
        return QVariant(text.toLongLong());
    if (kind == QLatin1String("ull"))
        return QVariant(text.toULongLong());
    if (kind == QLatin1String("b"))
        return QVariant(text == QLatin1String("true"));
    if (kind == QLatin1String("d"))
        return QVariant(text.toDouble());
    // An empty text stands for the empty list, while "sl:a,,b" keeps its empty middle element and
    // gives three. A list of one empty text can't be written this way; storedValues_data() builds
    // that one directly.
    if (kind == QLatin1String("sl"))
        return QVariant(text.isEmpty() ? QStringList() : text.split(QLatin1Char(',')));
    if (kind == QLatin1String("ba"))
        return QVariant(QByteArray::fromHex(text.toLatin1()));
    // qFatal ends the whole test program, so a misspelt kind in a row can't pass for a failed
    // comparison. The return below it is not reached.
    qFatal("bad typed value %s", qPrintable(form));
    return QVariant();
}

// "sz:text", "dword:5", "qword:5", "multi:a,b", "bin:00ff" or "none".
std::optional<ZRegValue> regTyped(const QString &form)
{
    // Nothing stands for a value that must not exist, which is how compareReg() takes it. Callers
    // that write a value dereference the result at once, so "none" must not appear in a "rawset"
    // line or in a "set" line of runStore().
    if (form == QLatin1String("none"))
        return std::nullopt;
    const int colon = form.indexOf(QLatin1Char(':'));
    const QString kind = form.left(colon);
    const QString text = form.mid(colon + 1);
    ZRegValue v;
    if (kind == QLatin1String("sz")) {
        v.type = ZRegType::String;
        v.data = text;
    } else if (kind == QLatin1String("dword")) {
        v.type = ZRegType::Dword;
        // The number has to be written unsigned, as the store gives it back. An int of -7 is kept
        // as the dword 4294967289, that is 2^32 - 7; "dword:-7" would not do, since toUInt()
        // answers 0 for a text with a minus sign.
        v.data = QVariant::fromValue(text.toUInt());
    } else if (kind == QLatin1String("qword")) {
        v.type = ZRegType::Qword;
        // The same holds with 64 bits: the settings' -5000000000 is found in the store as 2^64 -
        // 5000000000, which is 18446744068709551616.
        v.data = QVariant::fromValue(text.toULongLong());
    } else if (kind == QLatin1String("multi")) {
        v.type = ZRegType::MultiString;
        v.data = text.isEmpty() ? QStringList() : text.split(QLatin1Char(','));
    } else if (kind == QLatin1String("bin")) {
        v.type = ZRegType::Binary;
        v.data = QByteArray::fromHex(text.toLatin1());
    } else {
        qFatal("bad registry value %s", qPrintable(form));
    }
    return v;
}

// "-" is the settings root, "~path" a path from the top of the store,
// anything else a path below the settings root.
QString rawPath(const QString &p)
{
    // For example "-" gives Software\Vantorel\Vodiru itself, "a\b" gives
    // Software\Vantorel\Vodiru\a\b, and "~Software\Vantorel\Other" gives a key beside the settings
    // root, which tests use to show that clearing the settings stops at their root.
    if (p == QLatin1String("-"))
        return kRoot;
    if (p.startsWith(QLatin1Char('~')))
        return p.mid(1);
    return kRoot + QLatin1Char('\\') + p;
}

// Every key and value below `path`, in creation order, with types.
QStringList dumpTree(const QString &path, const QString &relative = QString())
{
    // Goes depth first: the values of this key come before its sub-keys, and every sub-key adds a
    // line of its own, ending in a backslash, before its content. A key with no values and no
    // sub-keys thus still shows, and two dumps are equal only if empty keys agree as well.
    // `relative` is the prefix shown, so trees at different paths can be compared, as copyTree()
    // does.
    QStringList out;
    for (const QString &name : store().valueNames(path)) {
        // The dereference relies on a listed name still having its value, so nothing else may be
        // deleting from the tree while it is dumped.
        const ZRegValue v = *store().queryValue(path, name);
        // A list is joined by hand, because a variant that holds several strings has no text form
        // and would print as empty, making different lists look the same. The type number is part
        // of the line, so a text "5" and a dword 5 differ in the dump.
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(relative, name)
                   .arg(int(v.type))
                   .arg(v.type == ZRegType::MultiString ? v.data.toStringList().join(QLatin1Char(','))
                                                        : v.data.toString());
    }
    for (const QString &sub : store().subKeys(path)) {
        out << relative + sub + QLatin1Char('\\');
        out << dumpTree(path + QLatin1Char('\\') + sub, relative + sub + QLatin1Char('\\'));
    }
    return out;
}

// QVERIFY2 in here returns from this function and not from the test that called it. The caller has
// to ask QTest::currentTestFailed() afterwards if it must not go on, as conformance() does.
void compareReg(const std::optional<ZRegValue> &actual, const std::optional<ZRegValue> &expected,
                const QString &where)
{
    QVERIFY2(actual.has_value() == expected.has_value(), qPrintable(where));
    if (!expected)
        return;
    // The type is compared before the data because variants of different types can compare equal
    // after a conversion, which would let a value stored under the wrong type pass.
    QVERIFY2(actual->type == expected->type, qPrintable(where));
    QVERIFY2(actual->data == expected->data,
             qPrintable(where + QStringLiteral(": ") + actual->data.toString()));
}

// Runs the helper process with `args`, waiting until it prints `cue`.
std::unique_ptr<QProcess> startHelper(const QStringList &args, const QByteArray &cue)
{
    // The helper's stderr goes straight to the test's output, so its messages are seen, while its
    // stdout stays with this object to be read for the cue. On every early return the QProcess is
    // destroyed, which kills a helper that is still running.
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(ZRF_REGWRITER), args);
    if (!p->waitForStarted(10000))
        return nullptr;
    // waitForReadyRead() may return with only part of a line, hence the loop until a whole one is
    // there. It also returns false when the helper ends without printing, so a helper that fails
    // at its start gives null here and does not leave the test hanging.
    while (!p->canReadLine()) {
        if (!p->waitForReadyRead(30000))
            return nullptr;
    }
    // The cue has to be the first line printed. Once it has come the helper has reached the state
    // the test needs, such as "held" with its transaction open, and it goes no further until
    // finishHelper() or the test writes to it.
    if (p->readLine().trimmed() != cue)
        return nullptr;
    return p;
}

// Sends the line the helper waits for and closes its stdin, which takes effect after the line is
// written. Success needs all three: that it ended within a minute, that it did not crash, and that
// it returned 0. An empty `say` sends a bare line end, for a helper that had its go-ahead earlier
// and is now only waited for.
bool finishHelper(QProcess *p, const QByteArray &say)
{
    p->write(say + '\n');
    p->closeWriteChannel();
    return p->waitForFinished(60000) && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
}

// Store calls below the settings root, one a line, paths as in rawPath():
// "set <path> <name> <value>" (value as in regTyped()), "delval <path>
// <name>", "create <path>", "del <path>", "copy <src> <dst>". Stops at the
// first call that fails.
bool runStore(const QStringList &script)
{
    // The words are split at single spaces, so names and values in these scripts can't hold one.
    // `ok` starts false for each line, so a verb that is not in the list below counts as a failed
    // call and does not pass silently.
    for (const QString &line : script) {
        const QStringList w = line.split(QLatin1Char(' '));
        bool ok = false;
        if (w.at(0) == QLatin1String("set"))
            ok = store().setValue(rawPath(w.at(1)), w.at(2), *regTyped(w.at(3)));
        else if (w.at(0) == QLatin1String("delval"))
            ok = store().deleteValue(rawPath(w.at(1)), w.at(2));
        else if (w.at(0) == QLatin1String("create"))
            ok = store().createKey(rawPath(w.at(1)));
        else if (w.at(0) == QLatin1String("del"))
            ok = store().deleteTree(rawPath(w.at(1)));
        else if (w.at(0) == QLatin1String("copy"))
            ok = store().copyTree(rawPath(w.at(1)), rawPath(w.at(2)));
        if (!ok) {
            // Many scripts run on another thread, where the caller learns no more than a bool; the
            // warning is what tells which line of the script failed.
            qWarning("store call failed: %s", qPrintable(line));
            return false;
        }
    }
    return true;
}

// All the calling thread's connection shows of the store: for each
// "<path> <name>" of `probes` whether the key exists and the value, then the
// tree below the settings root. The probes come first: listing the tree
// reads every level afresh.
QStringList observe(const QStringList &probes)
{
    // Both the key and its value are asked for, so three outcomes can be told apart: no key, a key
    // without this value, and the value itself. A probe "a\sub v" asks for value v of the key
    // a\sub; all after the first space is the name.
    QStringList out;
    for (const QString &probe : probes) {
        const QString path = rawPath(probe.section(QLatin1Char(' '), 0, 0));
        const std::optional<ZRegValue> v = store().queryValue(path, probe.section(QLatin1Char(' '), 1));
        out << QStringLiteral("%1 exists=%2 value=%3")
                   .arg(probe)
                   .arg(store().keyExists(path))
                   .arg(v ? v->data.toString() : QStringLiteral("none"));
    }
    return out << dumpTree(kRoot);
}

// The same on a new connection, which has seen nothing before.
QStringList observeFresh(const QStringList &probes)
{
    // The thread opens a connection of its own, which closes when the thread ends. join() comes
    // before `out` is used, so the reference captured by the lambda stays valid and nothing is
    // read half filled. Writes the calling thread has not committed don't show here, so comparing
    // with observe() makes sense outside a write transaction.
    QStringList out;
    std::thread t([&] { out = observe(probes); });
    t.join();
    return out;
}

} // namespace

// Qt Test runs the private slots and finds the rows of a slot by the name with `_data` added, so
// the two have to be renamed together. A QVERIFY or QCOMPARE that fails returns from the function
// at once; tests that changed something global therefore put it back before their first check.
class TestRegistryStore : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void conformance_data();
    void conformance();

    void lowerName_data();
    void lowerName();
    void byteSize_data();
    void byteSize();
    void storedValues_data();
    void storedValues();
    void storedValuesInBulk_data();
    void storedValuesInBulk();
    void deepKeyOnAFreshConnection_data();
    void deepKeyOnAFreshConnection();
    void manyValuesOfAColdKey_data();
    void manyValuesOfAColdKey();
    void namedValuesOfEachSubKey_data();
    void namedValuesOfEachSubKey();
    void replaceSubKeys();
    void writtenListsAsKeys_data();
    void writtenListsAsKeys();
    void packedListComparedAsStored_data();
    void packedListComparedAsStored();
    void storesOfEarlierLayoutsOpen_data();
    void storesOfEarlierLayoutsOpen();
    void textsReadInEitherStoredForm_data();
    void textsReadInEitherStoredForm();
    void namesAreData();

    void transactionRollsBackWhenDestroyed();
    void nestedTransactions_data();
    void nestedTransactions();
    void transactionIsolatedFromOtherThreads();
    void transactionAcrossProcesses_data();
    void transactionAcrossProcesses();

    void copyTree();
    void copyTreeRefusals();
    void deleteTree();
    void pathsFoundBeforeAChange_data();
    void pathsFoundBeforeAChange();

    void otherConnectionsWritesShow_data();
    void otherConnectionsWritesShow();
    void readTransactionHoldsOneState_data();
    void readTransactionHoldsOneState();
    void rolledBackWritesLeaveNoTrace_data();
    void rolledBackWritesLeaveNoTrace();

    void changeStampOwnWrites();
    void changeStampOtherProcess();

    void twoProcessesWriteAtOnce();
    void workerThreadsWrite();

    void databaseFileIsPrivate();

    void damagedStoreIsMovedAside_data();
    void damagedStoreIsMovedAside();
    void damagedStoreCarriesOverWhatCanBeRead();
    void emptyStoreFileIsLoggedWhenReplaced();
    void unusableStoreIsLeftAlone_data();
    void unusableStoreIsLeftAlone();
    void newProfileFirstWritesAtOnce();
};

void TestRegistryStore::init()
{
    // Runs before each test and each row of a table. The result is not looked at because
    // deleteTree() gives false where there is no such key, as on the first run. It removes the
    // topmost level and not just kRoot, so keys a script made beside the settings root go too. The
    // delete is itself a write, which is why the stamp tests compare with a serial they read
    // first.
    store().deleteTree(QStringLiteral("Software"));
}

void TestRegistryStore::conformance_data()
{
    // A script is a list of lines "<command> <argument> <rest>". "begin", "set", "remove" and the
    // array commands act on one settings object, "value", "keys", "groups" and "all" ask that
    // object, and "raw", "rawkeys" and "rawvals" look at the store underneath it. A row can thus
    // check what the settings say as well as what was really stored.
    QTest::addColumn<QStringList>("script");

    // One "end" undoes one "begin" however many levels it named: after "begin a" and "begin b/c"
    // the group is a/b/c, and a single "end" leads back to a, not to a/b.
    QTest::newRow("nested groups") << QStringList{
        "begin a", "begin b/c", "group a/b/c", "set k s:v", "end", "group a", "end", "group -",
        "value a/b/c/k s:v", "raw a\\b\\c k sz:v", "groups a",
    };
    QTest::newRow("both separators, doubled and outer ones normalised") << QStringList{
        "set \\x\\\\y//z/ s:1", "value x/y/z s:1", "value X\\Y\\Z s:1", "raw x\\y z sz:1", "begin /g1\\g2/",
        "group g1/g2", "set k i:2", "end", "value g1\\g2\\k i:2",
    };
    // An empty group name changes no path but still takes its place among the open groups, so it
    // needs an "end" like any other.
    QTest::newRow("empty group name is the top level") << QStringList{
        "begin", "group -", "set k s:v", "end", "value k s:v", "keys k", "raw - k sz:v",
    };
    // The second write goes to the same value and leaves the spelling alone: after Foo/Bar and
    // FOO/bAR there is one group Foo with one key Bar, which holds 2.
    QTest::newRow("names ignore case and keep the first spelling") << QStringList{
        "set Foo/Bar s:1", "set FOO/bAR s:2", "value foo/bar s:2", "groups Foo", "begin FOO", "keys Bar", "end",
        "raw foo bar sz:2", "rawkeys - Foo",
    };
    QTest::newRow("non-ASCII names ignore case") << QStringList{
        "set Ärger/Übel s:x", "value ärger/ÜBEL s:x", "groups Ärger", "set ΣΟΦΙΑ s:y", "value σοφια s:y",
        "keys ΣΟΦΙΑ",
    };
    // Unsigned numbers come back signed, because the stored form has no sign: 4000000000 reads as
    // 4000000000 - 2^32 = -294967296, and 18000000000000000000 as that less 2^64 =
    // -446744073709551616. A bool and a double are kept as text and come back as text.
    QTest::newRow("values read back with their types") << QStringList{
        "set t/s s:text",
        "set t/i i:-7",
        "set t/u u:4000000000",
        "set t/ll ll:-5000000000",
        "set t/ull ull:18000000000000000000",
        "set t/sl sl:a,,b",
        "set t/ba ba:00ff10",
        "set t/b b:true",
        "set t/f b:false",
        "set t/d d:1.5",
        "value t/s s:text",
        "value t/i i:-7",
        "value t/u i:-294967296",
        "value t/ll ll:-5000000000",
        "value t/ull ll:-446744073709551616",
        "value t/sl sl:a,,b",
        "value t/ba ba:00ff10",
        "value t/b s:true",
        "value t/f s:false",
        "value t/d s:1.5",
    };
    QTest::newRow("values written with registry types") << QStringList{
        "set t/s s:text", "set t/i i:-7", "set t/u u:4000000000", "set t/ll ll:-5000000000",
        "set t/sl sl:a,,b", "set t/ba ba:00ff10", "set t/b b:true",
        "raw t s sz:text", "raw t i dword:4294967289", "raw t u dword:4000000000",
        "raw t ll qword:18446744068709551616", "raw t sl multi:a,,b", "raw t ba bin:00ff10", "raw t b sz:true",
    };
    QTest::newRow("empty text and empty list") << QStringList{
        "set e/s s:", "set e/l sl:", "value e/s s:", "value e/l sl:", "raw e s sz:", "raw e l multi:",
        "contains e/s 1",
    };
    QTest::newRow("overwriting changes the type") << QStringList{
        "set k i:1", "set k s:one", "value k s:one", "raw - k sz:one",
    };
    QTest::newRow("absent value gives the default") << QStringList{
        "value nothing none", "default nothing s:fallback", "contains nothing 0",
    };
    // setArrayIndex() counts from 0 but the stored entries from 1, so "index 1" lies in group
    // list/2. Reading an array that is missing gives 0 and must not leave a size behind in the
    // store.
    QTest::newRow("read array returns the stored size") << QStringList{
        "set list/size i:3", "rarray list 3", "group list", "index 1", "group list/2", "endarray",
        "rarray missing 0", "endarray", "raw missing size none", "raw list size dword:3",
    };
    // The old size of 9 is dropped as soon as writing begins. When the array is closed the size
    // comes from the highest index used and not from the last one: 0, 2, 1 gives 2 + 1 = 3. Entry
    // 2 got an index but no value, so no group was made for it and the groups are 1 and 3.
    QTest::newRow("write array without a size writes it when closed") << QStringList{
        "set arr/size i:9", "warray arr", "raw arr size none", "index 0", "set path s:a", "index 2", "set path s:c",
        "index 1", "raw arr size none", "endarray", "raw arr size dword:3", "raw arr\\1 path sz:a",
        "raw arr\\3 path sz:c", "begin arr", "groups 1,3", "end",
    };
    // A size given by the caller is written at once and stays: only entry 1 is filled, but the
    // size is still 5 after the array is closed.
    QTest::newRow("write array with a size writes it at once") << QStringList{
        "warray arr 5", "raw arr size dword:5", "index 0", "set p s:x", "endarray", "raw arr size dword:5",
    };
    QTest::newRow("write array closed without an index has size 0") << QStringList{
        "warray arr", "endarray", "raw arr size dword:0",
    };
    QTest::newRow("read array writes no size") << QStringList{
        "rarray arr 0", "index 0", "set p s:x", "endarray", "raw arr size none", "value arr/1/p s:x",
    };
    QTest::newRow("before an index the array is its own group") << QStringList{
        "warray files", "group files", "set count s:2", "index 0", "set path s:a", "endarray",
        "raw files count sz:2", "raw files\\1 path sz:a",
    };
    // An index below 0 is treated as 0, so -3 writes to entry 1 and counts as one entry for the
    // size.
    QTest::newRow("array inside a group, negative index is entry 1") << QStringList{
        "begin outer", "warray arr", "index -3", "set p s:x", "endarray", "end", "raw outer\\arr\\1 p sz:x",
        "raw outer\\arr size dword:1",
    };
    QTest::newRow("array with an empty name numbers the current group") << QStringList{
        "begin g", "warray", "index 0", "set p s:x", "endarray", "end", "raw g\\1 p sz:x", "raw g size dword:1",
    };
    QTest::newRow("remove a value") << QStringList{
        "set g/k s:1", "set g/j s:2", "remove g/K", "value g/k none", "begin g", "keys j", "end",
    };
    QTest::newRow("remove a subgroup with its whole tree") << QStringList{
        "set g/sub/x s:1", "set g/sub/deep/y s:2", "set g/keep s:3", "remove g/sub", "value g/sub/x none",
        "value g/sub/deep/y none", "begin g", "groups", "keys keep", "end", "rawkeys g",
    };
    QTest::newRow("remove a name that is a value and a group") << QStringList{
        "set g/n s:1", "set g/n/x s:2", "remove g/n", "raw g n none", "rawkeys g", "begin g", "all", "end",
    };
    // "remove" with no name clears the group that is open. The value g of the parent has the same
    // name as the group but is not part of it, so it stays, and so does g2, whose name merely
    // starts with the same letter.
    QTest::newRow("remove empty key removes the current group") << QStringList{
        "set g/a s:1", "set g/sub/b s:2", "set g2/c s:3", "set g s:parent", "begin g", "remove", "keys", "groups",
        "all", "end", "groups g2", "value g s:parent", "value g2/c s:3", "rawkeys - g2",
    };
    QTest::newRow("remove empty key at the top clears only below the root") << QStringList{
        "set a s:1", "set b/c s:2", "rawset ~Software\\Vantorel\\Other k sz:keep", "remove", "all", "groups",
        "raw ~Software\\Vantorel\\Other k sz:keep", "set again s:1", "value again s:1",
    };
    // Inside an entry the empty name means that entry alone. The size is still 2 at the end, since
    // it follows the highest index used, 1, and not how many entries are left.
    QTest::newRow("remove empty key in an array entry removes that entry") << QStringList{
        "warray files", "index 0", "set path s:a", "index 1", "set path s:b", "index 1", "remove", "endarray",
        "raw files\\1 path sz:a", "raw files\\2 path none", "raw files size dword:2",
    };
    // Before the first index the open group is the array itself, so the empty name takes away the
    // entries and also the loose value "mark". The size written at the end counts the one new
    // entry.
    QTest::newRow("remove empty key in an array before an index empties it") << QStringList{
        "set files/1/path s:old", "set files/2/path s:old2", "set files/mark s:1", "warray files", "remove",
        "index 0", "set path s:new", "endarray", "raw files\\1 path sz:new", "raw files\\2 path none",
        "raw files mark none", "raw files size dword:1",
    };
    // The settings sort by text, so "10" and "11" come before "2", and the capital "C" before "a".
    // The store lists in the order of creation; writing k/b a second time changes its value but
    // not its place, hence b, a, C.
    QTest::newRow("children listed in text order, stored in creation order") << QStringList{
        "warray r", "index 0", "set p s:1", "index 1", "set p s:2", "index 2", "set p s:3", "index 9", "set p s:10",
        "index 10", "set p s:11", "endarray", "begin r", "groups 1,10,11,2,3", "end", "rawkeys r 1,2,3,10,11",
        "set k/b s:1", "set k/a s:2", "set k/C s:3", "set k/b s:4", "begin k", "keys C,a,b", "end",
        "rawvals k b,a,C",
    };
    QTest::newRow("contains sees values, not groups") << QStringList{
        "set g/sub/x s:1", "contains g/sub 0", "contains g/sub/x 1", "contains G/SUB/X 1", "contains g 0",
    };
    QTest::newRow("allKeys lists every value below the group") << QStringList{
        "set g/b s:1", "set g/s/a s:2", "set g/s/t/c s:3", "set other s:4", "begin g", "all b,s/a,s/t/c", "end",
    };
    // "fresh" and "freshset" make a second settings object for one call. The first object must see
    // the other's write without any sync step in between.
    QTest::newRow("another settings object sees each write at once") << QStringList{
        "set x s:1", "fresh x s:1", "freshset x i:2", "value x i:2", "freshset y/z s:3", "begin y", "keys z", "end",
    };
}

void TestRegistryStore::conformance()
{
    // For "raw t i dword:5" the parts are cmd "raw", a1 "t" and rest "i dword:5". `rest1` is all
    // that follows the command and serves the commands whose one argument is a list. `where` goes
    // into the failure messages, because a row of the table is a long script and its name alone
    // would not tell which line failed.
    QFETCH(QStringList, script);
    zrt::ZBaseSettings s;
    for (const QString &line : script) {
        const QString cmd = line.section(QLatin1Char(' '), 0, 0);
        const QString a1 = line.section(QLatin1Char(' '), 1, 1);
        const QString rest = line.section(QLatin1Char(' '), 2);
        const QString rest1 = line.section(QLatin1Char(' '), 1);
        const QString where = QStringLiteral("at \"%1\"").arg(line);
        if (cmd == QLatin1String("begin")) {
            s.beginGroup(a1);
        } else if (cmd == QLatin1String("end")) {
            s.endGroup();
        } else if (cmd == QLatin1String("group")) {
            QCOMPARE(s.group(), a1 == QLatin1String("-") ? QString() : a1);
        } else if (cmd == QLatin1String("rarray")) {
            QVERIFY2(s.beginReadArray(a1) == rest.toInt(), qPrintable(where));
        } else if (cmd == QLatin1String("warray")) {
            // Without a number in the script the size passed is -1, which leaves it to endArray()
            // to write one; with a number the size is written when the array is begun.
            s.beginWriteArray(a1, rest.isEmpty() ? -1 : rest.toInt());
        } else if (cmd == QLatin1String("index")) {
            s.setArrayIndex(a1.toInt());
        } else if (cmd == QLatin1String("endarray")) {
            s.endArray();
        } else if (cmd == QLatin1String("set")) {
            s.setValue(a1, typed(rest));
        } else if (cmd == QLatin1String("remove")) {
            s.remove(a1);
        } else if (cmd == QLatin1String("value")) {
            // The type is checked apart from the value, since a comparison of variants may
            // convert: a number that came back as text could otherwise pass as equal to the
            // number.
            const QVariant expected = typed(rest);
            const QVariant actual = s.value(a1);
            QVERIFY2(actual.userType() == expected.userType(),
                     qPrintable(where + QStringLiteral(": type %1").arg(actual.typeName())));
            QVERIFY2(actual == expected, qPrintable(where + QStringLiteral(": ") + actual.toString()));
        } else if (cmd == QLatin1String("default")) {
            QVERIFY2(s.value(a1, typed(rest)) == typed(rest), qPrintable(where));
        } else if (cmd == QLatin1String("contains")) {
            QVERIFY2(s.contains(a1) == (rest == QLatin1String("1")), qPrintable(where));
        } else if (cmd == QLatin1String("groups")) {
            QVERIFY2(s.childGroups() == csv(rest1), qPrintable(where + QStringLiteral(": ") + s.childGroups().join(',')));
        } else if (cmd == QLatin1String("keys")) {
            QVERIFY2(s.childKeys() == csv(rest1), qPrintable(where + QStringLiteral(": ") + s.childKeys().join(',')));
        } else if (cmd == QLatin1String("all")) {
            QVERIFY2(s.allKeys() == csv(rest1), qPrintable(where + QStringLiteral(": ") + s.allKeys().join(',')));
        } else if (cmd == QLatin1String("raw")) {
            const QString name = rest.section(QLatin1Char(' '), 0, 0);
            const QString value = rest.section(QLatin1Char(' '), 1);
            // A failure inside compareReg() ends only that function, so the loop has to look for
            // it and stop; otherwise the rest of the script would run on and report failures that
            // follow from the first.
            compareReg(store().queryValue(rawPath(a1), name), regTyped(value), where);
            if (QTest::currentTestFailed())
                return;
        } else if (cmd == QLatin1String("rawset")) {
            const QString name = rest.section(QLatin1Char(' '), 0, 0);
            QVERIFY(store().setValue(rawPath(a1), name, *regTyped(rest.section(QLatin1Char(' '), 1))));
        } else if (cmd == QLatin1String("rawkeys")) {
            QVERIFY2(store().subKeys(rawPath(a1)) == csv(rest),
                     qPrintable(where + QStringLiteral(": ") + store().subKeys(rawPath(a1)).join(',')));
        } else if (cmd == QLatin1String("rawvals")) {
            QVERIFY2(store().valueNames(rawPath(a1)) == csv(rest),
                     qPrintable(where + QStringLiteral(": ") + store().valueNames(rawPath(a1)).join(',')));
        } else if (cmd == QLatin1String("fresh")) {
            // The new object has no group open, so a1 is a path from the settings root even while
            // `s` is inside a group.
            zrt::ZBaseSettings other;
            QVERIFY2(other.value(a1) == typed(rest), qPrintable(where));
        } else if (cmd == QLatin1String("freshset")) {
            zrt::ZBaseSettings other;
            other.setValue(a1, typed(rest));
        } else {
            // An unknown command is a failure, so a typing error in a script can't make a check
            // vanish without notice.
            QFAIL(qPrintable(QStringLiteral("unknown command ") + line));
        }
    }
}

void TestRegistryStore::lowerName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("lower");
    QTest::newRow("lower already") << "report 1.docx" << "report 1.docx";
    QTest::newRow("ASCII capitals") << "Quarterly REPORT (Draft).DOCX" << "quarterly report (draft).docx";
    // These rows mix both kinds of letters in either order, so a quick way through ASCII letters
    // has to hand over correctly when it meets another letter, and the capitals on both sides of
    // that point must be lowered.
    QTest::newRow("capital after non-ASCII") << QString::fromUtf8("ärger Übel") << QString::fromUtf8("ärger übel");
    QTest::newRow("non-ASCII after capitals") << QString::fromUtf8("AB ΣΟΦΙΑ") << QString::fromUtf8("ab σοφια");
    QTest::newRow("capital I with dot, two units lower") << QString::fromUtf8("İx") << QString::fromUtf8("i̇x");
    // "@" and "[" are the neighbours of "A" and "Z". A range check that is off by one would turn
    // them into "`" and "{", which lie 32 further on just as the small letters do.
    QTest::newRow("around the ASCII letters") << "@[`{Z" << "@[`{z";
    QTest::newRow("empty") << "" << "";
}

// Names are matched in one lower-case form, whether they are ASCII or not.
void TestRegistryStore::lowerName()
{
    QFETCH(QString, name);
    QFETCH(QString, lower);
    QCOMPARE(ZRegistryStore::lowerName(name), lower);
}

void TestRegistryStore::byteSize_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<int>("size");

    QTest::newRow("dword") << int(ZRegType::Dword) << QVariant::fromValue(quint32(7)) << 4;
    QTest::newRow("qword") << int(ZRegType::Qword) << QVariant::fromValue(quint64(7)) << 8;
    // Sizes are those of UTF-16 with a terminator: "abc" is 3 + 1 = 4 units, 8 bytes.
    QTest::newRow("string with terminator") << int(ZRegType::String) << QVariant(QStringLiteral("abc")) << 8;
    QTest::newRow("empty string is its terminator") << int(ZRegType::String) << QVariant(QString()) << 2;
    // The emoji lies outside the basic plane and takes two units, so with the letter and the
    // terminator it is 1 + 2 + 1 = 4 units, 8 bytes; counting characters would give 6.
    QTest::newRow("string counts UTF-16 units") << int(ZRegType::String) << QVariant(QStringLiteral("ä😀")) << 8;
    // Each element has its terminator and the list one more: (2 + 1) + (1 + 1) + 1 = 6 units, 12
    // bytes. An empty list is that last terminator alone, 2 bytes.
    QTest::newRow("multi-string with all terminators")
        << int(ZRegType::MultiString) << QVariant(QStringList{"ab", "c"}) << 12;
    QTest::newRow("empty multi-string") << int(ZRegType::MultiString) << QVariant(QStringList()) << 2;
    QTest::newRow("binary is its length") << int(ZRegType::Binary) << QVariant(QByteArray(5, '\0')) << 5;
}

void TestRegistryStore::byteSize()
{
    QFETCH(int, type);
    QFETCH(QVariant, data);
    QFETCH(int, size);
    ZRegValue v;
    v.type = ZRegType(type);
    v.data = data;
    QCOMPARE(v.byteSize(), size);
}

void TestRegistryStore::storedValues_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("data");

    // Half of a surrogate pair is not valid text and would not survive a conversion to UTF-8, and
    // a zero in the middle would end a C string. Both must come back unchanged, so texts can't be
    // kept by either of those ways.
    const QChar loneSurrogate(0xd800);
    QTest::newRow("dword max") << int(ZRegType::Dword) << QVariant::fromValue(quint32(0xffffffffu));
    QTest::newRow("qword max") << int(ZRegType::Qword) << QVariant::fromValue(quint64(~quint64(0)));
    QTest::newRow("text with a zero and a lone surrogate")
        << int(ZRegType::String) << QVariant(QString(QStringLiteral("a")) + QChar(0) + loneSurrogate + "b");
    QTest::newRow("list with empty elements anywhere")
        << int(ZRegType::MultiString) << QVariant(QStringList{"", "a", "", "", "b", ""});
    // A list with one empty text must stay different from an empty list, and the empty elements at
    // either end of the row above must not be trimmed.
    QTest::newRow("list of one empty text") << int(ZRegType::MultiString) << QVariant(QStringList{""});
    QTest::newRow("binary with zero bytes") << int(ZRegType::Binary) << QVariant(QByteArray("\0\1\0\xff", 4));
    QTest::newRow("empty binary") << int(ZRegType::Binary) << QVariant(QByteArray());
}

void TestRegistryStore::storedValues()
{
    QFETCH(int, type);
    QFETCH(QVariant, data);
    ZRegValue v;
    v.type = ZRegType(type);
    v.data = data;
    const QString key = kRoot + QStringLiteral("\\typed");
    QVERIFY(store().setValue(key, QStringLiteral("v"), v));
    // The value is written as "v" and asked for as "V", so the look-up must ignore letter case in
    // addition to keeping the data.
    const std::optional<ZRegValue> back = store().queryValue(key, QStringLiteral("V"));
    QVERIFY(back.has_value());
    QCOMPARE(int(back->type), type);
    QCOMPARE(back->data, data);
    QCOMPARE(back->byteSize(), v.byteSize());
}

void TestRegistryStore::storedValuesInBulk_data()
{
    // Takes the same rows on purpose: a value added for the single calls is tested through the
    // bulk calls too.
    storedValues_data();
}

// A value written with a whole key comes back the same through the bulk
// reads and the single-value calls.
void TestRegistryStore::storedValuesInBulk()
{
    QFETCH(int, type);
    QFETCH(QVariant, data);
    ZRegValue v;
    v.type = ZRegType(type);
    v.data = data;
    const QString key = kRoot + QStringLiteral("\\bulk");
    // The braces read from the outside in: a list of sub-keys, here the one named "1", with its
    // list of values, here the one named "v". The calls below then fetch that value in three ways,
    // and all have to agree with what went in.
    QVERIFY(store().replaceSubKeys(key, {{QStringLiteral("1"), {{QStringLiteral("v"), v}}}}));

    const QVector<ZRegKeyValues> keys = store().subKeysWithValues(key);
    QCOMPARE(keys.size(), 1);
    QCOMPARE(keys.at(0).name, QStringLiteral("1"));
    QCOMPARE(keys.at(0).values.size(), 1);
    QCOMPARE(keys.at(0).values.at(0).name, QStringLiteral("v"));
    QCOMPARE(int(keys.at(0).values.at(0).value.type), type);
    QCOMPARE(keys.at(0).values.at(0).value.data, data);

    const std::optional<ZRegValue> back = store().queryValue(key + QStringLiteral("\\1"), QStringLiteral("V"));
    QVERIFY(back.has_value());
    QCOMPARE(back->data, data);
    // The answer has one place for each name asked, in the order asked. A name that is missing
    // leaves an empty place and does not shift the ones after it.
    const QVector<std::optional<ZRegValue>> many =
        store().queryValues(key + QStringLiteral("\\1"), {QStringLiteral("missing"), QStringLiteral("v")});
    QCOMPARE(many.size(), 2);
    QVERIFY(!many.at(0));
    QVERIFY(many.at(1).has_value());
    QCOMPARE(int(many.at(1)->type), type);
    QCOMPARE(many.at(1)->data, data);
}

void TestRegistryStore::deepKeyOnAFreshConnection_data()
{
    // The names of the second and third rows would break a look-up that pasted them into a quoted
    // string or a JSON path; the third also needs letters beyond ASCII and a surrogate pair to
    // match in another case.
    QTest::addColumn<QStringList>("levels");
    QTest::newRow("plain") << QStringList{"Sequence", "home", "u", "Docs"};
    QTest::newRow("quotes and json") << QStringList{"a\"b", "$[0]", "{\"x\": 1}", "tab\there"};
    QTest::newRow("case and beyond ascii") << QStringList{"\u00c4RGER", "\u00e9t\u00e9", "\U0001F600 x", "Zz"};
}

// A key several levels down, asked for on a fresh connection in any case,
// is found with its value; a sibling path that is missing at any level is
// missing.
void TestRegistryStore::deepKeyOnAFreshConnection()
{
    QFETCH(QStringList, levels);
    const QString key = kRoot + QLatin1Char('\\') + levels.join(QLatin1Char('\\'));
    QVERIFY(store().setValue(key, QStringLiteral("v"), {ZRegType::String, QStringLiteral("deep")}));
    QVERIFY(store().setValue(kRoot + QLatin1Char('\\') + levels.first() + QStringLiteral("\\side"),
                             QStringLiteral("v"), {ZRegType::String, QStringLiteral("side")}));
    // With four levels the rounds go from 0 to 4. Rounds 0 to 3 add "-not" to one level, so the
    // path is missing at that depth, and round 4 spoils none, so the value must be found. The
    // connection is closed at the start of each round, or a level found in one round would already
    // be known in the next.
    for (int missingAt = 0; missingAt <= levels.size(); ++missingAt) {
        store().closeThreadConnection();
        QStringList asked;
        for (int i = 0; i < levels.size(); ++i)
            asked << (i == missingAt ? levels.at(i) + QStringLiteral("-not") : levels.at(i).toUpper());
        const std::optional<ZRegValue> back =
            store().queryValue(kRoot + QLatin1Char('\\') + asked.join(QLatin1Char('\\')), QStringLiteral("V"));
        QCOMPARE(back.has_value(), missingAt == levels.size());
        if (back)
            QCOMPARE(back->data.toString(), QStringLiteral("deep"));
        // Asked on the same connection right after a look-up that may have failed: a miss further
        // down must not be remembered as if the levels above it were missing.
        QCOMPARE(store().keyExists(kRoot + QLatin1Char('\\') + levels.first() + QStringLiteral("\\SIDE")), true);
    }
}

void TestRegistryStore::manyValuesOfAColdKey_data()
{
    // The same question is asked from four starting points: nothing known, only a neighbouring key
    // known, one value of this key read, or a write of this transaction not yet committed. Each
    // can lead the store along another way to the answer, and the answers must not depend on it.
    QTest::addColumn<QString>("before"); // what this connection did before asking
    QTest::newRow("fresh connection") << QStringLiteral("fresh");
    QTest::newRow("sibling read first") << QStringLiteral("sibling");
    QTest::newRow("one value read first") << QStringLiteral("one");
    QTest::newRow("value written in the transaction") << QStringLiteral("write");
}

// Many values of one key asked for at once, ignoring case (also beyond
// ASCII, and for long names), each of any type, some twice, some missing:
// the same answers whether the key's values were loaded or not.
void TestRegistryStore::manyValuesOfAColdKey()
{
    QFETCH(QString, before);
    const QString folder = kRoot + QStringLiteral("\\Sequence\\home\\u");
    const QString key = folder + QStringLiteral("\\Docs");
    const QString longName = QString(300, QLatin1Char('L')) + QStringLiteral(".docx");
    // The position of an entry in this list matters: `from` further down refers to it by number,
    // so entries can't be reordered without changing that table.
    const QVector<QPair<QString, ZRegValue>> stored{
        {QStringLiteral("Alpha.docx"), {ZRegType::String, QStringLiteral("1700000000")}},
        {QStringLiteral("\u00c4rger \u00df.docx"), {ZRegType::Dword, QVariant::fromValue(quint32(7))}},
        {longName, {ZRegType::Qword, QVariant::fromValue(quint64(1) << 40)}},
        {QStringLiteral("bytes"), {ZRegType::Binary, QByteArray("\0\1\2", 3)}},
        {QStringLiteral("list"), {ZRegType::MultiString, QStringList{QStringLiteral("a"), QString()}}},
        {QStringLiteral("empty"), {ZRegType::String, QString()}},
    };
    for (const auto &v : stored)
        QVERIFY(store().setValue(key, v.first, v.second));
    // Holds a value of the same name with another content, so an answer that matched the name but
    // not the key would show as 9.
    QVERIFY(store().setValue(folder + QStringLiteral("\\Other"), QStringLiteral("alpha.docx"), {ZRegType::String, QStringLiteral("9")}));
    store().closeThreadConnection();

    // Declared out here so that the transaction of the "write" row stays open through all the
    // reads below and is committed at the end of the test. If a check fails before that, its
    // destructor rolls the write back.
    std::unique_ptr<ZRegistryStore::Transaction> tx;
    if (before == QLatin1String("sibling"))
        QVERIFY(store().queryValue(folder + QStringLiteral("\\Other"), QStringLiteral("ALPHA.docx")));
    if (before == QLatin1String("one"))
        QVERIFY(store().queryValue(key, QStringLiteral("bytes")));
    if (before == QLatin1String("write")) {
        tx = std::make_unique<ZRegistryStore::Transaction>();
        QVERIFY(store().setValue(key, QStringLiteral("EMPTY"), {ZRegType::String, QStringLiteral("new")}));
    }
    // queryValues() is given names already in lower case, as lowerName() makes them; names as a
    // user would type them go to queryValuesAnyCase() further down. "alpha.docx" is asked twice,
    // and both places must be filled. "alpha.doc" is the start of a stored name and must not match
    // it.
    const QStringList asked{ZRegistryStore::lowerName(QStringLiteral("\u00c4RGER \u00df.DOCX")),
                            QStringLiteral("alpha.docx"),
                            ZRegistryStore::lowerName(longName),
                            QStringLiteral("missing"),
                            QStringLiteral("bytes"),
                            QStringLiteral("list"),
                            QStringLiteral("alpha.docx"),
                            QStringLiteral("empty"),
                            QStringLiteral("alpha.doc")};
    const QVector<std::optional<ZRegValue>> found = store().queryValues(key, asked);
    QCOMPARE(found.size(), asked.size());
    const QVector<int> from{1, 0, 2, -1, 3, 4, 0, 5, -1}; // the stored value each answers with
    for (int i = 0; i < asked.size(); ++i) {
        QVERIFY2(found.at(i).has_value() == (from.at(i) >= 0), qPrintable(asked.at(i)));
        if (from.at(i) < 0)
            continue;
        ZRegValue expected = stored.at(from.at(i)).second;
        // Entry 5 is the value named "empty", which the "write" row has overwritten as "EMPTY"
        // inside the open transaction. The read has to show the pending "new" and not the
        // committed empty text.
        if (before == QLatin1String("write") && from.at(i) == 5)
            expected.data = QStringLiteral("new");
        QCOMPARE(int(found.at(i)->type), int(expected.type));
        QCOMPARE(found.at(i)->data, expected.data);
    }
    // Names in any case give the same.
    const QStringList anyCase{QStringLiteral("\u00c4RGER \u00df.DOCX"), QStringLiteral("ALPHA.docx"), longName,
                              QStringLiteral("Missing"), QStringLiteral("BYTES"), QStringLiteral("List"),
                              QStringLiteral("alpha.DOCX"), QStringLiteral("eMPTY"), QStringLiteral("Alpha.doc")};
    const QVector<std::optional<ZRegValue>> again = store().queryValuesAnyCase(key, anyCase);
    QCOMPARE(again.size(), found.size());
    for (int i = 0; i < found.size(); ++i) {
        QCOMPARE(again.at(i).has_value(), found.at(i).has_value());
        if (found.at(i))
            QCOMPARE(again.at(i)->data, found.at(i)->data);
    }
    // As numbers: a text of digits comes as its number, any other value as
    // stored, a missing one as nothing; a long name spelt as stored up to
    // a later letter is found too.
    QVector<QStringView> views;
    for (const QString &name : anyCase)
        views.append(name);
    // The views hold no text of their own, so the strings behind them must live until the call is
    // done; that is why this name has a variable and is not a temporary.
    const QString laterCase = QStringLiteral("Alpha.DOCX");
    views.append(laterCase);
    const std::vector<zreg::ZRegUnsigned> numbers = store().queryUnsignedAnyCase(key, views);
    QCOMPARE(int(numbers.size()), views.size());
    for (int i = 0; i < views.size(); ++i) {
        // `views` has one element more than `found`, the name added last. It is another spelling
        // of "alpha.docx", whose answer is found[1], so the comparison falls back on that.
        const std::optional<ZRegValue> &value = i < found.size() ? found.at(i) : found.at(1);
        const zreg::ZRegUnsigned &number = numbers.at(size_t(i));
        const QString name = views.at(i).toString();
        if (!value) {
            // A missing value shows as the number 0 with `other` empty. Values that are not a text
            // of digits, among them the empty text and the dword, come through `other` with their
            // type, so they are not mistaken for a missing one.
            QVERIFY2(!number.other && number.number == 0, qPrintable(name));
        } else if (value->type == ZRegType::String && value->data.toString() == QLatin1String("1700000000")) {
            QVERIFY2(!number.other && number.number == 1700000000u, qPrintable(name));
        } else {
            QVERIFY2(number.other, qPrintable(name));
            QCOMPARE(int(number.other->type), int(value->type));
            QCOMPARE(number.other->data, value->data);
        }
    }
    if (tx)
        QVERIFY(tx->commit());
}

void TestRegistryStore::namedValuesOfEachSubKey_data()
{
    QTest::addColumn<bool>("packed"); // written as one list, else key by key
    QTest::addColumn<bool>("fresh");  // read on a fresh connection
    QTest::newRow("list") << true << false;
    QTest::newRow("list, fresh connection") << true << true;
    QTest::newRow("keys") << false << false;
    QTest::newRow("keys, fresh connection") << false << true;
}

// A few values of every sub-key, asked for by name: each as the values of
// the sub-keys in bulk give it, the exact spelling before one that differs
// in letter case, a missing one as nothing, every other value left out.
void TestRegistryStore::namedValuesOfEachSubKey()
{
    QFETCH(bool, packed);
    QFETCH(bool, fresh);
    const QString key = kRoot + QStringLiteral("\\Named\\files");
    // Only the data is set; the type stays the one a new ZRegValue starts with, which is how the
    // texts in these tests are made.
    const auto textValue = [](const QString &s) {
        ZRegValue v;
        v.data = s;
        return v;
    };
    ZRegValue number;
    number.type = ZRegType::Dword;
    number.data = QVariant::fromValue(quint32(7));
    // The entries cover the cases of matching by name: an exact spelling, a spelling in other
    // letters, a key with no values at all, a name close to "path" that is a different one, and an
    // empty text, which must not be taken for missing.
    QVector<ZRegKeyValues> keys{
        {QStringLiteral("1"), {{QStringLiteral("path"), textValue(QStringLiteral("/a"))},
                               {QStringLiteral("AssociateDevice"), textValue(QStringLiteral("true"))}}},
        {QStringLiteral("2"), {{QStringLiteral("other"), textValue(QStringLiteral("x"))},
                               {QStringLiteral("PATH"), textValue(QStringLiteral("/b"))},
                               {QStringLiteral("pathencrypt"), number}}},
        {QStringLiteral("3"), {}},
        {QStringLiteral("4"), {{QStringLiteral("p\u00e4th"), textValue(QStringLiteral("/not"))},
                               {QStringLiteral("ASSOCIATEACCOUNT"), textValue(QString())},
                               {QStringLiteral("associateDevice"), textValue(QStringLiteral("false"))}}},
    };
    if (packed) {
        // Only a list can hold two spellings of one name.
        keys[1].values.append({QStringLiteral("path"), textValue(QStringLiteral("/exact"))});
        // Entry 2 now holds "PATH" first and "path" after it; asked for "path", the exact spelling
        // must win although it comes later. Entry 5 has no exact spelling, so of "Path" and "PATH"
        // the first one counts. The two checks on `got` below name these results.
        keys.append({QStringLiteral("5"), {{QStringLiteral("Path"), textValue(QStringLiteral("/first"))},
                                           {QStringLiteral("PATH"), textValue(QStringLiteral("/second"))}}});
        QVERIFY(store().replaceSubKeys(key, keys));
    } else {
        for (const ZRegKeyValues &k : keys) {
            // createKey() is needed for entry 3, which has no values: setting values creates the
            // keys above them, but with nothing to set the key would not come to exist.
            QVERIFY(store().createKey(key + QLatin1Char('\\') + k.name));
            for (const zreg::ZRegNamedValue &v : k.values)
                QVERIFY(store().setValue(key + QLatin1Char('\\') + k.name, v.name, v.value));
        }
    }
    if (fresh)
        store().closeThreadConnection();

    const QStringList asked{QStringLiteral("path"), QStringLiteral("pathEncrypt"), QStringLiteral("AssociateDevice"),
                            QStringLiteral("AssociateAccount"), QStringLiteral("none")};
    QStringList names;
    QVector<QVector<std::optional<ZRegValue>>> got;
    // The visitor is called once for each sub-key, with one place for each name in `asked`, in
    // that order. Both are copied out, so all the checks can be made after the visit has ended.
    QVERIFY(store().visitSubKeysNamedValues(key, asked, [&](QString name, QVector<std::optional<ZRegValue>> &values) {
        names << name;
        got << values;
    }));
    const QVector<ZRegKeyValues> bulk = store().subKeysWithValues(key);
    QCOMPARE(names.size(), bulk.size());
    for (int k = 0; k < bulk.size(); ++k) {
        QCOMPARE(names.at(k), bulk.at(k).name);
        QCOMPARE(got.at(k).size(), asked.size());
        for (int a = 0; a < asked.size(); ++a) {
            // Works out the expected value from the bulk list in two passes: first the exact
            // spelling, and only if that gave nothing the first name equal but for its letter
            // case. The pointer leads into `bulk`, which is not changed while it is in use.
            const zreg::ZRegNamedValue *expected = nullptr;
            for (const zreg::ZRegNamedValue &v : bulk.at(k).values) {
                if (v.name == asked.at(a)) {
                    expected = &v;
                    break;
                }
            }
            for (int i = 0; !expected && i < bulk.at(k).values.size(); ++i) {
                if (bulk.at(k).values.at(i).name.compare(asked.at(a), Qt::CaseInsensitive) == 0)
                    expected = &bulk.at(k).values.at(i);
            }
            const QString where = names.at(k) + QLatin1Char('/') + asked.at(a);
            QVERIFY2(got.at(k).at(a).has_value() == (expected != nullptr), qPrintable(where));
            if (!expected)
                continue;
            QCOMPARE(int(got.at(k).at(a)->type), int(expected->value.type));
            QCOMPARE(got.at(k).at(a)->data, expected->value.data);
        }
    }
    if (packed) {
        QCOMPARE(got.at(1).at(0)->data.toString(), QStringLiteral("/exact"));
        QCOMPARE(got.at(4).at(0)->data.toString(), QStringLiteral("/first"));
    }
    // A key that does not exist is reported by false, unlike a key without sub-keys, for which a
    // visit would just have nothing to call.
    QVERIFY(!store().visitSubKeysNamedValues(kRoot + QStringLiteral("\\Named\\missing"), asked,
                                             [](QString, QVector<std::optional<ZRegValue>> &) {}));

    // The list as kept packed, gone through on another thread: the same
    // sub-keys and values; keys of their own have no packed form.
    const QByteArray packedForm = store().packedSubKeys(key);
    // A null array means that the sub-keys are kept as keys of their own and have no packed form.
    // The test stops below for those rows, since the rest needs the packed bytes.
    QCOMPARE(packedForm.isNull(), !packed);
    QVERIFY(store().packedSubKeys(kRoot + QStringLiteral("\\Named\\missing")).isNull());
    if (!packed)
        return;
    QStringList namesElsewhere;
    QVector<QVector<std::optional<ZRegValue>>> gotElsewhere;
    bool ok = false;
    bool damagedOk = true;
    // The static visitor needs the bytes alone and no connection, so it can run on a thread that
    // never touches the store. The results go into variables and are checked after join(), because
    // a failing check inside the lambda would return from the lambda alone.
    std::thread elsewhere([&] {
        ok = ZRegistryStore::visitPackedNamedValues(packedForm, asked,
                                                    [&](QString name, QVector<std::optional<ZRegValue>> &values) {
                                                        namesElsewhere << name;
                                                        gotElsewhere << values;
                                                    });
        // The list is cut 3 bytes short, so its last part is incomplete, and the visit must answer
        // false. `damagedOk` starts as true, so the later check can't pass unless this call has
        // really set it.
        damagedOk = ZRegistryStore::visitPackedNamedValues(packedForm.left(packedForm.size() - 3), asked,
                                                           [](QString, QVector<std::optional<ZRegValue>> &) {});
    });
    elsewhere.join();
    QVERIFY(ok);
    QVERIFY(!damagedOk);
    QCOMPARE(namesElsewhere, names);
    QCOMPARE(gotElsewhere.size(), got.size());
    for (int k = 0; k < got.size(); ++k) {
        for (int a = 0; a < asked.size(); ++a) {
            QCOMPARE(gotElsewhere.at(k).at(a).has_value(), got.at(k).at(a).has_value());
            if (got.at(k).at(a)) {
                QCOMPARE(int(gotElsewhere.at(k).at(a)->type), int(got.at(k).at(a)->type));
                QCOMPARE(gotElsewhere.at(k).at(a)->data, got.at(k).at(a)->data);
            }
        }
    }
}

// Replacing the sub-keys of a key drops every old one with everything
// below it, keeps the key's own values, sees what the transaction wrote
// before, and is undone with the transaction.
void TestRegistryStore::replaceSubKeys()
{
    // The key starts with a value of its own, an entry with a key below it, and an entry that the
    // new list does not name. After the replacement the value must be there and the other two
    // gone.
    const QString key = kRoot + QStringLiteral("\\list");
    const auto text = [](const QString &s) {
        ZRegValue v;
        v.data = s;
        return v;
    };
    QVERIFY(store().setValue(key, QStringLiteral("count"), text(QStringLiteral("2"))));
    QVERIFY(store().setValue(key + QStringLiteral("\\1"), QStringLiteral("path"), text(QStringLiteral("/old/1"))));
    QVERIFY(store().setValue(key + QStringLiteral("\\1\\deep"), QStringLiteral("x"), text(QStringLiteral("gone"))));
    QVERIFY(store().setValue(key + QStringLiteral("\\Other"), QStringLiteral("y"), text(QStringLiteral("gone"))));
    {
        ZRegistryStore::Transaction tx;
        // Written in the transaction and not yet committed. The bulk read that follows has to list
        // it after the older entries, and the replacement then has to remove it with them.
        QVERIFY(store().setValue(key + QStringLiteral("\\3"), QStringLiteral("path"), text(QStringLiteral("/pending"))));
        QStringList names;
        for (const ZRegKeyValues &k : store().subKeysWithValues(key))
            names << k.name;
        QCOMPARE(names, (QStringList{"1", "Other", "3"}));

        ZRegValue number;
        number.type = ZRegType::Dword;
        number.data = QVariant::fromValue(quint32(7));
        // The entries are given as 2, then 1. The order of the list is the order of the keys
        // afterwards, so subKeys() has to answer {"2", "1"}, neither sorted nor in the order of
        // the entries replaced.
        QVERIFY(store().replaceSubKeys(
            key, {{QStringLiteral("2"), {{QStringLiteral("Path"), text(QStringLiteral("/new/2"))}, {QStringLiteral("n"), number}}},
                  {QStringLiteral("1"), {{QStringLiteral("path"), text(QStringLiteral("/new/1"))}}}}));
        QVERIFY(tx.commit());
    }
    QCOMPARE(store().subKeys(key), (QStringList{"2", "1"}));
    QVERIFY(!store().keyExists(key + QStringLiteral("\\1\\deep")));
    QVERIFY(!store().keyExists(key + QStringLiteral("\\other")));
    QCOMPARE(store().queryValue(key, QStringLiteral("count"))->data.toString(), QStringLiteral("2"));
    QCOMPARE(store().queryValue(key + QStringLiteral("\\1"), QStringLiteral("PATH"))->data.toString(),
             QStringLiteral("/new/1"));
    QCOMPARE(store().valueNames(key + QStringLiteral("\\2")), (QStringList{"Path", "n"}));
    const QVector<ZRegKeyValues> keys = store().subKeysWithValues(key);
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.at(0).values.at(1).value.data.toUInt(), 7u);

    {
        ZRegistryStore::Transaction tx;
        // There is no commit in this block, so the empty list shows while the transaction lives,
        // and the old entries are back once its destructor has rolled it back.
        QVERIFY(store().replaceSubKeys(key, {}));
        QVERIFY(store().subKeys(key).isEmpty());
    }
    QCOMPARE(store().subKeys(key), (QStringList{"2", "1"}));

    // Two names equal ignoring case are refused, and nothing changes.
    QVERIFY(!store().replaceSubKeys(key, {{QStringLiteral("a"), {}}, {QStringLiteral("A"), {}}}));
    // The refused call would have deleted the old entries first if the names were checked too
    // late, so the list must still be complete.
    QCOMPARE(store().subKeys(key), (QStringList{"2", "1"}));

    // Names that cannot be kept in one row replace a list kept so all the
    // same, here and on a fresh connection.
    QVERIFY(store().replaceSubKeys(key, {{QStringLiteral("a/b"), {{QStringLiteral("p"), text(QStringLiteral("x"))}}}}));
    QCOMPARE(store().subKeys(key), QStringList{"a/b"});
    store().closeThreadConnection();
    QCOMPARE(store().subKeys(key), QStringList{"a/b"});
    QCOMPARE(store().subKeysWithValues(key).value(0).values.value(0).value.data.toString(), QStringLiteral("x"));

    // A key the call makes, next to keys made before it in the same
    // transaction, takes either form of list.
    const QString made = kRoot + QStringLiteral("\\made");
    {
        ZRegistryStore::Transaction tx;
        QVERIFY(store().setValue(made + QStringLiteral("\\before"), QStringLiteral("v"), text(QStringLiteral("1"))));
        QVERIFY(store().replaceSubKeys(made + QStringLiteral("\\rows"),
                                       {{QStringLiteral("a/b"), {{QStringLiteral("p"), text(QStringLiteral("x"))}}},
                                        {QStringLiteral("c"), {}}}));
        QVERIFY(store().replaceSubKeys(made + QStringLiteral("\\packed"), {{QStringLiteral("1"), {}}}));
        QVERIFY(tx.commit());
    }
    // Closing the connection makes the reads below come from the database and not from what the
    // writes left in the cache. The order "before", "rows", "packed" shows that the keys made by
    // replaceSubKeys() took their place after the one made before them.
    store().closeThreadConnection();
    QCOMPARE(store().subKeys(made), (QStringList{"before", "rows", "packed"}));
    QCOMPARE(store().subKeys(made + QStringLiteral("\\rows")), (QStringList{"a/b", "c"}));
    QCOMPARE(store().subKeys(made + QStringLiteral("\\packed")), QStringList{"1"});
}

namespace {

// Runs `work` on a thread of its own whose connection opens `db`; the
// connection closes with the thread.
template <typename Work>
void onDatabase(const QString &db, Work work)
{
    // The variable belongs to the whole process and is read when a connection is opened. The new
    // thread has none yet, so it opens `db`, while the calling thread's open connection stays on
    // the test's own database. The old value is put back only after join(), so the work can't open
    // the wrong file. Two of these must not run at the same time.
    const QByteArray saved = qgetenv("ZRF_REGISTRY_DB");
    qputenv("ZRF_REGISTRY_DB", QFile::encodeName(db));
    std::thread t(work);
    t.join();
    qputenv("ZRF_REGISTRY_DB", saved);
}

} // namespace

namespace {

// Makes a value with only the data set, so the type is the one a ZRegValue starts with. It is the
// text value used by the tests from here on.
ZRegValue textValue(const QString &s)
{
    ZRegValue v;
    v.data = s;
    return v;
}

// "name=value;name=value" of a key's values, in their order.
QString valuesText(const QString &path)
{
    // A name that is listed but can't be queried shows as "?", so a listing and a look-up that
    // disagree become visible in the text and don't crash the test.
    QStringList out;
    for (const QString &name : store().valueNames(path)) {
        const std::optional<ZRegValue> v = store().queryValue(path, name);
        out << name + QLatin1Char('=') + (v ? v->data.toString() : QStringLiteral("?"));
    }
    return out.join(QLatin1Char(';'));
}

// Sub-keys of `path` with their values, "name{values}" in creation order,
// once as listed one by one and once as read in bulk; both must agree.
QString treeText(const QString &path)
{
    // An entry 1 with path and n and an entry 3 without values give "1{path=/a/1;n=7} 3{}". Just
    // one level is shown: a key below an entry leaves this text as it was and has to be looked for
    // by its own path.
    QStringList one;
    for (const QString &name : store().subKeys(path))
        one << name + QLatin1Char('{') + valuesText(path + QLatin1Char('\\') + name) + QLatin1Char('}');
    QStringList bulk;
    for (const ZRegKeyValues &key : store().subKeysWithValues(path)) {
        QStringList values;
        for (const zreg::ZRegNamedValue &v : key.values)
            values << v.name + QLatin1Char('=') + v.value.data.toString();
        bulk << key.name + QLatin1Char('{') + values.join(QLatin1Char(';')) + QLatin1Char('}');
    }
    const QString text = one.join(QLatin1Char(' '));
    // Where the two ways of reading differ, both texts are returned together. No expected text
    // looks like that, so the comparison fails and its message shows both sides.
    return text == bulk.join(QLatin1Char(' ')) ? text : text + QStringLiteral(" / bulk: ") + bulk.join(QLatin1Char(' '));
}

} // namespace

void TestRegistryStore::writtenListsAsKeys_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("listAfter");
    QTest::addColumn<QString>("otherPath");
    QTest::addColumn<QString>("otherAfter");

    // The list every row starts from, as treeText() prints it. `listAfter` is the same list after
    // the change; `otherPath` is a second place to look at, below the settings root, and may be
    // empty.
    const QString list = QStringLiteral("1{path=/a/1;n=7} 2{Path=/a/2} 3{}");
    QTest::newRow("read") << "" << list << "list\\2" << "Path=/a/2";
    QTest::newRow("value of an entry set") << "set 2 extra x" << "1{path=/a/1;n=7} 2{Path=/a/2;extra=x} 3{}"
                                           << "list\\1" << "path=/a/1;n=7";
    // Writing "PATH" changes the value of "path" where it stands: the old spelling and the first
    // place are kept, so the row expects path=/b/1 ahead of n.
    QTest::newRow("value of an entry overwritten") << "set 1 PATH /b/1" << "1{path=/b/1;n=7} 2{Path=/a/2} 3{}"
                                                   << "" << "";
    QTest::newRow("value of an entry deleted") << "unset 1 N" << "1{path=/a/1} 2{Path=/a/2} 3{}" << "" << "";
    QTest::newRow("entry added") << "set 4 path /a/4" << list + QStringLiteral(" 4{path=/a/4}") << "" << "";
    QTest::newRow("entry deleted") << "delete 2" << "1{path=/a/1;n=7} 3{}" << "list\\2" << "";
    // A key made below entry 1 does not show in the text of the list, so the second place, list\1,
    // is where it is looked for: its sub-keys read deep{x=y}.
    QTest::newRow("key below an entry") << "set 1\\deep x y" << list << "list\\1" << "deep{x=y}";
    QTest::newRow("entry renamed") << "rename 3 Three" << "1{path=/a/1;n=7} 2{Path=/a/2} Three{}" << "" << "";
    QTest::newRow("list renamed") << "renamelist moved" << "" << "moved" << list;
    // The source has to stay as it was when the copy's entry 1 is changed; a copy that shared its
    // stored form with the source would change both.
    QTest::newRow("list copied, then the copy changed") << "copy" << list << "copy" << "1{path=/c/1;n=7} 2{Path=/a/2} 3{}";
    QTest::newRow("list replaced by nothing") << "empty" << "" << "" << "";
    QTest::newRow("whole tree deleted") << "deletelist" << "" << "" << "";
}

// A list written whole reads back as keys like any other, on the writing
// connection and on a fresh one, and every change of an entry, of the list
// or of what lies below reads back as it would for keys written one by one.
// Before each change the list is read, so that the change meets a connection
// that has it cached.
void TestRegistryStore::writtenListsAsKeys()
{
    QFETCH(QString, op);
    QFETCH(QString, listAfter);
    QFETCH(QString, otherPath);
    QFETCH(QString, otherAfter);
    const QString key = kRoot + QStringLiteral("\\list");
    // A value of the list's own key, not of an entry. The changes act on the entries, so it must
    // still be there at the end unless the key itself was renamed or deleted.
    QVERIFY(store().setValue(key, QStringLiteral("count"), textValue(QStringLiteral("3"))));
    ZRegValue number;
    number.type = ZRegType::Dword;
    number.data = QVariant::fromValue(quint32(7));
    QVERIFY(store().replaceSubKeys(key, {{QStringLiteral("1"), {{QStringLiteral("path"), textValue(QStringLiteral("/a/1"))},
                                                                  {QStringLiteral("n"), number}}},
                                         {QStringLiteral("2"), {{QStringLiteral("Path"), textValue(QStringLiteral("/a/2"))}}},
                                         {QStringLiteral("3"), {}}}));
    QCOMPARE(treeText(key), QStringLiteral("1{path=/a/1;n=7} 2{Path=/a/2} 3{}"));
    {
        ZRegistryStore::Transaction read(ZRegistryStore::Transaction::Read);
        QVERIFY(store().keyExists(key + QStringLiteral("\\3")));
        QVERIFY(!store().keyExists(key + QStringLiteral("\\3\\x")));
        QCOMPARE(store().queryValue(key + QStringLiteral("\\2"), QStringLiteral("PATH"))->data.toString(),
                 QStringLiteral("/a/2"));
        QVERIFY(read.commit());
    }

    // value() gives an empty string past the end of the list, so a row needs only the words its
    // verb uses. For "set 2 extra x" they are the verb, the entry, the value's name and its text.
    const QStringList words = op.split(QLatin1Char(' '));
    const QString verb = words.value(0);
    const QString entry = key + QLatin1Char('\\') + words.value(1);
    if (verb == QLatin1String("set")) {
        QVERIFY(store().setValue(entry, words.value(2), textValue(words.value(3))));
    } else if (verb == QLatin1String("unset")) {
        QVERIFY(store().deleteValue(entry, words.value(2)));
    } else if (verb == QLatin1String("delete")) {
        QVERIFY(store().deleteTree(entry));
    } else if (verb == QLatin1String("rename")) {
        QVERIFY(store().renameKey(entry, words.value(2)));
    } else if (verb == QLatin1String("renamelist")) {
        QVERIFY(store().renameKey(key, words.value(1)));
    } else if (verb == QLatin1String("copy")) {
        QVERIFY(store().copyTree(key, kRoot + QStringLiteral("\\copy")));
        QVERIFY(store().setValue(kRoot + QStringLiteral("\\copy\\1"), QStringLiteral("path"), textValue(QStringLiteral("/c/1"))));
    } else if (verb == QLatin1String("empty")) {
        QVERIFY(store().replaceSubKeys(key, {}));
    } else if (verb == QLatin1String("deletelist")) {
        QVERIFY(store().deleteTree(kRoot));
    } else {
        // The "read" row has an empty verb and changes nothing. Anything else that ends up here is
        // a misspelt verb and fails.
        QVERIFY(op.isEmpty());
    }

    // The connection that made the change is looked at first, with its cache as the change left
    // it. Closing it gives the second round the stored state alone, so a cache that was not
    // brought up to date and a write that did not reach the database fail in different rounds.
    for (const bool fresh : {false, true}) {
        if (fresh)
            store().closeThreadConnection();
        const QString where = fresh ? QStringLiteral("fresh connection") : QStringLiteral("same connection");
        QVERIFY2(treeText(key) == listAfter, qPrintable(where + QStringLiteral(": ") + treeText(key)));
        if (!otherPath.isEmpty()) {
            const QString other = kRoot + QLatin1Char('\\') + otherPath;
            // A path such as list\2 names an entry, whose values are meant, unless the expected
            // text has a brace: then its sub-keys are meant. After "delete 2" the entry is gone,
            // and both its values and the expected text are empty.
            const QString text = otherPath.contains(QLatin1Char('\\')) && !otherAfter.contains(QLatin1Char('{'))
                                     ? valuesText(other)
                                     : treeText(other);
            QVERIFY2(text == otherAfter, qPrintable(where + QStringLiteral(": ") + text));
        }
        const bool listKept = verb != QLatin1String("renamelist") && verb != QLatin1String("deletelist");
        QCOMPARE(store().keyExists(key), listKept);
        if (listKept)
            QCOMPARE(store().queryValue(key, QStringLiteral("count"))->data.toString(), QStringLiteral("3"));
    }
}

void TestRegistryStore::packedListComparedAsStored_data()
{
    // How the list at "list" came to be stored, and whether it is found
    // stored in exactly the packed form of 1{path=/a/1;n=7} 2{Path=/a/2} 3{}.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("same");
    QTest::newRow("written whole") << "whole" << true;
    QTest::newRow("written whole, then moved there") << "moved" << true;
    QTest::newRow("written whole, then copied there") << "copied" << true;
    QTest::newRow("written whole with another value") << "other value" << false;
    QTest::newRow("written whole with a value name in other case") << "other case" << false;
    QTest::newRow("written whole with a number as text") << "number as text" << false;
    QTest::newRow("written whole with one more entry") << "one more" << false;
    // The list holds the same texts again after the second write, but changing an entry has taken
    // it out of the exact packed form, so it counts as different. A false answer thus means "not
    // found in this form" and not that the content differs.
    QTest::newRow("written whole, then an entry changed back") << "changed back" << false;
    QTest::newRow("entries written one by one") << "rows" << false;
    QTest::newRow("missing") << "missing" << false;
}

// A list is found stored in a given packed form only where its row holds
// exactly that form; the form written in place of a list reads back as the
// list it was made from.
void TestRegistryStore::packedListComparedAsStored()
{
    QFETCH(QString, how);
    QFETCH(bool, same);
    const QString key = kRoot + QStringLiteral("\\list");
    ZRegValue number;
    number.type = ZRegType::Dword;
    number.data = QVariant::fromValue(quint32(7));
    QVector<ZRegKeyValues> list{{QStringLiteral("1"), {{QStringLiteral("path"), textValue(QStringLiteral("/a/1"))},
                                                       {QStringLiteral("n"), number}}},
                                {QStringLiteral("2"), {{QStringLiteral("Path"), textValue(QStringLiteral("/a/2"))}}},
                                {QStringLiteral("3"), {}}};
    // addValue() belongs to the key added last, so the keys have to be added in order, each
    // followed by its values. take() hands over the finished bytes.
    ZRegPackedKeys form;
    for (const ZRegKeyValues &k : list) {
        form.addKey(k.name);
        for (const zreg::ZRegNamedValue &v : k.values)
            form.addValue(v.name, v.value);
    }
    const QByteArray packed = form.take();
    QVERIFY(!packed.isEmpty());
    // addNumberedKey() names the keys 1, 2, 3 by their place. The list here is named in just that
    // way, so both ways must give the same bytes.
    ZRegPackedKeys numbered;
    for (const ZRegKeyValues &k : list) {
        numbered.addNumberedKey();
        for (const zreg::ZRegNamedValue &v : k.values)
            numbered.addValue(v.name, v.value);
    }
    QCOMPARE(numbered.take(), packed);
    // The form itself: the number of keys, then each key's name and its
    // values column. Names and texts within Latin-1 are their bytes, the
    // top bit of their length set; others are UTF-16 (names big-endian,
    // text values in the machine's order).
    ZRegPackedKeys one;
    one.addNumberedKey();
    one.addText(QStringLiteral("v"), QStringLiteral("ab"));
    one.addText(QStringLiteral("\u20ac"), QStringLiteral("\u00e9\u20ac"));
    QCOMPARE(one.take().toHex(), QByteArray("00000001" "8000000131" "00000025" "00000002"
                                            "8000000176" "00000001" "800000026162"
                                            "0000000220ac" "00000001" "00000004e900ac20"));

    // The variants differ from `list` in one detail each: a text, the letter case of a name, the
    // type of a number or an extra empty entry. Each has to be enough to make the comparison of
    // the packed forms false.
    QVector<ZRegKeyValues> stored = list;
    if (how == QLatin1String("other value"))
        stored[1].values[0].value = textValue(QStringLiteral("/a/x"));
    else if (how == QLatin1String("other case"))
        stored[1].values[0].name = QStringLiteral("path");
    else if (how == QLatin1String("number as text"))
        stored[0].values[1].value = textValue(QStringLiteral("7"));
    else if (how == QLatin1String("one more"))
        stored.append({QStringLiteral("4"), {}});
    // The list is first written under another name and then brought to its place. Both rows expect
    // true, so renaming and copying a key must take its list along in packed form and not break it
    // up into keys.
    if (how == QLatin1String("moved") || how == QLatin1String("copied")) {
        QVERIFY(store().replaceSubKeys(kRoot + QStringLiteral("\\first"), stored));
        if (how == QLatin1String("moved"))
            QVERIFY(store().renameKey(kRoot + QStringLiteral("\\first"), QStringLiteral("list")));
        else
            QVERIFY(store().copyTree(kRoot + QStringLiteral("\\first"), key));
    } else if (how == QLatin1String("rows")) {
        for (const ZRegKeyValues &k : stored) {
            QVERIFY(store().createKey(key + QLatin1Char('\\') + k.name));
            for (const zreg::ZRegNamedValue &v : k.values)
                QVERIFY(store().setValue(key + QLatin1Char('\\') + k.name, v.name, v.value));
        }
    } else if (how != QLatin1String("missing")) {
        QVERIFY(store().replaceSubKeys(key, stored));
    }
    if (how == QLatin1String("changed back")) {
        // Two writes are needed because the first has to change something; writing the old text
        // straight away would not show what a change leaves behind.
        QVERIFY(store().setValue(key + QStringLiteral("\\2"), QStringLiteral("Path"), textValue(QStringLiteral("/a/x"))));
        QVERIFY(store().setValue(key + QStringLiteral("\\2"), QStringLiteral("Path"), textValue(QStringLiteral("/a/2"))));
    }
    const QString before = treeText(key);
    for (const bool fresh : {false, true}) {
        if (fresh)
            store().closeThreadConnection();
        // Comparing is a question and must not alter the list, so the text is checked again after
        // it, on the connection that wrote the list and on a fresh one.
        QCOMPARE(store().subKeysPackedAs(key, packed), same);
        QCOMPARE(treeText(key), before);
    }

    // Written in its packed form, the list reads as written key by key.
    {
        ZRegistryStore::Transaction tx;
        // Replaces whatever the row had stored, even where the key was missing. The comparison is
        // made once inside the transaction, where the write is pending, and again below on a fresh
        // connection.
        QVERIFY(store().replacePackedSubKeys(key, packed));
        QVERIFY(store().subKeysPackedAs(key, packed));
        QVERIFY(tx.commit());
    }
    store().closeThreadConnection();
    QCOMPARE(treeText(key), QStringLiteral("1{path=/a/1;n=7} 2{Path=/a/2} 3{}"));
    QVERIFY(store().subKeysPackedAs(key, packed));
}

void TestRegistryStore::storesOfEarlierLayoutsOpen_data()
{
    QTest::addColumn<QString>("sql");
    // Software\T with the text value v = "ab" and the sub-key 1 below it.
    QTest::newRow("one row per key") << QStringLiteral(
        "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL, name TEXT NOT NULL,"
        " lname TEXT NOT NULL, vals BLOB, UNIQUE(parent_id, lname));"
        "CREATE TABLE meta(id INTEGER PRIMARY KEY CHECK(id = 1), pid INTEGER NOT NULL, serial INTEGER NOT NULL);"
        "INSERT INTO meta VALUES(1, 0, 0);"
        "INSERT INTO keys VALUES(0, -1, '', '', NULL), (1, 0, 'Software', 'software', NULL),"
        " (2, 1, 'T', 't', X'00000001000000020076000000010000000461006200'), (3, 2, '1', '1', NULL);"
        "PRAGMA user_version=2;");
    // The values column reads: 00000001, one value; 00000002 0076, a name of 2 bytes, "v";
    // 00000001, its type; 00000004 61006200, 4 bytes of text, "ab" with the low byte first. Its
    // lengths have no top bit, since all texts of this form are UTF-16. The sub-key 1 is still a
    // row of its own here.
    QTest::newRow("lists packed, texts in UTF-16 only") << QStringLiteral(
        "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL, name TEXT NOT NULL,"
        " lname TEXT NOT NULL, vals BLOB, UNIQUE(parent_id, lname));"
        "CREATE TABLE meta(id INTEGER PRIMARY KEY CHECK(id = 1), pid INTEGER NOT NULL, serial INTEGER NOT NULL);"
        "CREATE TABLE lists(id INTEGER PRIMARY KEY, kids BLOB NOT NULL);"
        "CREATE TRIGGER key_deleted AFTER DELETE ON keys BEGIN DELETE FROM lists WHERE id = old.id; END;"
        "INSERT INTO meta VALUES(1, 0, 0);"
        "INSERT INTO keys VALUES(0, -1, '', '', NULL), (1, 0, 'Software', 'software', NULL),"
        " (2, 1, 'T', 't', X'00000001000000020076000000010000000461006200'), (3, 2, '1', '1', NULL);"
        "PRAGMA user_version=3;");
    // The oldest of these forms has no row for the root and keeps each value as a row of its own
    // table, tied to its key by key_id 2. Opening it has to bring both across into the present
    // form.
    QTest::newRow("one row per value") << QStringLiteral(
        "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL, name TEXT NOT NULL,"
        " lname TEXT NOT NULL, UNIQUE(parent_id, lname));"
        "CREATE TABLE vals(id INTEGER PRIMARY KEY, key_id INTEGER NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,"
        " data BLOB);"
        "CREATE TABLE meta(id INTEGER PRIMARY KEY CHECK(id = 1), pid INTEGER NOT NULL, serial INTEGER NOT NULL);"
        "INSERT INTO meta VALUES(1, 0, 0);"
        "INSERT INTO keys VALUES(1, 0, 'Software', 'software'), (2, 1, 'T', 't'), (3, 2, '1', '1');"
        "INSERT INTO vals VALUES(1, 2, 'v', 1, X'61006200');"
        "PRAGMA user_version=1;");
}

// A store written by an earlier build opens with what it held, and lists
// written into it afterwards read back, there and on a later opening. It
// is then marked as kept in the current stored form, which builds that
// know only earlier forms do not touch.
void TestRegistryStore::storesOfEarlierLayoutsOpen()
{
    QFETCH(QString, sql);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("registry.db"));
    QProcess shell;
    // The file is made by the sqlite3 shell and not by the store, which could write only its
    // present form. The shell therefore has to be installed where the tests run.
    shell.start(QStringLiteral("sqlite3"), {db, sql});
    QVERIFY(shell.waitForFinished(30000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());

    const QString key = QStringLiteral("Software\\T");
    QStringList seen;
    // On the first opening `seen` gets "v=ab" and "1{}" from the old content, then "a{p=x}" for
    // the list just written below 1. The second opening, on a new thread, must find the key 1 and
    // its list again. The texts are compared outside, where a failed check ends the test itself.
    onDatabase(db, [&] {
        seen << valuesText(key) << treeText(key);
        store().replaceSubKeys(key + QStringLiteral("\\1"), {{QStringLiteral("a"), {{QStringLiteral("p"), textValue(QStringLiteral("x"))}}}});
        seen << treeText(key + QStringLiteral("\\1"));
    });
    onDatabase(db, [&] { seen << treeText(key) << treeText(key + QStringLiteral("\\1")); });
    QCOMPARE(seen, (QStringList{"v=ab", "1{}", "a{p=x}", "1{}", "a{p=x}"}));
    shell.start(QStringLiteral("sqlite3"), {db, QStringLiteral("PRAGMA user_version;")});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.readAllStandardOutput().trimmed(), QByteArray("4"));
}

namespace {

// A values column as builds before Latin-1 texts wrote every one: names as
// QDataStream writes a text (UTF-16BE), text values as a byte array of
// their UTF-16 units in the machine's order.
QByteArray utf16Column(const QVector<zreg::ZRegNamedValue> &values)
{
    // The stream version is fixed so that the bytes don't depend on the Qt the test is built with.
    // QDataStream writes numbers with the high byte first, which is the order the stored columns
    // have.
    QByteArray out;
    QDataStream ds(&out, QIODevice::WriteOnly);
    ds.setVersion(QDataStream::Qt_5_0);
    ds << quint32(values.size());
    for (const zreg::ZRegNamedValue &v : values) {
        ds << v.name << quint32(v.value.type);
        if (v.value.type == ZRegType::Dword) {
            // A dword takes 8 bytes in the column although its value fits in 4. Types other than
            // dword are treated as text below, so this helper must be given dwords and texts only.
            ds << qint64(v.value.data.toUInt());
        } else {
            const QString text = v.value.data.toString();
            ds << QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        }
    }
    return out;
}

// A packed list in that form: the number of keys, each key's name and its
// values column.
QByteArray utf16List(const QVector<ZRegKeyValues> &keys)
{
    QByteArray out;
    QDataStream ds(&out, QIODevice::WriteOnly);
    ds.setVersion(QDataStream::Qt_5_0);
    ds << quint32(keys.size());
    // The empty array has to be QByteArray("") and not a default one: QDataStream writes a null
    // array with the length ffffffff and an empty one with the length 0.
    for (const ZRegKeyValues &key : keys)
        ds << key.name << (key.values.isEmpty() ? QByteArray("") : utf16Column(key.values));
    return out;
}

QByteArray utf16Bytes(const QString &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

} // namespace

void TestRegistryStore::textsReadInEitherStoredForm_data()
{
    QTest::addColumn<bool>("earlierForm");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("asked"); // `name` in another letter case
    QTest::addColumn<QString>("text");

    // Three texts, one for each way of keeping them: plain ASCII, letters that still fit in one
    // Latin-1 byte, and letters that need UTF-16. `asked` changes the letter case where there is
    // any to change; in the third name that is the X alone.
    const struct
    {
        const char *tag;
        QString name, asked, text;
    } texts[] = {
        {"ASCII", QStringLiteral("Path"), QStringLiteral("pATH"), QStringLiteral("/home/u/report.docx")},
        {"Latin-1 beyond ASCII", QStringLiteral("\u00c4rger"), QStringLiteral("\u00e4RGER"),
         QStringLiteral("/home/zo\u00eb/caf\u00e9.txt")},
        {"beyond Latin-1", QStringLiteral("\u540d\u524dX"), QStringLiteral("\u540d\u524dx"),
         QStringLiteral("/home/u/\u62a5\u544a \u20ac.docx")},
    };
    for (const auto &t : texts) {
        QTest::addRow("%s, as written now", t.tag) << false << t.name << t.asked << t.text;
        QTest::addRow("%s, as earlier builds wrote it", t.tag) << true << t.name << t.asked << t.text;
    }
}

// A key's values and a packed list read the same through every way of
// reading them, whether their names and texts are kept in Latin-1 where
// they fit (as now) or in UTF-16 throughout (as earlier builds kept them).
void TestRegistryStore::textsReadInEitherStoredForm()
{
    QFETCH(bool, earlierForm);
    QFETCH(QString, name);
    QFETCH(QString, asked);
    QFETCH(QString, text);
    ZRegValue number;
    number.type = ZRegType::Dword;
    number.data = QVariant::fromValue(quint32(7));
    const QString key = kRoot + QStringLiteral("\\formkey");
    const QString list = kRoot + QStringLiteral("\\formlist");
    const QVector<zreg::ZRegNamedValue> values{
        {name, textValue(text)}, {QStringLiteral("n"), textValue(QStringLiteral("12345"))}, {QStringLiteral("d"), number}};
    const QVector<ZRegKeyValues> entries{
        {QStringLiteral("1"), {{name, textValue(text)}, {QStringLiteral("n"), textValue(QStringLiteral("42"))}}},
        {QStringLiteral("2"), {{QStringLiteral("other"), textValue(QStringLiteral("x"))}, {name, textValue(text)}}},
    };
    for (const zreg::ZRegNamedValue &v : values)
        QVERIFY(store().setValue(key, v.name, v.value));
    QVERIFY(store().replaceSubKeys(list, entries));
    // Kept as the present form of the list. It serves below as the pattern that the stored bytes
    // are compared with, after the earlier form may have been put in their place.
    const QByteArray written = store().packedSubKeys(list);
    QVERIFY(!written.isEmpty());
    store().closeThreadConnection();

    // One letter from 0x100 upwards sends the whole text to UTF-16. The stored list must hold the
    // text in one encoding and not in the other; for a text that doesn't fit, toLatin1() puts
    // other characters in, so it isn't found.
    const bool fitsLatin1 = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
    QCOMPARE(written.contains(text.toLatin1()), fitsLatin1);
    QCOMPARE(written.contains(utf16Bytes(text)), !fitsLatin1);
    // The columns are rewritten by the shell while this thread has no connection open, so the
    // store can't answer from what it had cached. "1\n1\n" shows that each UPDATE met exactly one
    // row; with none, the test would go on with the present form and prove nothing.
    if (earlierForm) {
        const QString db = ZRegistryStore::databasePath();
        const QString sql = QStringLiteral("UPDATE keys SET vals = X'%1' WHERE lname = 'formkey'; SELECT changes();"
                                           "UPDATE lists SET kids = X'%2' WHERE id = (SELECT id FROM keys WHERE lname "
                                           "= 'formlist'); SELECT changes();")
                                .arg(QString::fromLatin1(utf16Column(values).toHex()),
                                     QString::fromLatin1(utf16List(entries).toHex()));
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"), {db, sql});
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.readAllStandardOutput(), QByteArray("1\n1\n"));
    }

    // Read on a fresh connection: first straight from the stored columns,
    // then through the connection's cache.
    const std::vector<zreg::ZRegUnsigned> numbers =
        store().queryUnsignedAnyCase(key, QVector<QStringView>{asked, QStringLiteral("N"), QStringLiteral("d")});
    QCOMPARE(numbers.size(), size_t(3));
    // The path is no number and comes as a value in `other`; "12345" is all digits and comes as
    // the number with `other` empty; the dword comes as a value, not as a number.
    QVERIFY(numbers[0].other);
    QCOMPARE(numbers[0].other->data.toString(), text);
    QCOMPARE(numbers[1].number, quint64(12345));
    QVERIFY(!numbers[1].other);
    QCOMPARE(numbers[2].other->data.toUInt(), 7u);

    const QByteArray stored = store().packedSubKeys(list);
    // Reading must not convert the list: in the earlier form it is still byte for byte what the
    // shell put in, otherwise what the store wrote itself.
    QCOMPARE(stored == utf16List(entries), earlierForm);
    QCOMPARE(stored == written, !earlierForm);
    QStringList seen;
    // Both visits below use this visitor and add to the same list, so `seen` ends up with the
    // expected entries twice. Entry 2 has no "n", which shows as "-", and its value "other" was
    // not asked for and must not appear.
    const auto see = [&seen](QString entry, QVector<std::optional<ZRegValue>> &found) {
        QStringList texts;
        for (const std::optional<ZRegValue> &v : found)
            texts << (v ? v->data.toString() : QStringLiteral("-"));
        seen << entry + QLatin1Char('{') + texts.join(QLatin1Char(';')) + QLatin1Char('}');
    };
    const QStringList askedNames{asked, QStringLiteral("N")};
    QVERIFY(store().visitSubKeysNamedValues(list, askedNames, see));
    QVERIFY(ZRegistryStore::visitPackedNamedValues(stored, askedNames, see));
    const QStringList expected{QStringLiteral("1{%1;42}").arg(text), QStringLiteral("2{%1;-}").arg(text)};
    QCOMPARE(seen, expected + expected);
    const ZRegistryStore::PackedComparison compared = store().comparePackedSubKeys(list, written, asked);
    // The lists say the same but their bytes differ in the earlier form, so `same` is false there.
    // Then everyKeyHasText has to be true, as both entries hold a text under the name asked for.
    QCOMPARE(compared.same, !earlierForm);
    // Asked only where the bytes differ.
    QCOMPARE(compared.everyKeyHasText, earlierForm);

    QCOMPARE(valuesText(key), name + QLatin1Char('=') + text + QStringLiteral(";n=12345;d=7"));
    const QString entryText = QStringLiteral("%1=%2").arg(name, text);
    QCOMPARE(treeText(list), QStringLiteral("1{%1;n=42} 2{other=x;%1}").arg(entryText));
}

void TestRegistryStore::namesAreData()
{
    // Names that would do harm if they were built into a statement, used as a pattern or taken for
    // a path. The order matters too: valueNames() has to list them as written here.
    const QStringList names{
        QStringLiteral("it's; DROP TABLE vals; --"), QStringLiteral("\"quoted\""), QStringLiteral("%_*?"),
        QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral(" leading space"),
    };
    // ".." is a name like any other here and does not lead up a level. The key therefore lies
    // below two keys named "..", which is where subKeys() looks for it.
    const QString key = kRoot + QStringLiteral("\\..\\..\\it's; DELETE FROM keys;--");
    // The files beside the database are listed before and after. A name that reached the file
    // system would leave a file there.
    const QStringList before = QDir(QFileInfo(ZRegistryStore::databasePath()).path()).entryList(QDir::Files);
    for (int i = 0; i < names.size(); ++i) {
        ZRegValue v;
        v.data = QString::number(i);
        QVERIFY(store().setValue(key, names.at(i), v));
    }
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(store().queryValue(key, names.at(i))->data.toString(), QString::number(i));
    QCOMPARE(store().valueNames(key), names);
    QCOMPARE(store().subKeys(kRoot + QStringLiteral("\\..\\..")), QStringList{"it's; DELETE FROM keys;--"});
    QCOMPARE(QDir(QFileInfo(ZRegistryStore::databasePath()).path()).entryList(QDir::Files), before);
}

void TestRegistryStore::transactionRollsBackWhenDestroyed()
{
    const QString key = kRoot + QStringLiteral("\\tx");
    ZRegValue v;
    v.data = QStringLiteral("kept");
    QVERIFY(store().setValue(key, QStringLiteral("old"), v));
    // The serial is taken after the write that is kept. A transaction that is rolled back must
    // leave the counter where it was, or others would look for a change that never happened.
    const qint64 serial = store().changeStamp().serial;
    {
        ZRegistryStore::Transaction tx;
        QVERIFY(tx.isActive());
        v.data = QStringLiteral("new");
        QVERIFY(store().setValue(key, QStringLiteral("added"), v));
        QVERIFY(store().setValue(key, QStringLiteral("old"), v));
        // The deletion comes last, on top of an added and a changed value, so the rollback has to
        // restore the key, its old text and the absence of "added" together.
        QVERIFY(store().deleteTree(key));
        QVERIFY(!store().keyExists(key));
    }
    QCOMPARE(store().queryValue(key, QStringLiteral("old"))->data.toString(), QStringLiteral("kept"));
    QVERIFY(!store().queryValue(key, QStringLiteral("added")));
    QCOMPARE(store().changeStamp().serial, serial);
}

void TestRegistryStore::nestedTransactions_data()
{
    QTest::addColumn<bool>("innerCommits");
    QTest::addColumn<bool>("outerCommits");
    QTest::addColumn<bool>("outerCommitResult");
    QTest::addColumn<bool>("kept");

    QTest::newRow("both commit") << true << true << true << true;
    QTest::newRow("inner commits, outer is dropped") << true << false << false << false;
    // Dropping the inner transaction spoils the outer one as well: commit() on it gives false and
    // nothing of either is kept. The inner part can't be undone alone, so code that wants to go on
    // after a failed inner step has to begin a new outer transaction.
    QTest::newRow("inner is dropped, outer commit fails") << false << true << false << false;
}

void TestRegistryStore::nestedTransactions()
{
    QFETCH(bool, innerCommits);
    QFETCH(bool, outerCommits);
    QFETCH(bool, outerCommitResult);
    QFETCH(bool, kept);
    const QString key = kRoot + QStringLiteral("\\nested");
    ZRegValue v;
    v.data = QStringLiteral("x");
    {
        ZRegistryStore::Transaction outer;
        QVERIFY(store().setValue(key, QStringLiteral("byOuter"), v));
        {
            ZRegistryStore::Transaction inner;
            QVERIFY(inner.isActive());
            QVERIFY(store().setValue(key, QStringLiteral("byInner"), v));
            // Committing the inner one makes nothing lasting; that is left to the outer one, as
            // the row "inner commits, outer is dropped" shows, where all three values are gone.
            if (innerCommits)
                QVERIFY(inner.commit());
        }
        // Once an inner transaction was dropped, nothing more can be kept.
        QCOMPARE(store().setValue(key, QStringLiteral("afterInner"), v), innerCommits);
        if (outerCommits)
            QCOMPARE(outer.commit(), outerCommitResult);
    }
    QCOMPARE(store().queryValue(key, QStringLiteral("byOuter")).has_value(), kept);
    QCOMPARE(store().queryValue(key, QStringLiteral("byInner")).has_value(), kept);
    QCOMPARE(store().queryValue(key, QStringLiteral("afterInner")).has_value(), kept);

    // The connection is usable for a fresh transaction afterwards.
    ZRegistryStore::Transaction next;
    // A spoiled transaction must not leave its mark on the connection: once the outer one has
    // ended, a new one begins, writes and commits as usual.
    QVERIFY(next.isActive());
    QVERIFY(store().setValue(key, QStringLiteral("next"), v));
    QVERIFY(next.commit());
    QVERIFY(store().queryValue(key, QStringLiteral("next")).has_value());
}

void TestRegistryStore::transactionIsolatedFromOtherThreads()
{
    const QString key = kRoot + QStringLiteral("\\iso");
    // Runs the read on a thread with its own connection and waits for it. It is called once while
    // the write transaction is still open, so a reader has to get its answer without waiting for
    // the writer; otherwise join() would hold up the thread that has yet to commit.
    const auto seenByOtherThread = [&] {
        bool seen = false;
        std::thread t([&] { seen = store().queryValue(key, QStringLiteral("v")).has_value(); });
        t.join();
        return seen;
    };
    ZRegistryStore::Transaction tx;
    ZRegValue v;
    v.data = QStringLiteral("x");
    QVERIFY(store().setValue(key, QStringLiteral("v"), v));
    QVERIFY(store().queryValue(key, QStringLiteral("v")).has_value());
    QVERIFY(!seenByOtherThread());
    QVERIFY(tx.commit());
    QVERIFY(seenByOtherThread());
}

void TestRegistryStore::transactionAcrossProcesses_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("kept");
    QTest::newRow("commit") << QByteArray("commit") << true;
    QTest::newRow("rollback") << QByteArray("rollback") << false;
}

void TestRegistryStore::transactionAcrossProcesses()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, kept);
    const int count = 50;
    // The helper writes its values in a transaction and prints "held" while that is still open. It
    // then waits for "commit" or "rollback", so the check in between is made at a known moment and
    // not by luck.
    auto helper = startHelper({QStringLiteral("hold"), QStringLiteral("held"), QString::number(count)}, "held");
    QVERIFY(helper);
    zrt::ZBaseSettings s;
    s.beginGroup(QStringLiteral("held"));
    // Nothing of the other process's open transaction shows.
    QVERIFY(s.childKeys().isEmpty());
    QVERIFY(finishHelper(helper.get(), command));
    // The settings object is the one that saw an empty group before. It has to show all 50 values
    // once the other process has committed, or still none after a rollback. The values are
    // numbered from 0, so v49 is the last.
    QCOMPARE(s.childKeys().size(), kept ? count : 0);
    if (kept)
        QCOMPARE(s.value(QStringLiteral("v49")), QVariant(49));
}

void TestRegistryStore::copyTree()
{
    const QString src = kRoot + QStringLiteral("\\app\\files");
    const QString dst = kRoot + QStringLiteral("\\app\\files_bak");
    ZRegValue text;
    text.data = QStringLiteral("one");
    ZRegValue dword{ZRegType::Dword, QVariant::fromValue(quint32(1))};
    ZRegValue list{ZRegType::MultiString, QStringList{"a", "", "b"}};
    ZRegValue bin{ZRegType::Binary, QByteArray("\0\1", 2)};
    // The tree has every kind of value but a qword, an empty key, a key two levels down and its
    // entries made as 2, then 1. As dumpTree() shows types and creation order, a copy that sorted
    // the entries or lost the empty key would differ.
    QVERIFY(store().setValue(src, QStringLiteral("Size"), dword));
    QVERIFY(store().setValue(src + QStringLiteral("\\2"), QStringLiteral("path"), text));
    QVERIFY(store().setValue(src + QStringLiteral("\\1"), QStringLiteral("Path"), text));
    QVERIFY(store().setValue(src + QStringLiteral("\\1"), QStringLiteral("list"), list));
    QVERIFY(store().setValue(src + QStringLiteral("\\1\\deep"), QStringLiteral("bin"), bin));
    QVERIFY(store().createKey(src + QStringLiteral("\\empty")));
    // Whatever the copy replaces goes.
    QVERIFY(store().setValue(dst + QStringLiteral("\\9"), QStringLiteral("stale"), text));
    QVERIFY(store().setValue(dst, QStringLiteral("stale"), text));

    // The dump is made relative to its own root, so those of source and copy can be compared
    // directly although their paths differ.
    const QStringList original = dumpTree(src);
    QVERIFY(store().copyTree(src, dst));
    QCOMPARE(dumpTree(dst), original);
    QCOMPARE(dumpTree(src), original);
    QCOMPARE(store().subKeys(kRoot + QStringLiteral("\\app")), (QStringList{"files", "files_bak"}));

    // The copy is independent of its source.
    QVERIFY(store().deleteTree(src));
    QCOMPARE(dumpTree(dst), original);
}

void TestRegistryStore::copyTreeRefusals()
{
    const QString src = kRoot + QStringLiteral("\\a");
    ZRegValue text;
    text.data = QStringLiteral("v");
    QVERIFY(store().setValue(src + QStringLiteral("\\b"), QStringLiteral("x"), text));
    const QStringList before = dumpTree(kRoot);

    // A copy first clears its target, so these calls would destroy what they are to copy or have
    // no end: a target inside the source, a source inside the target, the source itself spelt with
    // other letters and slashes, and a source that is missing. The last must not wipe the target,
    // and the dump afterwards shows that nothing was touched.
    QVERIFY(!store().copyTree(src, src + QStringLiteral("\\B\\c")));
    QVERIFY(!store().copyTree(src + QStringLiteral("\\b"), src));
    QVERIFY(!store().copyTree(src, QStringLiteral("software/vantorel/vodiru/A")));
    QVERIFY(!store().copyTree(kRoot + QStringLiteral("\\missing"), src));
    QCOMPARE(dumpTree(kRoot), before);
}

void TestRegistryStore::deleteTree()
{
    const QString app = kRoot + QStringLiteral("\\app");
    ZRegValue text;
    text.data = QStringLiteral("v");
    // The three names begin alike, so a deletion that went by the start of the path text would
    // take files_bak and filesX along with files.
    for (const QString &sub : {QStringLiteral("files"), QStringLiteral("files_bak"), QStringLiteral("filesX")}) {
        QVERIFY(store().setValue(app + '\\' + sub, QStringLiteral("top"), text));
        QVERIFY(store().setValue(app + '\\' + sub + QStringLiteral("\\1\\deep"), QStringLiteral("x"), text));
    }
    const QStringList kept = dumpTree(app + QStringLiteral("\\files_bak"));

    // Deleted under another letter case than it was made with. The keys below it have to go as
    // well, which the checks after createKey() show: keys made again under the old names start
    // with no values.
    QVERIFY(store().deleteTree(app + QStringLiteral("\\FILES")));
    QVERIFY(!store().keyExists(app + QStringLiteral("\\files")));
    QCOMPARE(store().subKeys(app), (QStringList{"files_bak", "filesX"}));
    QCOMPARE(dumpTree(app + QStringLiteral("\\files_bak")), kept);
    // Nothing of the old tree comes back with a key of the same name.
    QVERIFY(store().createKey(app + QStringLiteral("\\files\\1\\deep")));
    QVERIFY(store().valueNames(app + QStringLiteral("\\files")).isEmpty());
    QVERIFY(store().valueNames(app + QStringLiteral("\\files\\1\\deep")).isEmpty());

    QVERIFY(!store().deleteTree(app + QStringLiteral("\\missing")));
    // The empty path is the top of the store. Deleting it is refused, so a path that ended up
    // empty by mistake can't take everything with it.
    QVERIFY(!store().deleteTree(QString()));
    QVERIFY(store().keyExists(app));
}

void TestRegistryStore::pathsFoundBeforeAChange_data()
{
    // A change is written as for a person: "rename A\x C" gives the key A\x the new last name C.
    // The row that only changes the letter case matters because old and new name are the same key
    // to a look-up.
    QTest::addColumn<QString>("change");
    QTest::newRow("key deleted") << "delete A";
    QTest::newRow("key below it deleted") << "delete a\\X";
    QTest::newRow("sibling deleted") << "delete B";
    QTest::newRow("key renamed") << "rename A C";
    QTest::newRow("key renamed to another letter case") << "rename A a";
    QTest::newRow("key below it renamed") << "rename A\\x C";
    QTest::newRow("sub-keys replaced") << "replace A";
}

// A connection that found keys by their paths before a change finds what a
// fresh connection finds after it: the keys changed and those below them
// by their new paths only, every other key as before, and a key made again
// at an old path as new.
void TestRegistryStore::pathsFoundBeforeAChange()
{
    QFETCH(QString, change);
    // "AB" begins with the letters of "A" but is not below it. A cache that dropped or moved paths
    // by their first letters would lose it or carry it along when A changes.
    QVERIFY(runStore({"set A\\x\\y v sz:1", "set A\\w v sz:2", "set B\\z v sz:3", "set AB v sz:4"}));
    const QStringList probes{"A v",      "a\\X\\Y v", "A\\x\\y v", "A\\w v", "A\\x v", "B\\z v",
                             "b\\Z v", "AB v",          "C v",           "C\\y v", "c\\X\\y v"};
    // The result is not used. The call is there to make this connection look up every path, so
    // that the change below meets a cache that already knows them, also those that were missing.
    observe(probes);

    const QStringList w = change.split(QLatin1Char(' '));
    if (w.at(0) == QLatin1String("delete")) {
        QVERIFY(store().deleteTree(rawPath(w.at(1))));
    } else if (w.at(0) == QLatin1String("rename")) {
        QVERIFY(store().renameKey(rawPath(w.at(1)), w.at(2)));
    } else {
        QVERIFY(store().replaceSubKeys(rawPath(w.at(1)),
                                       {{QStringLiteral("x"), {{QStringLiteral("v"), textValue(QStringLiteral("new"))}}}}));
    }
    QCOMPARE(observe(probes), observeFresh(probes));

    // Writes to a path that the change may have removed and to one it may have made. If an old key
    // were still remembered for A\x\y, the new value would go to a key that is no longer there,
    // and a fresh connection would not see it.
    QVERIFY(runStore({"set A\\x\\y v sz:9", "set C\\y v sz:8"}));
    QCOMPARE(observe(probes), observeFresh(probes));
}

namespace {

// A state of the store, a change another connection makes to it, and the
// keys and values to look at.
struct ChangeCase
{
    // `before` is run by the connection under test and `change` by another one, both in the form
    // of runStore(); `probes` are what observe() asks for. A change must alter something the
    // probes or the tree show, since the tests check that it does.
    const char *name;
    QStringList before, change, probes;
};

QVector<ChangeCase> changeCases()
{
    // In the first case a\sub is a new key after the change, though its path is the old one: v and
    // the whole of a\sub2 are gone and w is 2. A connection that kept the old key for this path
    // would still answer with v.
    return {
        {"a key deleted and made again", {"set a\\sub v sz:1", "set a\\sub2 x sz:1"}, {"del a", "set a\\sub w sz:2"},
         {"a\\sub v", "a\\sub w", "a\\sub2 x"}},
        // The last key's id is free again once it is deleted, and the next
        // key made anywhere takes it.
        {"the id of a deleted key taken by another one", {"set keep k sz:1", "set old v sz:1"},
         {"del old", "set new v sz:2"}, {"old v", "new v"}},
        {"a value changed", {"set k v sz:1"}, {"set k v dword:2"}, {"k v"}},
        {"values deleted and added", {"set k a sz:1", "set k b sz:2"}, {"delval k a", "set k c sz:3", "set k A sz:4"},
         {"k a", "k c"}},
        {"a key made where there was none", {"create k"}, {"set k\\later\\deep v sz:1"},
         {"k\\later v", "k\\later\\deep v"}},
        {"a tree copied over a listed key", {"set src\\1 p sz:new", "set dst\\1 p sz:old", "set dst\\2 p sz:old"},
         {"copy src dst"}, {"dst\\1 p", "dst\\2 p"}},
    };
}

} // namespace

void TestRegistryStore::otherConnectionsWritesShow_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<QStringList>("probes");
    QTest::addColumn<bool>("inTransaction");
    for (const ChangeCase &c : changeCases()) {
        QTest::newRow(c.name) << c.before << c.change << c.probes << false;
        // Every case is run a second time with the read made inside a transaction, which must
        // begin on the present state of the database and not on what the connection had cached
        // before.
        QTest::addRow("%s, read in a transaction", c.name) << c.before << c.change << c.probes << true;
    }
}

// What this connection read before does not hide what another connection
// (here another thread's; another process's goes the same way) wrote since.
void TestRegistryStore::otherConnectionsWritesShow()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, change);
    QFETCH(QStringList, probes);
    QFETCH(bool, inTransaction);
    QVERIFY(runStore(before));
    // Besides giving the text to compare with, this fills the connection's cache with the old
    // state, which is what the other connection's write must get past.
    const QStringList seen = observe(probes);
    QCOMPARE(observeFresh(probes), seen);

    bool changed = false;
    // The script runs on another thread, so its success comes back in a variable and is checked
    // after join().
    std::thread other([&] { changed = runStore(change); });
    other.join();
    QVERIFY(changed);
    const QStringList expected = observeFresh(probes);
    // Guards the test itself: if the change made no difference to the probes, a connection still
    // showing the old state would pass the last comparison.
    QVERIFY(expected != seen);

    std::unique_ptr<ZRegistryStore::Transaction> tx;
    if (inTransaction) {
        tx = std::make_unique<ZRegistryStore::Transaction>();
        QVERIFY(tx->isActive());
    }
    QCOMPARE(observe(probes), expected);
}

void TestRegistryStore::readTransactionHoldsOneState_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<QStringList>("probes");
    for (const ChangeCase &c : changeCases())
        QTest::newRow(c.name) << c.before << c.change << c.probes;
}

// A read transaction shows the state it began on for all its calls, while
// another connection commits a change, and takes no write; once it has
// ended, each of the read transactions after it shows the change.
void TestRegistryStore::readTransactionHoldsOneState()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, change);
    QFETCH(QStringList, probes);
    QVERIFY(runStore(before));
    // Read on another connection, so this one knows nothing yet when its read transaction begins,
    // and what it shows first comes from the transaction.
    const QStringList seen = observeFresh(probes);
    const QString written = kRoot + QStringLiteral("\\written");
    {
        // Inside the block another connection commits while this transaction stays open: the
        // commit has to succeed without waiting for the reader, and the reader's second look must
        // equal its first. The write it tries is refused, and the key it named must not exist at
        // the end either.
        ZRegistryStore::Transaction read(ZRegistryStore::Transaction::Read);
        QVERIFY(read.isActive());
        QCOMPARE(observe(probes), seen);
        bool changed = false;
        std::thread other([&] { changed = runStore(change); });
        other.join();
        QVERIFY(changed);
        QCOMPARE(observe(probes), seen);
        QVERIFY(!store().setValue(written, QStringLiteral("v"), textValue(QStringLiteral("x"))));
        QVERIFY(read.commit());
    }
    const QStringList expected = observeFresh(probes);
    QVERIFY(expected != seen);
    // Two rounds, because the first has to replace what the connection remembered from the older
    // state, and the second has to answer rightly from what the first one left.
    for (int round = 0; round < 2; ++round) {
        ZRegistryStore::Transaction read(ZRegistryStore::Transaction::Read);
        QVERIFY(read.isActive());
        QCOMPARE(observe(probes), expected);
        QVERIFY(read.commit());
    }
    QVERIFY(!store().keyExists(written));
}

void TestRegistryStore::rolledBackWritesLeaveNoTrace_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("rolledBack");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("probes");
    QTest::addColumn<bool>("nested");

    // `rolledBack` is what the dropped transaction does, `after` what is written once it is gone.
    // `after` uses the same paths on purpose, so that a key wrongly remembered from the
    // transaction would be written to.
    struct Case
    {
        const char *name;
        QStringList before, rolledBack, after, probes;
    };
    const Case cases[] = {
        // The keys' ids are free again; a write to the same path has to make
        // the keys anew, or its value would hang on no key.
        {"keys made", {"create k"}, {"set k\\made\\deep v sz:1"}, {"set k\\made\\deep w sz:2"},
         {"k\\made v", "k\\made\\deep v", "k\\made\\deep w"}},
        {"a tree deleted", {"set gone\\x v sz:1"}, {"del gone", "create gone"}, {"set gone\\x w sz:2"},
         {"gone\\x v", "gone\\x w"}},
        {"values changed, added and deleted", {"set k v sz:1", "set k d sz:1"},
         {"set k v sz:2", "set k n sz:2", "delval k d"}, {}, {"k v", "k n", "k d"}},
        {"a tree copied", {"set src\\1 p sz:a", "set dst\\9 q sz:b"}, {"copy src dst"}, {"set dst\\9 r sz:c"},
         {"dst\\1 p", "dst\\9 q", "dst\\9 r"}},
    };
    // Each case runs twice. Plainly, the inner transaction commits and the outer one is dropped
    // without a commit; in the nested form the inner one is dropped and the outer one's commit
    // then has to fail. Either way nothing may be left.
    for (const Case &c : cases) {
        QTest::newRow(c.name) << c.before << c.rolledBack << c.after << c.probes << false;
        QTest::addRow("%s, in a dropped inner transaction", c.name)
            << c.before << c.rolledBack << c.after << c.probes << true;
    }
}

// What this connection did in a transaction that was rolled back is gone
// from its own view as well, and later writes land as if it never was.
void TestRegistryStore::rolledBackWritesLeaveNoTrace()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, rolledBack);
    QFETCH(QStringList, after);
    QFETCH(QStringList, probes);
    QFETCH(bool, nested);
    QVERIFY(runStore(before));
    const QStringList seen = observe(probes);
    {
        ZRegistryStore::Transaction outer;
        QVERIFY(outer.isActive());
        {
            ZRegistryStore::Transaction inner;
            QVERIFY(runStore(rolledBack));
            // Shows that the writes were visible inside the transaction, and at the same time puts
            // them into this connection's cache, from which the rollback has to remove them.
            QVERIFY(observe(probes) != seen);
            if (!nested)
                QVERIFY(inner.commit());
        }
        if (nested)
            QVERIFY(!outer.commit());
    }
    QCOMPARE(observe(probes), seen);
    QVERIFY(runStore(after));
    // After the rollback the connection's own view must be that of one which never saw the
    // transaction, and the value just written must hang on a key that the other one finds too.
    QCOMPARE(observe(probes), observeFresh(probes));
}

void TestRegistryStore::changeStampOwnWrites()
{
    const QString key = kRoot + QStringLiteral("\\stamp");
    ZRegValue v;
    v.data = QStringLiteral("x");
    const qint64 start = store().changeStamp().serial;
    QVERIFY(store().setValue(key, QStringLiteral("a"), v));
    QVERIFY(store().setValue(key, QStringLiteral("b"), v));
    QVERIFY(store().deleteValue(key, QStringLiteral("a")));
    ZRegistryStore::ChangeStamp stamp = store().changeStamp();
    QCOMPARE(stamp.pid, ZRegistryStore::currentProcessId());
    // Two values set and one deleted make three. The count starts from the serial read at the top,
    // since init() and earlier tests have written to the same store.
    QCOMPARE(stamp.serial, start + 3);

    // Writes that change nothing or are rolled back leave the stamp alone.
    QVERIFY(!store().deleteValue(key, QStringLiteral("a")));
    // Deleting what is not there and creating a key that exists change nothing and must not count,
    // though the first gives false and the second true. The serial thus moves only when there is
    // something new to read.
    QVERIFY(!store().deleteValue(key + QStringLiteral("\\missing"), QStringLiteral("a")));
    QVERIFY(store().createKey(key));
    {
        ZRegistryStore::Transaction tx;
        QVERIFY(store().setValue(key, QStringLiteral("c"), v));
    }
    QCOMPARE(store().changeStamp().serial, start + 3);

    // A committed transaction counts each write in it.
    {
        ZRegistryStore::Transaction tx;
        QVERIFY(store().setValue(key, QStringLiteral("c"), v));
        QVERIFY(store().setValue(key, QStringLiteral("d"), v));
        QVERIFY(tx.commit());
    }
    // The earlier three and the two writes of the committed transaction make five; the write that
    // was rolled back in between is not among them.
    QCOMPARE(store().changeStamp().serial, start + 5);
}

void TestRegistryStore::changeStampOtherProcess()
{
    ZRegValue v;
    v.data = QStringLiteral("x");
    QVERIFY(store().setValue(kRoot, QStringLiteral("mine"), v));
    const ZRegistryStore::ChangeStamp before = store().changeStamp();
    QCOMPARE(before.pid, ZRegistryStore::currentProcessId());

    auto helper = startHelper({QStringLiteral("write"), QStringLiteral("other"), QStringLiteral("v"), QStringLiteral("1")},
                              "ready");
    QVERIFY(helper);
    // Has to be read now: QProcess gives 0 as the process id once the process has ended, and
    // finishHelper() waits for that end.
    const qint64 helperPid = helper->processId();
    QVERIFY(finishHelper(helper.get(), "go"));

    const ZRegistryStore::ChangeStamp after = store().changeStamp();
    QCOMPARE(after.pid, helperPid);
    QVERIFY(after.pid != ZRegistryStore::currentProcessId());
    // The serial runs on across processes and does not start again with each: one value written by
    // the helper adds one. The pid beside it tells who wrote last, so a process can tell its own
    // change from another's.
    QCOMPARE(after.serial, before.serial + 1);
}

void TestRegistryStore::twoProcessesWriteAtOnce()
{
    const int count = 500;
    auto helper = startHelper(
        {QStringLiteral("write"), QStringLiteral("shared"), QStringLiteral("theirs_"), QString::number(count)}, "ready");
    QVERIFY(helper);
    helper->write("go\n");
    // No event loop runs here, so without this wait the line could stay in the buffer until the
    // loop below is over, and the two processes would write one after the other.
    QVERIFY(helper->waitForBytesWritten(10000));

    zrt::ZBaseSettings mine;
    mine.beginGroup(QStringLiteral("shared"));
    for (int i = 0; i < count; ++i)
        mine.setValue(QStringLiteral("mine_") + QString::number(i), i);
    QVERIFY(finishHelper(helper.get(), QByteArray()));

    zrt::ZBaseSettings check;
    check.beginGroup(QStringLiteral("shared"));
    // Both wrote to one group under names of their own, 500 each, so 1000 must be there. Fewer
    // would mean that one writer had overwritten the other's work or that a write had been given
    // up because the database was busy.
    QCOMPARE(check.childKeys().size(), 2 * count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(check.value(QStringLiteral("mine_") + QString::number(i)), QVariant(i));
        QCOMPARE(check.value(QStringLiteral("theirs_") + QString::number(i)), QVariant(i));
    }
}

void TestRegistryStore::workerThreadsWrite()
{
    // Let this thread's connection exist before counting.
    store().keyExists(kRoot);
    const int connectionsBefore = ZRegistryStore::openConnectionCount();
    const int threads = 6;
    const int perThread = 150;
    QVector<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value, because the loop goes on and changes it before the threads
        // run. Each thread has its own settings object, and its first call opens a connection for
        // that thread.
        workers << QThread::create([t] {
            zrt::ZBaseSettings s;
            s.beginGroup(QStringLiteral("threads"));
            for (int i = 0; i < perThread; ++i)
                s.setValue(QStringLiteral("t%1_%2").arg(t).arg(i), QStringLiteral("%1").arg(i));
        });
    }
    for (QThread *w : workers)
        w->start();
    for (QThread *w : workers) {
        QVERIFY(w->wait(60000));
        delete w;
    }
    // Each worker's connection closes with its thread (thread-local data goes
    // just after the thread reports that it has finished).
    QTRY_COMPARE(ZRegistryStore::openConnectionCount(), connectionsBefore);

    zrt::ZBaseSettings check;
    check.beginGroup(QStringLiteral("threads"));
    // 6 threads with 150 values each make 900, all in one group. The last value of every thread is
    // then looked at, number 149, kept as text because it was written as text.
    QCOMPARE(check.childKeys().size(), threads * perThread);
    for (int t = 0; t < threads; ++t)
        QCOMPARE(check.value(QStringLiteral("t%1_%2").arg(t).arg(perThread - 1)), QVariant(QString::number(perThread - 1)));
}

void TestRegistryStore::databaseFileIsPrivate()
{
    // Private means that the owner can read and write and that no bit is set for the group or for
    // others, the execute bits included.
    const auto privateFile = [](const QString &path) {
        const QFileDevice::Permissions p = QFileInfo(path).permissions();
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther | QFileDevice::ExeOther;
        return (p & QFileDevice::ReadOwner) && (p & QFileDevice::WriteOwner) && !(p & others);
    };

    // The test's own database, named by ZRF_REGISTRY_DB.
    QVERIFY(store().createKey(kRoot));
    const QString db = ZRegistryStore::databasePath();
    QCOMPARE(db, ztest::isolatedRoot() + QStringLiteral("/config/registry.db"));
    QVERIFY(privateFile(db));
    // The write-ahead log holds committed data that has not yet reached the main file, so it needs
    // the same protection. It is there because this thread's connection is still open.
    QVERIFY(QFileInfo::exists(db + QStringLiteral("-wal")));
    QVERIFY(privateFile(db + QStringLiteral("-wal")));

    // The default place in the config folder, created on first use; another
    // thread, so that this thread's connection stays on the test database.
    const QByteArray savedDb = qgetenv("ZRF_REGISTRY_DB");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QString config = ztest::isolatedRoot() + QStringLiteral("/otherconfig");
    qunsetenv("ZRF_REGISTRY_DB");
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    QString usedPath;
    bool written = false;
    std::thread t([&] {
        usedPath = ZRegistryStore::databasePath();
        ZRegValue v;
        v.data = QStringLiteral("x");
        written = store().setValue(kRoot, QStringLiteral("v"), v);
    });
    t.join();
    // Both variables are put back before the first check below, since a check that fails returns
    // at once and would leave the later tests working on the wrong database.
    qputenv("ZRF_REGISTRY_DB", savedDb);
    qputenv("XDG_CONFIG_HOME", savedConfig);

    QVERIFY(written);
    QCOMPARE(usedPath, config + QStringLiteral("/zrecentfile/registry.db"));
    QVERIFY(privateFile(usedPath));
    const QFileDevice::Permissions folder = QFileInfo(config + QStringLiteral("/zrecentfile")).permissions();
    // In Qt's permission bits 0x7000 is the owner, 0x0070 the group and 0x0007 the others. The
    // mask leaves out 0x0700, the rights of the current user, which repeat those of the owner here
    // and would upset the comparison.
    QCOMPARE(folder & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The test database did not get that write.
    QVERIFY(!store().queryValue(kRoot, QStringLiteral("v")));
}

void TestRegistryStore::damagedStoreIsMovedAside_data()
{
    QTest::addColumn<QString>("damage");
    // Whether the first keys written can still be read, and so are
    // carried over.
    QTest::addColumn<bool>("carried");
    // In the rows with false the page structure itself is lost and nothing can be saved. With
    // noise in the last pages only, the keys written first lie further up in the file and must
    // turn up in the fresh store.
    QTest::newRow("truncated") << QStringLiteral("truncated") << false;
    QTest::newRow("garbage pages") << QStringLiteral("garbage") << false;
    QTest::newRow("garbage in the last pages") << QStringLiteral("garbage-tail") << true;
    QTest::newRow("not a database") << QStringLiteral("text") << false;
}

// A damaged database file is found when it is opened or when a statement
// meets the damage; it is moved aside (never deleted) under a time-stamped
// name, a fresh store with what could still be read of it takes its place,
// the log says so once, and writes go on.
void TestRegistryStore::damagedStoreIsMovedAside()
{
    QFETCH(QString, damage);
    QFETCH(bool, carried);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("registry.db"));
    const QString key = kRoot + QStringLiteral("\\lists");
    // All 400 entries go into one transaction, and the connection closes with the thread. That
    // folds the write-ahead log into the main file, which the check below makes sure of: a log
    // left over could repair the damage that is about to be done.
    onDatabase(db, [&] {
        ZRegistryStore::Transaction tx;
        ZRegValue v;
        for (int i = 0; i < 400; ++i) {
            v.data = QStringLiteral("/docs/some rather long folder name/report %1.docx").arg(i);
            store().setValue(key + QStringLiteral("\\%1").arg(i), QStringLiteral("path"), v);
        }
        tx.commit();
    });
    QVERIFY(!QFileInfo::exists(db + QStringLiteral("-wal")));

    QFile f(db);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const qint64 size = f.size();
    // More than eight pages are needed, so that destroying the last three still leaves whole pages
    // in front of them.
    QVERIFY(size > 8 * 4096);
    if (damage == QLatin1String("truncated")) {
        // The first page survives with its header, so the file still looks like a database, but
        // the pages it speaks of are missing.
        QVERIFY(f.resize(4096));
    } else if (damage.startsWith(QLatin1String("garbage"))) {
        // "garbage" leaves only the first page of 4096 bytes whole; "garbage-tail" starts three
        // pages before the end. The generator has a fixed seed, so the noise and with it the way
        // the damage is met are the same on each run.
        const qint64 from = damage == QLatin1String("garbage") ? 4096 : size - 3 * 4096;
        QByteArray noise(int(size - from), '\0');
        QRandomGenerator random(7);
        for (char &c : noise)
            c = char(random.bounded(256));
        f.seek(from);
        f.write(noise);
    } else {
        f.resize(0);
        f.write(QByteArray("these are not the pages of a database\n").repeated(200));
    }
    f.close();
    QFile damaged(db);
    QVERIFY(damaged.open(QIODevice::ReadOnly));
    // Read again after the damage is done, to be compared at the end with the file moved aside,
    // which must not differ by a byte.
    const QByteArray damagedBytes = damaged.readAll();
    damaged.close();

    zvolite::setLogCapture(true);
    zvolite::clearCapturedLogs();
    bool written = false;
    bool readBack = false;
    onDatabase(db, [&] {
        // The first reads may meet the damage; they find nothing.
        for (int i = 0; i < 400; ++i)
            store().queryValue(key + QStringLiteral("\\%1").arg(i), QStringLiteral("path"));
        ZRegValue v;
        v.data = QStringLiteral("fresh");
        // One write and three reads on the connection that met the damage: the fresh store must be
        // usable without opening anything again. Entry 3 was among the first written, so it is
        // there exactly when the row expects keys to be carried over.
        written = store().setValue(key, QStringLiteral("after"), v);
        const std::optional<ZRegValue> back = store().queryValue(key, QStringLiteral("after"));
        readBack = back && back->data.toString() == QLatin1String("fresh")
                   && bool(store().queryValue(key + QStringLiteral("\\3"), QStringLiteral("path"))) == carried;
    });
    // Another connection later finds the fresh store as it was left.
    bool seenLater = false;
    onDatabase(db, [&] {
        const std::optional<ZRegValue> back = store().queryValue(key, QStringLiteral("after"));
        seenLater = back && back->data.toString() == QLatin1String("fresh");
    });
    // The reads before the write meet a damaged file up to 400 times, and the store is opened
    // again later, but the message must have come once.
    int logged = 0;
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs())
        logged += e.second.contains(QStringLiteral("is damaged")) ? 1 : 0;
    zvolite::setLogCapture(false);

    QVERIFY(written);
    QVERIFY(readBack);
    QVERIFY(seenLater);
    QCOMPARE(logged, 1);
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("registry.db.damaged-*")}, QDir::Files);
    QVERIFY2(!aside.isEmpty(), qPrintable(QDir(dir.path()).entryList().join(QLatin1Char(' '))));
    // The name is the old one with ".damaged-" and a UTC time added, eight digits, T, six digits
    // and Z, so a file set aside can be found and put in order by its name.
    QVERIFY(QRegularExpression(QStringLiteral("^registry\\.db\\.damaged-\\d{8}T\\d{6}Z$")).match(aside.first()).hasMatch());
    QFile kept(dir.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), damagedBytes);
}

namespace {

// What the sqlite3 shell prints for `sql` on `db`.
QString shellOutput(const QString &db, const QString &sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {db, sql});
    // The shell's error text is returned in place of a result. It matches no expected output, so a
    // missing shell or a bad statement shows its cause in the message of the failed comparison.
    if (!shell.waitForFinished(30000) || shell.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(shell.readAllStandardError());
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

// The bytes of a regular file (opening a named pipe would wait for a
// writer).
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The captured log lines that contain `text`.
QStringList loggedWith(const QString &text)
{
    // Finds something only while capturing is on or before the captured lines are cleared, so
    // tests call it before they clear the log.
    QStringList out;
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs()) {
        if (e.second.contains(text))
            out << e.second;
    }
    return out;
}

} // namespace

// Of a damaged store every key on a page that can still be read is carried
// over into the fresh store, with its values, and so is every packed list
// that can be read; the log names what could not be carried over. Which
// keys are lost is known from the pages damaged: the rows of a table lie
// on its leaf pages in id order.
void TestRegistryStore::damagedStoreCarriesOverWhatCanBeRead()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("registry.db"));
    const QString entries = kRoot + QStringLiteral("\\entries");
    const QString intact = kRoot + QStringLiteral("\\lists\\intact");
    const QString broken = kRoot + QStringLiteral("\\lists\\broken");
    const auto entryPath = [](int i) { return QStringLiteral("/docs/folder %1/report %1.docx").arg(i); };
    constexpr int kEntries = 500;
    // Three things are stored for three outcomes: 500 keys spread over many pages, a short list
    // that is to survive, and a list of 300 entries too long for one page, which is to lose a
    // page.
    onDatabase(db, [&] {
        ZRegistryStore::Transaction tx;
        for (int i = 0; i < kEntries; ++i)
            store().setValue(entries + QLatin1Char('\\') + QString::number(i), QStringLiteral("path"),
                             textValue(entryPath(i)));
        store().replaceSubKeys(intact, {{QStringLiteral("1"), {{QStringLiteral("path"), textValue(QStringLiteral("/a"))}}},
                                        {QStringLiteral("2"), {{QStringLiteral("path"), textValue(QStringLiteral("/b"))}}}});
        // Long enough to take overflow pages of its own.
        QVector<ZRegKeyValues> long_;
        for (int i = 1; i <= 300; ++i)
            long_.append({QString::number(i), {{QStringLiteral("path"), textValue(entryPath(1000 + i))}}});
        store().replaceSubKeys(broken, long_);
        tx.commit();
    });
    QVERIFY(!QFileInfo::exists(db + QStringLiteral("-wal")));

    // The rows in id order, and the leaf pages of the table in the same
    // order with the number of rows on each.
    // (Each name after a "=", so that the root's empty one makes a line.)
    QStringList rows;
    // The first character of each line is the "=" put there by the query and is cut off again, so
    // the position in `rows` is the place of the row in id order.
    for (const QString &line : shellOutput(db, QStringLiteral("SELECT '=' || name FROM keys ORDER BY id;")).split(QLatin1Char('\n')))
        rows << line.mid(1);
    // dbstat is a table of SQLite's that tells which page belongs to what; the shell has to be
    // built with it. Sorted by path, the leaves come in the order of the ids, so adding up their
    // cell counts gives the rows on each.
    const QStringList leaves =
        shellOutput(db, QStringLiteral("SELECT pageno || ' ' || ncell FROM dbstat WHERE name = 'keys' AND pagetype = "
                                       "'leaf' ORDER BY path;"))
            .split(QLatin1Char('\n'));
    QVERIFY2(leaves.size() > 8, qPrintable(leaves.join(QLatin1Char(','))));
    const QStringList overflow =
        shellOutput(db, QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'lists' AND pagetype = 'overflow';"))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!overflow.isEmpty());
    // Leaves from the middle, holding entries only, until between 100 and
    // 200 of them are lost.
    QSet<QString> lost;
    // The damage begins with the first overflow page of the lists table. Only the long list needs
    // such pages, so this breaks "broken" and leaves "intact" readable.
    QList<int> damagedPages{overflow.first().toInt()};
    int rank = 0;
    for (const QString &leaf : leaves) {
        const int page = leaf.section(QLatin1Char(' '), 0, 0).toInt();
        const int cells = leaf.section(QLatin1Char(' '), 1, 1).toInt();
        const QStringList names = rows.mid(rank, cells);
        rank += cells;
        // With leaves of 40 rows, for example, those ending at row 40, 80, 120 and 160 are
        // skipped, as 160 is below 500 / 3 = 166. The leaves ending at 200, 240 and 280 are taken,
        // and then 120 names are lost and no more are added. Skipping the first third spares the
        // keys at the top of the tree, without which no entry could be reached.
        if (rank < kEntries / 3 || lost.size() >= 100)
            continue;
        lost.unite(QSet<QString>(names.begin(), names.end()));
        damagedPages << page;
    }
    QVERIFY2(lost.size() >= 100 && lost.size() <= 200, qPrintable(QString::number(lost.size())));
    QStringList expected;
    for (int i = 0; i < kEntries; ++i) {
        if (!lost.contains(QString::number(i)))
            expected << QString::number(i);
    }

    {
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QRandomGenerator random(11);
        for (const int page : damagedPages) {
            QByteArray noise(4096, '\0');
            for (char &c : noise)
                c = char(random.bounded(256));
            // SQLite numbers its pages from 1, so page n starts at (n - 1) * 4096.
            f.seek(qint64(page - 1) * 4096);
            f.write(noise);
        }
    }
    const QByteArray damagedBytes = fileBytes(db);

    zvolite::setLogCapture(true);
    zvolite::clearCapturedLogs();
    QStringList carried;
    QString intactText;
    QStringList brokenKeys;
    onDatabase(db, [&] {
        // The first read meets the damage and finds nothing.
        store().subKeys(entries);
        // A name is counted as carried over only if its value is also the one written for it, so
        // an entry that came back empty or with another's text would be missing from the result.
        for (const QString &name : store().subKeys(entries)) {
            const std::optional<ZRegValue> v = store().queryValue(entries + QLatin1Char('\\') + name, QStringLiteral("path"));
            if (v && v->data.toString() == entryPath(name.toInt()))
                carried << name;
        }
        intactText = treeText(intact);
        brokenKeys = store().subKeys(broken);
    });
    const QStringList logged = loggedWith(QStringLiteral("is damaged"));
    zvolite::setLogCapture(false);

    // Compared with the exact list and not with a count: every key outside the damaged pages has
    // to be there, in the old order, and none from inside them. Between 100 and 200 of 500 were
    // lost, so 300 to 400 remain.
    QCOMPARE(carried, expected);
    QVERIFY(expected.size() >= 300 && expected.size() <= 400);
    QCOMPARE(intactText, QStringLiteral("1{path=/a} 2{path=/b}"));
    // A packed list is one unit: with a part of it unreadable none of its entries is carried over,
    // and the log has to name its key. The lost rows can't be named, so the log speaks of
    // stretches.
    QCOMPARE(brokenKeys, QStringList());
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().contains(QStringLiteral("not carried over: the sub-keys of %1").arg(broken)),
             qPrintable(logged.first()));
    QVERIFY2(logged.first().contains(QStringLiteral("stretches of rows that could not be read")),
             qPrintable(logged.first()));
    // The damaged file is kept whole beside the fresh one.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("registry.db.damaged-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(fileBytes(dir.filePath(aside.first())), damagedBytes);
}

// An empty file where the store should be is made a store, and the log
// says it was empty; a store made where there was none says nothing.
void TestRegistryStore::emptyStoreFileIsLoggedWhenReplaced()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString made = dir.filePath(QStringLiteral("made.db"));
    const QString empty = dir.filePath(QStringLiteral("empty.db"));
    // Opening for writing and closing at once leaves a file of zero bytes. SQLite takes such a
    // file for a new database, so without the message the loss of a former content would go
    // unnoticed.
    QFile f(empty);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    zvolite::setLogCapture(true);
    zvolite::clearCapturedLogs();
    bool madeWritten = false;
    bool emptyWritten = false;
    onDatabase(made, [&] { madeWritten = store().setValue(kRoot, QStringLiteral("v"), textValue(QStringLiteral("1"))); });
    onDatabase(empty, [&] { emptyWritten = store().setValue(kRoot, QStringLiteral("v"), textValue(QStringLiteral("1"))); });
    // The third opening finds a real store and must not log again, so the one message comes from
    // the second opening and names the file that was empty.
    onDatabase(empty, [&] { emptyWritten = emptyWritten && store().queryValue(kRoot, QStringLiteral("v")); });
    const QStringList logged = loggedWith(QStringLiteral("zero bytes"));
    zvolite::setLogCapture(false);

    QVERIFY(madeWritten);
    QVERIFY(emptyWritten);
    QCOMPARE(logged.size(), 1);
    QVERIFY(logged.first().contains(empty));
}

void TestRegistryStore::unusableStoreIsLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a directory") << QStringLiteral("directory") << QStringLiteral("it is a directory");
    QTest::newRow("a named pipe") << QStringLiteral("fifo") << QStringLiteral("it is not a regular file");
    QTest::newRow("a newer stored form") << QStringLiteral("newer")
                                         << QStringLiteral("was written by a newer build (stored form 5; this build "
                                                           "knows forms up to 4): it is neither read nor written");
}

// What cannot be used as a store is neither read (nothing of a newer form
// is, lest it be misread) nor written, moved or replaced; the cause is
// logged once however often the store is asked for. Once the cause is gone
// the store is used again.
void TestRegistryStore::unusableStoreIsLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("registry.db"));
    if (kind == QLatin1String("directory")) {
        // The file inside shows later that the directory was left as it is; a store that cleared
        // the path to make room would have removed it.
        QVERIFY(QDir().mkpath(db));
        QFile inside(db + QStringLiteral("/kept"));
        QVERIFY(inside.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(db).constData(), 0600) == 0);
    } else {
        onDatabase(db, [] { store().setValue(kRoot, QStringLiteral("v"), textValue(QStringLiteral("old"))); });
        QCOMPARE(shellOutput(db, QStringLiteral("PRAGMA user_version=5; PRAGMA user_version;")), QStringLiteral("5"));
    }
    // Empty for the directory and the pipe, which fileBytes() does not open; for the newer store
    // it is the whole file, which must be the same afterwards.
    const QByteArray bytes = fileBytes(db);

    zvolite::setLogCapture(true);
    zvolite::clearCapturedLogs();
    ZRegistryStore::Availability availability;
    int read = 0;
    int written = 0;
    onDatabase(db, [&] {
        availability = ZRegistryStore::availability();
        // Reads, writes and the start of a transaction are tried twenty times over. All must fail
        // without touching the file, and the cause must be logged once, not with every attempt.
        for (int i = 0; i < 20; ++i) {
            read += store().queryValue(kRoot, QStringLiteral("v")) ? 1 : 0;
            read += store().subKeys(QStringLiteral("Software")).isEmpty() ? 0 : 1;
            written += store().setValue(kRoot, QStringLiteral("w"), textValue(QStringLiteral("new"))) ? 1 : 0;
            ZRegistryStore::Transaction tx;
            written += tx.isActive() ? 1 : 0;
        }
    });
    const QStringList logged = loggedWith(reason);
    zvolite::clearCapturedLogs();

    QVERIFY(!availability.readable);
    QVERIFY(!availability.writable);
    QVERIFY2(availability.problem.contains(db) && availability.problem.contains(reason),
             qPrintable(availability.problem));
    QCOMPARE(read, 0);
    QCOMPARE(written, 0);
    QCOMPARE(logged.size(), 1);
    // Moving aside is for damaged files. These are not damaged, and a newer store above all still
    // belongs to the build that wrote it, so nothing may have been renamed; what stands at the
    // path must also still be of the same kind.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("registry.db.damaged-*")}, QDir::AllEntries), QStringList());
    const QFileInfo info(db);
    QCOMPARE(info.isDir(), kind == QLatin1String("directory"));
    QCOMPARE(info.isFile(), kind == QLatin1String("newer"));
    QCOMPARE(fileBytes(db), bytes);
    if (kind == QLatin1String("directory"))
        QVERIFY(QFileInfo::exists(db + QStringLiteral("/kept")));

    // Gone: the next write makes a store there and goes on.
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir(db).removeRecursively());
    else
        QVERIFY(QFile::remove(db));
    bool writtenAfter = false;
    // Runs in the same process that found the store unusable, so that finding must not be kept for
    // good: the path is tried again, a store is made, and the log says once that it works again.
    onDatabase(db, [&] {
        writtenAfter = store().setValue(kRoot, QStringLiteral("w"), textValue(QStringLiteral("new")))
                       && store().queryValue(kRoot, QStringLiteral("w"));
    });
    const QStringList again = loggedWith(QStringLiteral("can be read and written again"));
    zvolite::setLogCapture(false);
    QVERIFY(writtenAfter);
    QCOMPARE(again.size(), 1);
}

// Processes starting at once on a brand-new profile each make their first
// write: the switch of the new file to WAL waits for the others.
void TestRegistryStore::newProfileFirstWritesAtOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder "profile" does not exist yet, so the processes also meet in making the folder and
    // not only in making the file.
    const QString db = dir.filePath(QStringLiteral("profile/registry.db"));
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 8; ++i) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is set for the helper alone, so all eight open the new file while this
        // process stays on the test's own database.
        env.insert(QStringLiteral("ZRF_REGISTRY_DB"), db);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(ZRF_REGWRITER), {QStringLiteral("write"), QStringLiteral("first"),
                                                 QStringLiteral("w%1_").arg(i), QStringLiteral("3")});
        QVERIFY(p->waitForStarted(10000));
        writers.push_back(std::move(p));
    }
    // All have to report "ready" before the first "go" is sent. The eight first writes then fall
    // as close together as can be arranged, which is the case the test is about.
    for (auto &p : writers) {
        while (!p->canReadLine())
            QVERIFY(p->waitForReadyRead(30000));
        QCOMPARE(p->readLine().trimmed(), QByteArray("ready"));
    }
    for (auto &p : writers)
        p->write("go\n");
    for (auto &p : writers) {
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }
    int values = 0;
    // Every helper writes 3 values under a prefix of its own, w0_ to w7_, so 24 different names
    // must be there. A process that lost the race and gave up its write would leave fewer.
    onDatabase(db, [&] { values = store().valueNames(kRoot + QStringLiteral("\\first")).size(); });
    QCOMPARE(values, 8 * 3);
}

// The .moc file that follows holds the code generated for the Q_OBJECT class. As the class is
// declared in a source file and not in a header, it has to be included here, after the
// declaration, or the program would not link.
ZRF_TEST_MAIN(TestRegistryStore)
#include "tst_registrystore.moc"
