#pragma once

// What the record tests share: one log of everything the host and the data
// handler see, in the order it happened; a data handler that writes into it;
// a recorder of the plug-in's signals; and a fixture that runs the
// host-mode plug-in object on the stand-in cloud and account SDK.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>

#include "zfakeaccountsdk.h"
#include "zfakecloudsvrproxy.h"
#include "zpluginrecentfile.h"
#include "zrecentfile.h"
#include "zrecentfiledatahandler.h"

namespace ztest {

// Whether per-account visibility of recent local files is on in this run
// (the novisibility variant turns it off through ZRF_TEST_ZCC).
bool localRecordVisibility();

// One thing that happened: a signal of the plug-in ("sig...") or a call of
// the data handler ("handler:<operation>").
struct ZRecordEvent
{
    QString name;
    RecordInfoList records;  // the signal's list
    QVariantList args;       // the handler call's arguments, the signal's other arguments
    bool storeFree = true;   // the record mutex was free while it happened (when probed)
};

class ZRecordEventLog
{
public:
    void append(const ZRecordEvent &event) { m_events.append(event); }
    void clear() { m_events.clear(); }
    const QList<ZRecordEvent> &events() const { return m_events; }
    // The names in order.
    QStringList names() const;
    // Only the handler calls, or only the signals.
    QList<ZRecordEvent> handlerCalls() const;
    QList<ZRecordEvent> signalEvents() const;
    // Each event as "name:key,key" (keys by ZPluginRecentFile::storeKey, or
    // the first argument of a handler call).
    QStringList summary() const;

private:
    QList<ZRecordEvent> m_events;
};

// Tells whether another thread can take the record store's mutex right now;
// used from inside signals and handler calls, where the mutex must be free.
bool storeIsFree(ZPluginRecentFile *plugin);

class ZSpyDataHandler : public ZRecentFileDataHandler
{
    Q_OBJECT
public:
    ZSpyDataHandler(ZPluginRecentFile *owner, ZRecordEventLog *log);

    bool probeStore = false;

    void addRecentRecord(const QMap<QString, QVariant> &map) override;
    void updateRecentRecord(const QMap<QString, QVariant> &map) override;
    void removeRecentRecord(const QString &key, RecordType type) override;
    void setRecentRecordPos(const QString &key, int pos, RecordType type) override;
    void fixedRecentRecord(const QString &key, const QString &path, RecordType type, const QString &appName,
                           bool fixed) override;
    void favoriteRecentRecord(const QString &key, const QString &favoriteId, const QString &favoriteFileId,
                              const QString &favoriteGroupId, bool favoriteFolder) override;
    void renameRecentRecord(const QString &newPath, const QString &oldPath) override;

private:
    void record(const QString &operation, const QVariantList &args);
    ZRecordEventLog *m_log;
};

class ZSignalRecorder : public QObject
{
    Q_OBJECT
public:
    ZSignalRecorder(ZPluginRecentFile *plugin, ZRecordEventLog *log);

    bool probeStore = false;

private slots:
    void onList(const RecordInfoList &records);
    void onFileRecordsAdded(const RecordInfoList &records, const QString &source, bool fetchMore, bool endOfList);
    void onVoid();

private:
    void record(const QString &name, const RecordInfoList &records, const QVariantList &args);
    ZPluginRecentFile *m_plugin;
    ZRecordEventLog *m_log;
};

// The host-mode plug-in object on the stand-in cloud and account SDK, with
// the recording handler installed in place of the real one.
class ZRecordFixture
{
public:
    ZRecordFixture();
    ~ZRecordFixture();

    // InitRecentFile(0) and the recording handler; again after stop().
    void start();
    // UninitRecentFile().
    void stop();
    // stop(), then a host-mode object without a data handler; the log is
    // kept.
    void restartWithoutHandler();

    ZPluginRecentFile *plugin() const { return m_plugin; }
    ZSpyDataHandler *handler() const { return m_handler; }
    ZRecordEventLog &log() { return m_log; }
    ZFakeCloudSvrProxy &cloud() { return *m_cloud; }

    // Signs `userId` in on the cloud and the account SDK and gives the
    // plug-in its user id, as the login reaction does; an empty id signs out.
    void signIn(const QString &userId);
    void signOut() { signIn(QString()); }

    // Probe the store mutex at every event from now on.
    void probeStore(bool on);

private:
    std::unique_ptr<ZFakeCloudSvrProxy> m_cloud;
    std::unique_ptr<ZFakeAccountSdk> m_accountSdk;
    ZRecordEventLog m_log;
    ZPluginRecentFile *m_plugin = nullptr;
    ZSpyDataHandler *m_handler = nullptr;
    ZSignalRecorder *m_recorder = nullptr;
};

// Property maps of the kinds the tests add.
QMap<QString, QVariant> localFileMap(const QString &path, const QDateTime &accessTime = QDateTime(),
                                     bool initiative = true, const QString &appName = QStringLiteral("mira"));
QMap<QString, QVariant> folderMap(const QString &path, int type = RecentFolder, const QString &recordId = QString(),
                                  bool initiative = true);
QMap<QString, QVariant> localFavoriteMap(const QString &path, const QDateTime &accessTime, bool initiative = true);
QMap<QString, QVariant> cloudFavoriteMap(const QString &fileId, const QString &groupId, const QDateTime &accessTime,
                                         int type = CloudFavoriteFile, bool initiative = true);

// Keys of a list, in order.
QStringList keysOf(const RecordInfoList &records);

// A path under the test's private folder (native separators).
QString testPath(const QString &relative);

} // namespace ztest
