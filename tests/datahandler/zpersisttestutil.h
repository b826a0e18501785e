#pragma once

// Helpers shared by the persistence tests: building records, dumping a
// registry key tree, reading lists back and running the helper process.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QtTest>
#include <algorithm>

#include "registry/zregistrystore.h"
#include "zrecentfile.h"
#include "zrecentfilereader.h"
#include "zrecentpersistentutil.h"
#include "winapi/zwinreg.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zvolitehelpers.h"

namespace ztestpersist {

inline RecordInfo localFile(const QString &app, const QString &path, qint64 seconds = 0)
{
    RecordInfo r;
    r.recordType = RecentLocalFile;
    r.appName = app;
    r.filePath = path;
    r.fileName = QFileInfo(path).fileName();
    r.folderPath = QFileInfo(path).absolutePath();
    if (seconds > 0)
        r.accessTime = QDateTime::fromSecsSinceEpoch(seconds);
    return r;
}

inline QString valueText(const zreg::ZRegValue &v)
{
    switch (v.type) {
    case zreg::ZRegType::Dword:
        return QStringLiteral("DWORD:%1").arg(v.data.toUInt());
    case zreg::ZRegType::Qword:
        return QStringLiteral("QWORD:%1").arg(v.data.toULongLong());
    case zreg::ZRegType::Binary:
        return QStringLiteral("BINARY:") + QString::fromLatin1(v.data.toByteArray().toHex());
    case zreg::ZRegType::MultiString:
        return QStringLiteral("MULTI:") + v.data.toStringList().join(QLatin1Char('|'));
    case zreg::ZRegType::String:
        break;
    }
    return QStringLiteral("SZ:") + v.data.toString();
}

// Every value below `path` as "sub\key : name = TYPE:value", sorted.
inline void dumpInto(const QString &path, const QString &relative, QStringList &out)
{
    zreg::ZRegistryStore &store = zreg::ZRegistryStore::instance();
    for (const QString &name : store.valueNames(path))
        out << QStringLiteral("%1 : %2 = %3").arg(relative, name, valueText(*store.queryValue(path, name)));
    for (const QString &sub : store.subKeys(path))
        dumpInto(path + QLatin1Char('\\') + sub, relative == QLatin1String(".") ? sub : relative + QLatin1Char('\\') + sub,
                 out);
}

inline QStringList dumpKeyTree(const QString &path)
{
    QStringList out;
    dumpInto(path, QStringLiteral("."), out);
    std::sort(out.begin(), out.end());
    return out;
}

inline QString appKey(const QString &app)
{
    return zrecentpersist::recentFilesKeyPath(app);
}

// The list of `app` as the reader returns it, as sorted paths.
inline QStringList readPaths(const QString &app, bool encryptionOn, bool plainTextSave,
                             QMap<QString, RecordInfo> *recordsOut = nullptr)
{
    ZRecentFileReader reader(encryptionOn, plainTextSave);
    reader.readFixedFiles(app);
    QMap<QString, RecordInfo> records;
    reader.constructRecentLocalFiles(records, app);
    if (recordsOut)
        *recordsOut = records;
    QStringList paths = records.keys();
    std::sort(paths.begin(), paths.end());
    return paths;
}

inline QString entryValue(const QString &app, const QString &array, int number, const QString &name)
{
    const std::optional<zreg::ZRegValue> v = zreg::ZRegistryStore::instance().queryValue(
        appKey(app) + QStringLiteral("\\%1\\%2").arg(array).arg(number), name);
    return v ? v->data.toString() : QStringLiteral("<absent>");
}

// Counts the file-system looks of the readers while it exists, and those
// made inside a registry write transaction.
struct FileCheckRecorder
{
    int checks = 0;
    int insideWrite = 0;
    FileCheckRecorder()
    {
        zvolite::setFileFactsObserver([this](const QString &) {
            ++checks;
            insideWrite += zwin::ZRegTransaction::inWriteTransaction() ? 1 : 0;
        });
    }
    ~FileCheckRecorder() { zvolite::setFileFactsObserver({}); }
    FileCheckRecorder(const FileCheckRecorder &) = delete;
    FileCheckRecorder &operator=(const FileCheckRecorder &) = delete;
};

inline QString helperPath()
{
    return QStringLiteral(ZRF_PERSIST_HELPER);
}

// Runs the helper to completion with extra environment; returns its output.
inline QString runHelper(const QStringList &args, const QStringList &env = QStringList(), int *exitCode = nullptr)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : env) {
        const int eq = kv.indexOf(QLatin1Char('='));
        e.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(helperPath(), args);
    if (!p.waitForFinished(60000))
        qWarning("helper did not finish");
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace ztestpersist
