#include "zrecentlocallistwriter.h"

#include <QVector>
#include <algorithm>

#include "winapi/zwinreg.h"
#include "zsyncfolders.h"
#include "zrecentfilecommon.h"
#include "zrecentpersistentutil.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zcoreapplication.h"

namespace zrecentlocallist {

namespace {

// Any type other than RecentFolder lands in the favourites array, so callers must pass one of
// these two types.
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
    // Only favourites are tested against the sync folders; a folder record passes on its type and
    // path alone.
    return type != LocalFavoriteFile || !zrecentfile::isCloudFileOutsideSyncFolders(record.folderPath);
}

using zrecentpersist::EntryValues;

// The array's entries as stored, in the order of their numbers.
QVector<EntryValues> storedEntries(zrt::ZBaseSettings &settings, bool *numbered)
{
    QStringList names = settings.childGroups();
    // Compares as numbers, because as text "10" would come before "2". A name that is not a number
    // converts to 0 and sorts to the front.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    QVector<EntryValues> entries;
    *numbered = true;
    // The names must run 1, 2, 3 without a gap. With groups 1 and 3, the second name is compared
    // with "2", numbered turns false and stays so, and replaceArray() writes the array anew.
    for (const QString &name : names) {
        *numbered = *numbered && name == QString::number(entries.size() + 1);
        settings.beginGroup(name);
        entries.append(zrecentpersist::entryForm(settings));
        settings.endGroup();
    }
    return entries;
}

// The order in which an entry stores its values; entryOf() writes them so.
const QStringList &entryValueOrder()
{
    static const QStringList order = {QStringLiteral("path"),       QStringLiteral("pathEncrypt"),
                                      QStringLiteral("accessTime"), QStringLiteral("fixedStatus"),
                                      QStringLiteral("fixedTime"),  QStringLiteral("pos"),
                                      QStringLiteral("folderType"), QStringLiteral("id")};
    return order;
}

EntryValues entryOf(const RecordInfo &record, bool writePath, const QMap<QString, RecordPathEncryptInfo> *ciphers)
{
    EntryValues values;
    // A folder record's own path, which the reader takes as the folder.
    if (writePath)
        values.append({QStringLiteral("path"), zrt::path::toNSHomePath(record.filePath)});
    // No map and no cipher for this path both give an empty string, and then no pathEncrypt value
    // is written.
    const QString cipher = ciphers ? ciphers->value(record.filePath).pathEncrypt : QString();
    if (!cipher.isEmpty())
        values.append({QStringLiteral("pathEncrypt"), cipher});
    values.append({QStringLiteral("accessTime"), zrecentpersist::storedSeconds(record.accessTime)});
    values.append({QStringLiteral("fixedStatus"), record.fixedStatus ? QStringLiteral("1") : QStringLiteral("0")});
    values.append({QStringLiteral("fixedTime"), QString::number(zrecentpersist::storedMSecs(record.fixedTime))});
    values.append({QStringLiteral("pos"), record.recentPos});
    return values;
}

// Replaces the array by `entries` followed by the stored entries that this
// process cannot decrypt, which are carried over as they are (dropping them
// would lose them for good). An array that already holds exactly that is
// not written again.
bool replaceArray(RecordType type, QVector<EntryValues> entries, bool markDelDefaultFolder)
{
    zwin::ZRegTransaction tx;
    if (!tx.isActive()) {
        if (!zwin::RegStoreRefusesWrites())
            zrecentfile::logWarn(logCategory(type), QStringLiteral("the store is busy; the list is saved at the next "
                                                                   "opportunity"));
        return false;
    }
    zrt::ZCommonSettings settings;
    settings.beginGroup(QStringLiteral("FileDialog"));
    settings.beginGroup(arrayName(type));
    bool numbered = false;
    const QVector<EntryValues> stored = storedEntries(settings, &numbered);
    int carried = 0;
    for (const EntryValues &entry : stored) {
        if (zrecentpersist::entryIsUnreadable(zrecentpersist::lowerCaseValues(entry))) {
            // Kept as stored, its values in the order an entry stores them
            // (the settings list them by name).
            entries.append(zrecentpersist::inStoredOrder(entry, entryValueOrder()));
            ++carried;
        }
    }
    if (carried > 0)
        zrecentpersist::logUnreadableEntriesOnce(logCategory(type), arrayName(type));

    const QString mark = markDelDefaultFolder ? QStringLiteral("1") : QStringLiteral("0");
    QStringList ownValues;
    if (type == RecentFolder)
        ownValues << QStringLiteral("MarkDelDefaultFolder");
    if (!entries.isEmpty())
        ownValues << QStringLiteral("size");
    bool same = numbered && stored.size() == entries.size() && settings.childKeys().size() == ownValues.size()
                && (type != RecentFolder || settings.value(QStringLiteral("MarkDelDefaultFolder")).toString() == mark)
                && (!ownValues.contains(QStringLiteral("size"))
                    || settings.value(QStringLiteral("size")).toInt() == entries.size());
    for (int i = 0; same && i < entries.size(); ++i)
        same = zrecentpersist::sameEntry(entries.at(i), zrecentpersist::lowerCaseValues(stored.at(i)));
    if (same) {
        settings.endGroup();
        settings.endGroup();
        return tx.commit();
    }

    settings.remove(QString());
    if (type == RecentFolder)
        settings.setValue(QStringLiteral("MarkDelDefaultFolder"), mark);
    settings.endGroup();
    if (!entries.isEmpty()) {
        settings.beginWriteArray(arrayName(type));
        for (int i = 0; i < entries.size(); ++i) {
            settings.setArrayIndex(i);
            for (const auto &value : entries.at(i))
                settings.setValue(value.first, value.second);
        }
        settings.endArray();
    }
    settings.endGroup();
    return tx.commit();
}

// The records that go into the array, in list order, up to the limit
// (the folders' limit is asked at every step).
RecordInfoList keptRecords(RecordType type, const RecordInfoList &records)
{
    RecordInfoList kept;
    for (const RecordInfo &record : records) {
        const int limit = type == RecentFolder ? recentMaxCount() : kMaxLocalFavorites;
        // Records that do not qualify take no place, so the limit applies to what is really
        // written.
        if (kept.size() >= limit)
            break;
        if (qualifies(type, record))
            kept.append(record);
    }
    return kept;
}

QVector<EntryValues> entriesOf(const RecordInfoList &kept, bool writePath,
                               const QMap<QString, RecordPathEncryptInfo> *ciphers)
{
    QVector<EntryValues> entries;
    entries.reserve(kept.size());
    for (const RecordInfo &record : kept)
        entries.append(entryOf(record, writePath, ciphers));
    return entries;
}

} // namespace

