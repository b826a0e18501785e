/*
 * Answers small questions about this machine and about paths: which capabilities are on, the
 * device id, whether a path is on a network or in the cloud area, and whether an app takes a file
 * suffix. Settings that can change are globals, with one mutex for each group. The path checks
 * come in two forms: a function for a single question, and an object that copies the mounts or the
 * area when built, for testing many paths against the same state. Paths are compared as text,
 * without following symbolic links.
 */
#include "zvolitehelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QUrl>
#include <QVector>
#include <algorithm>

namespace zvolite {

// ---- capabilities -------------------------------------------------------

namespace {
QMutex g_capabilityMutex;
QSet<quint64> g_capabilities;
} // namespace

// A capability that was never set counts as not supported, since the set starts empty.
bool isSupported(quint64 capability)
{
    QMutexLocker lock(&g_capabilityMutex);
    return g_capabilities.contains(capability);
}

void setSupported(quint64 capability, bool on)
{
    QMutexLocker lock(&g_capabilityMutex);
    if (on)
        g_capabilities.insert(capability);
    else
        g_capabilities.remove(capability);
}

// ---- device id ----------------------------------------------------------

namespace {
QMutex g_deviceMutex;
QString g_deviceOverride;
QString g_deviceId;

// Takes the first of the two files that opens and is not blank after trimming, and falls back to
// the host name. With the fallback, the id made from it changes when the host is renamed.
QByteArray readMachineId()
{
    for (const char *name : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(name));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray id = file.readAll().trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    return QSysInfo::machineHostName().toUtf8();
}
} // namespace

QString deviceID()
{
    QMutexLocker lock(&g_deviceMutex);
    // Checked before the cached id and never stored in it, so setting an empty override brings the
    // computed id back.
    if (!g_deviceOverride.isEmpty())
        return g_deviceOverride;
    if (g_deviceId.isEmpty()) {
        // Keyed with this program's own name: the id is stable per device but
        // cannot be traced back to the machine id other programs see.
        const QByteArray mac = QMessageAuthenticationCode::hash(readMachineId(), QByteArrayLiteral("zrecentfile-device"),
                                                                QCryptographicHash::Sha256);
        // SHA-256 gives 32 bytes, which are 64 hex digits; the first 32 digits, 128 bits, are
        // kept. The result is cached, so the machine id is not read again once this is filled.
        g_deviceId = QString::fromLatin1(mac.toHex().left(32));
    }
    return g_deviceId;
}

void setDeviceID(const QString &id)
{
    QMutexLocker lock(&g_deviceMutex);
    g_deviceOverride = id;
}

// ---- network paths ------------------------------------------------------

namespace {

// A mount table read a moment ago is good enough: reading it costs a few
// kilobytes from the kernel, and mounts come and go rarely.
constexpr qint64 kMountTableMaxAgeMs = 2000;

QMutex g_mountMutex;
QString g_mountInfoPath;
QVector<MountPoint> g_mounts;
QElapsedTimer g_mountsAge;

// The match is exact and case-sensitive, so a file system type missing from this list counts as
// local.
bool isNetworkFileSystem(const QByteArray &type)
{
    static const QSet<QByteArray> types = {
        "nfs",        "nfs4",           "cifs",        "smb3",       "smbfs",          "ncpfs",
        "sshfs",      "fuse.sshfs",     "9p",          "afs",        "ceph",           "fuse.ceph-fuse",
        "glusterfs",  "fuse.glusterfs", "lustre",      "gpfs",       "davfs",          "fuse.davfs2",
        "fuse.rclone", "fuse.s3fs",     "coda",
    };
    return types.contains(type);
}

// The kernel writes space, tab, newline and backslash of a mount point as
// "\ooo" octal escapes.
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // Three more characters must follow the backslash. In "/mnt/a\040b" the digits "040" are
        // octal for 32, a space, and the field becomes "/mnt/a b". A backslash without three octal
        // digits after it is kept as it is.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = true;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(static_cast<char>(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QFile::decodeName(out);
}

// Returns an empty list when the file cannot be opened; lines that do not have the expected form
// are left out, such as the empty one after the last newline.
QVector<MountPoint> readMountTable(const QString &path)
{
    QVector<MountPoint> mounts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    // /proc files report no size; read to the end.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super-options
        int separator = -1;
        // The number of optional fields varies, so the type is found from the lone "-". In "40 25
        // 0:35 / /mnt/a rw shared:7 - nfs4 host:/x rw" field 4 is the mount point, the separator
        // is field 7 and field 8, "nfs4", marks the mount as network.
        for (int i = 6; i < fields.size(); ++i) {
            if (fields.at(i) == "-") {
                separator = i;
                break;
            }
        }
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        mounts.append({unescapeMountField(fields.at(4)), isNetworkFileSystem(fields.at(separator + 1))});
    }
    return mounts;
}

