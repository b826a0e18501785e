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

private:
    QPointer<ZPluginRecentFile> m_plugin;
};
