#pragma once

// The recent-files module's interface for host applications: the record
// type, the enumerations and the exported functions. RecordInfo's field
// order and the enumerator values are part of this interface.

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "zrecentfileglobal.h"

enum RecordType {
    RecentFolder = 1,
    RecentLocalFile = 2,
    RecentCloudFolder = 4,
    RoamingFile = 8,
    CloudFavoriteFolder = 16,
    CloudFavoriteFile = 32,
    LocalFavoriteFile = 64,
    CloudFileNotUploaded = 128,
};

enum WorkMode {
    ClientMode = 0,
    ServiceMode = 1,
};

enum RecordParamKey {
    RecordParamAppName = 0,
    RecordParamFilePath = 1,
    RecordParamFileName = 2,
    RecordParamFileSize = 3,
    RecordParamRecordType = 4,
    RecordParamRecordId = 5,
    RecordParamCloudFileId = 6,
    RecordParamAccessTime = 7,
    RecordParamExistStatus = 8,
    RecordParamFixedStatus = 9,
    RecordParamConflictStatus = 10,
    RecordParamInitiative = 11,
    RecordParamFavoriteId = 12,
    RecordParamFavoriteGroupId = 13,
    RecordParamFavoriteFileId = 14,
    RecordParamReserved15 = 15,
    RecordParamStarTagStatus = 16,
    RecordParamOriginFileType = 17,
    RecordParamFixedTime = 18,
    RecordParamMergedStatus = 19,
    RecordParamReserved20 = 20,
    RecordParamIsRoamingFile = 21,
};

// Which users a recent local file belongs to: this device without an
// account, and/or a set of account ids.
class ZRECENTFILE_EXPORT RecordAssociateInfo
{
public:
    RecordAssociateInfo();
    RecordAssociateInfo(bool associateDevice, const QString &accounts);

    // Replaces the account set by the "|"-separated ids of `text`.
    void fromString(const QString &text);
    QString toString() const;

    void insertAccount(const QString &id);
    void removeAccount(const QString &id);
    const QSet<QString> &accounts() const;

    bool associateDevice() const;
    void setAssociateDevice(bool on);

    bool isValid() const;
    void merge(const RecordAssociateInfo &other);

    bool operator!=(const RecordAssociateInfo &other) const;
    bool operator==(const RecordAssociateInfo &other) const;

private:
    bool m_associateDevice = false;
    QSet<QString> m_accounts;
};

// One record of any type. A plain value: copies share nothing.
class ZRECENTFILE_EXPORT RecordInfo
{
public:
    RecordInfo();

    // Only for recent local files while per-account visibility is on: ties
    // the record to the signed-in account, or to this device when no valid
    // account is signed in.
    void addCurrentUser();
    void removeCurrentUser();

    QString appName;
    QString fileName;
    QString displayName;
    QString folderPath;
    QString filePath;
    QString sourceDeviceName;
    QString lastDeviceName;
    QString otherDeviceType;
    QString curDeviceId;
    QString curDeviceName;
    QString curDeviceType;
    QString oriDevId;
    QString oriDevName;
    QString oriDevType;
    QString operation;
    qint64 fileSize = 0;
    QDateTime accessTime;
    QDateTime srcMtime;
    QDateTime fixedTime;
    int recordType = RecentLocalFile;
    bool fixedStatus = false;
    bool isNetworkPath = false;
    bool existStatus = true;
    bool reservedFlag1 = false;
    bool starTagStatus = false;
    bool reservedFlag2 = false;
    bool reservedFlag3 = false;
    bool localFileExists = false;
    int reservedValue = -1;
    QString recordId;
    QString favoriteGroupId;
    QString roamingId;
    QString taskId;
    QString favoriteId;
    QString favoriteFileId;
    qint64 cloudFileSize = 0;
    QString cloudPath;
    QString localPath;
    qint64 cacheFver = 0;
    qint64 fver = 0;
    QString lastUserId;
    qint64 lastUserModifyTime = 0;
    QString recentPos;
    QString favoritePos;
    QString fileSrcType;
    QString originFileType;
    int fileState = 0;
    int conflictStatus = 0;
    QMap<QString, QString> extendParams;
    RecordAssociateInfo associateInfo;
};

typedef QList<RecordInfo> RecordInfoList;

// Sort predicate: the more recently used record first.
ZRECENTFILE_EXPORT bool recordAccessTimeGreater(const RecordInfo &a, const RecordInfo &b);

Q_DECLARE_METATYPE(RecordInfo)
Q_DECLARE_METATYPE(RecordInfoList)
Q_DECLARE_METATYPE(RecordType)

// The host's reply object for host messages. The module answers a host
// lifecycle query by calling one of these operations; what they mean is the
// host's.
class ZHostMessageReply
{
public:
    virtual void reply() = 0;
    virtual void replyQuery() = 0;

protected:
    ~ZHostMessageReply() = default;
};

