// Both message IDLs in the compact protocol: every struct is read from a
// body that carries every field and written back to the same bytes; a body
// without one field is rejected exactly when that field is required; and
// the cases whose defaults and flags the rest of the system relies on.

#include <QtTest>

#include <functional>
#include <memory>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "tarn_types.h"
#include "zrecentfileservices_types.h"
#include "ztestsupport.h"

using apache::thrift::protocol::TCompactProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

namespace {

// ---- the IDL as data: read from the IDL files themselves ----

struct FieldDef
{
    int id = 0;
    // True only when the line carries the word required. Other fields have to stand without a
    // qualifier, since the pattern in parseIdl() would take a different word there as part of the
    // type.
    bool required = false;
    QString type; // "i32", "string", "list<string>", a struct name, ...
    QString name;
};

struct StructDef
{
    QString name;
    QList<FieldDef> fields;
};

// Works line by line in two states: outside a struct it looks for a header with the opening brace
// on the same line, inside one it collects fields until a line starts with a closing brace. Lines
// that do not match, such as comments, are passed over in silence, so a field must fit on one
// line.
QMap<QString, StructDef> parseIdl(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QMap<QString, StructDef> out;
    StructDef current;
    bool inStruct = false;
    const QRegularExpression structRe(QStringLiteral("^struct\\s+(\\w+)\\s*\\{"));
    // For "3: required list<string> names," the groups are 3, required, list<string> and names.
    // The lazy type group leaves the last word to the name, and a default such as = -1 is matched
    // but not kept. Because of the end anchor, a remark behind the comma makes the line fail to
    // match.
    const QRegularExpression fieldRe(
        QStringLiteral("^(\\d+):\\s*(required\\s+)?([\\w<>, ]+?)\\s+(\\w+)\\s*(=\\s*[^,]+)?,?$"));
    for (QString line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (!inStruct) {
            const auto m = structRe.match(line);
            if (m.hasMatch()) {
                current = StructDef{m.captured(1), {}};
                inStruct = true;
            }
            continue;
        }
        if (line.startsWith(QLatin1Char('}'))) {
            out.insert(current.name, current);
            inStruct = false;
            continue;
        }
        const auto m = fieldRe.match(line);
        if (m.hasMatch()) {
            FieldDef f;
            f.id = m.captured(1).toInt();
            f.required = !m.captured(2).isEmpty();
            f.type = m.captured(3).remove(QLatin1Char(' '));
            f.name = m.captured(4);
            current.fields.append(f);
        }
    }
    return out;
}

// Parsed once, on first use, and kept for the whole run. A lookup with [] adds an empty struct for
// an unknown name, so callers have to spell names exactly as in the IDL.
QMap<QString, StructDef> &schema()
{
    static QMap<QString, StructDef> s = [] {
        QMap<QString, StructDef> all = parseIdl(QStringLiteral(ZRF_IPC_IDL));
        const QMap<QString, StructDef> cloud = parseIdl(QStringLiteral(ZRF_CLOUD_IDL));
        for (auto it = cloud.cbegin(); it != cloud.cend(); ++it)
            all.insert(it.key(), it.value());
        return all;
    }();
    return s;
}

// Whatever is not listed here counts as a struct name. Another base type or an enum in the IDL
// therefore needs its own branch, or writeValue() would pass it to writeStruct() and look it up in
// the schema.
TType wireType(const QString &type)
{
    if (type == QLatin1String("bool"))
        return apache::thrift::protocol::T_BOOL;
    if (type == QLatin1String("i32"))
        return apache::thrift::protocol::T_I32;
    if (type == QLatin1String("i64"))
        return apache::thrift::protocol::T_I64;
    if (type == QLatin1String("double"))
        return apache::thrift::protocol::T_DOUBLE;
    if (type == QLatin1String("string"))
        return apache::thrift::protocol::T_STRING;
    if (type.startsWith(QLatin1String("list<")))
        return apache::thrift::protocol::T_LIST;
    if (type.startsWith(QLatin1String("map<")))
        return apache::thrift::protocol::T_MAP;
    return apache::thrift::protocol::T_STRUCT;
}

// ---- writing bodies from the schema ----

// Writes a value of `type`; `seed` varies the content.
void writeValue(TProtocol &p, const QString &type, int seed);

// Writes the fields in IDL order, either complete or with one of them spoiled. With skipFieldId
// alone that field is left out; with wrongType it keeps its id but gets another wire type. The
// default 0 spoils nothing while ids start at 1. Nested structs stay complete, as writeValue()
// passes no skip id.
void writeStruct(TProtocol &p, const QString &name, int seed, int skipFieldId = 0, bool wrongType = false)
{
    const StructDef &def = schema()[name];
    p.writeStructBegin(name.toUtf8().constData());
    for (const FieldDef &f : def.fields) {
        if (f.id == skipFieldId && !wrongType)
            continue;
        if (f.id == skipFieldId && wrongType) {
            // The same id with a wire type it does not declare.
            const bool isI32 = wireType(f.type) == apache::thrift::protocol::T_I32;
            // A declared i32 gets a string, and everything else, a bool included, gets an i32, so
            // the types differ in either case. The generated reader skips such a value and treats
            // the field as not received.
            p.writeFieldBegin("x", isI32 ? apache::thrift::protocol::T_STRING : apache::thrift::protocol::T_I32,
                              static_cast<int16_t>(f.id));
            if (isI32)
                p.writeString("wrong");
            else
                p.writeI32(7);
            p.writeFieldEnd();
            continue;
        }
        p.writeFieldBegin(f.name.toUtf8().constData(), wireType(f.type), static_cast<int16_t>(f.id));
        // Adding the id gives neighbouring fields different seeds, so two mixed-up fields of one
        // type can show in the bytes: with seed 1, field 2 gets 3 and field 3 gets 4.
        writeValue(p, f.type, seed + f.id);
        p.writeFieldEnd();
    }
    p.writeFieldStop();
    p.writeStructEnd();
}

// Turns a seed into a fixed value, so equal calls write equal bytes. List elements come back into
// this function and structs go through writeStruct(), so a struct that contains itself would never
// come to an end.
void writeValue(TProtocol &p, const QString &type, int seed)
{
    switch (wireType(type)) {
    case apache::thrift::protocol::T_BOOL:
        // In the compact protocol the value of a bool field is part of the field header, so this
        // call completes what writeFieldBegin() has started.
        p.writeBool(seed % 2 == 0);
        break;
    case apache::thrift::protocol::T_I32:
        p.writeI32(seed * 7 - 3);
        break;
    case apache::thrift::protocol::T_I64:
        // From seed 3 on the value leaves the i32 range, with 3000000021, so a field narrowed to
        // 32 bits on the way would not come back the same.
        p.writeI64(qint64(seed) * 1000000007LL);
        break;
    case apache::thrift::protocol::T_DOUBLE:
        p.writeDouble(seed + 0.25);
        break;
    case apache::thrift::protocol::T_STRING:
        p.writeString(QStringLiteral("v%1 \u00e4\u6587").arg(seed).toStdString());
        break;
    case apache::thrift::protocol::T_LIST: {
        // Cuts off the leading list< and the closing bracket: list<string> has 12 characters, so 6
        // are taken from position 5, which gives string.
        const QString element = type.mid(5, type.size() - 6);
        p.writeListBegin(wireType(element), 2);
        writeValue(p, element, seed + 1);
        writeValue(p, element, seed + 2);
        p.writeListEnd();
        break;
    }
    // The key and value types named in the IDL are not looked at. Strings are written for both, so
    // a map of other types would need its own code here.
    case apache::thrift::protocol::T_MAP:
        // Keys in ascending order, each once, as the generated writer emits them.
        p.writeMapBegin(apache::thrift::protocol::T_STRING, apache::thrift::protocol::T_STRING, 2);
        p.writeString("extend_a");
        p.writeString(std::to_string(seed));
        p.writeString("extend_b");
        p.writeString("\xe6\x96\x87");
        p.writeMapEnd();
        break;
    default:
        writeStruct(p, type, seed);
        break;
    }
}

// ---- the generated types, by name ----

struct Codec
{
    std::function<uint32_t(TProtocol &)> read;  // reads into a fresh object kept inside
    std::function<uint32_t(TProtocol &)> write; // writes the object last read
};

// Builds a codec around one object that both functions share, so write() puts out what read() last
// took in. Copies of the codec work on that same object, which lives until the last of them is
// gone.
template <typename T>
Codec codecFor()
{
    auto object = std::make_shared<T>();
    return Codec{[object](TProtocol &p) {
                     *object = T();
                     return object->read(&p);
                 },
                 [object](TProtocol &p) { return object->write(&p); }};
}

// Holds factories, not codecs: calling an entry makes a codec with an object of its own. The map
// is empty until registerCodecs() has run, and for an unknown name [] gives an empty function that
// throws when called.
QMap<QString, std::function<Codec()>> &codecs()
{
    static QMap<QString, std::function<Codec()>> map;
    return map;
}

#define ZRF_CODEC(ns, name) codecs().insert(QStringLiteral(#name), [] { return codecFor<ns::name>(); });

// Ties IDL names to generated types by hand. A struct added to either IDL needs a line here as
// well, or the comparison of names in initTestCase() fails.
void registerCodecs()
{
    using namespace mira::recentfile;
    ZRF_CODEC(mira::recentfile, RecentRecordItem)
    ZRF_CODEC(mira::recentfile, AddRecentRecordArg)
    ZRF_CODEC(mira::recentfile, ApplicationConnectedArg)
    ZRF_CODEC(mira::recentfile, ClearInvalidRecordsArg)
    ZRF_CODEC(mira::recentfile, DragDropFavoriteRecordArg)
    ZRF_CODEC(mira::recentfile, FavoriteRecentRecordArg)
    ZRF_CODEC(mira::recentfile, FixedRecentRecordArg)
    ZRF_CODEC(mira::recentfile, GetRecentRecordsArg)
    ZRF_CODEC(mira::recentfile, GetRecentRecordsResult)
    ZRF_CODEC(mira::recentfile, LoadRecentRecordsArg)
    ZRF_CODEC(mira::recentfile, NotifyAddRecentRecordArg)
    ZRF_CODEC(mira::recentfile, NotifyClearInvalidRecordsArg)
    ZRF_CODEC(mira::recentfile, NotifyDirDeleteArg)
    ZRF_CODEC(mira::recentfile, NotifyDirRenameArg)
    ZRF_CODEC(mira::recentfile, NotifyFavoriteRecentRecordArg)
    ZRF_CODEC(mira::recentfile, NotifyFileCreateArg)
    ZRF_CODEC(mira::recentfile, NotifyFileDeleteArg)
    ZRF_CODEC(mira::recentfile, NotifyFileRenameArg)
    ZRF_CODEC(mira::recentfile, NotifyFixedRecentRecordArg)
    ZRF_CODEC(mira::recentfile, NotifyRecentForceSyncFinishedArg)
    ZRF_CODEC(mira::recentfile, NotifyRecentLocalFileModifyRegistryFinishedArg)
    ZRF_CODEC(mira::recentfile, NotifyRecentRecordsLoadedArg)
    ZRF_CODEC(mira::recentfile, NotifyRemoveRecentRecordArg)
    ZRF_CODEC(mira::recentfile, NotifySetFavoriteArg)
    ZRF_CODEC(mira::recentfile, NotifyUpdateRecentRecordArg)
    ZRF_CODEC(mira::recentfile, RemoveRecentRecentArg)
    ZRF_CODEC(mira::recentfile, RenameRecentRecordArg)
    ZRF_CODEC(mira::recentfile, SetRecentRecordPosArg)
    ZRF_CODEC(mira::recentfile, UpdateRecentRecordArg)
    ZRF_CODEC(mira::tarn, UserAcl)
    ZRF_CODEC(mira::tarn, CloudItem)
    ZRF_CODEC(mira::tarn, FavoriteItem)
    ZRF_CODEC(mira::tarn, RecentFileItem)
    ZRF_CODEC(mira::tarn, TarnIpcArg)
    ZRF_CODEC(mira::tarn, GetFavoriteListArg)
    ZRF_CODEC(mira::tarn, GetFavoriteListResult)
    ZRF_CODEC(mira::tarn, CancelFavoriteItemArg)
    ZRF_CODEC(mira::tarn, DragDropFavoriteItemArg)
    ZRF_CODEC(mira::tarn, DragDropFavoriteItemResult)
    ZRF_CODEC(mira::tarn, SetFavoriteItemArg)
    ZRF_CODEC(mira::tarn, GetRecentFilesArg)
}

std::string bodyOf(const std::function<void(TProtocol &)> &writer)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    TCompactProtocol protocol(buffer);
    writer(protocol);
    return buffer->getBufferAsString();
}