QVector<MountPoint> mountTable()
{
    QMutexLocker lock(&g_mountMutex);
    // Reads at the first call, after setMountInfoPath(), or when the table is more than 2000 ms
    // old. An empty result from a failed read is kept just as long. The mutex is held while
    // reading, so threads that ask at the same time share one read.
    if (!g_mountsAge.isValid() || g_mountsAge.elapsed() > kMountTableMaxAgeMs) {
        g_mounts = readMountTable(g_mountInfoPath.isEmpty() ? QStringLiteral("/proc/self/mountinfo") : g_mountInfoPath);
        g_mountsAge.start();
    }
    return g_mounts;
}

bool isUnderMountPoint(const QString &path, const QString &mountPoint)
{
    if (mountPoint == QLatin1String("/"))
        return true;
    // The character after the prefix must be a slash: "/mnt/a/x" is under "/mnt/a", but "/mnt/ab"
    // is not. The equality test comes first, so at() is reached only with a path longer than the
    // mount point.
    return path == mountPoint
           || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

bool isOnNetworkMount(const QString &absolutePath, const QVector<MountPoint> &mounts)
{
    // Without any network mount (the common case) no path is on one.
    if (std::none_of(mounts.cbegin(), mounts.cend(), [](const MountPoint &m) { return m.network; }))
        return false;
    // Cleaned first, or "/mnt/a/../b" would be taken as lying under "/mnt/a".
    const QString path = QDir::cleanPath(absolutePath);
    // The deepest mount point holding the path decides; of two mounts on the
    // same point the later one, which covers the earlier, does.
    int bestLength = -1;
    bool network = false;
    for (const MountPoint &mount : mounts) {
        // With "/" local and "/mnt/a" on nfs, "/mnt/a/x" matches at length 1 and then at length 6,
        // so it is on the network. A local mount at "/mnt/a/x" would win with length 8.
        if (mount.path.size() >= bestLength && isUnderMountPoint(path, mount.path)) {
            bestLength = mount.path.size();
            network = mount.network;
        }
    }
    return network;
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// The order of the tests matters: two leading separators are looked at before the single "/" of a
// local path, and URLs come last. What fits none of the forms, such as a relative path or "C:\x",
// is not a network path.
bool isNetWorkPathIn(const QString &path, const QVector<MountPoint> &mounts)
{
    if (path.size() < 2)
        return false;

    // "\\server\share", "//server/share"; "\\?\" and "\\.\" name local
    // devices unless they continue with "UNC\".
    if (isSeparator(path.at(0)) && isSeparator(path.at(1))) {
        // With a prefix of four characters, the next four decide: "\\?\UNC\server\share" is a
        // network path, "\\?\C:\x" is not.
        if (path.size() >= 4 && (path.at(2) == QLatin1Char('?') || path.at(2) == QLatin1Char('.'))
            && isSeparator(path.at(3)))
            return path.mid(4, 4).compare(QLatin1String("UNC\\"), Qt::CaseInsensitive) == 0
                   || path.mid(4, 4).compare(QLatin1String("UNC/"), Qt::CaseInsensitive) == 0;
        // A third separator means there is no server name; "///x" goes on to the local test below.
        if (path.size() > 2 && !isSeparator(path.at(2)))
            return true;
    }

    // An absolute local form: no URL starts with "/".
    if (path.at(0) == QLatin1Char('/'))
        return isOnNetworkMount(path, mounts);

    // URLs: any scheme but a local "file:" one. A one-letter scheme is a
    // drive letter.
    static const QRegularExpression urlForm(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]+://"));
    if (path.contains(QLatin1String("://")) && urlForm.match(path).hasMatch()) {
        const QUrl url(path);
        if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
            return true;
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return true;
        const QString local = url.path();
        return local.startsWith(QLatin1Char('/')) && isOnNetworkMount(local, mounts);
    }
    return false;
}

} // namespace

bool isNetWorkPath(const QString &path)
{
    return isNetWorkPathIn(path, mountTable());
}

// Copies the table once, so that all later contains() calls answer from the same mounts, even if
// some come or go meanwhile.
NetworkPathCheck::NetworkPathCheck()
    : m_mounts(mountTable())
{
}

bool NetworkPathCheck::contains(const QString &path) const
{
    return isNetWorkPathIn(path, m_mounts);
}

void setMountInfoPath(const QString &path)
{
    QMutexLocker lock(&g_mountMutex);
    g_mountInfoPath = path;
    // Forces a read at the next mountTable() call, as the cached table came from the old path. An
    // empty path selects /proc/self/mountinfo again. Existing NetworkPathCheck objects keep their
    // mounts.
    g_mountsAge.invalidate();
    g_mounts.clear();
}

// ---- cloud area ---------------------------------------------------------

namespace {
QMutex g_cloudMutex;
bool g_cloudAreaSet = false;
QString g_cloudArea;

// Brings both the area and the tested path to one form, with forward slashes and without "." or
// "..", so that they can be compared as text.
QString normalisedCloudPath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(p);
}
} // namespace

