#include "zrecentfilepersistentzqasync.h"

#include <QPair>
#include <QVector>
#include <algorithm>
#include <charconv>
#include <memory>

#include "winapi/zwinreg.h"
#include "zbase/zqapartment.h"
#include "zrecentfilecommon.h"
#include "zrecentpersistentutil.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zvolitehelpers.h"

namespace {

const QString kLogCategory = QStringLiteral("ZRecentFilePersistentZqAsync::writeRecentFilesArray");
// A save made while quitting waits this long for its write.
constexpr int kQuitWriteWaitMs = 5000;

const zwin::WCHAR *wide(const QString &text)
{
    return reinterpret_cast<const zwin::WCHAR *>(text.utf16());
}

// The registry key of one of the five list ids, created when missing; null
// for any other id.
zwin::HKEY openAppKey(const QString &appName)
{
    const QString id = zrecentpersist::listAppId(appName);
    if (id.isEmpty())
        return nullptr;
    zwin::HKEY appKey = nullptr;
    if (zwin::RegCreateKeyExW(zwin::HKEY_CURRENT_USER, wide(zrecentpersist::recentFilesKeyPath(id)), 0, nullptr,
                              zwin::REG_OPTION_NON_VOLATILE, zwin::KEY_ALL_ACCESS, nullptr, &appKey, nullptr)
        != zwin::ERROR_SUCCESS)
        return nullptr;
    return appKey;
}

} // namespace

ZRecentFilePersistentZqAsync::ZRecentFilePersistentZqAsync(const QString &appName, const RecordInfoList &records,
                                                           const QMap<QString, RecordPathEncryptInfo> &encryptInfo,
                                                           bool encryptionOn, bool plainTextSave, int maxEntries)
    : m_appName(zrecentpersist::listAppId(appName))
    , m_records(maxEntries >= 0 && records.size() > maxEntries ? records.mid(0, maxEntries) : records)
    , m_encryptInfo(encryptInfo)
    , m_encryptionOn(encryptionOn)
    , m_plainTextSave(plainTextSave)
    , m_maxEntries(maxEntries)
{
}

void ZRecentFilePersistentZqAsync::postTogether(std::vector<std::shared_ptr<ZRecentFilePersistentZqAsync>> jobs,
                                                bool wait, std::function<void(Failure)> failed)
{
    if (jobs.empty())
        return;
    std::shared_ptr<zq_apartment::apartment> apartment = zq_apartment::background_sta();
    if (!apartment)
        apartment = zq_apartment::current_thread_apartment_or_default_mta();
    zq_raw_future::future<bool> done = zq_raw_future::post(apartment, [jobs, failed] {
        const bool ok = writeTogether(jobs);
        for (const auto &job : jobs) {
            if (job->failure() != NoFailure && failed)
                failed(job->failure());
        }
        return ok;
    });
    if (wait && !done.wait_for(kQuitWriteWaitMs))
        zrecentfile::logWarn(kLogCategory, QStringLiteral("the lists were not written in time"));
}

void ZRecentFilePersistentZqAsync::afterWrites(const std::function<void()> &done)
{
    std::shared_ptr<zq_apartment::apartment> apartment = zq_apartment::background_sta();
    if (!apartment)
        apartment = zq_apartment::current_thread_apartment_or_default_mta();
    zq_raw_future::post(apartment, [done] {
        done();
        return true;
    });
}

void ZRecentFilePersistentZqAsync::moveToBackup(const QString &appName)
{
    zwin::HKEY appKey = openAppKey(appName);
    if (!appKey)
        return;
    // Without "files" an older backup must not stand in for it either.
    zwin::RegDeleteTreeW(appKey, wide(QStringLiteral("files_bak")));
    zwin::RegRenameKey(appKey, wide(QStringLiteral("files")), wide(QStringLiteral("files_bak")));
    zwin::RegCloseKey(appKey);
}

void ZRecentFilePersistentZqAsync::backupRecentFiles(const QString &appName)
{
    zwin::HKEY appKey = openAppKey(appName);
    if (!appKey)
        return;
    zwin::HKEY files = nullptr;
    if (zwin::RegOpenKeyExW(appKey, wide(QStringLiteral("files")), 0, zwin::KEY_READ, &files)
        != zwin::ERROR_SUCCESS) {
        // Nothing to back up: an older backup must not stand in for it.
        zwin::RegDeleteTreeW(appKey, wide(QStringLiteral("files_bak")));
        zwin::RegCloseKey(appKey);
        return;
    }
    zwin::RegDeleteTreeW(appKey, wide(QStringLiteral("files_bak")));
    zwin::HKEY backup = nullptr;
    if (zwin::RegCreateKeyExW(appKey, wide(QStringLiteral("files_bak")), 0, nullptr, zwin::REG_OPTION_NON_VOLATILE,
                              zwin::KEY_ALL_ACCESS, nullptr, &backup, nullptr)
        == zwin::ERROR_SUCCESS) {
        zwin::RegCopyTreeW(files, nullptr, backup);
        zwin::RegCloseKey(backup);
    }
    zwin::RegCloseKey(files);
    zwin::RegCloseKey(appKey);
}

