#include "zpluginrecordsource.h"

#include "zpluginrecentfile.h"

ZPluginRecordSource::ZPluginRecordSource(ZPluginRecentFile *plugin)
    : m_plugin(plugin)
    , m_store(plugin)
{
}

ZPluginRecordSource::~ZPluginRecordSource() = default;

RecordInfoList ZPluginRecordSource::recordsForHosts(RecordType type, int count)
{
    if (!m_plugin)
        return RecordInfoList();
    return m_plugin->recentRecords(type, count, false, false);
}

quint64 ZPluginRecordSource::generation() const
{
    return m_store ? m_store->recordGeneration() : 0;
}

bool ZPluginRecordSource::answersMayBeKept(RecordType type) const
{
    // Reading a favourites list may push the local order to the cloud once:
    // those lists are read every time.
    const int mask = static_cast<int>(type);
    return !(mask & (CloudFavoriteFolder | CloudFavoriteFile | LocalFavoriteFile));
}
