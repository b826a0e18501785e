// recentfile-host: a small host application for the recent-files module.
// It provides what a host of the suite provides (application object, cloud
// service object, account SDK) and runs one sub-command.

#include <QDir>
#include <QStandardPaths>
#include <QTextStream>
#include <cstdio>
#include <functional>

#include "zfakeaccountsdk.h"
#include "zfakecloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// What the host application provides to the module, installed on the
// application object for as long as it lives.
struct HostServices
{
    explicit HostServices(ZCoreApplication &app) : app(app), accountSdk(cloud)
    {
        app.setCloudSvrProxy(&cloud);
        app.setAccountSDK(&accountSdk);
    }
    ~HostServices()
    {
        app.setAccountSDK(nullptr);
        app.setCloudSvrProxy(nullptr);
    }
    HostServices(const HostServices &) = delete;
    HostServices &operator=(const HostServices &) = delete;

    ZCoreApplication &app;

    ZFakeCloudSvrProxy cloud;
    ZFakeAccountSdk accountSdk;
};

QString demoCachePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
           + QStringLiteral("/zrecentfile-host/demo-user");
}

int runDemo(ZCoreApplication &app, HostServices &host, const QStringList &args)
{
    Q_UNUSED(app);
    Q_UNUSED(args);
    host.cloud.signIn(QStringLiteral("demo-user"), demoCachePath(),
                      {QDir::homePath() + QStringLiteral("/CloudSync")});
    const auto account = host.accountSdk.getAccount(QString());
    out() << "signed in: " << host.cloud.value(QStringLiteral("userID")).toString() << '\n'
          << "cache path: " << host.cloud.value(QStringLiteral("cachePath")).toString() << '\n'
          << "account: " << (account ? account->userId() : QStringLiteral("(none)")) << '\n';
    out().flush();
    return 0;
}

struct Command
{
    const char *name;
    const char *help;
    std::function<int(ZCoreApplication &, HostServices &, const QStringList &)> run;
};

const Command kCommands[] = {
    {"demo", "sign in to the stand-in cloud and show the account", runDemo},
};

int usage()
{
    err() << "usage: recentfile-host <command> [arguments]\n";
    for (const Command &c : kCommands)
        err() << "  " << c.name << "  " << c.help << '\n';
    err().flush();
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    ZCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString name = args.takeFirst();
    for (const Command &c : kCommands) {
        if (name == QLatin1String(c.name)) {
            HostServices host(app);
            return c.run(app, host, args);
        }
    }
    return usage();
}