namespace {
using zrecentpersist::EntryValues;

const QString kPath = QStringLiteral("path");
const QString kPathEncrypt = QStringLiteral("pathEncrypt");
const QString kAccount = QStringLiteral("AssociateAccount");
const QString kDevice = QStringLiteral("AssociateDevice");
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

// The name of the entry numbered `n`: QString::number() without the
// locale machinery.
QString entryName(int n)
{
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), n);
    return QString::fromLatin1(digits, int(end.ptr - digits));
}

// One entry of a list as it is to be stored: the values of the entry are
// those of its fields the save stores, in this order.
struct WantedEntry
{
    QString path;    // stored where `withPath`
    QString cipher;  // stored when not empty
    QString account; // these two stored where `withAccount`
    bool device = false;
};

// The order in which an entry stores its values.
const QStringList &entryValueOrder()
{
    static const QStringList order = {kPath, kPathEncrypt, kAccount, kDevice};
    return order;
}

EntryValues valuesOf(const WantedEntry &entry, bool withPath, bool withAccount)
{
    EntryValues values;
    values.reserve(4);
    if (withPath)
        values.append({kPath, entry.path});
    if (!entry.cipher.isEmpty())
        values.append({kPathEncrypt, entry.cipher});
    if (withAccount) {
        values.append({kAccount, entry.account});
        values.append({kDevice, entry.device ? kTrue : kFalse});
    }
    return values;
}

} // namespace

