#pragma once

#include <QPointer>

#include <atomic>

#include "zrecentrecordsource.h"

class ZPluginRecentFile;

// The service-mode plug-in object's store as the record source of the
// service endpoint; answers nothing once the plug-in object is gone.
class ZPluginRecordSource : public ZRecentRecordSource
{
public:
    explicit ZPluginRecordSource(ZPluginRecentFile *plugin);
    ~ZPluginRecordSource() override;

    RecordInfoList recordsForHosts(RecordType type, int count) override;
    quint64 generation() const override;

private:
    QPointer<ZPluginRecentFile> m_plugin;
    mutable std::atomic<quint64> m_unknown{0};
};
