/*
 * Filters its own copy of the paths in runTask, erasing those checkIsCloudFile rejects, and emits
 * the remainder from finishTask, so runTask has to come first.
 */
#include "zrecentcachechecker.h"

#include "zvolite/zvolitehelpers.h"

ZRecentCacheChecker::ZRecentCacheChecker(const QStringList &paths)
    : m_paths(paths)
{
}

ZRecentCacheChecker::~ZRecentCacheChecker() = default;

void ZRecentCacheChecker::runTask()
{
    for (auto it = m_paths.begin(); it != m_paths.end();) {
        if (zvolite::checkIsCloudFile(*it))
            ++it;
        else
            it = m_paths.erase(it);
    }
}

void ZRecentCacheChecker::finishTask()
{
    emit sigCacheFiles(m_paths);
}
