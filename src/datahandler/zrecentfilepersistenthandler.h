#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>

#include "zrecentfile.h"
#include "zrecentfixedfiles.h"
#include "zrecentrecordencryptutil.h"

class ZPluginRecentFile;
class ZRecentFilePersistentZqAsync;
class ZRecentRecordXmlHanlder;

// The one way of the data handlers to the persistent forms of the local
// record kinds: recent local files (2), recent folders (1), local favourite
// files (64) and, through its XML handler, the cloud favourites (48). It
// decides which reader, writer or encryption task runs with which records
// and settings, and reports what was read by signal.
class ZRecentFilePersistentHandler : public QObject
{
    Q_OBJECT
public:
    ZRecentFilePersistentHandler(QObject *parent, ZPluginRecentFile *owner);
    ~ZRecentFilePersistentHandler() override;

    void loadRecentLocalFiles();
    void loadRecentLocalFolders();
    void loadRecentLocalFavoriteFiles();
    void loadFavoriteItems(const QString &cachePath);

    // The saves of types 2, 1 and 64 are refused until that type is loaded,
    // by this coordinator or by the plug-in object through the service: a
    // store that never saw the stored list would replace all of it.
    void saveRecentLocalFiles();
    void saveRecentLocalFolders();
    void saveRecentLocalFavoriteFiles();
    void saveFavoriteItems(const QString &cachePath, bool savePositions);

    // Whether a load of the recent local files is followed by a rewrite of
    // their registry lists from the plug-in's store (on by default; off in a
    // host, whose store holds only what the service sent it).
    void setRewriteAfterLoad(bool on) { m_rewriteAfterLoad = on; }

    // Pins and unpins are written in the order they are asked.
    void updateFixedStatus(const QString &path, const QString &appName, bool fixed);
    // A record that is gone takes its pins along: every stored pin of
    // `path` (in any letter case, of any application) goes, in order with
    // the pins and unpins asked before.
    void forgetFixedFile(const QString &path);
    // Recent local files that left the store for good: their pins and
    // their last-open times go.
    void forgetRecentLocalFiles(const RecordInfoList &records);
    void updateRecentLocalFile(const QString &appName, const QString &path, const QDateTime &time);
    void removeRecentLocalFileSequence(const QString &appName, const QString &path);
    void checkRemovedDefaultFolder(const QString &path);

    bool markDelDefaultFolder() const { return m_markDelDefaultFolder; }
    bool hasLoaded(RecordType type) const { return m_loadedTypes.contains(type); }
    ZRecentRecordXmlHanlder *xmlHandler() const { return m_xmlHandler; }

    // Adds the work entry of one record while encryption is on.
    static void addPathEncryptInfo(QMap<QString, RecordPathEncryptInfo> &map, bool encryptionOn,
                                   const QString &secondPath, const QString &keyPath);

signals:
    void sigRecordsArrived(const QMap<QString, RecordInfo> &records, RecordType type);
    void sigRecordsLoaded(bool loaded);
    void sigFixedFilesArrived(const QMap<QString, ZRecentFixedFiles> &fixedFiles);
    // A save of `type` did not reach the store (it stayed locked, or the
    // list could not be stored as asked); logged. The type is to stay
    // marked changed and be saved at the next opportunity.
    void sigSaveFailed(RecordType type);
    // A save of `type` (2, 1 or 64) was stored.
    void sigSaveStored(RecordType type);
    // Once per save of the recent local files, after its registry writes
    // have run on the background apartment (a failed one is reported by
    // sigSaveFailed before).
    void sigRecentLocalFilesWritten();

private slots:
    void onSigRecentLocalFilesRead(const QMap<QString, RecordInfo> &records,
                                   const QMap<QString, ZRecentFixedFiles> &fixedFiles);
    void onSigRecentFoldersRead(const QMap<QString, RecordInfo> &records, RecordType type);
    void onSigMarkDelDefaultFolderRead(bool markDel);
    void onConstructDefaultItem(bool constructed);
    void onSigRecentLocalFavoriteFilesRead(const QMap<QString, RecordInfo> &records, RecordType type);
    void onRecentLocalInfoEncryptComplete(const QMap<QString, RecordPathEncryptInfo> &map, RecordType type,
                                          const RecordInfoList &records, const QString &text);
    void onRecentLocalFileEncryptComplete(const QString &path, const QString &cipher,
                                          RecentEncryptionType direction, const QString &appName, quint32 time,
                                          RecentPathSequenceType sequenceType);

private:
    void recordPathKeyStatus();
    // After the registry was made afresh (its store was damaged), writes
    // every loaded list from memory once.
    void rewriteAfterStoreReplaced();
    // Writes every application's list and reports once they have run.
    void writeRecentFileLists(const QMap<QString, RecordInfoList> &lists,
                              const QMap<QString, RecordPathEncryptInfo> &map);
    // The rewrite of one application's list, or null where this process
    // does not save it.
    std::shared_ptr<ZRecentFilePersistentZqAsync> recentFilesJob(const QString &appName, const RecordInfoList &records,
                                                                 const QMap<QString, RecordPathEncryptInfo> &map) const;
    void reportRecentLocalFilesWritten();
    void saveLocalList(RecordType type);
    bool mayBeSaved(RecordType type) const;
    void reportLocalListWrite(RecordType type, bool stored);
    // Encrypts the work map on the task poster and hands it to
    // onRecentLocalInfoEncryptComplete(); while quitting (nothing runs
    // after the exit save) or without a poster, at once on this thread.
    void encryptAndSave(const QMap<QString, RecordPathEncryptInfo> &map, RecordType type,
                        const RecordInfoList &records);
    void encryptSequencePath(const QString &appId, const QString &path, uint time,
                             RecentPathSequenceType sequenceType);

    QPointer<ZPluginRecentFile> m_owner;
    bool m_markDelDefaultFolder = false;
    ZRecentRecordXmlHanlder *m_xmlHandler = nullptr;
    QSet<int> m_loadedTypes;
    bool m_rewriteAfterLoad = true;
    unsigned long long m_storeReplacedSeen = 0;
};
