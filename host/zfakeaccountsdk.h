#pragma once

#include <memory>

#include "zacctoutsdk/zaccountsdkproxy.h"

class ZFakeCloudAccount;
class ZFakeCloudSvrProxy;

// The host's account SDK over the stand-in cloud's account: the account's
// user id is always the cloud object's "userID", and there is no account
// while nobody is signed in. It only reads a value under the account's own
// small lock and never calls into the module, which asks it while holding
// its record mutex. It may outlive the cloud object.
class ZFakeAccountSdk : public zacctoutsdk::ZAccountSdkProxy
{
public:
    explicit ZFakeAccountSdk(const ZFakeCloudSvrProxy &cloud);
    ~ZFakeAccountSdk() override;

    // An empty `id` asks for the signed-in account; another id gives that
    // account only while it is the signed-in one.
    QSharedPointer<zacctoutsdk::IAccount> getAccount(const QString &id) override;

private:
    std::shared_ptr<const ZFakeCloudAccount> m_account;
};
