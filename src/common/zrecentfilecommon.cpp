#include "zrecentfilecommon.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSet>
#include <QStandardPaths>

#include "zrecentfile.h"
#include "zacctoutsdk/zaccountsdkproxy.h"
#include "winapi/zwinapi.h"
#include "zrt/perfproxy.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zxloggerlite.h"

namespace zrecentfile {

namespace {

// QVariant's text-to-bool rule: false for empty, "0" and "false" in any case.
bool variantTextToBool(const QString &text)
{
    return QVariant(text).toBool();
}

// The two folder patterns of the messengers, matched in one pass over the
// path: a separator, the folder name, a separator, an account folder of
// word characters (letters, digits, marks, "_"; possibly none), a
// separator, then the receive folder.
bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
}

// "[\\/]Tencent Files[\\/]\w*[\\/]FileRecv" at the end of the path.
bool isQqReceiveFolder(const QString &path)
{
    // Works backwards from the end: in "C:\Tencent Files\123\FileRecv" it steps over the last
    // separator and "123", then compares the 13 characters before the next separator with the
    // folder name.
    static const QLatin1String folder("Tencent Files");
    static const QLatin1String receive("FileRecv");
    if (!path.endsWith(receive))
        return false;
    int at = path.size() - receive.size() - 1;
    if (at < 0 || !isSeparator(path.at(at)))
        return false;
    --at;
    while (at >= 0 && isWordChar(path.at(at)))
        --at;
    const int start = at - folder.size();
    // The range tests come first because the scan may have run off the front (at is -1), and start
    // must leave room for the separator before the folder name.
    return at >= 0 && isSeparator(path.at(at)) && start >= 1 && isSeparator(path.at(start - 1))
           && path.midRef(start, folder.size()) == folder;
}

// "[\\/]WeChat Files[\\/]\w*[\\/]Files" anywhere in the path. Each
// account-folder run ends before the next occurrence (the folder name holds
// a space), so the whole search stays linear in the path.
bool containsWeChatFiles(const QString &path)
{
    static const QLatin1String folder("WeChat Files");
    static const QLatin1String files("Files");
    // Searching from index 1 keeps path.at(found - 1) in range; a path that begins with the folder
    // name has no leading separator and could not match anyway.
    for (int found = path.indexOf(folder, 1); found > 0; found = path.indexOf(folder, found + 1)) {
        int at = found + folder.size();
        if (!isSeparator(path.at(found - 1)) || at >= path.size() || !isSeparator(path.at(at)))
            continue;
        ++at;
        while (at < path.size() && isWordChar(path.at(at)))
            ++at;
        // If the path ends at this separator, midRef() gives an empty reference, and the
        // comparison simply fails.
        if (at < path.size() && isSeparator(path.at(at)) && path.midRef(at + 1, files.size()) == files)
            return true;
    }
    return false;
}

} // namespace

bool readOptimizeLocalRecordSwitch()
{
    const QVariant v = zrt::zcc::value(
        QStringLiteral("miraoffice/plugins/cloudModule/recent_optimize_local_record"),
        zrt::zcc::DefaultReadOption);
    // A missing setting counts as on.
    return v.isValid() ? v.toBool() : true;
}

bool isOptimizeLocalRecordEnabled()
{
    static const bool value = readOptimizeLocalRecordSwitch();
    return value;
}

bool readRecentFileRule202005()
{
    zrt::ZMIRACloudSettings settings(0);
    settings.beginGroup(QStringLiteral("usercenter"));
    const QString text = settings.value(QStringLiteral("recentFileRule202005"), QStringLiteral("true")).toString();
    settings.endGroup();
    // Only the exact text "false" turns the rule off.
    return text != QLatin1String("false");
}

bool isRecentFileRule202005Enabled()
{
    static const bool value = readRecentFileRule202005();
    return value;
}

bool readEnablePerf()
{
    ZRecentFilesSettings settings(QStringLiteral("plugins"));
    settings.beginGroup(QStringLiteral("perf"));
    const bool on = settings.value(QStringLiteral("enablePerf"), true).toBool();
    settings.endGroup();
    return on;
}

bool isPerfEnabled()
{
    static const bool value = readEnablePerf();
    return value;
}

bool readSupportAlwaysUseUserServer()
{
    static const bool value = zrt::product::getFuncSwitchState(QStringLiteral("supportAlwaysUseUserServer"), false,
                                                               zrt::product::ZRTRegInfo());
    return value;
}

// Here "0" and an empty text turn the switch off too, whereas recentFileRule202005 reacts to the
// exact text "false" alone.
bool supportSetupSignal()
{
    static const bool value = [] {
        zrt::ZMIRACloudSettings settings(0);
        settings.beginGroup(QString());
        const QString text =
            settings.value(QStringLiteral("SupportZRecentfileSetupSignal"), QStringLiteral("true")).toString();
        settings.endGroup();
        return variantTextToBool(text);
    }();
    return value;
}

// Not cached, so callers on a hot path pay for a settings read each time.
bool enableRecentCheckLocalFileExistEx()
{
    zrt::ZMIRACloudSettings settings(0);
    return settings.value(QStringLiteral("EnableRecentCheckLocalFileExistEx"), true).toBool();
}