bool writePlain(RecordType type, const RecordInfoList &records, bool markDelDefaultFolder)
{
    return replaceArray(type, entriesOf(keptRecords(type, records), true, nullptr), markDelDefaultFolder);
}

bool writeEncrypted(RecordType type, const RecordInfoList &records,
                    const QMap<QString, RecordPathEncryptInfo> &encryptInfo, bool markDelDefaultFolder,
                    bool plainTextSave)
{
    const RecordInfoList kept = keptRecords(type, records);
    // A copy, since unusable ciphers are taken out below and entryOf() must not find them.
    QMap<QString, RecordPathEncryptInfo> ciphers = encryptInfo;
    for (const RecordInfo &record : kept) {
        const QString cipher = encryptInfo.value(record.filePath).pathEncrypt;
        QString check;
        // A cipher is accepted only if it decrypts to exactly this record's path; one made for
        // another path is treated like a missing one.
        if (cipher.isEmpty() || !decryptRecordPath(cipher, check) || check != record.filePath) {
            // Without its cipher an entry keeps its plain path where plain-text
            // saving stores it anyway; otherwise it could only be dropped or
            // exposed, so the stored list stays as it is.
            if (!plainTextSave) {
                zrecentfile::logWarn(logCategory(type), QStringLiteral("no cipher for an entry; the stored list is kept"));
                // One such entry refuses the whole list, and this happens before any transaction
                // is opened.
                return false;
            }
            ciphers.remove(record.filePath);
        }
    }
    // With plainTextSave off, the entries carry pathEncrypt and no path value.
    return replaceArray(type, entriesOf(kept, plainTextSave, &ciphers), markDelDefaultFolder);
}

bool clear(RecordType type, bool markDelDefaultFolder)
{
    // For folders the mark decides what the next read gives: if no entry remains and the mark is
    // off, ZRecentFolderReader may offer Desktop and Documents again.
    return replaceArray(type, {}, markDelDefaultFolder);
}

} // namespace zrecentlocallist