// COPY gives the buffer its own bytes, so the reader stays usable after the string is gone;
// addArgOptionalTail() passes a temporary. The const_cast only satisfies the parameter type, as
// the source bytes are just read.
std::shared_ptr<TCompactProtocol> reader(const std::string &bytes)
{
    auto buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t *>(const_cast<char *>(bytes.data())),
                                                  static_cast<uint32_t>(bytes.size()), TMemoryBuffer::COPY);
    return std::make_shared<TCompactProtocol>(buffer);
}

// Reads over a given start value, which shows what a body leaves alone or replaces. The start
// value is a copy, so the caller's object does not change. A failed read throws; readOutcome()
// turns that into text instead.
template <typename T>
T readAs(const std::string &bytes, T start = T())
{
    auto p = reader(bytes);
    start.read(p.get());
    return start;
}

template <typename T>
std::string writeOf(const T &value)
{
    return bodyOf([&](TProtocol &p) { value.write(&p); });
}

// Which way a body fails to read: "" for success, else the exception kind.
QString readOutcome(const QString &structName, const std::string &bytes)
{
    Codec codec = codecs()[structName]();
    auto p = reader(bytes);
    try {
        // Only protocol exceptions become an outcome. A transport error, such as one from a body
        // that is cut short, passes through to the test.
        codec.read(*p);
    } catch (const TProtocolException &e) {
        return e.getType() == TProtocolException::INVALID_DATA ? QStringLiteral("INVALID_DATA")
                                                                : QStringLiteral("other: %1").arg(e.what());
    }
    return QString();
}

} // namespace

class TestIdlRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void everyFieldRoundTrips_data();
    void everyFieldRoundTrips();
    void missingField_data();
    void missingField();

    void recordItemDefaults();
    void recordItemSkipsUnknownAndMismatched();
    void addArgOptionalTail();
    void requiredBoolAsI32();
    void emptyRequiredStringIsPresent();
    void repeatedMapKey();
    void resultListReplaced();
    void cloudItemDefaults();
    void recentFileItemRequiredOnly();
    void recentFilesArgWritesAllFields();
};

void TestIdlRoundTrip::initTestCase()
{
    registerCodecs();
    // Every struct of both files has a generated type, and the other way round.
    QCOMPARE(QSet<QString>(schema().keyBegin(), schema().keyEnd()),
             QSet<QString>(codecs().keyBegin(), codecs().keyEnd()));
}

void TestIdlRoundTrip::everyFieldRoundTrips_data()
{
    QTest::addColumn<QString>("structName");
    for (const QString &name : schema().keys())
        QTest::newRow(qPrintable(name)) << name;
}

// Compares bytes and not objects. The body is built from the IDL alone, so a field that the
// generated code drops, reorders or encodes in another way makes the two differ.
void TestIdlRoundTrip::everyFieldRoundTrips()
{
    QFETCH(QString, structName);
    const std::string body = bodyOf([&](TProtocol &p) { writeStruct(p, structName, 1); });
    Codec codec = codecs()[structName]();
    auto in = reader(body);
    const uint32_t consumed = codec.read(*in);
    QCOMPARE(consumed, uint32_t(body.size()));
    const std::string back = bodyOf([&](TProtocol &p) { codec.write(p); });
    QCOMPARE(QByteArray::fromStdString(back).toHex(), QByteArray::fromStdString(body).toHex());
}