bool plainTextEnableEncryptionV2()
{
    static const bool value = [] {
        zrt::ZPluginsSettings settings(0);
        settings.beginGroup(QStringLiteral("zrecentfile"));
        const bool on = settings.value(QStringLiteral("recentFilesPlainTextEnableEncryptionV2"), false).toBool();
        settings.endGroup();
        return on;
    }();
    return value;
}

QString pathForLog(const QString &path)
{
    if (!plainTextEnableEncryptionV2())
        return path;
    // Twelve hexadecimal digits are the first six bytes of the hash. Equal paths give equal
    // digests, so log lines about one file can still be matched, but a path spelled in another
    // letter case gets a different digest.
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("<path %1>").arg(QString::fromLatin1(digest.left(12)));
}

bool plainTextSave()
{
    static const bool value = [] {
        zrt::ZPluginsSettings settings(0);
        settings.beginGroup(QStringLiteral("zrecentfile"));
        const bool on = settings.value(QStringLiteral("recentFilesPlainTextSave"), true).toBool();
        settings.endGroup();
        return on;
    }();
    return value;
}

QString localServerName(const QString &prefix)
{
    // Starts zeroed, so fromUtf16(), which reads up to the first zero, yields an empty name if
    // nothing is written, and the result is then the bare base.
    zwin::WCHAR buffer[260] = {};
    zwin::DWORD size = 260;
    zwin::GetUserNameW(buffer, &size);
    const QString user = QString::fromUtf16(buffer);
    const QString base = prefix.isEmpty() ? QStringLiteral("recentfile_server") : prefix;
    return base + user;
}

// Tries the fixed folders first, then a drive root, then the messenger folders; a path that fits
// none of them keeps the displayName it came with.
void fillFolderDisplayName(RecordInfo &record)
{
    const QString path = record.filePath;
    if (path.isEmpty())
        return;

    if (path == QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)) {
        record.displayName = QStringLiteral("Desktop");
        return;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (path == documents) {
        record.displayName = QStringLiteral("Documents");
        return;
    }
    // A drive root is exactly three characters: "D:\" becomes "Local Drive (D:)", or "Network
    // Drive (D:)" for a network path.
    if (path.size() == 3 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':')
        && path.at(2) == QLatin1Char('\\')) {
        QString drive = path;
        drive.remove(QLatin1Char('\\'));
        record.displayName = (record.isNetworkPath ? QStringLiteral("Network Drive (%1)")
                                                   : QStringLiteral("Local Drive (%1)"))
                                 .arg(drive);
        return;
    }
    static const QString downloads =
        QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)) + QDir::separator()
        + QStringLiteral("Downloads");
    // Both sides use native separators here, so a path written with either slash matches on
    // Windows.
    if (QDir::toNativeSeparators(path) == downloads) {
        record.displayName = QStringLiteral("Downloads");
        return;
    }
    // Messenger folders are looked for only under the documents folder or in a path holding "My
    // Documents", which spares other paths the pattern scans.
    if (!path.startsWith(documents) && !path.contains(QLatin1String("My Documents")))
        return;

    int cut = path.lastIndexOf(QLatin1Char('\\'));
    if (cut < 0)
        cut = path.lastIndexOf(QLatin1Char('/'));
    // Takes the end of the parent folder's name: for "...\Tencent Files\12345\FileRecv" the part
    // before the cut ends in "12345", so the label becomes "(*345)QQ Files".
    const QString tail = path.left(cut).right(3);
    if (isQqReceiveFolder(path))
        record.displayName = QStringLiteral("(*") + tail + QStringLiteral(")QQ Files");
    else if (containsWeChatFiles(path))
        record.displayName = QStringLiteral("(*") + tail + QStringLiteral(")WeChat Files");
}

QString joinKey(const QString &a, const QString &b)
{
    return a + QLatin1Char('#') + b;
}

// The length is passed along, here and in qStringToUtf8(), so text with an embedded zero character
// is not cut short.
QString utf8ToQString(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string qStringToUtf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QStringList utf8ListToQStringList(const std::vector<std::string> &list)
{
    QStringList out;
    out.reserve(static_cast<int>(list.size()));
    for (const std::string &s : list)
        out.append(utf8ToQString(s));
    return out;
}

std::vector<std::string> qStringListToUtf8List(const QStringList &list)
{
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const QString &s : list)
        out.push_back(qStringToUtf8(s));
    return out;
}

// A missing application object, SDK or account gives the same empty id, which isValidUserId()
// rejects; callers cannot tell these cases apart.
QString currentAccountUserId()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    if (!app)
        return QString();
    zacctoutsdk::ZAccountSdkProxy *sdk = app->getAccountSDK();
    if (!sdk)
        return QString();
    const QSharedPointer<zacctoutsdk::IAccount> account = sdk->getAccount(QString());
    if (!account)
        return QString();
    return account->userId();
}

