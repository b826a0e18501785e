#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

// When the service saves: the record types changed since the last save of
// changed types, and one repeating timer. The timer runs at the persistent
// interval and saves everything loaded; the first change of a burst cuts it
// to 200 ms, so the burst is saved once, about 200 ms after its first
// change, and the timeout that saves it puts the long period back.
class ZRecentFileSaveTimer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kBurstDelayMs = 200;
    static constexpr int kDefaultIntervalMs = 1800000;

    // 1: the next timeout saves everything loaded; 0: the changed types.
    enum PersistMode { SaveChanged = 0, SaveAll = 1 };

    // `interval` is the long period; see persistentInterval().
    explicit ZRecentFileSaveTimer(int interval, QObject *parent = nullptr);
    ~ZRecentFileSaveTimer() override;

    // The "persistentInterval" plug-in setting, read once per process.
    static int persistentInterval();
    // The period a setting text stands for: a positive decimal number of
    // milliseconds; anything else (0 would save on every pass of the event
    // loop, a negative period never) is the default, with a log line.
    static int intervalFromText(const QString &text);

    int interval() const { return m_interval; }
    // Starts the timer at the long period unless it runs.
    void start();

    // A change of `type`: saved with the burst it belongs to.
    void markChanged(int type);
    // `type` stays in the changed set (its save failed) for whichever
    // timeout comes next; the timer is left as it is.
    void keepChanged(int type);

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
    void saveChangedDue();

private slots:
    void onTimeout();

private:
    int m_interval;
    QTimer m_timer;
    int m_persistMode = SaveAll;
    QSet<int> m_changedTypes;
    bool m_connected = false;
};