// Gives two rows per field, absent and mistyped, with the same expected outcome, because a skipped
// value leaves the field as unset as a missing one. The expectation comes from the required flag
// in the IDL.
void TestIdlRoundTrip::missingField_data()
{
    QTest::addColumn<QString>("structName");
    QTest::addColumn<int>("fieldId");
    QTest::addColumn<bool>("wrongType");
    QTest::addColumn<QString>("outcome");
    for (const StructDef &def : schema()) {
        for (const FieldDef &f : def.fields) {
            const QString expect = f.required ? QStringLiteral("INVALID_DATA") : QString();
            QTest::addRow("%s without %s", qPrintable(def.name), qPrintable(f.name))
                << def.name << f.id << false << expect;
            QTest::addRow("%s with %s mistyped", qPrintable(def.name), qPrintable(f.name))
                << def.name << f.id << true << expect;
        }
    }
}

void TestIdlRoundTrip::missingField()
{
    QFETCH(QString, structName);
    QFETCH(int, fieldId);
    QFETCH(bool, wrongType);
    QFETCH(QString, outcome);
    const std::string body = bodyOf([&](TProtocol &p) { writeStruct(p, structName, 3, fieldId, wrongType); });
    QCOMPARE(readOutcome(structName, body), outcome);
}

void TestIdlRoundTrip::recordItemDefaults()
{
    const std::string stopOnly = bodyOf([](TProtocol &p) {
        p.writeStructBegin("x");
        p.writeFieldStop();
        p.writeStructEnd();
    });
    const auto item = readAs<mira::recentfile::RecentRecordItem>(stopOnly);
    QVERIFY(item.exist);
    QVERIFY(!item.fixed);
    QCOMPARE(item.fileSize, int64_t(0));
    QCOMPARE(item.fileTime, int64_t(0));
    QCOMPARE(item.fixedTime, int64_t(0));
    QVERIFY(item.appName.empty() && item.associateAccountList.empty() && item.extraParam.empty());
    const auto &f = item.__isset;
    // Thrift sets the flag of a field with an IDL default in the constructor, so these are true
    // although nothing was read. For such fields a set flag does not prove that the body held
    // them.
    QVERIFY(f.fileSize && f.fileTime && f.exist && f.fixed && f.fixedTime);
    QVERIFY(!f.type && !f.appName && !f.fullPath && !f.id && !f.cloudPath && !f.recentPos && !f.favoritePos
            && !f.associatDevice && !f.associateAccountList && !f.extraParam);
}

