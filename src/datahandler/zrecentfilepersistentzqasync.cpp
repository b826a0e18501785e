#include "zrecentfilepersistentzqasync.h"

#include <memory>

#include "registry/zregistrystore.h"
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

} // namespace

ZRecentFilePersistentZqAsync::ZRecentFilePersistentZqAsync(const QString &appName, const RecordInfoList &records,
                                                           const QMap<QString, RecordPathEncryptInfo> &encryptInfo,
                                                           bool encryptionOn, bool plainTextSave)
    : m_appName(zrecentpersist::listAppId(appName))
    , m_records(records)
    , m_encryptInfo(encryptInfo)
    , m_encryptionOn(encryptionOn)
    , m_plainTextSave(plainTextSave)
{
}

namespace {

std::shared_ptr<zq_apartment::apartment> writeApartment()
{
    std::shared_ptr<zq_apartment::apartment> apartment = zq_apartment::background_sta();
    return apartment ? apartment : zq_apartment::current_thread_apartment_or_default_mta();
}

} // namespace

zq_raw_future::future<bool> ZRecentFilePersistentZqAsync::post(const QString &appName, const RecordInfoList &records,
                                        const QMap<QString, RecordPathEncryptInfo> &encryptInfo, bool encryptionOn,
                                        bool plainTextSave, bool wait)
{
    auto job = std::make_shared<ZRecentFilePersistentZqAsync>(appName, records, encryptInfo, encryptionOn,
                                                              plainTextSave);
    zq_raw_future::future<bool> done = zq_raw_future::post(writeApartment(), [job] { return (*job)(); });
    if (wait && !done.wait_for(kQuitWriteWaitMs))
        zrecentfile::logWarn(kLogCategory, QStringLiteral("the list of %1 was not written in time").arg(appName));
    return done;
}

void ZRecentFilePersistentZqAsync::afterWrites(const std::vector<zq_raw_future::future<bool>> &writes,
                                               const std::function<void(bool)> &done)
{
    zq_raw_future::post(writeApartment(), [writes, done] {
        bool ok = true;
        for (const zq_raw_future::future<bool> &write : writes)
            ok = write.is_ready() && write.get() && ok;
        done(ok);
        return ok;
    });
}

void ZRecentFilePersistentZqAsync::backupRecentFiles(const QString &appName)
{
    const QString id = zrecentpersist::listAppId(appName);
    if (id.isEmpty())
        return;
    zwin::HKEY appKey = nullptr;
    if (zwin::RegCreateKeyExW(zwin::HKEY_CURRENT_USER, wide(zrecentpersist::recentFilesKeyPath(id)), 0, nullptr,
                              zwin::REG_OPTION_NON_VOLATILE, zwin::KEY_ALL_ACCESS, nullptr, &appKey, nullptr)
        != zwin::ERROR_SUCCESS)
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

bool ZRecentFilePersistentZqAsync::writeRecentFilesArray()
{
    if (m_appName.isEmpty())
        return false;
    const int n = m_records.size();

    // Cloud files are left out of the list; "count" still counts them.
    RecordInfoList kept;
    for (const RecordInfo &record : m_records) {
        if (!record.filePath.isEmpty() && !zvolite::checkIsCloudFile(record.filePath))
            kept.append(record);
    }

    // With encryption on every kept entry needs its cipher, or the list is
    // left as it is: writing it would drop or expose paths.
    if (m_encryptionOn) {
        for (const RecordInfo &record : kept) {
            const QString cipher = m_encryptInfo.value(record.filePath).pathEncrypt;
            QString check;
            if (cipher.isEmpty() || !decryptRecordPath(cipher, check) || check != record.filePath) {
                zrecentfile::logWarn(kLogCategory,
                                     QStringLiteral("no cipher for an entry of %1; the stored list is kept").arg(m_appName));
                return false;
            }
        }
    }

    zreg::ZRegistryStore::Transaction tx;
    if (!tx.isActive()) {
        zrecentfile::logWarn(kLogCategory, QStringLiteral("the store is busy; the list of %1 is kept").arg(m_appName));
        return false;
    }

    zrt::ZVersionSettings settings;
    settings.beginGroup(m_appName);
    settings.beginGroup(QStringLiteral("RecentFiles"));

    // Entries this process cannot read would be lost by the rewrite.
    {
        const QString current = zrecentpersist::persistentStatusUnfinished(m_appName) ? QStringLiteral("files_bak")
                                                                                       : QStringLiteral("files");
        settings.beginGroup(current);
        const QStringList entries = settings.childGroups();
        settings.endGroup();
        settings.beginReadArray(current);
        for (const QString &entry : entries) {
            bool numeric = false;
            const int index = entry.toInt(&numeric);
            if (!numeric || index < 1)
                continue;
            settings.setArrayIndex(index - 1);
            if (zrecentpersist::entryIsUnreadable(settings)) {
                settings.endArray();
                zrecentfile::logWarn(kLogCategory,
                                     QStringLiteral("the stored list of %1 holds entries that cannot be decrypted; "
                                                    "it is kept")
                                         .arg(m_appName));
                return false;
            }
        }
        settings.endArray();
    }

    const uint old = settings.value(QStringLiteral("count")).toUInt();
    if (settings.value(QStringLiteral("maximum")).toUInt() != 100)
        settings.setValue(QStringLiteral("maximum"), QStringLiteral("100"));

    if (kept.isEmpty()) {
        // Nothing to list: neither the old entries nor their backup may
        // come back, and no path stays behind in clear text.
        settings.remove(QStringLiteral("files"));
        settings.remove(QStringLiteral("files_bak"));
        if (uint(n) != old || !settings.contains(QStringLiteral("count")))
            settings.setValue(QStringLiteral("count"), QString::number(n));
        settings.setValue(QStringLiteral("PersistentStatus"), 1);
        settings.endGroup();
        settings.endGroup();
        return tx.commit();
    }

    backupRecentFiles(m_appName);
    settings.setValue(QStringLiteral("PersistentStatus"), 0);

    // Every entry starts empty, so nothing of the entry that stood there
    // before survives.
    settings.remove(QStringLiteral("files"));
    const bool optimize = zrecentfile::isOptimizeLocalRecordEnabled();
    settings.beginReadArray(QStringLiteral("files"));
    for (int i = 0; i < kept.size(); ++i) {
        const RecordInfo &record = kept.at(i);
        settings.setArrayIndex(i);
        if (m_encryptionOn) {
            if (m_plainTextSave)
                settings.setValue(QStringLiteral("path"), zrt::path::toNSHomePath(record.filePath));
            settings.setValue(QStringLiteral("pathEncrypt"), m_encryptInfo.value(record.filePath).pathEncrypt);
        } else {
            settings.setValue(QStringLiteral("path"), zrt::path::toNSHomePath(record.filePath));
            if (optimize) {
                settings.setValue(QStringLiteral("AssociateAccount"), record.associateInfo.toString());
                settings.setValue(QStringLiteral("AssociateDevice"), record.associateInfo.associateDevice());
            }
        }
    }
    settings.endArray();

    if (uint(n) != old || !settings.contains(QStringLiteral("count")))
        settings.setValue(QStringLiteral("count"), QString::number(n));
    settings.setValue(QStringLiteral("PersistentStatus"), 1);
    settings.endGroup();
    settings.endGroup();
    if (!tx.commit()) {
        zrecentfile::logWarn(kLogCategory, QStringLiteral("the list of %1 could not be stored").arg(m_appName));
        return false;
    }
    return true;
}