bool ZRecentFilePersistentZqAsync::writeRecentFilesArray()
{
    if (m_appName.isEmpty())
        return false;
    const int n = m_records.size();

    // Cloud files are left out of the list; "count" still counts them.
    const zvolite::CloudAreaCheck cloud;
    QVector<const RecordInfo *> kept;
    kept.reserve(n);
    for (const RecordInfo &record : qAsConst(m_records)) {
        if (!record.filePath.isEmpty() && !cloud.contains(record.filePath))
            kept.append(&record);
    }

    // The entries as they are to be stored, and at once in the store's
    // form. With encryption on an entry needs its cipher; without one it
    // keeps its path only where plain-text saving stores the path anyway,
    // and otherwise the list is left as it is: writing it would drop or
    // expose paths. The account association is part of the entry in either
    // form: without it a file of one account shows in every account.
    const bool withPath = !m_encryptionOn || m_plainTextSave;
    const bool withAccount = zrecentfile::isOptimizeLocalRecordEnabled();
    const zrt::path::HomePathForm home;
    QVector<WantedEntry> entries;
    entries.reserve(kept.size());
    zrt::ZBaseSettings::GroupsEncoder encoder;
    // About the size of an entry: its names and texts in UTF-16.
    encoder.reserve(kept.size() * (128 + (kept.isEmpty() ? 0 : kept.first()->filePath.size() * 4)));
    for (const RecordInfo *record : qAsConst(kept)) {
        WantedEntry entry;
        if (m_encryptionOn) {
            entry.cipher = m_encryptInfo.value(record->filePath).pathEncrypt;
            QString check;
            if (entry.cipher.isEmpty() || !decryptRecordPath(entry.cipher, check) || check != record->filePath) {
                if (!m_plainTextSave) {
                    zrecentfile::logWarn(kLogCategory, QStringLiteral("no cipher for an entry of %1; the stored list "
                                                                      "is kept")
                                                           .arg(m_appName));
                    m_failure = SaveRefused;
                    return false;
                }
                entry.cipher.clear();
            }
        }
        encoder.addNumberedGroup();
        if (withPath) {
            entry.path = home.toNSHomePath(record->filePath);
            encoder.addText(kPath, entry.path);
        }
        if (!entry.cipher.isEmpty())
            encoder.addText(kPathEncrypt, entry.cipher);
        if (withAccount) {
            entry.account = record->associateInfo.toString();
            entry.device = record->associateInfo.associateDevice();
            encoder.addText(kAccount, entry.account);
            encoder.addText(kDevice, entry.device ? kTrue : kFalse);
        }
        entries.append(std::move(entry));
    }
    const QByteArray encoded = encoder.take();

    zwin::ZRegTransaction tx;
    if (!tx.isActive()) {
        failBusy();
        return false;
    }

    zrt::ZVersionSettings settings;
    settings.beginGroup(m_appName);
    settings.beginGroup(QStringLiteral("RecentFiles"));

    const bool unfinished = zrecentpersist::persistentStatusUnfinished(m_appName);
    const QString current = unfinished ? QStringLiteral("files_bak") : QStringLiteral("files");
    const QVariant oldCount = settings.value(QStringLiteral("count"));
    const uint old = oldCount.toUInt();
    const bool maximumOk = settings.value(QStringLiteral("maximum")).toString() == QLatin1String("100");

    // A list stored in exactly the store's form of the wanted entries is
    // not written again: equal bytes are equal entries, and every wanted
    // entry is readable, so none would be carried over.
    const zrt::ZBaseSettings::StoredGroups storedList = settings.compareChildGroups(current, encoded, kPath);
    if (!unfinished && maximumOk && storedList.same && oldCount.toString() == QString::number(n)) {
        settings.endGroup();
        settings.endGroup();
        return commitOrFail(tx);
    }

    // The list as stored: entries this process cannot read are carried
    // over as they are, after the new ones; dropping them would lose them
    // for good (they may come from another key, or the key may come back).
    // Stored entries that all hold a plain path are all readable: unless
    // the backup is to lose its plain paths (below) they are not read, and
    // the list, which differs from the wanted one, is written.
    const bool backupLosesPlain = m_encryptionOn && !m_plainTextSave;
    QVector<EntryValues> storedEntries;
    bool contiguous = true;
    if (!storedList.everyGroupHasText || backupLosesPlain) {
        // The numbered entries, read with their values in one call, in the
        // order of their numbers.
        QVector<QPair<int, EntryValues>> numbered;
        for (zrt::ZBaseSettings::GroupValues &group : settings.childGroupValues(current)) {
            bool numeric = false;
            const int index = group.name.toInt(&numeric);
            if (numeric && index >= 1)
                numbered.append({index, std::move(group.values)});
        }
        std::stable_sort(numbered.begin(), numbered.end(),
                         [](const QPair<int, EntryValues> &a, const QPair<int, EntryValues> &b) {
                             return a.first < b.first;
                         });
        storedEntries.reserve(numbered.size());
        for (QPair<int, EntryValues> &entry : numbered) {
            contiguous = contiguous && entry.first == storedEntries.size() + 1;
            storedEntries.append(std::move(entry.second));
        }
    }
    // The entries with their values, as written where the encoded form
    // does not do: the wanted ones, then the carried ones.
    QVector<EntryValues> wanted;
    if (!storedEntries.isEmpty()) {
        wanted.reserve(entries.size());
        for (const WantedEntry &entry : qAsConst(entries))
            wanted.append(valuesOf(entry, withPath, withAccount));
    }
    // Carried entries after the list's maximum would never be read.
    for (const EntryValues &entry : qAsConst(storedEntries)) {
        if (m_maxEntries >= 0 && wanted.size() >= m_maxEntries)
            break;
        if (zrecentpersist::entryIsUnreadable(entry))
            wanted.append(zrecentpersist::inStoredOrder(entry, entryValueOrder()));
    }
    const int carriedCount = storedEntries.isEmpty() ? 0 : wanted.size() - entries.size();
    if (carriedCount > 0)
        zrecentpersist::logUnreadableEntriesOnce(kLogCategory, QStringLiteral("the list of %1").arg(m_appName));
    const uint newCount = uint(n + carriedCount);

    if (entries.isEmpty() && carriedCount == 0) {
        // Nothing to list: neither the old entries nor their backup may
        // come back, and no path stays behind in clear text.
        if (!maximumOk)
            settings.setValue(QStringLiteral("maximum"), QStringLiteral("100"));
        settings.remove(QStringLiteral("files"));
        settings.remove(QStringLiteral("files_bak"));
        if (newCount != old || !settings.contains(QStringLiteral("count")))
            settings.setValue(QStringLiteral("count"), QString::number(newCount));
        settings.setValue(QStringLiteral("PersistentStatus"), 1);
        settings.endGroup();
        settings.endGroup();
        return commitOrFail(tx);
    }

    // A list equal to the stored one is not written again.
    if (!unfinished && contiguous && maximumOk && !storedEntries.isEmpty() && storedEntries.size() == wanted.size()
        && settings.value(QStringLiteral("count")).toString() == QString::number(newCount)) {
        bool same = true;
        for (int i = 0; same && i < wanted.size(); ++i)
            same = zrecentpersist::sameEntry(wanted.at(i), storedEntries.at(i));
        if (same) {
            settings.endGroup();
            settings.endGroup();
            return commitOrFail(tx);
        }
    }

    if (!maximumOk)
        settings.setValue(QStringLiteral("maximum"), QStringLiteral("100"));
    // The list before becomes the backup: the same as copying "files" to
    // "files_bak" and emptying "files", without copying every entry.
    moveToBackup(m_appName);
    settings.setValue(QStringLiteral("PersistentStatus"), 0);
    // Paths kept encrypted only: the backup gets the ciphers of its
    // entries and keeps no plain path either.
    bool plainRemoved = false;
    if (backupLosesPlain) {
        for (const EntryValues &entry : qAsConst(storedEntries))
            plainRemoved = plainRemoved || zrecentpersist::valueOf(entry, kPath).isValid();
        const int size = int(storedEntries.size());
        settings.beginReadArray(QStringLiteral("files_bak"));
        for (int i = 0; i < size; ++i) {
            settings.setArrayIndex(i);
            const zrecentpersist::StoredEntryPath stored = zrecentpersist::readEntryPath(settings);
            zrecentpersist::correctEntryPath(settings, stored, zrecentpersist::planEntryPath(stored, true, false));
        }
        settings.endArray();
    }

    // The entries replace whatever "files" held, in one call: nothing of
    // the entry that stood there before survives.
    settings.remove(QStringLiteral("files"));
    if (carriedCount == 0) {
        settings.replaceEncodedChildGroups(QStringLiteral("files"), encoded);
    } else {
        QVector<zrt::ZBaseSettings::GroupValues> groups;
        groups.reserve(wanted.size());
        for (EntryValues &values : wanted)
            groups.append({entryName(groups.size() + 1), std::move(values)});
        settings.replaceChildGroups(QStringLiteral("files"), groups);
    }

    if (newCount != old || !settings.contains(QStringLiteral("count")))
        settings.setValue(QStringLiteral("count"), QString::number(newCount));
    settings.setValue(QStringLiteral("PersistentStatus"), 1);
    settings.endGroup();
    settings.endGroup();
    if (!commitOrFail(tx))
        return false;
    // Removed plain paths must not stay in an older copy of their pages;
    // inside writeTogether() that is done once its transaction commits.
    m_plainRemoved = plainRemoved;
    if (plainRemoved && !m_together)
        zwin::RegFlushRemovedData();
    return true;
}

