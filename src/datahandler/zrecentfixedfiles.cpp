#include "zrecentfixedfiles.h"

#include <algorithm>
#include <mutex>

void ZRecentFixedFiles::append(const QString &path, const QDateTime &fixedTime)
{
    m_items.append(ZRecentFixedFileItem{path, fixedTime});
}

void ZRecentFixedFiles::prepend(const QString &path, const QDateTime &fixedTime)
{
    m_items.prepend(ZRecentFixedFileItem{path, fixedTime});
}

bool ZRecentFixedFiles::contains(const QString &path) const
{
    return std::any_of(m_items.cbegin(), m_items.cend(),
                       [&](const ZRecentFixedFileItem &item) { return item.path == path; });
}

ZRecentFixedFileItem ZRecentFixedFiles::find(const QString &path, bool &found) const
{
    for (const ZRecentFixedFileItem &item : m_items) {
        if (item.path == path) {
            found = true;
            return item;
        }
    }
    found = false;
    return ZRecentFixedFileItem();
}

void ZRecentFixedFiles::remove(const QString &path)
{
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [&](const ZRecentFixedFileItem &item) { return item.path == path; }),
                  m_items.end());
}

bool ZRecentFixedFiles::removeAnyCase(const QString &path)
{
    const int before = m_items.size();
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [&](const ZRecentFixedFileItem &item) {
                                     return item.path.compare(path, Qt::CaseInsensitive) == 0;
                                 }),
                  m_items.end());
    return m_items.size() != before;
}

namespace zrecentfile {

void registerFixedFileMetaTypes()
{
    // The flag lets several threads call this at once; later calls skip the registration.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<ZRecentFixedFiles>("ZRecentFixedFiles");
        qRegisterMetaType<RecentFixedFileMap>("RecentFixedFileMap");
        // Same type, second name: Qt looks up queued arguments by their spelling.
        qRegisterMetaType<RecentFixedFileMap>("QMap<QString, ZRecentFixedFiles>");
    });
}

} // namespace zrecentfile
