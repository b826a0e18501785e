#pragma once

#include <QString>

#include "zrecentfixedfiles.h"
#include "zvolite/zasynctask.h"

// Pins or unpins one file in an application's "FixedFiles" group, on a
// scheduler thread. The read-modify-write runs in one store transaction, so
// two updaters at once never lose each other's change.
class ZRecentFileFixedStatusUpdater : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    ZRecentFileFixedStatusUpdater(const QString &path, const QString &appName, bool fixed);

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

protected:
    void runTask() override;
    void finishTask() override;

private:
    bool rewrite(const ZRecentFixedFiles &files);

    QString m_path;
    QString m_appName;
    bool m_fixed;
};
