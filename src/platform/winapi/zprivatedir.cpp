/*
 * Maps named objects to file paths inside one folder per user. namedObjectNativePath() first has
 * privateObjectDir() create and check the folder, then joins the kind letter and the encoded or
 * hashed name. A failure on the way gives an empty path, which callers have to test for. Processes
 * of one user with the same XDG_RUNTIME_DIR arrive at the same file for the same kind and name.
 */
#include "zprivatedir.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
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

bool isSafeDir(const QByteArray &path)
{
    // lstat() looks at a link itself, not at its target, so a link fails S_ISDIR. The mask covers
    // the rights of group and others: 0700 passes, 0750 leaves 050 and fails.
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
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
    // mkdir() makes one level only, so the parent has to exist. EEXIST is no success yet: what
    // already has that name must still pass the check below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        zvolite::ZxLoggerLite::writeError(QStringLiteral("zwin::privateObjectDir"),
                                          QStringLiteral("cannot create %1").arg(QFile::decodeName(path)));
        return QString();
    }
    if (!isSafeDir(path)) {
        zvolite::ZxLoggerLite::writeError(
            QStringLiteral("zwin::privateObjectDir"),
            QStringLiteral("%1 is not a private folder of this user").arg(QFile::decodeName(path)));
        return QString();
    }
    return QFile::decodeName(path);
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
