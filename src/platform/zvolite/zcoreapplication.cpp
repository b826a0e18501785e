#include "zcoreapplication.h"

#include <QMutex>

#include "zasynctask.h"
#include "zcloudsvrproxy.h"

ZThreadTiming::ZThreadTiming(QObject *parent) : QObject(parent) {}

bool ZThreadTiming::isThreadTimingFinished() const
{
    return m_finished;
}

void ZThreadTiming::finish()
{
    if (m_finished)
        return;
    // Set before the signal, so a slot that asks sees true and a nested finish() returns at once.
    m_finished = true;
    emit threadTiming();
}

ZCoreApplication::ZCoreApplication(int &argc, char **argv) : QCoreApplication(argc, argv)
{
    m_ownScheduler = new zvolite::ZAsyncScheduler(this);
    m_scheduler = m_ownScheduler;
    m_ownsScheduler = true;
    auto *timing = new ZThreadTiming(this);
    // Nobody can be connected yet, so users must ask isThreadTimingFinished() and not only wait
    // for the signal.
    timing->finish();
    m_timing = timing;
}

ZCoreApplication::~ZCoreApplication()
{
    // The scheduler's tasks are deleted while the application still exists.
    m_scheduler = nullptr;
    // As a mere child object it would be deleted only after the QCoreApplication destructor had
    // run.
    delete m_ownScheduler;
    m_ownScheduler = nullptr;
}

ZCoreApplication *ZCoreApplication::zInstance()
{
    return qobject_cast<ZCoreApplication *>(QCoreApplication::instance());
}

ZCloudSvrProxy *ZCoreApplication::cloudSvrProxy() const
{
    return m_cloud.data();
}

void ZCoreApplication::setCloudSvrProxy(ZCloudSvrProxy *proxy)
{
    m_cloud = proxy;
}

zvolite::ZAsyncScheduler *ZCoreApplication::asyncScheduler() const
{
    return m_scheduler;
}

zvolite::ZAsyncScheduler *ZCoreApplication::taskScheduler()
{
    if (ZCoreApplication *app = zInstance())
        return app->asyncScheduler();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    static QMutex mutex;
    static QPointer<zvolite::ZAsyncScheduler> plain;
    QMutexLocker locker(&mutex);
    if (!plain) {
        // Made on any thread, kept on the application's, and gone with it.
        auto *scheduler = new zvolite::ZAsyncScheduler;
        scheduler->moveToThread(app->thread());
        QMetaObject::invokeMethod(
            app, [scheduler, app] { scheduler->setParent(app); }, Qt::AutoConnection);
        plain = scheduler;
    }
    return plain.data();
}

void ZCoreApplication::setAsyncScheduler(zvolite::ZAsyncScheduler *scheduler)
{
    if (scheduler == m_scheduler)
        return;
    if (m_scheduler && !m_ownsScheduler)
        disconnect(m_scheduler, &QObject::destroyed, this, nullptr);
    m_scheduler = scheduler;
    // Null is accepted and leaves no scheduler; the application's own one can be set again later.
    m_ownsScheduler = scheduler && scheduler == m_ownScheduler;
    if (m_scheduler && !m_ownsScheduler) {
        // A scheduler owned elsewhere may go first; never hand out a dangling one.
        connect(m_scheduler, &QObject::destroyed, this, [this](QObject *gone) {
            // Only the address is compared, as the object is already being destroyed.
            if (gone == m_scheduler)
                m_scheduler = nullptr;
        });
    }
}

int ZCoreApplication::getRecentFilesMaxCount() const
{
    return m_recentFilesMax;
}

void ZCoreApplication::setRecentFilesMaxCount(int count)
{
    m_recentFilesMax = count;
}

zacctoutsdk::ZAccountSdkProxy *ZCoreApplication::getAccountSDK() const
{
    return m_accountSdk;
}

void ZCoreApplication::setAccountSDK(zacctoutsdk::ZAccountSdkProxy *sdk)
{
    m_accountSdk = sdk;
}

ZThreadTiming *ZCoreApplication::getThreadTiming() const
{
    return m_timing.data();
}

void ZCoreApplication::setThreadTiming(ZThreadTiming *timing)
{
    m_timing = timing;
}
