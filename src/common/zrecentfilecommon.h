#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QThread>
#include <string>
#include <vector>

#include "zrecentfile.h"
#include "zrt/zbasesettings.h"

class RecordInfo;

namespace zrecentfile {

// Setting readers. Each cached reader returns its first result for the
// life of the process.
bool readOptimizeLocalRecordSwitch();
bool isOptimizeLocalRecordEnabled();
bool readRecentFileRule202005();
bool isRecentFileRule202005Enabled();
bool readEnablePerf();
bool isPerfEnabled();
bool readSupportAlwaysUseUserServer();
bool supportSetupSignal();
bool enableRecentCheckLocalFileExistEx();
bool plainTextEnableEncryptionV2();
bool plainTextSave();

// The per-user local server name: `prefix` (or "recentfile_server") followed
// by the login name.
QString localServerName(const QString &prefix);

void fillFolderDisplayName(RecordInfo &record);

QString joinKey(const QString &a, const QString &b);

QString utf8ToQString(const std::string &text);
std::string qStringToUtf8(const QString &text);
QStringList utf8ListToQStringList(const std::vector<std::string> &list);
std::vector<std::string> qStringListToUtf8List(const QStringList &list);

// A record type as a peer sent it: true, with `type` set, when `value` is
// one the enumeration holds (any combination of its bits); other numbers
// name no records.
bool recordTypeFromWire(int value, RecordType *type);

// The signed-in account's user id, empty when there is none.
QString currentAccountUserId();
bool isValidUserId(const QString &id);

// Seconds since the epoch of `time`, or 0 for "no time": an invalid time,
// and the 0xFFFFFFFF that Qt 5 gives for times it cannot express as time_t.
qint64 timeToSeconds(const QDateTime &time);

// Milliseconds since the epoch of `time`, or 0 for an invalid time (the
// unset pin time of a record): Qt 5 would take an invalid time as local
// midnight of 1970, a conversion that reads the time-zone file.
qint64 timeToMSecs(const QDateTime &time);

// Timing mark names.
const char *markGetRecentRecords();
const char *markLoadRecentRecords();
const char *markServiceGetRecentRecords();
const char *markServiceLoadRecentRecords();
const char *markTryConnect();

void perfStubBegin(const char *name, const QString &text);
void perfStubEnd(const char *name, const QString &text);

// Logs which thread runs a record operation: `format` holds %1 for the
// current and %2 for the main thread id (sixteen hexadecimal digits each).
void logCheckThread(const QString &format, Qt::HANDLE mainThreadId);
QString threadIdText(Qt::HANDLE id);

// A path as a log line may show it: the path itself, or, while stored
// paths are encrypted, a short digest of it.
QString pathForLog(const QString &path);

// Module logging: a category and a text to the host's logger.
void logInfo(const QString &category, const QString &text);
void logWarn(const QString &category, const QString &text);
void logError(const QString &category, const QString &text);

} // namespace zrecentfile

// The settings object on the registry key of one application id
// ("Software\Vantorel\Vodiru\6.0\<appName>\RecentFiles").
class ZRecentFilesSettings : public zrt::ZBaseSettings
{
public:
    explicit ZRecentFilesSettings(const QString &appName);
};
