// The converters on their own: property maps to records for adding, and a
// map's changes applied to a record for updating, without a store or a
// signal.

#include <QtTest>

#include "zrecordconverter.h"
#include "ztestsupport.h"

// QFETCH takes the type as a macro argument, where the comma of the written-out map type would
// split it in two.
typedef QMap<QString, QVariant> VariantMap;
Q_DECLARE_METATYPE(VariantMap)

namespace {

// Keys are read as Latin-1, and a key given twice keeps its last value. Values keep the type they
// are written with, so true arrives as a bool and 2 as an int, while a literal becomes a string.
VariantMap mapOf(std::initializer_list<std::pair<const char *, QVariant>> entries)
{
    VariantMap map;
    for (const auto &e : entries)
        map.insert(QString::fromLatin1(e.first), e.second);
    return map;
}

// Inputs and expected paths both come from here, so they agree on the platform's separator and can
// be compared as plain strings.
QString filesPath(const QString &relative)
{
    return QDir::toNativeSeparators(ztest::isolatedRoot() + QStringLiteral("/files/") + relative);
}

// The adding converter of the map's kind, as the plug-in's dispatcher picks it.
bool convert(const VariantMap &map, RecordInfo &out)
{
    // A map without a type reads as 0 and ends in the default branch. Type 2 covers two
    // converters, and the application name decides between them: "mira" goes to the local file
    // one, "processon_flow" to the diagram one.
    switch (map.value(QStringLiteral("recordType")).toInt()) {
    case RecentFolder:
    case RecentCloudFolder:
        return ZRecordConverter::folderFromMap(map, out);
    case RecentLocalFile:
        return ZRecordConverter::isComponentAppName(map.value(QStringLiteral("appName")).toString())
                   ? ZRecordConverter::componentFileFromMap(map, out)
                   : ZRecordConverter::localFileFromMap(map, out);
    case CloudFavoriteFolder:
    case CloudFavoriteFile:
        return ZRecordConverter::cloudFavoriteFromMap(map, out);
    case LocalFavoriteFile:
        return ZRecordConverter::localFavoriteFromMap(map, out);
    default:
        return false;
    }
}

} // namespace

// Converters return whether the map is usable and fill the record passed to them. The tests look
// at a filled record only after a true result.
class TstRecordConverter : public QObject
{
    Q_OBJECT

private slots:
    void adding_data();
    void adding();
    void handedInTimes_data();
    void handedInTimes();
    void fileNames_data();
    void fileNames();
    void localFileChanges();
    void renamedLocalFile();
};

