#include "zprivatedir.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include "zvolite/zxloggerlite.h"

namespace zwin {

namespace {

QByteArray baseDir()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Relative values are to be ignored, as for every XDG variable.
    if (!runtime.isEmpty() && runtime.startsWith('/'))
        return runtime + "/zrecentfile";
    return "/tmp/zrecentfile-" + QByteArray::number(static_cast<qulonglong>(::geteuid()));
}

// Why `path` is not a private folder of this user, or empty when it is:
// a real directory (not a link) owned by the effective user with no rights
// for group or others.
QString unsafeDirReason(const QByteArray &path)
{
    const QString name = QFile::decodeName(path);
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return QStringLiteral("%1 cannot be read: %2").arg(name, QString::fromLocal8Bit(strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is not a private folder of this user (it is a link)").arg(name);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a private folder of this user (it is not a folder)").arg(name);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 is not a private folder of this user (it belongs to user %2)")
            .arg(name)
            .arg(st.st_uid);
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("%1 is not a private folder of this user (others have rights on it: mode %2)")
            .arg(name)
            .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
    return QString();
}

// Makes the folder when missing; why it cannot be used, or empty.
QString prepareDir(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create %1: %2")
            .arg(QFile::decodeName(path), QString::fromLocal8Bit(strerror(errno)));
    return unsafeDirReason(path);
}

QByteArray encodeName(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // The percent sign is encoded too, so two names cannot share one form: "a b" becomes
        // "a%20b", while "a%20b" becomes "a%2520b".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out.append(static_cast<char>(c));
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return out;
}

} // namespace

QString privateObjectDir()
{
    const QByteArray path = baseDir();
    const QString problem = prepareDir(path);
    if (!problem.isEmpty()) {
        zvolite::ZxLoggerLite::writeError(QStringLiteral("zwin::privateObjectDir"), problem);
        return QString();
    }
    return QFile::decodeName(path);
}

QString privateObjectDirProblem()
{
    return prepareDir(baseDir());
}

QByteArray namedObjectNativePath(char kind, const QString &name)
{
    if (name.isEmpty())
        return QByteArray();
    const QString dir = privateObjectDir();
    if (dir.isEmpty())
        return QByteArray();
    const QByteArray prefix = QFile::encodeName(dir) + '/' + kind;
    // The encoded form never holds a ".", so "<kind>." and "<kind>.." name
    // disjoint sets.
    QByteArray path = prefix + '.' + encodeName(name);
    // On Linux sun_path has 108 bytes, which leaves 107 beside the terminator. The digest used
    // beyond that is 32 hex digits, whatever the length of the name.
    constexpr int socketPathMax = static_cast<int>(sizeof(sockaddr_un::sun_path)) - 1;
    if (path.size() > socketPathMax || path.size() - prefix.size() > 200) {
        const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
        path = prefix + ".." + digest;
    }
    return path;
}

QString namedObjectPath(char kind, const QString &name)
{
    return QFile::decodeName(namedObjectNativePath(kind, name));
}

} // namespace zwin
