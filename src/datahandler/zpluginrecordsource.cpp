#include "zpluginrecordsource.h"

#include "zpluginrecentfile.h"

ZPluginRecordSource::ZPluginRecordSource(ZPluginRecentFile *plugin)
    : m_plugin(plugin)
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
    // Not known yet: a new value each time, so nothing is taken as ready.
    return ++m_unknown;
}