// The body holds an unknown id, a known id with the wrong type, and then a good field. The good
// one is found only if the reader skips exactly the bytes of the first two. Had the i32 0 been
// taken as a bool, exist would be false.
void TestIdlRoundTrip::recordItemSkipsUnknownAndMismatched()
{
    const std::string body = bodyOf([](TProtocol &p) {
        p.writeStructBegin("x");
        p.writeFieldBegin("extra", apache::thrift::protocol::T_STRING, 20);
        p.writeString("ignored");
        p.writeFieldEnd();
        p.writeFieldBegin("exist", apache::thrift::protocol::T_I32, 7);
        p.writeI32(0);
        p.writeFieldEnd();
        p.writeFieldBegin("appName", apache::thrift::protocol::T_STRING, 2);
        p.writeString("mira");
        p.writeFieldEnd();
        p.writeFieldStop();
        p.writeStructEnd();
    });
    mira::recentfile::RecentRecordItem start;
    start.exist = true;
    const auto item = readAs(body, start);
    QVERIFY(item.exist);
    QCOMPARE(item.appName, std::string("mira"));
}

void TestIdlRoundTrip::addArgOptionalTail()
{
    mira::recentfile::AddRecentRecordArg full;
    full.type = 2;
    full.path = "/home/u/a.txt";
    full.fixedCTime = "1700000000000";
    full.__set_originFileType("docx");
    full.__set_favoritePos(3);
    // Fields 10 and 11 are not required.
    const std::string withoutTail = bodyOf([&](TProtocol &p) { writeStruct(p, QStringLiteral("AddRecentRecordArg"), 5, 10); });
    QCOMPARE(readOutcome(QStringLiteral("AddRecentRecordArg"), withoutTail), QString());
    auto p = reader(bodyOf([&](TProtocol &pr) {
        // A body with fields 1 to 9 only.
        pr.writeStructBegin("x");
        const StructDef &def = schema()[QStringLiteral("AddRecentRecordArg")];
        for (const FieldDef &f : def.fields) {
            if (f.id >= 10)
                continue;
            pr.writeFieldBegin("f", wireType(f.type), static_cast<int16_t>(f.id));
            writeValue(pr, f.type, f.id);
            pr.writeFieldEnd();
        }
        pr.writeFieldStop();
        pr.writeStructEnd();
    }));
    mira::recentfile::AddRecentRecordArg arg;
    arg.read(p.get());
    QVERIFY(!arg.__isset.originFileType);
    QVERIFY(!arg.__isset.favoritePos);

    const auto back = readAs<mira::recentfile::AddRecentRecordArg>(writeOf(full));
    QVERIFY(back == full);
}

