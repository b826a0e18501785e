// The points where the record operations meet the cloud: the roaming mode,
// the roaming merge and the cloud favourite positions. The merge and the
// positions change nothing until the roaming and favourites code replaces
// these bodies.

#include "zpluginrecentfile.h"
#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"

bool ZPluginRecentFile::isRoamingAuto()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    ZCloudSvrProxy *cloud = app ? app->cloudSvrProxy() : nullptr;
    if (!cloud)
        return false;
    return cloud->value(QStringLiteral("roamingMode")).toString() == QLatin1String("auto");
}

bool ZPluginRecentFile::mergeRoamingRecord(const RecordInfo &, RecordInfo &)
{
    return false;
}

void ZPluginRecentFile::syncFavoritePositions(RecordInfoList &, RecordInfoList &) {}