bool isValidUserId(const QString &id)
{
    // toULongLong() returns 0 when it cannot parse the whole text, so "12a", a number beyond 64
    // bits and "0" itself are all refused.
    return !id.isEmpty() && id.toULongLong(nullptr, 10) != 0;
}

bool recordTypeFromWire(int value, RecordType *type)
{
    // The enumeration's values take 8 bits.
    if (value < 0 || value > 0xff)
        return false;
    *type = static_cast<RecordType>(value);
    return true;
}

qint64 timeToSeconds(const QDateTime &time)
{
    if (!time.isValid())
        return 0;
    const qint64 seconds = time.toSecsSinceEpoch();
    // Times before 1970 become 0 as well, so the result is never negative: one second before the
    // epoch is -1 and returns 0.
    if (seconds < 0 || seconds == qint64(0xFFFFFFFF))
        return 0;
    return seconds;
}

// Unlike timeToSeconds(), a valid time before 1970 keeps its negative value.
qint64 timeToMSecs(const QDateTime &time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

const char *markGetRecentRecords()
{
    return "RecentFileGetRecentRecords";
}

const char *markLoadRecentRecords()
{
    return "RecentFileLoadRecentRecords";
}

const char *markServiceGetRecentRecords()
{
    return "RecentFileServiceGetRecentRecords";
}

const char *markServiceLoadRecentRecords()
{
    return "RecentFileServiceLoadRecentRecords";
}

const char *markTryConnect()
{
    return "RecentFileTryConnect";
}

namespace {

// Begun and ended marks; touched only on the application's thread.
QSet<QString> &begunMarks()
{
    static QSet<QString> marks;
    return marks;
}

QSet<QString> &endedMarks()
{
    static QSet<QString> marks;
    return marks;
}

bool onApplicationThread()
{
    // Without an application object no thread qualifies, and perfStub() then does no more than
    // log.
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Logs the mark every time; the host's timing tool gets each mark name once
// per process, and only from the application's thread.
void perfStub(bool begin, const char *name, const QString &text)
{
    if (!isPerfEnabled() || !name)
        return;
    // Buffered: a mark on a hot path costs no file write of its own.
    zvolite::ZxLoggerLite::infoBuffered(
        QStringLiteral("zrecentfile"),
        (begin ? QStringLiteral("[Perf] stubBegin=%1, %2") : QStringLiteral("[Perf] stubEnd=%1, %2"))
            .arg(QString::fromLatin1(name), text));
    // Must stay ahead of the sets below, which have no lock and rely on a single thread using
    // them.
    if (!onApplicationThread())
        return;
    // Begins and ends are tracked apart, so the first end of a name is passed on whether or not
    // its begin was.
    QSet<QString> &seen = begin ? begunMarks() : endedMarks();
    const QString key = QString::fromLatin1(name);
    if (seen.contains(key))
        return;
    if (PerfProxy::g_perfToolEnabled) {
        if (begin)
            PerfProxy::PerfLogBegin2(1, name, "", nullptr, nullptr);
        else
            PerfProxy::PerfLogEnd2(1, name, "", nullptr, nullptr);
    }
    if (PerfProxy::g_perfToolEnabled) {
        if (begin)
            PerfProxy::PerfStubBegin(name, 255);
        else
            PerfProxy::PerfStubEnd(name, 255);
    }
    // Noted even while the tool is off, so switching it on later does not bring marks that have
    // already passed.
    seen.insert(key);
}

} // namespace

void perfStubBegin(const char *name, const QString &text)
{
    perfStub(true, name, text);
}

void perfStubEnd(const char *name, const QString &text)
{
    perfStub(false, name, text);
}

QString threadIdText(Qt::HANDLE id)
{
    // Pads with zeros to sixteen digits, so 0x1a2b reads "0000000000001a2b". There is no prefix,
    // so a format for logCheckThread() has to spell the "0x" itself.
    return QStringLiteral("%1").arg(static_cast<qulonglong>(reinterpret_cast<quintptr>(id)), 16, 16,
                                    QLatin1Char('0'));
}

void logCheckThread(const QString &format, Qt::HANDLE mainThreadId)
{
    logInfo(QStringLiteral("ZPluginRecentFile::CheckThread"),
            format.arg(threadIdText(QThread::currentThreadId()), threadIdText(mainThreadId)));
}

void logInfo(const QString &category, const QString &text)
{
    zvolite::ZxLoggerLite::info(category, text);
}

void logWarn(const QString &category, const QString &text)
{
    zvolite::ZxLoggerLite::warn(category, text);
}

void logError(const QString &category, const QString &text)
{
    zvolite::ZxLoggerLite::error(category, text);
}

} // namespace zrecentfile

ZRecentFilesSettings::ZRecentFilesSettings(const QString &appName)
    : zrt::ZBaseSettings(UserScope)
{
    // The groups stay open for the object's life, so callers use relative keys and close just the
    // groups they opened: readEnablePerf() reads 6.0/plugins/RecentFiles/perf/enablePerf.
    beginGroup(QStringLiteral("6.0"));
    beginGroup(appName);
    beginGroup(QStringLiteral("RecentFiles"));
}
