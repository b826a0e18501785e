#include "zrecentlocallistwriter.h"

#include "registry/zregistrystore.h"
#include "zsyncfolders.h"
#include "zrecentfilecommon.h"
#include "zrecentpersistentutil.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zcoreapplication.h"

namespace zrecentlocallist {

namespace {

QString arrayName(RecordType type)
{
    return type == RecentFolder ? QStringLiteral("RecentFolder") : QStringLiteral("LocalFavoriteFile");
}

QString logCategory(RecordType type)
{
    return type == RecentFolder ? QStringLiteral("ZRecentFilePersistentHandler::saveRecentLocalFolders")
                                : QStringLiteral("ZRecentFilePersistentHandler::saveRecentLocalFavoriteFiles");
}

int recentMaxCount()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    return app ? app->getRecentFilesMaxCount() : 20;
}

// Whether the record goes into the array at all.
bool qualifies(RecordType type, const RecordInfo &record)
{
    if (record.recordType != type || record.filePath.isEmpty())
        return false;
    return type != LocalFavoriteFile || !zrecentfile::isCloudFileOutsideSyncFolders(record.folderPath);
}

// True when an entry of the stored array holds only a cipher this process
// cannot decrypt: replacing the array would lose it.
bool holdsUnreadableEntries(zrt::ZBaseSettings &settings)
{
    for (const QString &name : settings.childGroups()) {
        settings.beginGroup(name);
        const bool unreadable = zrecentpersist::entryIsUnreadable(settings);
        settings.endGroup();
        if (unreadable)
            return true;
    }
    return false;
}

// Opens "FileDialog" and the array, checks it can be replaced and empties
// it; false (with a log line) when the array has to stay.
bool beginRewrite(zrt::ZBaseSettings &settings, RecordType type, bool markDelDefaultFolder)
{
    settings.beginGroup(QStringLiteral("FileDialog"));
    settings.beginGroup(arrayName(type));
    if (holdsUnreadableEntries(settings)) {
        zrecentfile::logWarn(logCategory(type),
                             QStringLiteral("stored entries cannot be decrypted; the list is kept"));
        return false;
    }
    settings.remove(QString());
    if (type == RecentFolder)
        settings.setValue(QStringLiteral("MarkDelDefaultFolder"),
                          markDelDefaultFolder ? QStringLiteral("1") : QStringLiteral("0"));
    settings.endGroup();
    return true;
}

void writeCommonValues(zrt::ZBaseSettings &settings, const RecordInfo &record)
{
    settings.setValue(QStringLiteral("accessTime"), zrecentpersist::storedSeconds(record.accessTime));
    settings.setValue(QStringLiteral("fixedStatus"), record.fixedStatus ? QStringLiteral("1") : QStringLiteral("0"));
    settings.setValue(QStringLiteral("fixedTime"), QString::number(zrecentpersist::storedMSecs(record.fixedTime)));
    settings.setValue(QStringLiteral("pos"), record.recentPos);
}

// The records that go into the array, in list order, up to the limit
// (the folders' limit is asked at every step).
RecordInfoList keptRecords(RecordType type, const RecordInfoList &records)
{
    RecordInfoList kept;
    for (const RecordInfo &record : records) {
        const int limit = type == RecentFolder ? recentMaxCount() : kMaxLocalFavorites;
        if (kept.size() >= limit)
            break;
        if (qualifies(type, record))
            kept.append(record);
    }
    return kept;
}

// Replaces the array by `kept` in one transaction: "path" in the
// home-relative form when `writePath`, "pathEncrypt" from `ciphers` when
// given.
bool writeArray(RecordType type, const RecordInfoList &kept, bool markDelDefaultFolder, bool writePath,
                const QMap<QString, RecordPathEncryptInfo> *ciphers)
{
    zreg::ZRegistryStore::Transaction tx;
    if (!tx.isActive())
        return false;
    zrt::ZCommonSettings settings;
    if (!beginRewrite(settings, type, markDelDefaultFolder))
        return false;
    settings.beginWriteArray(arrayName(type));
    for (int i = 0; i < kept.size(); ++i) {
        const RecordInfo &record = kept.at(i);
        settings.setArrayIndex(i);
        // A folder record's own path, which the reader takes as the folder.
        if (writePath)
            settings.setValue(QStringLiteral("path"), zrt::path::toNSHomePath(record.filePath));
        if (ciphers)
            settings.setValue(QStringLiteral("pathEncrypt"), ciphers->value(record.filePath).pathEncrypt);
        writeCommonValues(settings, record);
    }
    settings.endArray();
    settings.endGroup();
    return tx.commit();
}

} // namespace

bool writePlain(RecordType type, const RecordInfoList &records, bool markDelDefaultFolder)
{
    return writeArray(type, keptRecords(type, records), markDelDefaultFolder, true, nullptr);
}

bool writeEncrypted(RecordType type, const RecordInfoList &records,
                    const QMap<QString, RecordPathEncryptInfo> &encryptInfo, bool markDelDefaultFolder,
                    bool plainTextSave)
{
    const RecordInfoList kept = keptRecords(type, records);
    for (const RecordInfo &record : kept) {
        const QString cipher = encryptInfo.value(record.filePath).pathEncrypt;
        QString check;
        if (cipher.isEmpty() || !decryptRecordPath(cipher, check) || check != record.filePath) {
            zrecentfile::logWarn(logCategory(type), QStringLiteral("no cipher for an entry; the stored list is kept"));
            return false;
        }
    }
    return writeArray(type, kept, markDelDefaultFolder, plainTextSave, &encryptInfo);
}

bool clear(RecordType type, bool markDelDefaultFolder)
{
    zreg::ZRegistryStore::Transaction tx;
    if (!tx.isActive())
        return false;
    zrt::ZCommonSettings settings;
    if (!beginRewrite(settings, type, markDelDefaultFolder))
        return false;
    settings.endGroup();
    return tx.commit();
}

} // namespace zrecentlocallist
