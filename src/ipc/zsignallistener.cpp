/*
 * Turns a kernel event into a Qt signal. start() opens the event and registers a wait; its
 * pool-thread callback resets the event and emits through a shared relay object, and Qt queues
 * that emission to the listener's thread. stop(), run by the destructor and at application quit,
 * drops the relay before removing the wait.
 */
#include "zsignallistener.h"

#include <QCoreApplication>
#include <QThread>

#include "zwaitcenter.h"

namespace {
const char *const kEventSuffix = "_zsignal_{b50a8c1e239d}";
}

ZSignalListener::ZSignalListener(const QString &baseName)
    : QObject(nullptr)
    , m_baseName(baseName)
{
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), SIGNAL(aboutToQuit()), this, SLOT(slot_aboutToQuit()));
}

ZSignalListener::~ZSignalListener()
{
    // The wait must be gone before the handle it watches is closed.
    stop();
    if (m_event) {
        zwin::CloseHandle(m_event);
        m_event = nullptr;
    }
    m_transitor.reset();
}

QString ZSignalListener::eventName(const QString &baseName)
{
    return baseName + QLatin1String(kEventSuffix);
}

bool ZSignalListener::start()
{
    if (m_isStarted)
        return false;
    const QString name = eventName(m_baseName);
    // If the named event exists already, this opens it and keeps its state, so one already
    // signalled triggers once the wait is armed.
    m_event = zwin::CreateEventW(nullptr, 1, 0, reinterpret_cast<const zwin::WCHAR *>(name.utf16()));
    // A failed open leaves this false, so start() can be tried again.
    m_isStarted = m_event != nullptr;
    // The last reference may be dropped by a pool thread; the object is
    // then deleted on its own thread.
    m_transitor = std::shared_ptr<zsignal::ZSignalTransitor>(new zsignal::ZSignalTransitor,
                                                             [](zsignal::ZSignalTransitor *t) {
                                                                 if (QThread::currentThread() == t->thread())
                                                                     delete t;
                                                                 else
                                                                     t->deleteLater();
                                                             });
    connect(m_transitor.get(), SIGNAL(triggered()), this, SIGNAL(triggered()));
    if (m_isStarted)
        registerWait();
    return m_isStarted;
}

void ZSignalListener::registerWait()
{
    QMetaObject::invokeMethod(this, "started", Qt::QueuedConnection);
    // The callback holds only a weak reference; a strong one would keep the relay emitting after
    // stop().
    std::weak_ptr<zsignal::ZSignalTransitor> transitor = m_transitor;
    zconcurrent::WaitCenter::instance()->addWait(this, m_event, [transitor](const zconcurrent::Handle &handle) {
        // Reset before emitting: a manual-reset event left signalled would fire again at each
        // re-arming, and a signal set during the emission is kept for the next round.
        zwin::ResetEvent(handle);
        if (auto t = transitor.lock())
            emit t->triggered();
    });
}

bool ZSignalListener::stop()
{
    if (!m_isStarted)
        return false;
    // A callback still under way now finds nothing to emit.
    m_transitor.reset();
    zconcurrent::WaitCenter::instance()->removeWait(this, m_event);
    return true;
}

void ZSignalListener::slot_aboutToQuit()
{
    stop();
}
