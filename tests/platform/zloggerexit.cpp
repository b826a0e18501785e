// A process that ends while buffered log lines wait to be written: the lines
// are written by the exit handling, after the C++ and Qt globals made later
// than the logger's flusher have been destroyed.
//
//   zloggerexit <lines>
//       logs one buffered line, uses Qt's date formatting (so that its globals
//       are made after the flusher's), logs <lines> more buffered lines and
//       returns from main.

#include "zvolite/zxloggerlite.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1;
    zvolite::ZxLoggerLite::infoBuffered(QStringLiteral("exit test"), QStringLiteral("first"));
    std::printf("%s\n", qPrintable(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd"))));
    std::printf("%s\n", qPrintable(QLocale::system().toString(QDate(2000, 1, 1))));
    for (int i = 0; i < lines; ++i)
        zvolite::ZxLoggerLite::infoBuffered(QStringLiteral("exit test"), QStringLiteral("line %1").arg(i));
    return 0;
}
