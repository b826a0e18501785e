// A second process for the registry store tests. It writes through the same
// database as the test (the environment is inherited) and takes its cue from
// stdin, so that both processes write at the same moment.
//
//   zregwriter write <group> <prefix> <count>
//       prints "ready", waits for a line, sets <group>/<prefix><i> = i for
//       i in [0, count) through its own settings object, prints "done".
//   zregwriter hold <group> <count>
//       sets <group>/v<i> = i inside one transaction, prints "held", waits
//       for a line: "commit" commits, anything else rolls back; prints "done".

#include "registry/zregistrystore.h"
#include "zrt/zbasesettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

void say(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

std::string waitLine()
{
    std::string line;
    std::getline(std::cin, line);
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
        const QString group = QString::fromLocal8Bit(argv[2]);
        const QString prefix = QString::fromLocal8Bit(argv[3]);
        const int count = std::atoi(argv[4]);
        zrt::ZBaseSettings settings;
        settings.beginGroup(group);
        say("ready");
        waitLine();
        for (int i = 0; i < count; ++i)
            settings.setValue(prefix + QString::number(i), i);
        say("done");
        for (int i = 0; i < count; ++i) {
            if (settings.value(prefix + QString::number(i)) != QVariant(i))
                return 4;
        }
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0) {
        const QString group = QString::fromLocal8Bit(argv[2]);
        const int count = std::atoi(argv[3]);
        zrt::ZBaseSettings settings;
        settings.beginGroup(group);
        bool failed = false;
        {
            zreg::ZRegistryStore::Transaction tx;
            if (!tx.isActive())
                return 2;
            for (int i = 0; i < count; ++i)
                settings.setValue(QStringLiteral("v") + QString::number(i), i);
            say("held");
            if (waitLine() == "commit")
                failed = !tx.commit();
        }
        say("done");
        return failed ? 3 : 0;
    }
    std::fprintf(stderr, "usage: zregwriter write <group> <prefix> <count> | hold <group> <count>\n");
    return 1;
}
