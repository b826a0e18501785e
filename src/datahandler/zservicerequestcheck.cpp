/*
 * Screens incoming requests through one check() overload per argument type, each returning true to
 * let the request through. Where a record type is tested it comes before the application id, and
 * the first failed test ends the check through drop(), so at most one reason is logged per
 * request. The functions keep no state and leave the argument unchanged.
 */
#include "zservicerequestcheck.h"

#include "zrecentfilecommon.h"
#include "zrecentpersistentutil.h"

// The record service structs under their plain names.
using namespace mira::recentfile;

namespace zservicerequest {

namespace {

// The result is false in every case, so a check can end in `condition || drop(...)`: the log line
// is written only when the condition fails.
bool drop(const char *request, const QString &why)
{
    zrecentfile::logWarn(QStringLiteral("ZRecentFileServiceDataHandler::") + QLatin1String(request),
                         QStringLiteral("request dropped: %1").arg(why));
    return false;
}

bool checkType(const char *request, int type)
{
    return isKnownRecordType(type) || drop(request, QStringLiteral("unknown record type %1").arg(type));
}

QString text(const std::string &utf8)
{
    return zrecentfile::utf8ToQString(utf8);
}

} // namespace

bool isKnownRecordType(int type)
{
    // Combined values do not pass in general: 48, which is 16 | 32, is listed by itself, while 3
    // (1 | 2) and 0 are rejected.
    switch (type) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 48: case 64: case 128:
        return true;
    default:
        return false;
    }
}

bool isKnownAppName(const QString &appName)
{
    return !zrecentpersist::knownAppId(appName).isEmpty();
}

bool isAcceptedAppName(int type, const QString &appName)
{
    // An empty name with type 4 passes without a lookup; with type 2 it goes on to
    // isKnownAppName().
    return (type != 2 && appName.isEmpty()) || isKnownAppName(appName);
}

bool check(const AddRecentRecordArg &arg)
{
    const char *request = "onAddRecentRecord";
    // Narrower than isKnownRecordType(): 8, 48 and 128 are known types, yet an add with one of
    // them ends in the default branch.
    switch (arg.type) {
    case 1: case 2: case 64:
        if (arg.path.empty())
            return drop(request, QStringLiteral("empty path"));
        break;
    // Either a path or an id is enough here; only a request lacking both is dropped.
    case 4:
        if (arg.path.empty() && arg.id.empty())
            return drop(request, QStringLiteral("empty path and id"));
        break;
    case 16: case 32:
        if (arg.favoriteFileId.empty())
            return drop(request, QStringLiteral("empty favourite file id"));
        break;
    default:
        return drop(request, QStringLiteral("unknown record type %1").arg(arg.type));
    }
    if (!isAcceptedAppName(arg.type, text(arg.appName)))
        return drop(request, QStringLiteral("unknown application id"));
    return true;
}

bool check(const UpdateRecentRecordArg &arg)
{
    const char *request = "onUpdateRecentRecord";
    // Unlike an add, an update may carry 8, 48 or 128, and needs a path whatever its type.
    if (!checkType(request, arg.type))
        return false;
    if (arg.path.empty())
        return drop(request, QStringLiteral("empty path"));
    if (!isAcceptedAppName(arg.type, text(arg.appName)))
        return drop(request, QStringLiteral("unknown application id"));
    return true;
}

bool check(const RemoveRecentRecentArg &arg)
{
    const char *request = "onRemoveRecentRecord";
    if (!checkType(request, arg.type))
        return false;
    return !arg.key.empty() || drop(request, QStringLiteral("empty key"));
}

bool check(const SetRecentRecordPosArg &arg)
{
    // Only the key is tested; no record type is looked at.
    return !arg.key.empty() || drop("onSetRecentRecordPos", QStringLiteral("empty key"));
}

bool check(const FixedRecentRecordArg &arg)
{
    const char *request = "onFixedRecentRecord";
    if (!checkType(request, arg.type))
        return false;
    return !arg.key.empty() || drop(request, QStringLiteral("empty key"));
}

bool check(const ClearInvalidRecordsArg &arg)
{
    return checkType("onClearInvalidRecords", arg.type);
}

bool check(const LoadRecentRecordsArg &arg)
{
    return checkType("onLoadRecentRecords", arg.type);
}

bool check(const RenameRecentRecordArg &arg)
{
    // Both paths are required, and the logged reason does not tell which was empty.
    return (!arg.newPath.empty() && !arg.oldPath.empty())
           || drop("onRenameRecentRecord", QStringLiteral("empty path"));
}

} // namespace zservicerequest
