// A service process for the tests: the module in service mode on the
// registry store the environment names, until it is killed.

#include <QTextStream>

#include "zrecentfile.h"
#include "zvolite/zcoreapplication.h"

int main(int argc, char **argv)
{
    ZCoreApplication app(argc, argv);
    InitRecentFile(ServiceMode);
    QTextStream out(stdout);
    out << "ready" << Qt::endl;
    return app.exec();
}
