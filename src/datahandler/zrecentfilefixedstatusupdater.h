#pragma once

#include <QString>

#include "zrecentfixedfiles.h"
#include "zvolite/zasynctask.h"

// Pins or unpins one file in an application's "FixedFiles" group, on a
// scheduler thread. The read-modify-write runs in one store transaction, so
// two updaters at once never lose each other's change.
//
// Changes made through queue() are written in the order they were queued,
// whichever scheduler thread runs first: each queued task writes every
// change queued so far, so a pin followed by its removal never ends up
// pinned because the tasks ran the other way round.
class ZRecentFileFixedStatusUpdater : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    enum Change {
        Unfix,  // removes every entry of the path from the application's list
        Fix,    // prepends the path with the current time
        Forget, // removes the path, in any letter case, from every known list
    };

    ZRecentFileFixedStatusUpdater(const QString &path, const QString &appName, bool fixed);

    // Queues `change` and returns the task that writes it (and whatever
    // else is queued), to be posted to the scheduler. `appName` is not
    // used by Forget.
    static ZRecentFileFixedStatusUpdater *queue(const QString &path, const QString &appName, Change change);

    // The pinned files of `appName` in their stored order ("1", "2", ...,
    // "10", by number), for any of the known application ids; empty for
    // any other id.
    static ZRecentFixedFiles readFixedFiles(const QString &appName);

    ZRecentFixedFiles readFixedFiles() const;
    // Prepends the path with the current time (a path pinned twice is kept
    // twice, the newest first).
    bool fixFile();
    // Removes every entry of the path.
    bool unfixFile();
    // Removes every entry whose path equals `path` ignoring letter case
    // from the lists of all known application ids (the store keys records
    // by their lower-cased path, so they are all the same record's pins).
    static bool forgetFile(const QString &path);

protected:
    void runTask() override;
    void finishTask() override;
    bool needRunAgain(int &delayMs) override;

private:
    ZRecentFileFixedStatusUpdater();
    bool rewrite(const ZRecentFixedFiles &files);
    static bool rewrite(const QString &appName, const ZRecentFixedFiles &files);
    // Writes the queued changes in one transaction; false (and the changes
    // queued again, in front) when the store did not take them.
    static bool writeQueued();

    QString m_path;
    QString m_appName;
    bool m_fixed = false;
    bool m_queued = false;
    bool m_failed = false;
    int m_attempts = 0;
};
