#pragma once

#include <QCoreApplication>
#include <QPointer>

class ZCloudSvrProxy;
namespace zvolite {
class ZAsyncScheduler;
}
namespace zacctoutsdk {
class ZAccountSdkProxy;
}

// The host's thread timing: tells when the application's start-up threads
// have settled.
class ZThreadTiming : public QObject
{
    Q_OBJECT
public:
    explicit ZThreadTiming(QObject *parent = nullptr);
    bool isThreadTimingFinished() const;
    // Marks the timing finished and emits threadTiming() once.
    void finish();

signals:
    void threadTiming();

private:
    bool m_finished = false;
};

// The host application object. Every service it offers may be absent, so
// callers test each pointer before use.
class ZCoreApplication : public QCoreApplication
{
    Q_OBJECT
public:
    ZCoreApplication(int &argc, char **argv);
    ~ZCoreApplication() override;

    // The running application when it is a ZCoreApplication, else null.
    static ZCoreApplication *zInstance();

    ZCloudSvrProxy *cloudSvrProxy() const;
    void setCloudSvrProxy(ZCloudSvrProxy *proxy);

    // Created with the application; null after setAsyncScheduler(nullptr).
    // A scheduler set from outside stays its owner's and is forgotten when
    // it is destroyed; the one created with the application lives as long
    // as the application and can be set again.
    zvolite::ZAsyncScheduler *asyncScheduler() const;
    void setAsyncScheduler(zvolite::ZAsyncScheduler *scheduler);
    // The scheduler background work of the running application goes to:
    // the host application's own when the application object is one (null
    // when it has none); under any other application object, a scheduler
    // of its own, made on first use as the application's child; null
    // without an application object.
    static zvolite::ZAsyncScheduler *taskScheduler();

    // How many recent folders a list keeps (default 20).
    int getRecentFilesMaxCount() const;
    void setRecentFilesMaxCount(int count);

    zacctoutsdk::ZAccountSdkProxy *getAccountSDK() const;
    void setAccountSDK(zacctoutsdk::ZAccountSdkProxy *sdk);

    // Created with the application and already finished, as in a host whose
    // start-up has settled; set another (or null) to model a host that is
    // still starting.
    ZThreadTiming *getThreadTiming() const;
    void setThreadTiming(ZThreadTiming *timing);

private:
    QPointer<ZCloudSvrProxy> m_cloud;
    zvolite::ZAsyncScheduler *m_scheduler = nullptr;
    bool m_ownsScheduler = false;
    zvolite::ZAsyncScheduler *m_ownScheduler = nullptr;
    int m_recentFilesMax = 20;
    zacctoutsdk::ZAccountSdkProxy *m_accountSdk = nullptr;
    QPointer<ZThreadTiming> m_timing;
};
