// A separate process for the persistence tests: settings and the path key
// are read once per process, and a write has to be killable.
//
//   keycheck <text>                 "haskey=<0|1>" and "cipher=<cipher>"
//   load-rewrite <enc> <plainSave>  reads every list ("path<TAB>seconds"
//                                   lines), then writes each list back
//   rewrite <app> <listfile>        prints "ready", rewrites the list of
//                                   <app> with the paths of <listfile>,
//                                   prints "done"
//   exit-drain <app> <count>        posts a rewrite of <count> entries to
//                                   the background apartment and returns
//                                   from main at once
//   start-status                    starts a persistence coordinator as a
//                                   service does; prints "warned=<0|1>" (the
//                                   no-key warning was logged) and
//                                   "keystatus=<stored key status>"

#include <QFile>
#include <QTextStream>
#include <cstdio>

#include "zrecentfilepersistenthandler.h"
#include "zrecentfilepersistentzqasync.h"
#include "zrecentfilereader.h"
#include "zrecentpersistentutil.h"
#include "zrecentrecordencryptutil.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zxloggerlite.h"

namespace {

void out(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}

int keyCheck(const QString &text)
{
    QString cipher;
    const bool ok = encryptRecordPath(text, cipher);
    out(QStringLiteral("haskey=%1").arg(hasRecordPathKey() ? 1 : 0));
    out(QStringLiteral("cipher=%1").arg(ok ? cipher : QString()));
    return 0;
}

int loadRewrite(bool encryptionOn, bool plainTextSave)
{
    ZRecentFileReader reader(encryptionOn, plainTextSave);
    QMap<QString, RecordInfo> records;
    for (const QString &id : zrecentpersist::fixedFileAppIds())
        reader.readFixedFiles(id);
    for (const QString &id : zrecentpersist::listAppIds())
        reader.constructRecentLocalFiles(records, id);
    for (const RecordInfo &r : records)
        out(QStringLiteral("%1\t%2").arg(r.filePath).arg(r.accessTime.toSecsSinceEpoch()));
    for (const QString &id : zrecentpersist::listAppIds()) {
        RecordInfoList list;
        QMap<QString, RecordPathEncryptInfo> map;
        for (const RecordInfo &r : records) {
            if (r.appName == id) {
                list.append(r);
                if (encryptionOn)
                    map.insert(r.filePath, RecordPathEncryptInfo{r.filePath, QString(), QString(), QString()});
            }
        }
        processPathEncryptInfoMap(map, RecentEncryptionEncrypt);
        ZRecentFilePersistentZqAsync(id, list, map, encryptionOn, plainTextSave).writeRecentFilesArray();
    }
    return 0;
}

int rewrite(const QString &app, const QString &listFile)
{
    QFile f(listFile);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return 2;
    RecordInfoList list;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        RecordInfo r;
        r.appName = app;
        r.filePath = QString::fromUtf8(line);
        list.append(r);
    }
    ZRecentFilePersistentZqAsync job(app, list, {}, false, true);
    out(QStringLiteral("ready"));
    const bool ok = job.writeRecentFilesArray();
    out(ok ? QStringLiteral("done") : QStringLiteral("failed"));
    return ok ? 0 : 1;
}

int exitDrain(const QString &app, int count)
{
    RecordInfoList list;
    for (int i = 0; i < count; ++i) {
        RecordInfo r;
        r.appName = app;
        r.filePath = QStringLiteral("/docs/drained-%1.docx").arg(i);
        list.append(r);
    }
    ZRecentFilePersistentZqAsync::postTogether(
        {std::make_shared<ZRecentFilePersistentZqAsync>(app, list, QMap<QString, RecordPathEncryptInfo>(), false, true)},
        false);
    out(QStringLiteral("posted"));
    return 0;
}

int startStatus()
{
    zvolite::setLogCapture(true);
    ZRecentFilePersistentHandler coordinator(nullptr, nullptr);
    bool warned = false;
    for (const zvolite::ZLogEntry &e : zvolite::capturedLogs())
        warned = warned || e.second.contains(QStringLiteral("no usable path key"));
    zrt::ZPluginsSettings settings(0);
    out(QStringLiteral("warned=%1").arg(warned ? 1 : 0));
    out(QStringLiteral("keystatus=%1").arg(settings.value(QStringLiteral("zrecentfile/recentRecordPathKeyStatus")).toString()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    ZCoreApplication app(argc, argv);
    app.setRecentFilesMaxCount(qEnvironmentVariableIntValue("ZRF_TEST_MAXCOUNT") > 0
                                   ? qEnvironmentVariableIntValue("ZRF_TEST_MAXCOUNT")
                                   : 100);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    if (command == QLatin1String("keycheck"))
        return keyCheck(args.value(1));
    if (command == QLatin1String("load-rewrite"))
        return loadRewrite(args.value(1) == QLatin1String("1"), args.value(2) == QLatin1String("1"));
    if (command == QLatin1String("exit-drain"))
        return exitDrain(args.value(1), args.value(2).toInt());
    if (command == QLatin1String("start-status"))
        return startStatus();
    if (command == QLatin1String("rewrite"))
        return rewrite(args.value(1), args.value(2));
    return 64;
}
