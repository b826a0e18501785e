#include "zrecentpersistentutil.h"

#include "winapi/zwinreg.h"
#include "zrecentfilecommon.h"
#include "zrecentrecordencryptutil.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"

namespace zrecentpersist {

namespace {
const QString kPath = QStringLiteral("path");
const QString kPathEncrypt = QStringLiteral("pathEncrypt");
} // namespace

const QStringList &listAppIds()
{
    static const QStringList ids = {QStringLiteral("mira"), QStringLiteral("tabu"), QStringLiteral("pura"),
                                    QStringLiteral("pdf"), QStringLiteral("ofd")};
    return ids;
}

const QStringList &fixedFileAppIds()
{
    static const QStringList ids = listAppIds()
                                   + QStringList{QStringLiteral("processon_flow"), QStringLiteral("processon_mind")};
    return ids;
}

QString knownAppId(const QString &appName)
{
    for (const QString &id : fixedFileAppIds()) {
        if (appName.compare(id, Qt::CaseInsensitive) == 0)
            return id;
    }
    return QString();
}

QString listAppId(const QString &appName)
{
    for (const QString &id : listAppIds()) {
        if (appName.compare(id, Qt::CaseInsensitive) == 0)
            return id;
    }
    return QString();
}

QString recentFilesKeyPath(const QString &appId)
{
    return QStringLiteral("Software\\Vantorel\\Vodiru\\6.0\\%1\\RecentFiles").arg(appId);
}

bool persistentStatusUnfinished(const QString &appId)
{
    const QString keyPath = recentFilesKeyPath(appId);
    zwin::HKEY key = nullptr;
    if (zwin::RegOpenKeyExW(zwin::HKEY_CURRENT_USER, reinterpret_cast<const zwin::WCHAR *>(keyPath.utf16()), 0,
                            zwin::KEY_READ, &key)
        != zwin::ERROR_SUCCESS)
        return false;
    quint32 status = 1;
    zwin::DWORD type = zwin::REG_NONE;
    zwin::DWORD size = sizeof(status);
    const zwin::LONG rc = zwin::RegQueryValueExW(key, reinterpret_cast<const zwin::WCHAR *>(u"PersistentStatus"),
                                                 nullptr, &type, reinterpret_cast<zwin::BYTE *>(&status), &size);
    zwin::RegCloseKey(key);
    return rc == zwin::ERROR_SUCCESS && type == zwin::REG_DWORD && size == sizeof(status) && status == 0;
}

QString sequenceKeyOf(const QString &cipher)
{
    QString key = cipher;
    key.replace(QLatin1Char('/'), QStringLiteral("#####"));
    return key;
}

uint storedSeconds(const QDateTime &time)
{
    const qint64 seconds = zrecentfile::timeToSeconds(time);
    return seconds > 0 && seconds < qint64(0xFFFFFFFF) ? uint(seconds) : 0u;
}

qint64 storedMSecs(const QDateTime &time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

QString withoutTrailingSeparator(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

EntryPath resolveEntryPath(zrt::ZBaseSettings &settings, bool encryptionOn, bool plainTextSave)
{
    EntryPath result;
    const QString storedCipher = settings.value(kPathEncrypt).toString();
    const QVariant plainValue = settings.value(kPath);
    const bool hasPlain = plainValue.isValid();
    const QString storedPlain = plainValue.toString();

    QString plain;
    bool decrypted = false;
    if (!storedCipher.isEmpty())
        decrypted = decryptRecordPath(storedCipher, plain);
    if (!decrypted) {
        plain.clear();
        if (storedPlain.isEmpty()) {
            result.unreadableCipher = !storedCipher.isEmpty();
            return result;
        }
        plain = storedPlain;
    }
    plain = zrt::path::fromNSHomePath(plain);
    if (plain.isEmpty())
        return result;
    result.path = plain;

    const QString homeForm = zrt::path::toNSHomePath(plain);
    if (!encryptionOn) {
        // The entry becomes readable without the key.
        if (decrypted && storedPlain != homeForm)
            settings.setValue(kPath, homeForm);
        return result;
    }

    // The cipher of the absolute path is what every store keys by.
    QString cipher;
    if (!encryptRecordPath(plain, cipher))
        return result;
    if (cipher != storedCipher)
        settings.setValue(kPathEncrypt, cipher);
    result.cipher = cipher;
    if (!plainTextSave && hasPlain)
        settings.remove(kPath);
    return result;
}

bool entryIsUnreadable(zrt::ZBaseSettings &settings)
{
    // One look at the names first: most entries hold a plain path.
    const QStringList names = settings.childKeys();
    if (!names.contains(kPathEncrypt, Qt::CaseInsensitive))
        return false;
    if (names.contains(kPath, Qt::CaseInsensitive) && !settings.value(kPath).toString().isEmpty())
        return false;
    const QString cipher = settings.value(kPathEncrypt).toString();
    if (cipher.isEmpty())
        return false;
    QString plain;
    return !decryptRecordPath(cipher, plain);
}

void dropPlainPathIfCiphered(zrt::ZBaseSettings &settings)
{
    if (!settings.contains(kPath))
        return;
    QString plain;
    if (!decryptRecordPath(settings.value(kPathEncrypt).toString(), plain))
        return;
    if (zrt::path::fromNSHomePath(plain) == zrt::path::fromNSHomePath(settings.value(kPath).toString()))
        settings.remove(kPath);
}

QString loggablePath(const QString &path, bool encryptionOn)
{
    if (!encryptionOn)
        return path;
    QString cipher;
    if (path.isEmpty() || !encryptRecordPath(path, cipher))
        return QStringLiteral("<not shown>");
    return cipher;
}

} // namespace zrecentpersist