// Field 2 goes out as the i32 7. The reader does not convert it to true but skips it, so the
// required field counts as missing.
void TestIdlRoundTrip::requiredBoolAsI32()
{
    const std::string body = bodyOf([&](TProtocol &p) { writeStruct(p, QStringLiteral("FixedRecentRecordArg"), 1, 2, true); });
    QCOMPARE(readOutcome(QStringLiteral("FixedRecentRecordArg"), body), QStringLiteral("INVALID_DATA"));
}

// Presence is decided by the field header and not by the content, so an empty path is written with
// length 0 and still satisfies the required check.
void TestIdlRoundTrip::emptyRequiredStringIsPresent()
{
    mira::recentfile::NotifyFileCreateArg arg;
    const std::string body = writeOf(arg);
    QCOMPARE(readOutcome(QStringLiteral("NotifyFileCreateArg"), body), QString());
    QVERIFY(readAs<mira::recentfile::NotifyFileCreateArg>(body).path.empty());
}

// Three entries with two different keys: the later value for extend_b overwrites the earlier one,
// so second remains and the size is 2.
void TestIdlRoundTrip::repeatedMapKey()
{
    const std::string body = bodyOf([](TProtocol &p) {
        p.writeStructBegin("x");
        p.writeFieldBegin("extraParam", apache::thrift::protocol::T_MAP, 19);
        p.writeMapBegin(apache::thrift::protocol::T_STRING, apache::thrift::protocol::T_STRING, 3);
        p.writeString("extend_b");
        p.writeString("first");
        p.writeString("extend_a");
        p.writeString("a");
        p.writeString("extend_b");
        p.writeString("second");
        p.writeMapEnd();
        p.writeFieldEnd();
        p.writeFieldStop();
        p.writeStructEnd();
    });
    const auto item = readAs<mira::recentfile::RecentRecordItem>(body);
    QCOMPARE(item.extraParam.size(), size_t(2));
    QCOMPARE(item.extraParam.at("extend_b"), std::string("second"));
    // Written back once per key, in ascending key order.
    const auto again = readAs<mira::recentfile::RecentRecordItem>(writeOf(item));
    QCOMPARE(again.extraParam.begin()->first, std::string("extend_a"));
    QCOMPARE(again.extraParam.size(), size_t(2));
}

// The list is present in the body but has no elements, so reading it has to remove the three items
// held before. A reader that only appended would keep them.
void TestIdlRoundTrip::resultListReplaced()
{
    mira::recentfile::GetRecentRecordsResult empty;
    empty.type = 2;
    const std::string body = writeOf(empty);
    mira::recentfile::GetRecentRecordsResult holding;
    holding.itemList.resize(3);
    const auto back = readAs(body, holding);
    QVERIFY(back.itemList.empty());
    QCOMPARE(back.type, 2);
}

