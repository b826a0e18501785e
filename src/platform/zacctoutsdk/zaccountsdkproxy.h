#pragma once

#include <QSharedPointer>
#include <QString>

namespace zacctoutsdk {

class IAccount
{
public:
    virtual ~IAccount() = default;
    virtual QString userId() const = 0;
};

// The host's account SDK. getAccount(QString()) gives the signed-in account
// or null. Implementations must not call back into the module.
class ZAccountSdkProxy
{
public:
    virtual ~ZAccountSdkProxy() = default;
    virtual QSharedPointer<IAccount> getAccount(const QString &id) = 0;
};

} // namespace zacctoutsdk
