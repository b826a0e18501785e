#pragma once

#include <QStringList>

#include "zvolite/zasynctask.h"

// Keeps, off the plug-in's thread, the stored paths that lie in the
// cloud-document area.
class ZRecentCacheChecker : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    explicit ZRecentCacheChecker(const QStringList &paths);
    ~ZRecentCacheChecker() override;

signals:
    void sigCacheFiles(const QStringList &paths);

protected:
    void runTask() override;
    void finishTask() override;

private:
    QStringList m_paths;
};
