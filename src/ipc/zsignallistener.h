#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "winapi/zwinsync.h"

namespace zsignal {

// Carries a signal of the wait callback, which runs on a pool thread, into
// the listener's thread.
class ZSignalTransitor : public QObject
{
    Q_OBJECT
signals:
    void triggered();
};

} // namespace zsignal

// Learns without polling that a named manual-reset event was signalled:
// the event "<base name>_zsignal_{b50a8c1e239d}" is watched through the
// process-wide wait service, and each signal becomes one triggered() on
// the listener's thread. The creator owns the listener.
class ZSignalListener : public QObject
{
    Q_OBJECT
public:
    explicit ZSignalListener(const QString &baseName);
    ~ZSignalListener() override;

    // Opens the event and starts waiting; started() follows from the event
    // loop. False when the event cannot be opened or the listener was
    // started before.
    bool start();
    // True when the listener had been started. A stopped listener stays
    // stopped.
    bool stop();

    static QString eventName(const QString &baseName);

signals:
    void started();
    void triggered();

private slots:
    void slot_aboutToQuit();

private:
    void registerWait();

    QString m_baseName;
    bool m_isStarted = false;
    zwin::HANDLE m_event = nullptr;
    std::shared_ptr<zsignal::ZSignalTransitor> m_transitor;
};