// Refused rows fill the remaining columns with empty values because Qt Test needs a value for each
// column; adding() returns before reading them. "pinned" is not a flag of the record but stands
// for a valid fixedTime.
void TstRecordConverter::adding_data()
{
    QTest::addColumn<VariantMap>("map");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("cloudPath");
    QTest::addColumn<QString>("recentPos");
    QTest::addColumn<QString>("favoritePos");
    QTest::addColumn<bool>("pinned");

    const QString doc = filesPath(QStringLiteral("Doc.docx"));
    const QString folder = filesPath(QStringLiteral("Folder"));
    const QString root = QString::fromUtf8("\xe4\xba\x91\xe6\x96\x87\xe6\xa1\xa3");

    // The file name is not in the map and is taken from the end of the path. Positions missing
    // from the map become "-1".
    QTest::newRow("recent local file") << mapOf({{"recordType", 2}, {"appName", "mira"}, {"filePath", doc}}) << true
                                       << "Doc.docx" << doc << "" << "-1" << "-1" << false;
    QTest::newRow("recent local file without a path")
        << mapOf({{"recordType", 2}, {"appName", "mira"}}) << false << "" << "" << "" << "" << "" << false;
    QTest::newRow("diagram record: keys for name and path")
        << mapOf({{"recordType", 2}, {"appName", "processon_flow"}, {"filePath", "flow/one?"}, {"fileName", "one"}})
        << true << ZRecordConverter::componentFileKey(QStringLiteral("one"))
        << ZRecordConverter::componentFileKey(QStringLiteral("flow/one?")) << "" << "-1" << "-1" << false;
    QTest::newRow("diagram record without a name")
        << mapOf({{"recordType", 2}, {"appName", "processon_mind"}, {"filePath", "flow/one"}}) << false << "" << ""
        << "" << "" << "" << false;
    // fixedStatus alone is enough: the converter supplies a time, so a pinned record has one to
    // sort by.
    QTest::newRow("recent folder pinned without a time")
        << mapOf({{"recordType", 1}, {"filePath", folder}, {"fixedStatus", true}}) << true << "Folder" << folder
        << "" << "-1" << "-1" << true;
    QTest::newRow("cloud folder without an id")
        << mapOf({{"recordType", 4}, {"filePath", "/cloud/team"}}) << false << "" << "" << "" << "" << "" << false;
    // A cloud path is stored with backslashes in cloudPath, /cloud/team becoming \cloud\team, and
    // filePath stays empty. The name is still its last part.
    QTest::newRow("cloud folder") << mapOf({{"recordType", 4}, {"filePath", "/cloud/team"}, {"recordId", "CID"}})
                                  << true << "team" << "" << "\\cloud\\team" << "-1" << "-1" << false;
    QTest::newRow("the cloud documents' root")
        << mapOf({{"recordType", 1}, {"filePath", root}}) << false << "" << "" << "" << "" << "" << false;
    // Here the pin comes from fixedTime alone, milliseconds in a string, with no fixedStatus in
    // the map. Missing positions become "0" for this kind.
    QTest::newRow("local favourite without positions")
        << mapOf({{"recordType", 64}, {"filePath", doc}, {"fixedTime", "1700000000000"}}) << true << "Doc.docx" << doc
        << "" << "0" << "0" << true;
    // favoritePos is taken over as "7", but the "3" for recentPos is ignored and the record keeps
    // "-1". Whoever calls the converter has to set it, which lets the plug-in keep an older
    // position when a favourite is added again.
    QTest::newRow("cloud favourite: its recentPos is the caller's")
        << mapOf({{"recordType", 32}, {"filePath", "\\cloud\\team\\Plan.docx"}, {"favoritePos", "7"},
                  {"recentPos", "3"}})
        << true << "Plan.docx" << "" << "\\cloud\\team\\Plan.docx" << "-1" << "7" << false;
    // The converter reports false here, while the plug-in's addRecentRecord returns true for a
    // cloud favourite at this path.
    QTest::newRow("cloud favourite at the root")
        << mapOf({{"recordType", 16}, {"filePath", root}}) << false << "" << "" << "" << "" << "" << false;
}

void TstRecordConverter::adding()
{
    QFETCH(VariantMap, map);
    QFETCH(bool, ok);
    RecordInfo record;
    QCOMPARE(convert(map, record), ok);
    if (!ok)
        return;
    // QTEST compares with the column of that name in the current row.
    QTEST(record.fileName, "fileName");
    QTEST(record.filePath, "filePath");
    QTEST(record.cloudPath, "cloudPath");
    QTEST(record.recentPos, "recentPos");
    QTEST(record.favoritePos, "favoritePos");
    QTEST(record.fixedTime.isValid(), "pinned");
    QCOMPARE(record.recordType, map.value(QStringLiteral("recordType")).toInt());
    QVERIFY(record.accessTime.isValid());
    // Record times are held in UTC, so sorting and comparing them never
    // converts local time.
    QCOMPARE(record.accessTime.timeSpec(), Qt::UTC);
    // A record that is not pinned has an invalid fixedTime, whose time spec says nothing and would
    // fail the check.
    if (record.fixedTime.isValid())
        QCOMPARE(record.fixedTime.timeSpec(), Qt::UTC);
}

// All three rows are the same instant. With the offset of 3600 seconds the clock reads an hour
// later than in UTC, so code that merely relabelled the time as UTC would be 3600000 ms off.
void TstRecordConverter::handedInTimes_data()
{
    QTest::addColumn<QDateTime>("handedIn");

    QTest::newRow("local time") << QDateTime::fromSecsSinceEpoch(1700000000, Qt::LocalTime);
    QTest::newRow("an offset from UTC") << QDateTime::fromSecsSinceEpoch(1700000000, Qt::OffsetFromUTC, 3600);
    QTest::newRow("UTC") << QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
}

