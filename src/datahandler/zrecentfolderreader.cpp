#include "zrecentfolderreader.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "registry/zregistrystore.h"
#include "zsyncfolders.h"
#include "zrecentfilecommon.h"
#include "zrecentpersistentutil.h"
#include "zrt/zbasesettings.h"
#include "zrt/zrtswitches.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

ZRecentFolderReader::ZRecentFolderReader(bool encryptionOn, bool plainTextSave)
    : m_encryptionOn(encryptionOn)
    , m_plainTextSave(plainTextSave)
{
}

RecordInfo ZRecentFolderReader::constructDefaultItem(const QString &path, const QDateTime &time, int position)
{
    RecordInfo record;
    record.recordType = RecentFolder;
    record.fileName = QDir(path).dirName();
    record.folderPath = path;
    record.filePath = path;
    record.isNetworkPath = zvolite::isNetWorkPath(path);
    record.accessTime = time;
    record.fixedStatus = true;
    record.recentPos = QString::number(position);
    if (zrt::zcmc::support(QStringLiteral("PdfRecentFileFolderReader")))
        zrecentfile::fillFolderDisplayName(record);
    return record;
}

void ZRecentFolderReader::runTask()
{
    readFolders();
}

void ZRecentFolderReader::finishTask()
{
    emit sigRecentFoldersRead(m_records, RecentFolder);
    emit sigMarkDelDefaultFolderRead(m_markDel);
    emit sigConstructDefaultItem(m_constructed);
}

void ZRecentFolderReader::readFolders()
{
    zreg::ZRegistryStore::Transaction tx;
    zrt::ZCommonSettings settings;
    settings.beginGroup(QStringLiteral("FileDialog"));
    settings.beginGroup(QStringLiteral("RecentFolder"));
    const QStringList names = settings.childGroups();
    m_markDel = settings.value(QStringLiteral("MarkDelDefaultFolder"), QStringLiteral("0")).toInt() != 0;

    if (names.isEmpty() && !m_markDel) {
        if (zrt::zcmc::support(QStringLiteral("addDefLoaclFavourite"))) {
            const QDateTime now = QDateTime::currentDateTime();
            const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
            const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            m_records.insert(desktop, constructDefaultItem(desktop, now, 0));
            m_records.insert(documents, constructDefaultItem(documents, now, 1));
            m_constructed = true;
        }
        settings.endGroup();
        settings.endGroup();
        tx.commit();
        return;
    }

    ZCoreApplication *app = ZCoreApplication::zInstance();
    int accepted = 0;
    for (const QString &name : names) {
        if (accepted >= (app ? app->getRecentFilesMaxCount() : 20))
            break;
        settings.beginGroup(name);
        const zrecentpersist::EntryPath entry =
            zrecentpersist::resolveEntryPath(settings, m_encryptionOn, m_plainTextSave);
        const QString path = zrecentpersist::withoutTrailingSeparator(entry.path);
        if (path.isEmpty()) {
            settings.endGroup();
            continue;
        }
        const int type = settings.value(QStringLiteral("folderType"), QStringLiteral("1")).toInt();
        if (type == RecentFolder) {
            const QFileInfo info(path);
            if (zrecentfile::isCloudFileOutsideSyncFolders(path) || QDir::isRelativePath(path)
                || !info.isDir() || !info.exists()) {
                settings.endGroup();
                continue;
            }
        }
        RecordInfo record;
        record.recordType = type;
        record.recordId = settings.value(QStringLiteral("id")).toString();
        record.fileName = QDir(path).dirName();
        record.folderPath = path;
        record.filePath = path;
        record.isNetworkPath = zvolite::isNetWorkPath(path);
        record.accessTime = QDateTime::fromSecsSinceEpoch(settings.value(QStringLiteral("accessTime")).toUInt());
        record.fixedStatus = settings.value(QStringLiteral("fixedStatus"), QStringLiteral("0")).toInt() != 0;
        record.fixedTime = QDateTime::fromMSecsSinceEpoch(settings.value(QStringLiteral("fixedTime")).toLongLong());
        record.recentPos = settings.value(QStringLiteral("pos"), QStringLiteral("-1")).toString();
        zrecentfile::fillFolderDisplayName(record);
        m_records.insert(path, record);
        ++accepted;
        settings.endGroup();
    }
    settings.endGroup();
    settings.endGroup();
    tx.commit();
}