// Lifecycle.
ZRECENTFILE_EXPORT void InitRecentFile(WorkMode mode);
ZRECENTFILE_EXPORT void UninitRecentFile();
ZRECENTFILE_EXPORT QObject *RecentFileEventObject();
ZRECENTFILE_EXPORT QString GetRecordParamKey(RecordParamKey key);

// Records: adding, updating, removing, setting and querying. Each acts on
// the host-mode plug-in object; without one it does nothing and returns
// false, an empty text or an empty list.
// Whether the record was stored; an add the record service would refuse
// (an application id it does not keep) is refused here too.
ZRECENTFILE_EXPORT bool AddRecentRecord(const QMap<QString, QVariant> &map);
ZRECENTFILE_EXPORT bool ContainsRecord(const QString &path);
ZRECENTFILE_EXPORT QStringList GetRecentLocalFiles(const QString &appName);
ZRECENTFILE_EXPORT bool IsRecordLoaded(RecordType type);
ZRECENTFILE_EXPORT QList<RecordInfo> RecentRecords(RecordType type, int count);
ZRECENTFILE_EXPORT QList<RecordInfo> RecentRecords(RecordType type, int count, bool flag);
ZRECENTFILE_EXPORT QList<RecordInfo> RecentRoamingCloudRecords(int count);
ZRECENTFILE_EXPORT QString RecordFavoriteFileIdStatus(const QString &path);
ZRECENTFILE_EXPORT bool RecordFavoriteFolderStatus(const QString &path);
ZRECENTFILE_EXPORT QString RecordFavoriteGroupIdStatus(const QString &path);
ZRECENTFILE_EXPORT QString RecordFavoriteIdStatus(const QString &path);
ZRECENTFILE_EXPORT bool RecordFixedStatus(const QString &path);
ZRECENTFILE_EXPORT bool RecordStarTagStatus(const QString &path);
ZRECENTFILE_EXPORT bool RemoveFavoriteRecord(const QString &key);
ZRECENTFILE_EXPORT void RemoveRecentRecord(const QString &key, bool recentfiles, bool forceRemove);
ZRECENTFILE_EXPORT void RenameRecentRecord(const QString &newPath, const QString &oldPath);
ZRECENTFILE_EXPORT void SetRecentRecordPos(const QString &key, int pos);
ZRECENTFILE_EXPORT void SetRecordFavoriteStatus(const QString &key, const QString &favoriteId,
                                                const QString &favoriteFileId, const QString &favoriteGroupId,
                                                bool favoriteFolder, bool initiative);
ZRECENTFILE_EXPORT void SetRecordFixed(const QString &key, bool fixed, bool flag);
ZRECENTFILE_EXPORT void SetRecordStarTag(const QString &key, bool starTag);
ZRECENTFILE_EXPORT bool UpdateRecentRecord(const QMap<QString, QVariant> &map);

// Connection, loading, cloud and roaming. Each acts on the host-mode
// plug-in object; without one (or without its data handler) it does
// nothing and returns false.
ZRECENTFILE_EXPORT void ActivateRecentFile();
ZRECENTFILE_EXPORT void CancelFavoriteItem(const QString &favoriteId, const QString &favoriteFileId,
                                           const QString &favoriteGroupId);
ZRECENTFILE_EXPORT void CheckLocalRecordExist(RecordType type);
ZRECENTFILE_EXPORT void ClearInvalidRecords(RecordType type);
ZRECENTFILE_EXPORT void DragDropFavoriteItem(const QString &dragFavId, const QString &dropPrevFavId,
                                             const QString &dropNextFavId);
ZRECENTFILE_EXPORT void FetchMoreRecentRoamingFiles(const QString &source, int count, bool needSync);
ZRECENTFILE_EXPORT bool IsRecentFileActive();
ZRECENTFILE_EXPORT bool IsRoamingDocument(const QString &path);
ZRECENTFILE_EXPORT void LoadCloudFavoriteItems();
ZRECENTFILE_EXPORT void LoadRecentRecords(RecordType type);
ZRECENTFILE_EXPORT void LoadRecentRecordsWithArgs(RecordType type, const QMap<QString, QVariant> &args);
ZRECENTFILE_EXPORT void SetFavoriteItem(const QString &favoriteFileId, const QString &favoriteGroupId,
                                        const QString &unused, const QString &dstLowId, const QString &dstHighId);
ZRECENTFILE_EXPORT void SetRoamingConflictEnabled(bool enabled);
ZRECENTFILE_EXPORT void UpdateRecentRoamingFiles(const QString &source, bool needSync, bool force);
ZRECENTFILE_EXPORT void UpdateRecentRoamingFiles(bool needSync, const QString &source);

// Host messages: `message` is the command-line text (UTF-16, NUL
// terminated), `reply` the host's reply object; the other arguments are
// the host's and not read. Answers 99 when the message was handled or
// ignored, 100 when it cannot be parsed, names an unknown "MiraHost"
// message, or needs a reply object that is missing.
extern "C" ZRECENTFILE_EXPORT int AcceptHostMessage(void *, void *, const char16_t *message, void *,
                                                    ZHostMessageReply *reply);
