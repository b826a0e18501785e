// A service process for the tests: the module in service mode on the
// registry store the environment names, until it is killed or told "quit"
// on stdin. With "--plain-app" its application object is a plain
// QCoreApplication instead of the host's. "quit-after-adds N" makes it quit
// in the same turn of its event loop as it applies the Nth record added
// from then on.

#include <QTextStream>
#include <memory>

#include "zlinecommands.h"
#include "zpluginrecentfile.h"
#include "zrecentfile.h"
#include "zvolite/zcoreapplication.h"

int main(int argc, char **argv)
{
    const bool plain = argc > 1 && qstrcmp(argv[1], "--plain-app") == 0;
    std::unique_ptr<QCoreApplication> app(plain ? new QCoreApplication(argc, argv)
                                                : new ZCoreApplication(argc, argv));
    InitRecentFile(ServiceMode);
    ZPluginRecentFile *service = ZPluginRecentFile::serviceInstance();
    int addsLeft = -1;
    QObject::connect(service, &ZPluginRecentFile::sigRecentRecordsAdded, app.get(),
                     [&addsLeft](const RecordInfoList &records) {
                         if (addsLeft < 0)
                             return;
                         addsLeft -= records.size();
                         if (addsLeft <= 0)
                             QCoreApplication::quit();
                     });
    ztest::CommandReader commands([&addsLeft](const QStringList &command) {
        if (command.size() == 2 && command.at(0) == QLatin1String("quit-after-adds"))
            addsLeft = command.at(1).toInt();
        ztest::out(QStringLiteral("done %1").arg(command.join(QLatin1Char(' '))));
    });
    QTextStream out(stdout);
    out << "ready" << Qt::endl;
    return app->exec();
}
