#pragma once

class ZCloudSvrProxy;

namespace zcloud {
// The host's cloud service object, or null when the host has none (asked
// anew at each use: the host may provide or withdraw it at any time).
ZCloudSvrProxy *cloudService();
// Whether a cloud service object exists and a user is signed in on it.
bool isLoginSynced();
} // namespace zcloud