bool checkIsCloudFile(const QString &path)
{
    return CloudAreaCheck().contains(path);
}

CloudAreaCheck::CloudAreaCheck()
{
    QString area;
    {
        QMutexLocker lock(&g_cloudMutex);
        // An area that was set wins even when it is empty, which turns the check off; the
        // environment variable counts only while none is set.
        area = g_cloudAreaSet ? g_cloudArea : QString::fromLocal8Bit(qgetenv("ZRF_CLOUD_AREA"));
    }
    if (area.isEmpty())
        return;
    m_area = normalisedCloudPath(area);
    // The closing slash keeps neighbours out: with the area "/data/cloud", "/data/cloud/x" matches
    // and "/data/cloud2/x" does not. An area of "/" already ends with one and must not become
    // "//".
    m_prefix = m_area.endsWith(QLatin1Char('/')) ? m_area : m_area + QLatin1Char('/');
}

bool CloudAreaCheck::contains(const QString &path) const
{
    if (m_area.isEmpty() || path.isEmpty())
        return false;
    const QString p = normalisedCloudPath(path);
    // The area's own folder counts as inside; it lacks the closing slash and would fail the prefix
    // test. Both comparisons ignore case.
    if (p.compare(m_area, Qt::CaseInsensitive) == 0)
        return true;
    return p.startsWith(m_prefix, Qt::CaseInsensitive);
}

void setCloudArea(const QString &path)
{
    QMutexLocker lock(&g_cloudMutex);
    g_cloudAreaSet = true;
    g_cloudArea = path;
}

// Unlike setCloudArea() with an empty path, this gives the choice back to the environment
// variable.
void resetCloudArea()
{
    QMutexLocker lock(&g_cloudMutex);
    g_cloudAreaSet = false;
    g_cloudArea.clear();
}

// ---- supported file types -----------------------------------------------

namespace {
const QSet<QString> &documentSuffixes()
{
    static const QSet<QString> s = {
        QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("docm"), QStringLiteral("dot"),
        QStringLiteral("dotx"), QStringLiteral("dotm"), QStringLiteral("rtf"), QStringLiteral("txt"),
        QStringLiteral("odt"), QStringLiteral("ott"), QStringLiteral("xml"), QStringLiteral("htm"),
        QStringLiteral("html"), QStringLiteral("mht"), QStringLiteral("mhtml"),
    };
    return s;
}

const QSet<QString> &spreadsheetSuffixes()
{
    static const QSet<QString> s = {
        QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("xlsm"), QStringLiteral("xlsb"),
        QStringLiteral("xlt"), QStringLiteral("xltx"), QStringLiteral("xltm"), QStringLiteral("csv"),
        QStringLiteral("ods"), QStringLiteral("ots"),
    };
    return s;
}

const QSet<QString> &presentationSuffixes()
{
    static const QSet<QString> s = {
        QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("pptm"), QStringLiteral("pps"),
        QStringLiteral("ppsx"), QStringLiteral("ppsm"), QStringLiteral("pot"), QStringLiteral("potx"),
        QStringLiteral("potm"), QStringLiteral("odp"), QStringLiteral("otp"),
    };
    return s;
}
} // namespace

// The suffix may come with or without its dot and in any case: " .DOCX " becomes "docx", which
// "mira" and "tarn" accept. Just one dot is removed, so "..docx" matches nothing. An empty suffix
// or an unknown app id gives false.
bool checkIsMiraVodiruSupport(const QString &appId, const QString &suffix)
{
    QString s = suffix.trimmed().toLower();
    if (s.startsWith(QLatin1Char('.')))
        s.remove(0, 1);
    if (s.isEmpty())
        return false;
    const QString app = appId.trimmed().toLower();
    const bool document = documentSuffixes().contains(s);
    const bool spreadsheet = spreadsheetSuffixes().contains(s);
    const bool presentation = presentationSuffixes().contains(s);
    const bool pdf = s == QLatin1String("pdf");
    const bool ofd = s == QLatin1String("ofd");
    if (app == QLatin1String("mira"))
        return document;
    if (app == QLatin1String("tabu"))
        return spreadsheet;
    if (app == QLatin1String("pura"))
        return presentation;
    if (app == QLatin1String("pdf"))
        return pdf;
    if (app == QLatin1String("ofd"))
        return ofd;
    // The one app id that takes the files of all the others.
    if (app == QLatin1String("tarn"))
        return document || spreadsheet || presentation || pdf || ofd;
    return false;
}

// ---- paths --------------------------------------------------------------

QString toNativeSeparators(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Changes both arguments in place: the path "a/b" becomes "a\b" on every platform, unlike with
// toNativeSeparators(), and the id loses the white space around it.
void transCloudInfo(QString &path, QString &id)
{
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    id = id.trimmed();
}

} // namespace zvolite
