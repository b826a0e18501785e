// A process that logs many lines, for the log's size limit.
//
//   zloggerlines <lines> <tag> [buffered|plain|mixed]
//       logs <lines> lines "rotation <tag> | line <n> ..." of some 120
//       bytes each, all buffered, all written at once, or in turn.

#include "zvolite/zxloggerlite.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>

int main(int argc, char **argv)
{
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1;
    const QString tag = QString::fromLocal8Bit(argc > 2 ? argv[2] : "p");
    const QByteArray mode(argc > 3 ? argv[3] : "mixed");
    const QString padding(40, QLatin1Char('x'));
    for (int i = 0; i < lines; ++i) {
        const QString text = QStringLiteral("line %1 %2 end").arg(i).arg(padding);
        const QString category = QStringLiteral("rotation ") + tag;
        const bool buffered = mode == "buffered" || (mode == "mixed" && i % 2 == 0);
        if (buffered)
            zvolite::ZxLoggerLite::infoBuffered(category, text);
        else
            zvolite::ZxLoggerLite::info(category, text);
    }
    return 0;
}
