#include "zrecentlocalfavoritefilereader.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "registry/zregistrystore.h"
#include "zsyncfolders.h"
#include "zrecentpersistentutil.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zvolitehelpers.h"

ZRecentLocalFavoriteFileReader::ZRecentLocalFavoriteFileReader(bool encryptionOn, bool plainTextSave)
    : m_encryptionOn(encryptionOn)
    , m_plainTextSave(plainTextSave)
{
}

void ZRecentLocalFavoriteFileReader::runTask()
{
    readFavorites();
}

void ZRecentLocalFavoriteFileReader::finishTask()
{
    emit sigRecentLocalFavoriteFilesRead(m_records, LocalFavoriteFile);
}

void ZRecentLocalFavoriteFileReader::readFavorites()
{
    zreg::ZRegistryStore::Transaction tx;
    zrt::ZCommonSettings settings;
    settings.beginGroup(QStringLiteral("FileDialog"));
    settings.beginGroup(QStringLiteral("LocalFavoriteFile"));
    const QStringList names = settings.childGroups();
    int accepted = 0;
    for (const QString &name : names) {
        if (accepted >= kMaxLocalFavorites)
            break;
        settings.beginGroup(name);
        const zrecentpersist::EntryPath entry =
            zrecentpersist::resolveEntryPath(settings, m_encryptionOn, m_plainTextSave);
        const QString path = entry.path;
        const QFileInfo info(path);
        if (path.isEmpty() || zrecentfile::isCloudFileOutsideSyncFolders(path) || QDir::isRelativePath(path)
            || !info.isFile() || !info.exists()) {
            settings.endGroup();
            continue;
        }
        RecordInfo record;
        record.recordType = LocalFavoriteFile;
        record.recordId = settings.value(QStringLiteral("id")).toString();
        record.fileName = info.fileName();
        record.folderPath = info.filePath();
        record.filePath = path;
        record.existStatus = true;
        record.isNetworkPath = zvolite::isNetWorkPath(path);
        record.accessTime = QDateTime::fromSecsSinceEpoch(settings.value(QStringLiteral("accessTime")).toUInt());
        record.fixedStatus = settings.value(QStringLiteral("fixedStatus"), QStringLiteral("0")).toInt() != 0;
        record.fixedTime = QDateTime::fromMSecsSinceEpoch(settings.value(QStringLiteral("fixedTime")).toLongLong());
        record.recentPos = settings.value(QStringLiteral("pos"), QStringLiteral("-1")).toString();
        m_records.insert(path, record);
        ++accepted;
        settings.endGroup();
    }
    settings.endGroup();
    settings.endGroup();
    tx.commit();
}
