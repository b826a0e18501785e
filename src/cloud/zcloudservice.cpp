/*
 * Finds the cloud service through the application singleton; without an application or a service,
 * isLoginSynced gives false.
 */
#include "zcloudservice.h"

#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"

namespace zcloud {

ZCloudSvrProxy *cloudService()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    return app ? app->cloudSvrProxy() : nullptr;
}

bool isLoginSynced()
{
    ZCloudSvrProxy *cloud = cloudService();
    return cloud && cloud->isLoginStatusSynced();
}

} // namespace zcloud