// A host's time is the same instant in the record, held in UTC.
void TstRecordConverter::handedInTimes()
{
    QFETCH(QDateTime, handedIn);
    RecordInfo record;
    // The map needs no recordType, as the converter is called directly and not chosen by type.
    QVERIFY(ZRecordConverter::localFileFromMap(
        mapOf({{"appName", "mira"}, {"filePath", filesPath(QStringLiteral("Doc.docx"))}, {"accessTime", handedIn}}),
        record));
    QCOMPARE(record.accessTime.timeSpec(), Qt::UTC);
    QCOMPARE(record.accessTime.toMSecsSinceEpoch(), handedIn.toMSecsSinceEpoch());
    const QDateTime updated = ZRecordConverter::updateTime(mapOf({{"accessTime", handedIn}}));
    // QDateTime's equality compares instants and ignores the time spec, so the next line would
    // pass for a local time too. The spec has to be checked on its own.
    QCOMPARE(updated.timeSpec(), Qt::UTC);
    QCOMPARE(updated, handedIn);
}

// Dots are refused only when they are the whole name: looking for ".." anywhere would wrongly
// reject "x..docx". Both separators are refused whatever the platform, since a renamed record's
// path is its folder plus this name.
void TstRecordConverter::fileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("plain") << "Doc.docx" << true;
    QTest::newRow("two dots inside") << "x..docx" << true;
    QTest::newRow("three dots") << "Notes...txt" << true;
    QTest::newRow("leading dots") << "..hidden" << true;
    QTest::newRow("this folder") << "." << false;
    QTest::newRow("the folder above") << ".." << false;
    QTest::newRow("a slash") << "a/b" << false;
    QTest::newRow("a backslash") << "a\\b" << false;
    QTest::newRow("empty") << "" << false;
}

void TstRecordConverter::fileNames()
{
    QFETCH(QString, name);
    QTEST(ZRecordConverter::isAcceptableFileName(name), "acceptable");
}

void TstRecordConverter::localFileChanges()
{
    const QString path = filesPath(QStringLiteral("Doc.docx"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();

    RecordInfo record;
    // 99 differs from the real size of 5, so reading the file when it should be left alone would
    // show.
    record.fileSize = 99;
    // A map with a name leaves the size alone; without a time, the index
    // need not move.
    QVERIFY(!ZRecordConverter::applyLocalFileChanges(
        record, mapOf({{"fileName", "Doc.docx"}, {"existStatus", false}, {"conflictStatus", 2}}), path));
    QCOMPARE(record.fileSize, qint64(99));
    QVERIFY(!record.existStatus);
    QCOMPARE(record.conflictStatus, 2);
    // Without one the size is read again; an invalid time means now.
    QVERIFY(ZRecordConverter::applyLocalFileChanges(record, mapOf({{"accessTime", QDateTime()}}), path));
    QCOMPARE(record.fileSize, qint64(5));
    QVERIFY(record.accessTime.isValid());
}

void TstRecordConverter::renamedLocalFile()
{
    RecordInfo record;
    record.fileName = QStringLiteral("Doc.docx");
    record.filePath = filesPath(QStringLiteral("Doc.docx"));
    // The folder comes from the old path and only the last part changes. The result is a new
    // record; the one passed in stays as it was, so the second call below starts from Doc.docx
    // again.
    const RecordInfo plain = ZRecordConverter::renamedLocalFile(record, VariantMap(), record.filePath,
                                                                QStringLiteral("New.docx"));
    QCOMPARE(plain.fileName, QStringLiteral("New.docx"));
    QCOMPARE(plain.filePath, filesPath(QStringLiteral("New.docx")));
    QVERIFY(plain.localPath.isEmpty());
    // mergedStatus in the map makes localPath follow the new path; without it, localPath stays
    // empty as above.
    const RecordInfo merged = ZRecordConverter::renamedLocalFile(record, mapOf({{"mergedStatus", true}}),
                                                                 record.filePath, QStringLiteral("New.docx"));
    QCOMPARE(merged.localPath, merged.filePath);
}

ZRF_TEST_MAIN(TstRecordConverter)
#include "tst_recordconverter.moc"
