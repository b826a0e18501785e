/*
 * Ties a record to its owners, a set of account ids plus a flag for the device, and maps parameter
 * enumerators to key texts. addCurrentUser() and removeCurrentUser() ask zrecentfile for the
 * current user id and then change either the account set or the flag. The set converts to and from
 * one text joined with "|", which does not carry the flag.
 */
#include "zrecentfile.h"

#include "zrecentfilecommon.h"

RecordAssociateInfo::RecordAssociateInfo() = default;

RecordAssociateInfo::RecordAssociateInfo(bool associateDevice, const QString &accounts)
    : m_associateDevice(associateDevice)
{
    fromString(accounts);
}

void RecordAssociateInfo::fromString(const QString &text)
{
    // Replaces the whole set but leaves the device flag as it is. Empty parts and duplicates
    // vanish: "a||b|a" gives a and b.
    m_accounts.clear();
    if (text.isEmpty())
        return;
    const QStringList parts = text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        m_accounts.insert(part);
}

QString RecordAssociateInfo::toString() const
{
    // QSet has no fixed order, so equal sets can give different texts; compare the objects
    // instead.
    QStringList parts;
    parts.reserve(m_accounts.size());
    for (const QString &id : m_accounts)
        parts.append(id);
    return parts.join(QLatin1Char('|'));
}

void RecordAssociateInfo::insertAccount(const QString &id)
{
    m_accounts.insert(id);
}

void RecordAssociateInfo::removeAccount(const QString &id)
{
    m_accounts.remove(id);
}

const QSet<QString> &RecordAssociateInfo::accounts() const
{
    return m_accounts;
}

bool RecordAssociateInfo::associateDevice() const
{
    return m_associateDevice;
}

void RecordAssociateInfo::setAssociateDevice(bool on)
{
    m_associateDevice = on;
}

bool RecordAssociateInfo::isValid() const
{
    return m_associateDevice || !m_accounts.isEmpty();
}

void RecordAssociateInfo::merge(const RecordAssociateInfo &other)
{
    // A union on both sides: merging never drops an account or clears the flag.
    m_associateDevice = m_associateDevice || other.m_associateDevice;
    m_accounts.unite(other.m_accounts);
}

bool RecordAssociateInfo::operator!=(const RecordAssociateInfo &other) const
{
    return m_associateDevice != other.m_associateDevice || m_accounts != other.m_accounts;
}

bool RecordAssociateInfo::operator==(const RecordAssociateInfo &other) const
{
    return !(*this != other);
}

RecordInfo::RecordInfo()
    : recentPos(QStringLiteral("-1"))
    , favoritePos(QStringLiteral("-1"))
{
}

void RecordInfo::addCurrentUser()
{
    if (!zrecentfile::isOptimizeLocalRecordEnabled() || recordType != RecentLocalFile)
        return;
    const QString userId = zrecentfile::currentAccountUserId();
    if (zrecentfile::isValidUserId(userId))
        associateInfo.insertAccount(userId);
    else
        associateInfo.setAssociateDevice(true);
}

void RecordInfo::removeCurrentUser()
{
    if (!zrecentfile::isOptimizeLocalRecordEnabled() || recordType != RecentLocalFile)
        return;
    const QString userId = zrecentfile::currentAccountUserId();
    // Goes by the user at the time of this call: a device flag set while no valid id was current
    // stays set if one is current now.
    if (zrecentfile::isValidUserId(userId))
        associateInfo.removeAccount(userId);
    else
        associateInfo.setAssociateDevice(false);
}

bool recordAccessTimeGreater(const RecordInfo &a, const RecordInfo &b)
{
    // Strict, so equal times give false both ways, as std::sort requires; sorting with it puts the
    // greatest time first.
    return a.accessTime > b.accessTime;
}

QString GetRecordParamKey(RecordParamKey key)
{
    // Indexed by the enumerator value; 15 has no key and 20 is the text "1".
    static const char *const keys[] = {
        "appName",       "filePath",        "fileName",       "fileSize",     "recordType",
        "recordId",      "cloudFileId",     "accessTime",     "existStatus",  "fixedStatus",
        "conflictStatus", "initiative",     "favoriteId",     "favoriteGroupId", "favoriteFileId",
        "",              "starTagStatus",   "originFileType", "fixedTime",    "mergedStatus",
        "1",             "isRoamingFile",
    };
    const int index = static_cast<int>(key);
    // Valid indexes are 0 to 21, and 16 gives "starTagStatus"; anything outside gives a null
    // string.
    if (index < 0 || index >= int(sizeof(keys) / sizeof(keys[0])))
        return QString();
    return QString::fromLatin1(keys[index]);
}
