/*
 * Passes shell change events to registered callbacks and turns them into a proxy's signals. The
 * notifier made by createWindow() emits into onShellEvent(), which picks the registration for the
 * event; windowProc() then drops quick repeats and calls the callback with its stored context,
 * which onShellChange() takes to be the proxy. registerNotify() refuses until createWindow() has
 * run.
 */
#include "zshellnotify.h"

#include <QFileInfo>

#include "shell/zshellchangenotifier.h"
#include "zshellnotifyproxy.h"

namespace {

// The shell repeats renames and folder removals in bursts; one delivery per
// registration and paths within this window is kept.
constexpr qint64 kRepeatWindowMs = 10;
constexpr int kErrorInvalidHandle = 6;

} // namespace

ZShellNotify::ZShellNotify()
{
    m_ticks.start();
}

ZShellNotify::~ZShellNotify()
{
    // With no registrations left, an event emitted while the notifier goes down reaches no
    // callback; the connection to the lambda ends with the notifier.
    m_registrations.clear();
    delete m_window;
    m_window = nullptr;
}

int ZShellNotify::createWindow()
{
    if (m_window)
        return 0;
    m_window = new zshell::ZShellChangeNotifier();
    QObject::connect(m_window, &zshell::ZShellChangeNotifier::changeNotified,
                     [this](quint32 event, const QString &path1, const QString &path2) {
                         onShellEvent(event, path1, path2);
                     });
    return 0;
}

int ZShellNotify::registerNotify(quint32 eventMask, int message, Callback callback, void *context)
{
    if (!m_window || !callback)
        return kErrorInvalidHandle;
    m_registrations.remove(message);
    // A fresh registration has lastTick 0, so its first message is delivered whatever the replaced
    // one last carried.
    Registration registration;
    registration.eventMask = eventMask;
    registration.registrationId = m_nextRegistrationId++;
    registration.callback = callback;
    registration.context = context;
    m_registrations.insert(message, registration);
    return 0;
}

void ZShellNotify::onShellEvent(quint32 event, const QString &path1, const QString &path2)
{
    QStringList items{path1};
    if (!path2.isEmpty())
        items.append(path2);
    for (auto it = m_registrations.cbegin(); it != m_registrations.cend(); ++it) {
        // The mask is compared whole, not bit by bit, so one combining several events matches no
        // single one of them. Returning at once matters: the callback may change the map under
        // this iterator.
        if (it->eventMask == event) {
            windowProc(it.key(), items, event);
            return;
        }
    }
}

bool ZShellNotify::windowProc(int message, const QStringList &items, quint32 event)
{
    auto it = m_registrations.find(message);
    if (it == m_registrations.end() || it->eventMask != event)
        return false;
    if (event == zshell::SHCNE_CREATE || event == zshell::SHCNE_DELETE) {
        it->callback(items, event, it->context);
        return true;
    }
    // Offset by one so that a first message at tick 0 is never taken for a
    // repeat.
    const qint64 now = m_ticks.elapsed() + 1;
    // Delivered at tick 50, the same paths are dropped at 57 and delivered again at 60, as 60 - 50
    // is not below 10. A dropped repeat leaves lastTick alone, so a long burst still gets through
    // once per window.
    if (it->lastTick != 0 && now - it->lastTick < kRepeatWindowMs && it->lastItems == items)
        return true;
    it->lastTick = now;
    it->lastItems = items;
    // The callback may register again and so replace `it`: copy first.
    const Registration registration = *it;
    registration.callback(items, event, registration.context);
    return true;
}

void ZShellNotify::onShellChange(const QStringList &items, quint32 event, void *context)
{
    using namespace zshell;
    if (event != SHCNE_RENAMEITEM && event != SHCNE_CREATE && event != SHCNE_DELETE && event != SHCNE_RMDIR
        && event != SHCNE_RENAMEFOLDER)
        return;
    auto *proxy = static_cast<ZShellNotifyProxy *>(context);
    if (items.isEmpty() || !proxy)
        return;
    const QString path1 = items.value(0);
    if (path1.isEmpty())
        return;
    switch (event) {
    case SHCNE_CREATE:
        emit proxy->fileCreate(path1);
        return;
    case SHCNE_DELETE:
        emit proxy->fileDelete(path1);
        return;
    case SHCNE_RMDIR:
        emit proxy->dirDelete(path1);
        return;
    default:
        break;
    }
    const QString path2 = items.value(1);
    if (path2.isEmpty())
        return;
    const bool file = event == SHCNE_RENAMEITEM;
    // File names are case-sensitive here, so are the folders compared: a
    // move between "/a/Docs" and "/a/docs" is a move.
    if (QFileInfo(path2).absolutePath() != QFileInfo(path1).absolutePath()) {
        // From /a/x to /b/x a file gives fileCreate(/b/x), then fileDelete(/a/x); a folder gives
        // just dirDelete(/a/x), as the proxy has no signal for a new folder.
        if (file) {
            emit proxy->fileCreate(path2);
            emit proxy->fileDelete(path1);
        } else {
            emit proxy->dirDelete(path1);
        }
        return;
    }
    if (file)
        emit proxy->fileRename(path2, path1);
    else
        emit proxy->dirRename(path2, path1);
}
