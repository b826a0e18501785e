/*
 * Runs a deferred completion from the event loop and logs whatever it throws.
 */
#include "zrecentfilehandlercob.h"

#include <exception>

#include "zrecentfilecommon.h"

ZRecentFileHandlerCob::ZRecentFileHandlerCob()
    : QObject(nullptr)
{
}

ZRecentFileHandlerCob::~ZRecentFileHandlerCob() = default;

void ZRecentFileHandlerCob::toInvoke()
{
    // Runs from the event loop: nothing may escape into it.
    try {
        invoke();
    } catch (const std::exception &e) {
        zrecentfile::logError(QStringLiteral("ZRecentFileHandlerCob::toInvoke"), QString::fromUtf8(e.what()));
    } catch (...) {
        zrecentfile::logError(QStringLiteral("ZRecentFileHandlerCob::toInvoke"), QStringLiteral("unknown exception"));
    }
    // Reached after a throw too, as both handlers fall through; the object must therefore live on
    // the heap.
    deleteLater();
}
