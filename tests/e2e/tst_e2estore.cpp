// The registry store as the host tool and the record service meet it when
// it is not as they left it: the list a rewrite left unfinished, a store
// they cannot open or cannot write, and one written by a newer build.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "registry/zregistrystore.h"
#include "ze2esupport.h"
#include "zrecentfilereader.h"

namespace {

const QString kAppKey = QStringLiteral("Software\\Vantorel\\Vodiru\\6.0\\mira\\RecentFiles");

void setValue(const QString &path, const QString &name, zreg::ZRegType type, const QVariant &data)
{
    zreg::ZRegValue v;
    v.type = type;
    v.data = data;
    QVERIFY(zreg::ZRegistryStore::instance().setValue(path, name, v));
}

// The paths of the mira list as the module's own reader reads them.
QStringList readerPaths()
{
    ZRecentFileReader reader(false, true);
    QMap<QString, RecordInfo> records;
    reader.constructRecentLocalFiles(records, QStringLiteral("mira"));
    return records.keys();
}

} // namespace

class TestE2eStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void listsShowsTheArrayTheReaderReads_data();
    void listsShowsTheArrayTheReaderReads();
};

void TestE2eStore::init()
{
    zreg::ZRegistryStore::instance().closeThreadConnection();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(zreg::ZRegistryStore::databasePath() + QLatin1String(suffix));
}

void TestE2eStore::listsShowsTheArrayTheReaderReads_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("status");
    QTest::addColumn<QString>("expected");
    const int dword = int(zreg::ZRegType::Dword);
    const int qword = int(zreg::ZRegType::Qword);
    const int text = int(zreg::ZRegType::String);
    const int binary = int(zreg::ZRegType::Binary);
    QTest::newRow("4-byte 0") << dword << QVariant::fromValue(quint32(0)) << "/e2e/backup.docx";
    QTest::newRow("4-byte 1") << dword << QVariant::fromValue(quint32(1)) << "/e2e/current.docx";
    QTest::newRow("text 0") << text << QVariant(QStringLiteral("0")) << "/e2e/current.docx";
    QTest::newRow("8-byte 0") << qword << QVariant::fromValue(quint64(0)) << "/e2e/current.docx";
    QTest::newRow("4 bytes of 0") << binary << QVariant(QByteArray(4, '\0')) << "/e2e/current.docx";
    QTest::newRow("none") << -1 << QVariant() << "/e2e/current.docx";
}

// `recentfile-host lists` takes the backup exactly where the module's
// reader does: for a 4-byte 0, not for any other 0.
void TestE2eStore::listsShowsTheArrayTheReaderReads()
{
    QFETCH(int, type);
    QFETCH(QVariant, status);
    QFETCH(QString, expected);
    setValue(kAppKey, QStringLiteral("count"), zreg::ZRegType::String, QStringLiteral("1"));
    setValue(kAppKey + QStringLiteral("\\files\\1"), QStringLiteral("path"), zreg::ZRegType::String,
             QStringLiteral("/e2e/current.docx"));
    setValue(kAppKey + QStringLiteral("\\files_bak\\1"), QStringLiteral("path"), zreg::ZRegType::String,
             QStringLiteral("/e2e/backup.docx"));
    if (type >= 0)
        setValue(kAppKey, QStringLiteral("PersistentStatus"), zreg::ZRegType(type), status);

    QCOMPARE(readerPaths(), QStringList{expected});
    const e2e::Result listed = e2e::run({QStringLiteral("lists")});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(e2e::storedFiles(), QStringList{expected});
}

ZRF_TEST_MAIN(TestE2eStore)
#include "tst_e2estore.moc"
