/*
 * Chooses the watch back end for create(): the factory's if one is set, otherwise inotify.
 */
#include "shell/zshellwatchbackend.h"

#include "shell/zinotifywatchbackend.h"

namespace zshell {

namespace {
// Built on first use, so it is ready even for calls made during static initialisation.
ZShellWatchBackend::Factory &factory()
{
    static ZShellWatchBackend::Factory f;
    return f;
}
} // namespace

ZShellWatchBackend::ZShellWatchBackend(QObject *parent)
    : QObject(parent)
{
}

ZShellWatchBackend::~ZShellWatchBackend() = default;

ZShellWatchBackend *ZShellWatchBackend::create()
{
    if (factory())
        return factory()();
    return new ZInotifyWatchBackend();
}

void ZShellWatchBackend::setFactory(const Factory &f)
{
    factory() = f;
}

} // namespace zshell
