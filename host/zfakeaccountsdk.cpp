#include "zfakeaccountsdk.h"

#include "zfakecloudsvrproxy.h"

namespace {
class ZFakeAccount : public zacctoutsdk::IAccount
{
public:
    explicit ZFakeAccount(const QString &id) : m_id(id) {}
    QString userId() const override { return m_id; }

private:
    QString m_id;
};
} // namespace

ZFakeAccountSdk::ZFakeAccountSdk(const ZFakeCloudSvrProxy &cloud) : m_account(cloud.account()) {}

ZFakeAccountSdk::~ZFakeAccountSdk() = default;

QSharedPointer<zacctoutsdk::IAccount> ZFakeAccountSdk::getAccount(const QString &id)
{
    // Signing out clears the user id, so an empty one means no account.
    const QString current = m_account->userId();
    if (current.isEmpty() || (!id.isEmpty() && id != current))
        return {};
    return QSharedPointer<ZFakeAccount>::create(current);
}
