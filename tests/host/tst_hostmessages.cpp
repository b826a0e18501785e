// Host messages: the command-line splitting and options, the "init"
// message that starts the service in this process, and the five host
// lifecycle queries answered through the reply object.

#include <QtTest>

#include "zcommandlineparser.h"
#include "zpluginrecentfile.h"
#include "zrecentfile.h"
#include "ztestsupport.h"

namespace {

// Records which of the two reply operations was called, and in what order, so a test can compare
// the whole list; an empty list proves that neither was used.
class Reply : public ZHostMessageReply
{
public:
    QStringList calls;
    void reply() override { calls << QStringLiteral("first"); }
    void replyQuery() override { calls << QStringLiteral("second"); }
};

// Passes the text as a raw UTF-16 pointer. The pointer belongs to message, which outlives the
// call. A null QString still gives a pointer to a terminating zero here, so the empty text in
// emptyTextFails() and the null pointer in nullMessage() are two different inputs.
int accept(const QString &message, ZHostMessageReply *reply)
{
    return AcceptHostMessage(nullptr, nullptr, reinterpret_cast<const char16_t *>(message.utf16()), nullptr, reply);
}

} // namespace

// Qt Test runs the slots in the order they are declared. initStartsTheServiceOnce() needs a
// process without a service instance and leaves one behind, so a test that starts the service must
// not come before it.
class TestHostMessages : public QObject
{
    Q_OBJECT
private slots:
    void splitCommandLine_data();
    void splitCommandLine();
    void options_data();
    void options();
    void emptyTextFails();
    void lifecycleQueries_data();
    void lifecycleQueries();
    void messagesWithoutReplyObject();
    void nullMessage();
    void initStartsTheServiceOnce();
};

void TestHostMessages::splitCommandLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens");

    QTest::newRow("words") << "prog a b" << QStringList{"prog", "a", "b"};
    QTest::newRow("tabs and runs of blanks") << "prog \t a   b " << QStringList{"prog", "a", "b"};
    QTest::newRow("quoted argument keeps its blanks") << "prog \"a b\" c" << QStringList{"prog", "a b", "c"};
    QTest::newRow("quotes inside a word group") << "prog a\"b c\"d" << QStringList{"prog", "ab cd"};
    QTest::newRow("doubled quote inside quotes is one quote")
        << "prog \"a\"\"b\"" << QStringList{"prog", "a\"b"};
    QTest::newRow("empty quoted argument") << "prog \"\" x" << QStringList{"prog", "", "x"};
    // Without the C++ escapes the text holds two backslashes before the quote: they halve to one,
    // and the quote is left free to open a group that keeps the blank.
    QTest::newRow("2n backslashes before a quote: n, and the quote groups")
        << "prog a\\\\\"b c\"" << QStringList{"prog", "a\\b c"};
    // Three backslashes, so n is 1: one pair gives one backslash, and the third escapes the quote,
    // which then opens no group.
    QTest::newRow("2n+1 backslashes before a quote: n and a literal quote")
        << "prog a\\\\\\\"b" << QStringList{"prog", "a\\\"b"};
    QTest::newRow("one backslash before a quote") << "prog \\\"x\\\"" << QStringList{"prog", "\"x\""};
    QTest::newRow("backslashes elsewhere are literal")
        << "prog C:\\dir\\file.txt \\\\server\\share" << QStringList{"prog", "C:\\dir\\file.txt", "\\\\server\\share"};
    QTest::newRow("trailing backslashes stay") << "prog a\\\\" << QStringList{"prog", "a\\\\"};
    QTest::newRow("unterminated quote runs to the end") << "prog \"a b" << QStringList{"prog", "a b"};
    QTest::newRow("quoted program ends at its closing quote")
        << "\"C:\\Program Files\\app.exe\" /init" << QStringList{"C:\\Program Files\\app.exe", "/init"};
    // In the first token a backslash does not escape and a quote past its start does not group, so
    // the blank ends the program and both characters stay in its text.
    QTest::newRow("program knows no escapes") << "C:\\a\\\"b c" << QStringList{"C:\\a\\\"b", "c"};
    QTest::newRow("leading blank gives an empty program") << " /init" << QStringList{"", "/init"};
    QTest::newRow("option first") << "/init" << QStringList{"/init"};
}

void TestHostMessages::splitCommandLine()
{
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);
    QCOMPARE(ZCommandLineParser::splitCommandLine(text), tokens);
}

