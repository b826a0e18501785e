/*
 * Ties the shell events in its table to ZShellNotify, with this object as the callback's context,
 * and forwards the notifier's report of lost changes. Folders can be set only after start(), which
 * makes the notifier.
 */
#include "zshellnotifyproxy.h"

#include "shell/zshellchangenotifier.h"

namespace {

struct EventMessage
{
    quint32 event;
    int message;
};

// The message numbers must differ: registering a number again replaces its earlier entry, so a
// shared one would keep only the last event.
constexpr EventMessage kRegistrations[] = {
    {zshell::SHCNE_CREATE, 2024}, {zshell::SHCNE_DELETE, 2025},       {zshell::SHCNE_RENAMEITEM, 2026},
    {zshell::SHCNE_RMDIR, 2027},  {zshell::SHCNE_RENAMEFOLDER, 2028},
};

} // namespace

ZShellNotifyProxy::ZShellNotifyProxy(QObject *parent)
    : QObject(parent)
{
}

ZShellNotifyProxy::~ZShellNotifyProxy() = default;

void ZShellNotifyProxy::start()
{
    // Taken before createWindow(), so that a second start() does not connect changesLost twice.
    const bool made = !m_notify.window();
    m_notify.createWindow();
    if (made && m_notify.window())
        connect(m_notify.window(), &zshell::ZShellChangeNotifier::changesLost, this, &ZShellNotifyProxy::changesLost);
    for (const EventMessage &r : kRegistrations)
        m_notify.registerNotify(r.event, r.message, &ZShellNotify::onShellChange, this);
}

void ZShellNotifyProxy::setWatchedFolders(const QStringList &folders)
{
    if (m_notify.window())
        m_notify.window()->setWatchedFolders(folders);
}

QStringList ZShellNotifyProxy::watchedFolders() const
{
    return m_notify.window() ? m_notify.window()->watchedFolders() : QStringList();
}
