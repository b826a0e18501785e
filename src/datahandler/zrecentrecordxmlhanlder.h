#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include "zrecentfile.h"
#include "zrecentrecordencryptutil.h"
#include "zvolite/zasynctask.h"

class ZPluginRecentFile;

// Reads the cloud-favourites cache file on a scheduler thread. A damaged
// or missing encrypted file falls back to the plain-named one.
class ZRecentCloudFolderReader : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    explicit ZRecentCloudFolderReader(const QString &filePath);

    // Reads one file into `records`; false when the file cannot be opened or
    // parsed, misses a list, or holds an item that could not be read. An
    // item that cannot be read (its cipher does not decrypt, or it names a
    // cloud root) is left out and the items after it are read all the same:
    // one such item must not hide the user's other favourites.
    static bool read(const QString &filePath, QMap<QString, RecordInfo> &records);
    // The file name used while paths are encrypted: "<name>Encrypt.xml" for
    // a "<name>.xml", else empty.
    static QString encryptedFileName(const QString &cachePath);

    QMap<QString, RecordInfo> records() const { return m_records; }
    void readAll();

signals:
    void sigRecentCloudFoldersRead(const QMap<QString, RecordInfo> &records, RecordType type);

protected:
    void runTask() override;
    void finishTask() override;

private:
    QString m_filePath;
    QMap<QString, RecordInfo> m_records;
};

// The cloud favourites' cache file: written from the plug-in's store on the
// main thread (atomically: a reader sees the old file or the new one), read
// back on a background task; with the file, when asked, the favourites'
// positions per user in the common settings.
class ZRecentRecordXmlHanlder : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxFavorites = 40;

    ZRecentRecordXmlHanlder(QObject *parent, ZPluginRecentFile *owner);

    void loadFavoriteItems(const QString &cachePath);
    void saveFavoriteItems(const QString &cachePath, bool savePositions);

    // Writes the file `path` from `records` with the cipher texts of
    // `encryptInfo` (keyed by cloud path) and, for a valid
    // `positionsUserId`, that user's favourite positions with it. With
    // encryption on, a favourite without a cipher keeps its plain path while
    // plain-text saving is on; without plain-text saving nothing is written
    // (neither the file nor the positions) and false is returned.
    static bool writeCacheFile(const QString &path, const QMap<QString, RecordPathEncryptInfo> &encryptInfo,
                               const RecordInfoList &records, bool encryptionOn, bool plainTextSave = true,
                               const QString &positionsUserId = QString());
    // Replaces the stored positions of `userId` by those of `records`; does
    // nothing for an invalid user id.
    static void saveFavoritePositions(const QString &userId, const RecordInfoList &records);

    QString userId() const { return m_userId; }

signals:
    void sigRecentFoldersRead(const QMap<QString, RecordInfo> &records, RecordType type);

private slots:
    void onLoginStatusChange();

private:
    QPointer<ZPluginRecentFile> m_owner;
    QString m_userId;
};