void TestIdlRoundTrip::cloudItemDefaults()
{
    const mira::tarn::CloudItem item;
    QCOMPARE(item.progress, -1);
    const auto &f = item.__isset;
    QVERIFY(f.virtualType && f.autoUpdate && f.cloudVersion && f.syncFolder && f.shareCTime);
    QVERIFY(!f.fileId && !f.tipDescribe && !f.category && !f.linkGroupId && !f.originType && !f.roamingPath
            && !f.companyId && !f.extraParam);
    const auto back = readAs<mira::tarn::CloudItem>(writeOf(item));
    QCOMPARE(back.progress, -1);

    // A user access block missing one of its booleans fails from its own read.
    const std::string body = bodyOf([&](TProtocol &p) {
        p.writeStructBegin("CloudItem");
        for (const FieldDef &f : schema()[QStringLiteral("CloudItem")].fields) {
            p.writeFieldBegin("f", wireType(f.type), static_cast<int16_t>(f.id));
            // Field 17 is the access block and is written without its field 12. The outer struct
            // has all its fields, so INVALID_DATA can only come from the nested read.
            if (f.id == 17)
                writeStruct(p, QStringLiteral("UserAcl"), 1, 12);
            else
                writeValue(p, f.type, f.id);
            p.writeFieldEnd();
        }
        p.writeFieldStop();
        p.writeStructEnd();
    });
    QCOMPARE(readOutcome(QStringLiteral("CloudItem"), body), QStringLiteral("INVALID_DATA"));
}

// Sends the fields up to id 37 and leaves out the rest. The read must not throw, which shows that
// the later fields are not required, and their flags stay false.
void TestIdlRoundTrip::recentFileItemRequiredOnly()
{
    const std::string body = bodyOf([&](TProtocol &p) {
        p.writeStructBegin("RecentFileItem");
        for (const FieldDef &f : schema()[QStringLiteral("RecentFileItem")].fields) {
            if (f.id > 37)
                continue;
            p.writeFieldBegin("f", wireType(f.type), static_cast<int16_t>(f.id));
            writeValue(p, f.type, f.id);
            p.writeFieldEnd();
        }
        p.writeFieldStop();
        p.writeStructEnd();
    });
    const auto item = readAs<mira::tarn::RecentFileItem>(body);
    QVERIFY(item.__isset.lastUserModifyTime);
    QVERIFY(!item.__isset.lastUserId && !item.__isset.fileType && !item.__isset.extraParam);
}

void TestIdlRoundTrip::recentFilesArgWritesAllFields()
{
    const mira::tarn::GetRecentFilesArg arg;
    QVERIFY(arg.__isset.autoOffset && arg.__isset.force);
    QVERIFY(!arg.__isset.callFrom && !arg.__isset.extraParam);
    // Every field is written, whatever its flag: all seven come back present.
    const std::string body = writeOf(arg);
    auto p = reader(body);
    std::string name;
    // Walks the raw fields instead of using the generated reader, whose flags could not prove
    // which ids were in the bytes.
    p->readStructBegin(name);
    QList<int> ids;
    while (true) {
        TType type;
        int16_t id;
        p->readFieldBegin(name, type, id);
        if (type == apache::thrift::protocol::T_STOP)
            break;
        ids << id;
        // Steps over the value by its wire type; without this the next readFieldBegin() would
        // start inside the value.
        p->skip(type);
        p->readFieldEnd();
    }
    QCOMPARE(ids, (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    const auto back = readAs<mira::tarn::GetRecentFilesArg>(body);
    QVERIFY(!back.autoOffset && !back.force && back.callFrom.empty());
    QVERIFY(mira::tarn::GetFavoriteListArg().needSync);
}

ZRF_TEST_MAIN(TestIdlRoundTrip)
#include "tst_idlroundtrip.moc"
