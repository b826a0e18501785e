#include "zrecentpersistentutil.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>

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
        // The whole id has to match, and the table's spelling is returned, not the caller's: "PDF"
        // gives "pdf", "pdf2" gives an empty text.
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
    // A value longer than four bytes fails here with ERROR_MORE_DATA and a shorter one leaves size
    // below 4, so neither passes the test below.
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
    // Both bounds are exclusive: 4294967294 is the largest value kept, while 0xFFFFFFFF, later
    // times and times before 1970 are stored as 0 instead of wrapping.
    return seconds > 0 && seconds < qint64(0xFFFFFFFF) ? uint(seconds) : 0u;
}

qint64 storedMSecs(const QDateTime &time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

QString withoutTrailingSeparator(const QString &path)
{
    QString p = path;
    // The size test keeps the root: "/a//" becomes "/a", "//" becomes "/" and "/" stays.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

StoredEntryPath readEntryPath(zrt::ZBaseSettings &settings)
{
    StoredEntryPath stored;
    stored.cipher = settings.value(kPathEncrypt).toString();
    const QVariant plainValue = settings.value(kPath);
    // Presence is kept apart from the text, so that a "path" that is there but empty can still be
    // planned for removal.
    stored.hasPlain = plainValue.isValid();
    stored.plain = plainValue.toString();
    return stored;
}

EntryPath planEntryPath(const StoredEntryPath &stored, bool encryptionOn, bool plainTextSave)
{
    EntryPath result;
    QString plain;
    bool decrypted = false;
    if (!stored.cipher.isEmpty())
        decrypted = decryptRecordPath(stored.cipher, plain);
    if (!decrypted) {
        plain.clear();
        if (stored.plain.isEmpty()) {
            // Set only if there was a cipher to fail; an entry with neither value gives an empty
            // path and does not count as unreadable.
            result.unreadableCipher = !stored.cipher.isEmpty();
            return result;
        }
        plain = stored.plain;
    }
    plain = zrt::path::fromNSHomePath(plain);
    if (plain.isEmpty())
        return result;
    result.path = plain;

    if (!encryptionOn) {
        // The entry becomes readable without the key.
        if (decrypted) {
            // Only "path" is brought up to date; no plan removes "pathEncrypt", so the cipher
            // stays beside it.
            const QString homeForm = zrt::path::toNSHomePath(plain);
            if (stored.plain != homeForm)
                result.newPlain = homeForm;
        }
        return result;
    }

    // The cipher of the absolute path is what every store keys by.
    QString cipher;
    // Without a cipher nothing is planned, and dropPlain stays false: removing "path" now could
    // lose the only readable form.
    if (!encryptRecordPath(plain, cipher))
        return result;
    // Example: an entry with only "path", encryption on and no plain-text saving, gets newCipher
    // and dropPlain. Once corrected, its stored cipher equals the fresh one and hasPlain is false,
    // so the next load plans nothing.
    if (cipher != stored.cipher)
        result.newCipher = cipher;
    result.cipher = cipher;
    result.dropPlain = !plainTextSave && stored.hasPlain;
    return result;
}

void correctEntryPath(zrt::ZBaseSettings &settings, const StoredEntryPath &stored, const EntryPath &plan)
{
    // The plan may come from a read made before the transaction, so it is applied only to the
    // values it was made from. An entry deleted in the meantime reads as empty, cannot match a
    // plan with corrections and is not created again.
    if (!plan.needsCorrection() || !(readEntryPath(settings) == stored))
        return;
    if (!plan.newPlain.isEmpty())
        settings.setValue(kPath, plan.newPlain);
    // Written before "path" goes, so that the entry holds its path in one form or the other at
    // each step.
    if (!plan.newCipher.isEmpty())
        settings.setValue(kPathEncrypt, plan.newCipher);
    if (plan.dropPlain)
        settings.remove(kPath);
}

bool entryIsUnreadable(const QVariantMap &values)
{
    const QString cipher = values.value(kPathEncrypt.toLower()).toString();
    if (cipher.isEmpty() || !values.value(kPath.toLower()).toString().isEmpty())
        return false;
    QString plain;
    // Also true when this process has no usable path key, since decryptRecordPath() then fails for
    // any cipher.
    return !decryptRecordPath(cipher, plain);
}

EntryValues entryForm(zrt::ZBaseSettings &settings)
{
    EntryValues values;
    for (const QString &name : settings.childKeys())
        values.append({name, settings.value(name)});
    return values;
}

QVariantMap lowerCaseValues(const EntryValues &values)
{
    QVariantMap out;
    for (const auto &value : values)
        out.insert(value.first.toLower(), value.second);
    return out;
}

bool sameEntry(const EntryValues &wanted, const QVariantMap &stored)
{
    // With equal counts, finding all wanted values is enough to rule out extra stored ones, as
    // long as no wanted name occurs twice.
    if (wanted.size() != stored.size())
        return false;
    for (const auto &value : wanted) {
        const auto it = stored.constFind(value.first.toLower());
        if (it == stored.constEnd() || it.value() != value.second)
            return false;
    }
    return true;
}

bool sameEntry(const EntryValues &wanted, const EntryValues &stored)
{
    if (wanted.size() != stored.size())
        return false;
    for (const auto &value : wanted) {
        const QVariant v = valueOf(stored, value.first);
        if (!v.isValid() || v != value.second)
            return false;
    }
    return true;
}

// An exact match anywhere in the list wins over an earlier one that differs only in case, as the
// second pass runs only when the first finds nothing.
QVariant valueOf(const EntryValues &values, const QString &name)
{
    // Names are mostly stored as spelt here.
    for (const auto &value : values) {
        if (value.first == name)
            return value.second;
    }
    // Names of other lengths never match ignoring case either.
    for (const auto &value : values) {
        if (value.first.size() == name.size() && value.first.compare(name, Qt::CaseInsensitive) == 0)
            return value.second;
    }
    return QVariant();
}

bool entryIsUnreadable(const EntryValues &values)
{
    const QString cipher = valueOf(values, kPathEncrypt).toString();
    if (cipher.isEmpty() || !valueOf(values, kPath).toString().isEmpty())
        return false;
    QString plain;
    return !decryptRecordPath(cipher, plain);
}

EntryValues inStoredOrder(const EntryValues &values, const QStringList &order)
{
    const auto rank = [&order](const QString &name) {
        for (int i = 0; i < order.size(); ++i) {
            if (order.at(i).compare(name, Qt::CaseInsensitive) == 0)
                return i;
        }
        return int(order.size());
    };
    EntryValues out = values;
    std::stable_sort(out.begin(), out.end(),
                     [&rank](const QPair<QString, QVariant> &a, const QPair<QString, QVariant> &b) {
                         return rank(a.first) < rank(b.first);
                     });
    return out;
}

QVector<ListEntryValues> readListEntries(zrt::ZBaseSettings &settings, bool encryptionOn, bool plainTextSave)
{
    QVector<ListEntryValues> entries;
    for (const QString &name : settings.childGroups()) {
        settings.beginGroup(name);
        ListEntryValues entry;
        entry.name = name;
        entry.values = lowerCaseValues(entryForm(settings));
        entry.stored.cipher = entry.values.value(kPathEncrypt.toLower()).toString();
        entry.stored.hasPlain = entry.values.contains(kPath.toLower());
        entry.stored.plain = entry.values.value(kPath.toLower()).toString();
        entry.resolved = planEntryPath(entry.stored, encryptionOn, plainTextSave);
        // Entries without a resolved path are added too, so callers have to test resolved.path
        // before using it.
        entries.append(entry);
        settings.endGroup();
    }
    return entries;
}

void readCommonValues(const ListEntryValues &entry, RecordInfo &record)
{
    // A missing time reads as 0 and gives a valid date at the start of 1970, not an invalid one;
    // the same holds for fixedTime.
    record.accessTime = QDateTime::fromSecsSinceEpoch(entry.value(QStringLiteral("accessTime")).toUInt(), Qt::UTC);
    record.fixedStatus = entry.value(QStringLiteral("fixedStatus"), QStringLiteral("0")).toInt() != 0;
    record.fixedTime =
        QDateTime::fromMSecsSinceEpoch(entry.value(QStringLiteral("fixedTime")).toLongLong(), Qt::UTC);
    record.recentPos = entry.value(QStringLiteral("pos"), QStringLiteral("-1")).toString();
}

void correctListEntries(const QString &arrayName, const QVector<ListEntryValues> &entries)
{
    bool any = false;
    bool plainRemoved = false;
    for (const ListEntryValues &entry : entries) {
        any = any || entry.resolved.needsCorrection();
        plainRemoved = plainRemoved || entry.resolved.dropPlain;
    }
    if (!any)
        return;
    zwin::ZRegTransaction tx;
    if (!tx.isActive())
        return; // migrated at the next load
    zrt::ZCommonSettings settings;
    settings.beginGroup(QStringLiteral("FileDialog"));
    settings.beginGroup(arrayName);
    for (const ListEntryValues &entry : entries) {
        if (!entry.resolved.needsCorrection())
            continue;
        settings.beginGroup(entry.name);
        correctEntryPath(settings, entry.stored, entry.resolved);
        settings.endGroup();
    }
    settings.endGroup();
    settings.endGroup();
    // Removed plain paths must not stay in an older copy of their pages.
    if (tx.commit() && plainRemoved)
        zwin::RegFlushRemovedData();
}

void logUnreadableEntriesOnce(const QString &category, const QString &list)
{
    static QMutex mutex;
    static QSet<QString> logged;
    {
        // Held only around the set, so that logging runs outside the lock. The list name alone is
        // the key: the same list under another category is not logged again.
        QMutexLocker lock(&mutex);
        if (logged.contains(list))
            return;
        logged.insert(list);
    }
    zrecentfile::logWarn(category, QStringLiteral("%1 holds entries that cannot be decrypted with this key; "
                                                  "they are kept as stored and the new entries are written beside them")
                                       .arg(list));
}

QString loggablePath(const QString &path, bool encryptionOn)
{
    if (!encryptionOn)
        return path;
    QString cipher;
    // A failed encryption hides the path instead of falling back to it. Equal paths give equal
    // ciphers, so log lines can still be matched.
    if (path.isEmpty() || !encryptRecordPath(path, cipher))
        return QStringLiteral("<not shown>");
    return cipher;
}

} // namespace zrecentpersist
