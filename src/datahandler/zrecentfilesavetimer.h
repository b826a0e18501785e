#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

// How a failed save is tried again: first after `firstMs`, then after
// twice as long each time, up to `longestMs`.
struct ZRecentFileSaveRetrySchedule
{
    int firstMs = 1000;
    int longestMs = 60000;
};

// When the service saves: the record types changed since the last save of
// changed types, and one repeating timer. The timer runs at the persistent
// interval and saves everything loaded; the first change of a burst cuts it
// to 200 ms, so the burst is saved once, about 200 ms after its first
// change, and the timeout that saves it puts the long period back.
//
// A save that failed is tried again on a schedule of its own: after the
// first retry interval, then after twice as long each time up to the
// longest one, until a save of that type succeeds.
class ZRecentFileSaveTimer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kBurstDelayMs = 200;
    static constexpr int kDefaultIntervalMs = 1800000;
    static constexpr int kDefaultFirstRetryMs = ZRecentFileSaveRetrySchedule().firstMs;
    static constexpr int kDefaultLongestRetryMs = ZRecentFileSaveRetrySchedule().longestMs;

    // 1: the next timeout saves everything loaded; 0: the changed types.
    enum PersistMode { SaveChanged = 0, SaveAll = 1 };

    using RetrySchedule = ZRecentFileSaveRetrySchedule;

    // `interval` is the long period; see persistentInterval().
    explicit ZRecentFileSaveTimer(int interval, QObject *parent = nullptr,
                                  const RetrySchedule &retry = RetrySchedule());
    ~ZRecentFileSaveTimer() override;

    // The "persistentInterval" plug-in setting, read once per process.
    static int persistentInterval();
    // The period a setting text stands for: a positive decimal number of
    // milliseconds; anything else (0 would save on every pass of the event
    // loop, a negative period never) is the default, with a log line.
    static int intervalFromText(const QString &text);
    // The plug-in settings "persistentRetryInterval" and
    // "persistentRetryMaxInterval" (positive milliseconds; 1,000 and
    // 60,000 otherwise), read once per process. The longest is never below
    // the first.
    static RetrySchedule retrySchedule();

    int interval() const { return m_interval; }
    // Starts the timer at the long period unless it runs.
    void start();

    // A change of `type`: saved with the burst it belongs to.
    void markChanged(int type);
    // The save of `type` failed: it stays in the changed set and is tried
    // again on the retry schedule; the long timer is left as it is.
    void keepChanged(int type);
    // A save of `type` was stored: once no type waits for a retry, the
    // schedule ends and starts from its first interval next time.
    void saveSucceeded(int type);
    // The delay before the next retry, when one is due.
    const QTimer &retryTimer() const { return m_retryTimer; }
    QSet<int> failingTypes() const { return m_failingTypes; }

    int persistMode() const { return m_persistMode; }
    QSet<int> changedTypes() const { return m_changedTypes; }
    QSet<int> takeChangedTypes();
    const QTimer &timer() const { return m_timer; }

    // What a save of everything loaded writes, in order: recent local files,
    // recent folders, local favourites, cloud favourites (48).
    static QList<int> fullSaveOrder();
    // What a save of `changed` writes: each type once, 16 and 32 as 48;
    // types that are not saved (4, 8, 128, ...) are left out.
    static QList<int> changedSaveTargets(const QSet<int> &changed);

signals:
    void saveAllDue();
    // Also at each retry of a failed save.
    void saveChangedDue();

private slots:
    void onTimeout();
    void onRetryTimeout();

private:
    int m_interval;
    QTimer m_timer;
    int m_persistMode = SaveAll;
    QSet<int> m_changedTypes;
    bool m_connected = false;

    RetrySchedule m_retry;
    int m_nextRetryMs;
    QTimer m_retryTimer;
    QSet<int> m_failingTypes;
};
