#pragma once

#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "zrecentfile.h"
#include "zrecentrecordencryptutil.h"

// The rewrite of one application's registry list of recent local files,
// posted to the background apartment with copies of everything it needs.
// The whole rewrite ("files", "files_bak", "count", "PersistentStatus")
// is one store transaction: whenever the process dies, the stored list is
// either the old one or the new one.
namespace zwin {
class ZRegTransaction;
}

class ZRecentFilePersistentZqAsync
{
public:
    // Why a rewrite did not store the new list.
    enum Failure {
        NoFailure,
        SaveBusy,   // the registry stayed locked (or the commit failed): to be saved again
        SaveRefused // the list cannot be stored as asked (no cipher without plain-text saving)
    };

    // With `maxEntries` of 0 or more, at most that many entries are
    // written, as many as a reader keeps: the first records of the list,
    // then stored entries carried over while there is room.
    ZRecentFilePersistentZqAsync(const QString &appName, const RecordInfoList &records,
                                 const QMap<QString, RecordPathEncryptInfo> &encryptInfo, bool encryptionOn,
                                 bool plainTextSave, int maxEntries = -1);

    // Runs the rewrite; true when the new list is stored (also when it
    // was stored already and nothing had to be written).
    bool writeRecentFilesArray();
    Failure failure() const { return m_failure; }

    // Copies "files" to "files_bak"; without "files", removes "files_bak".
    static void backupRecentFiles(const QString &appName);
    // Makes "files" the new "files_bak" (an older backup goes), leaving no
    // "files": the state a backup followed by emptying "files" leaves.
    static void moveToBackup(const QString &appName);

    // Runs the rewrites of `jobs` in one write transaction, as one save of
    // several lists does: one commit for all of them instead of one each.
    // Each job keeps its own outcome as long as that commit succeeds; when
    // it fails, or the store stays locked, every job fails with SaveBusy
    // and no list of theirs is written. True when every job succeeded.
    static bool writeTogether(const std::vector<std::shared_ptr<ZRecentFilePersistentZqAsync>> &jobs);

    // Posts the rewrites to the background apartment, written together
    // (writeTogether()). With `wait`, returns only once they have run (or a
    // few seconds passed), so that a save made while quitting is on disk
    // before the process goes on. `failed`, when given, is called on the
    // apartment's thread once for each rewrite that fails.
    static void postTogether(std::vector<std::shared_ptr<ZRecentFilePersistentZqAsync>> jobs, bool wait,
                             std::function<void(Failure)> failed = {});
    // Runs `done` on the apartment once the rewrites posted before have run
    // (the apartment keeps their order).
    static void afterWrites(const std::function<void()> &done);

private:
    bool commitOrFail(zwin::ZRegTransaction &tx);
    void failBusy();
    void failCommit();

    QString m_appName;
    RecordInfoList m_records;
    QMap<QString, RecordPathEncryptInfo> m_encryptInfo;
    bool m_encryptionOn;
    bool m_plainTextSave;
    int m_maxEntries;
    Failure m_failure = NoFailure;
    // Written inside a transaction of writeTogether(), which commits it and
    // then flushes what the job removed.
    bool m_together = false;
    bool m_plainRemoved = false;
};
