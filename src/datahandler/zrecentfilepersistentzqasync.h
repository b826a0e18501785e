#pragma once

#include <QMap>
#include <QString>
#include <functional>
#include <vector>

#include "zbase/zqapartment.h"

#include "zrecentfile.h"
#include "zrecentrecordencryptutil.h"

// The rewrite of one application's registry list of recent local files,
// posted to the background apartment with copies of everything it needs.
// The whole rewrite ("files", "files_bak", "count", "PersistentStatus")
// is one store transaction: whenever the process dies, the stored list is
// either the old one or the new one.
class ZRecentFilePersistentZqAsync
{
public:
    ZRecentFilePersistentZqAsync(const QString &appName, const RecordInfoList &records,
                                 const QMap<QString, RecordPathEncryptInfo> &encryptInfo, bool encryptionOn,
                                 bool plainTextSave);

    // Runs the rewrite; true when the new list was stored.
    bool operator()() { return writeRecentFilesArray(); }
    bool writeRecentFilesArray();

    // Copies "files" to "files_bak"; without "files", removes "files_bak".
    static void backupRecentFiles(const QString &appName);

    // Posts the rewrite to the background apartment. With `wait`, returns
    // only once it has run (or a few seconds passed), so that a save made
    // while quitting is on disk before the process goes on. The future tells
    // whether the list was stored.
    static zq_raw_future::future<bool> post(const QString &appName, const RecordInfoList &records,
                     const QMap<QString, RecordPathEncryptInfo> &encryptInfo, bool encryptionOn, bool plainTextSave,
                     bool wait);

    // Runs `done` on the apartment once every write in `writes` has run
    // (they were posted before, and the apartment keeps order), with false
    // when one of them did not store its list.
    static void afterWrites(const std::vector<zq_raw_future::future<bool>> &writes,
                            const std::function<void(bool)> &done);

private:
    QString m_appName;
    RecordInfoList m_records;
    QMap<QString, RecordPathEncryptInfo> m_encryptInfo;
    bool m_encryptionOn;
    bool m_plainTextSave;
};
