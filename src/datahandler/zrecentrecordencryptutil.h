#pragma once

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <memory>

#include "zrecentfile.h"

namespace zvolite {
class ZThreadTaskCanceller;
}
class ZRecentFileThreadTaskPoster;

// A record's paths with their cipher texts: the key path (the record's
// file path, or the cloud path for cloud favourites) and a second path.
struct RecordPathEncryptInfo
{
    QString path;
    QString pathEncrypt;
    QString secondPath;
    QString secondPathEncrypt;
};

typedef QMap<QString, RecordPathEncryptInfo> RecordPathEncryptInfoMap;

// Direction of an encryption task: 0 encrypts, anything else decrypts.
enum RecentEncryptionType {
    RecentEncryptionEncrypt = 0,
    RecentEncryptionDecrypt = 1,
};

// What a single-path task's receiver does with the last-open entry.
enum RecentPathSequenceType {
    RecentPathSequenceUpdate = 1,
    RecentPathSequenceRemove = 2,
};

Q_DECLARE_METATYPE(RecordPathEncryptInfo)
Q_DECLARE_METATYPE(RecentEncryptionType)
Q_DECLARE_METATYPE(RecentPathSequenceType)

// Registers the types of the tasks' signals (queued connections, spies).
void registerEncryptionMetaTypes();

// Path encryption with the user's path key. The key and the vector come
// from the plug-in settings (group "zrecentfile", "recentRecordPathKey" and
// "recentRecordPathIv", 16 bytes each, as binary data or as a text of that
// many UTF-8 bytes); when neither is set, from the user's own random pair
// that the host keeps in a private file. Read once per process and never
// logged. Both functions keep no state and may run on any thread.
bool encryptRecordPath(const QString &plain, QString &cipher);
bool decryptRecordPath(const QString &cipher, QString &plain);
// Whether a usable key exists.
bool hasRecordPathKey();

// Encrypts (direction 0) or decrypts every entry of `map` in key order on
// the calling thread, skipping entries that already carry their result;
// stops early when `cancelFlag` is set.
void processPathEncryptInfoMap(RecordPathEncryptInfoMap &map, RecentEncryptionType direction,
                               const volatile bool *cancelFlag = nullptr);

// An encryption job that runs on the plug-in's task poster and reports on
// the thread it was created on. It deletes itself after reporting, and also
// when it is cancelled (then without reporting). When the poster goes while
// the job is still under way (the plug-in quits), the job is not dropped:
// what is left of its work is done at once on the job's thread and it
// reports before the poster is gone, so a save under way is still written.
class ZRecentRecordsAsyncTask : public QObject
{
    Q_OBJECT
public:
    explicit ZRecentRecordsAsyncTask(ZRecentFileThreadTaskPoster *poster);
    ~ZRecentRecordsAsyncTask() override;

    // Posts the work. Without a poster, or with nothing to do, the work runs
    // at once on the calling thread, the report is queued and false is
    // returned.
    virtual bool execute();
    virtual void cancel();
    virtual bool isCancelled();

protected:
    virtual void complete() = 0;
    virtual void work(const volatile bool &cancelFlag) = 0;
    virtual bool hasWork() = 0;

protected slots:
    void onRunComplete();
    void onPosterAboutToQuit();

private:
    // Reports once, unless cancelled.
    void reportOnce();

    // Keeps the worker from touching the task once it is being destroyed.
    struct WorkGuard;

    QSharedPointer<zvolite::ZThreadTaskCanceller> m_canceller;
    QPointer<ZRecentFileThreadTaskPoster> m_poster;
    bool m_cancelled = false;
    bool m_reported = false;
    std::shared_ptr<WorkGuard> m_guard;
};

// Encrypts or decrypts one path, for the last-open times.
class ZRecentPathEncryptDecryptAsyncTask : public ZRecentRecordsAsyncTask
{
    Q_OBJECT
public:
    ZRecentPathEncryptDecryptAsyncTask(ZRecentFileThreadTaskPoster *poster, const QString &path,
                                       RecentEncryptionType direction, const QString &appName, uint time,
                                       RecentPathSequenceType sequenceType);

signals:
    void sigRunComplete(const QString &plain, const QString &cipher, RecentEncryptionType direction,
                        const QString &appName, quint32 time, RecentPathSequenceType sequenceType);

protected:
    void complete() override;
    void work(const volatile bool &cancelFlag) override;
    bool hasWork() override;

private:
    QString m_plain;
    QString m_cipher;
    RecentEncryptionType m_direction;
    RecentPathSequenceType m_sequenceType;
    QString m_appName;
    uint m_time;
};

// Encrypts or decrypts a whole work map; the records and the text ride
// along unchanged for the receiver.
class ZRecentRecordsEncryptDecryptAsyncTask : public ZRecentRecordsAsyncTask
{
    Q_OBJECT
public:
    ZRecentRecordsEncryptDecryptAsyncTask(ZRecentFileThreadTaskPoster *poster, const RecordPathEncryptInfoMap &map,
                                          RecentEncryptionType direction, RecordType recordType,
                                          const RecordInfoList &records, const QString &text);

signals:
    void sigRunComplete(const QMap<QString, RecordPathEncryptInfo> &map, RecordType recordType, const RecordInfoList &records,
                        const QString &text);

protected:
    void complete() override;
    void work(const volatile bool &cancelFlag) override;
    bool hasWork() override;

private:
    RecordPathEncryptInfoMap m_map;
    RecordInfoList m_records;
    RecentEncryptionType m_direction;
    RecordType m_recordType;
    QString m_text;
};
