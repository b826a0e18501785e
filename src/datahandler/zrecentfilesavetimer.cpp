/*
 * Turns reports of changed record types into two signals, one for a full save and one for a save
 * of the changed types. markChanged() fills the set and shortens the running timer, onTimeout()
 * picks the signal and restores the long period, and the receiver then empties the set through
 * takeChangedTypes(). The static functions hold the rules for the period and for the order in
 * which types are written.
 */
#include "zrecentfilesavetimer.h"

#include <algorithm>

#include "zrecentfilecommon.h"
#include "zrt/zbasesettings.h"

namespace {
const QString kCategory = QStringLiteral("zrecentfile");
} // namespace

ZRecentFileSaveTimer::ZRecentFileSaveTimer(int interval, QObject *parent)
    : QObject(parent)
    , m_interval(interval > 0 ? interval : kDefaultIntervalMs)
{
}

ZRecentFileSaveTimer::~ZRecentFileSaveTimer() = default;

int ZRecentFileSaveTimer::intervalFromText(const QString &text)
{
    bool ok = false;
    // Text beyond the range of int fails here as well: "3000000000" leaves ok false and gives the
    // default.
    const int value = text.toInt(&ok);
    if (ok && value > 0)
        return value;
    zrecentfile::logInfo(kCategory, QStringLiteral("persistentInterval \"%1\" is not a positive number of "
                                                   "milliseconds, %2 is used")
                                        .arg(text)
                                        .arg(kDefaultIntervalMs));
    return kDefaultIntervalMs;
}

int ZRecentFileSaveTimer::persistentInterval()
{
    // The static is filled on the first call, so a setting changed later counts only in a new
    // process.
    static const int value = [] {
        zrt::ZPluginsSettings settings(0);
        settings.beginGroup(QStringLiteral("zrecentfile"));
        const QString text =
            settings.value(QStringLiteral("persistentInterval"), QStringLiteral("1800000")).toString();
        settings.endGroup();
        return intervalFromText(text);
    }();
    return value;
}

void ZRecentFileSaveTimer::start()
{
    if (m_timer.isActive())
        return;
    m_timer.setSingleShot(false);
    m_timer.setInterval(m_interval);
    if (!m_connected) {
        connect(&m_timer, SIGNAL(timeout()), this, SLOT(onTimeout()));
        m_connected = true;
    }
    m_timer.start();
}

void ZRecentFileSaveTimer::markChanged(int type)
{
    m_changedTypes.insert(type);
    m_persistMode = SaveChanged;
    start();
    // Setting the interval restarts a running timer: only the first change
    // of a burst does it.
    if (m_timer.interval() != kBurstDelayMs)
        m_timer.setInterval(kBurstDelayMs);
}

void ZRecentFileSaveTimer::keepChanged(int type)
{
    m_changedTypes.insert(type);
}

QSet<int> ZRecentFileSaveTimer::takeChangedTypes()
{
    // The swap hands over the set and leaves an empty one, so a type marked during the following
    // save is kept for the next.
    QSet<int> taken;
    taken.swap(m_changedTypes);
    return taken;
}

void ZRecentFileSaveTimer::onTimeout()
{
    zrecentfile::logInfo(kCategory, QStringLiteral("onPersistentTimeout, mode:%1").arg(m_persistMode));
    const int mode = m_persistMode;
    // Mode and period are reset before the signal goes out. A slot that calls markChanged() then
    // sets them for the next timeout, and nothing here overwrites that.
    m_persistMode = SaveAll;
    start();
    if (m_timer.interval() != m_interval)
        m_timer.setInterval(m_interval);
    if (mode == SaveChanged)
        emit saveChangedDue();
    else
        emit saveAllDue();
}

QList<int> ZRecentFileSaveTimer::fullSaveOrder()
{
    return {2, 1, 64, 48};
}

QList<int> ZRecentFileSaveTimer::changedSaveTargets(const QSet<int> &changed)
{
    QList<int> types = changed.values();
    // A fixed order keeps one save run like the next.
    std::sort(types.begin(), types.end());
    QList<int> targets;
    for (int type : types) {
        // The set {64, 32, 16, 4, 2} sorts to 2, 4, 16, 32, 64 and gives 2, 48, 64: 4 is dropped
        // and 32 finds 48 already there.
        const int target = (type == 16 || type == 32) ? 48 : type;
        if ((target == 1 || target == 2 || target == 48 || target == 64) && !targets.contains(target))
            targets.append(target);
    }
    return targets;
}