// An expected empty value covers both an option without a value and an absent option, so the
// present column is needed to tell them apart.
void TestHostMessages::options_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");

    QTest::newRow("slash option") << "app /init" << "app" << "init" << true << "";
    QTest::newRow("capitals with minus count as the key in lower case") << "app -INIT" << "app" << "init" << true
                                                                          << "";
    QTest::newRow("word without slash is no option") << "app init" << "app" << "init" << false << "";
    QTest::newRow("split at = keeps the :") << "app /mode=a:b" << "app" << "mode" << true << "a:b";
    QTest::newRow("split at : without =") << "app /mode:fast" << "app" << "mode" << true << "fast";
    // The length counts the slash: /a= has three characters, so the = stays in the key and the
    // value is empty.
    QTest::newRow("three characters are never split") << "app /a=" << "app" << "a=" << true << "";
    // Keys are compared in lower case, so /k=1 and /K=2 meet in the one key k, and the value read
    // last, 2, is the one that remains.
    QTest::newRow("later option replaces the earlier") << "app /k=1 /K=2" << "app" << "k" << true << "2";
    QTest::newRow("first token that is an option is no program") << "/init x" << "" << "init" << true << "";
    QTest::newRow("quoted option value") << "app \"/path=C:\\my docs\"" << "app" << "path" << true
                                         << "C:\\my docs";
}

void TestHostMessages::options()
{
    QFETCH(QString, text);
    QFETCH(QString, program);
    QFETCH(QString, key);
    QFETCH(bool, present);
    QFETCH(QString, value);

    ZCommandLineParser parser;
    QVERIFY(parser.parse(text, true));
    QCOMPARE(parser.program(), program);
    QCOMPARE(parser.hasOption(key), present);
    QCOMPARE(parser.optionValue(key), value);
}

void TestHostMessages::emptyTextFails()
{
    ZCommandLineParser parser;
    QVERIFY(!parser.parse(QString(), true));
    Reply reply;
    QCOMPARE(accept(QString(), &reply), 100);
    QVERIFY(reply.calls.isEmpty());
}

// The result alone is not enough here: 99 is expected both for answered queries and for messages
// with nothing to answer, so the recorded calls tell the two apart.
void TestHostMessages::lifecycleQueries_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("QueryUpgrade: second operation") << "MiraHost:QueryUpgrade" << 99 << QStringList{"second"};
    QTest::newRow("DoUpgrade") << "MiraHost:DoUpgrade" << 99 << QStringList{"first"};
    QTest::newRow("QueryStateTransfer") << "MiraHost:QueryStateTransfer /x" << 99 << QStringList{"first"};
    QTest::newRow("DoStateTransfer") << "MiraHost:DoStateTransfer" << 99 << QStringList{"first"};
    QTest::newRow("QueryProcessExit") << "MiraHost:QueryProcessExit" << 99 << QStringList{"first"};
    QTest::newRow("only begins with a known name") << "MiraHost:QueryUpgradeNow" << 100 << QStringList{};
    // MiraHost in the middle of other text is enough to have the message refused. The lower-case
    // row below does not count as such a message and gets 99, like an ordinary command line.
    QTest::newRow("unknown MiraHost message") << "x-MiraHost-y" << 100 << QStringList{};
    QTest::newRow("names are case-sensitive") << "mirahost:QueryUpgrade" << 99 << QStringList{};
    QTest::newRow("no option, no query") << "someapp /other" << 99 << QStringList{};
}

void TestHostMessages::lifecycleQueries()
{
    QFETCH(QString, message);
    QFETCH(int, result);
    QFETCH(QStringList, calls);
    Reply reply;
    QCOMPARE(accept(message, &reply), result);
    QCOMPARE(reply.calls, calls);
}

void TestHostMessages::messagesWithoutReplyObject()
{
    // A query that cannot be answered is refused; a message that needs no
    // answer is still handled.
    QCOMPARE(accept(QStringLiteral("MiraHost:QueryUpgrade"), nullptr), 100);
    QCOMPARE(accept(QStringLiteral("MiraHost:QueryProcessExit"), nullptr), 100);
    QCOMPARE(accept(QStringLiteral("app /other"), nullptr), 99);
}

void TestHostMessages::nullMessage()
{
    Reply reply;
    QCOMPARE(AcceptHostMessage(nullptr, nullptr, nullptr, nullptr, &reply), 100);
    QVERIFY(reply.calls.isEmpty());
}

void TestHostMessages::initStartsTheServiceOnce()
{
    // Guards the rest of the test: with an instance already present, the later checks could not
    // show that /init created it.
    QVERIFY(!ZPluginRecentFile::serviceInstance());
    // The word without a leading "/" or "-" is no option.
    QCOMPARE(accept(QStringLiteral("app init"), nullptr), 99);
    QVERIFY(!ZPluginRecentFile::serviceInstance());

    QCOMPARE(accept(QStringLiteral("app /init"), nullptr), 99);
    // The pointer is kept for comparison after the second init; equal pointers show that the
    // running instance was reused and not replaced by a new one.
    ZPluginRecentFile *service = ZPluginRecentFile::serviceInstance();
    QVERIFY(service);
    QCOMPARE(service->workMode(), ServiceMode);
    // The host-mode event object is not created by it.
    QVERIFY(!RecentFileEventObject());

    QCOMPARE(accept(QStringLiteral("app -INIT"), nullptr), 99);
    QCOMPARE(ZPluginRecentFile::serviceInstance(), service);
    // The queued initial loads run from the event loop without trouble.
    QCoreApplication::processEvents();
}

ZRF_TEST_MAIN(TestHostMessages)
#include "tst_hostmessages.moc"
