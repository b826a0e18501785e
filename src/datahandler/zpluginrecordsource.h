#pragma once

#include <QPointer>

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
    bool answersMayBeKept(RecordType type) const override;

private:
    QPointer<ZPluginRecentFile> m_plugin;
    // For generation(), which the IPC thread reads: the service-mode
    // plug-in object outlives its endpoint and every connection of it.
    ZPluginRecentFile *m_store;
};