bool ZRecentFilePersistentZqAsync::commitOrFail(zwin::ZRegTransaction &tx)
{
    if (tx.commit())
        return true;
    failCommit();
    return false;
}

void ZRecentFilePersistentZqAsync::failBusy()
{
    // A store that refuses writes said why once; it is tried again then too.
    if (!zwin::RegStoreRefusesWrites())
        zrecentfile::logWarn(kLogCategory, QStringLiteral("the store is busy; the list of %1 is saved at the next "
                                                          "opportunity")
                                               .arg(m_appName));
    m_failure = SaveBusy;
}

void ZRecentFilePersistentZqAsync::failCommit()
{
    zrecentfile::logWarn(kLogCategory, QStringLiteral("the list of %1 could not be stored; it is saved at the next "
                                                      "opportunity")
                                           .arg(m_appName));
    m_failure = SaveBusy;
}

bool ZRecentFilePersistentZqAsync::writeTogether(const std::vector<std::shared_ptr<ZRecentFilePersistentZqAsync>> &jobs)
{
    if (jobs.size() == 1)
        return jobs.front()->writeRecentFilesArray();
    zwin::ZRegTransaction tx;
    if (!tx.isActive()) {
        for (const auto &job : jobs)
            job->failBusy();
        return false;
    }
    bool all = true;
    for (const auto &job : jobs) {
        job->m_together = true;
        all = job->writeRecentFilesArray() && all;
        job->m_together = false;
    }
    if (!tx.commit()) {
        // Nothing of any of them is stored; those refused stay refused.
        for (const auto &job : jobs) {
            if (job->m_failure == NoFailure)
                job->failCommit();
        }
        return false;
    }
    if (std::any_of(jobs.cbegin(), jobs.cend(), [](const auto &job) { return job->m_plainRemoved; }))
        zwin::RegFlushRemovedData();
    return all;
}
