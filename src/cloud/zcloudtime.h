#pragma once

// Times the cloud hands over as seconds since the epoch (a favourite's
// ctime, a recent item's or upload's mtime).

#include <QDateTime>

namespace zcloud {

// The low 32 bits of `seconds` as an instant in UTC: the same instant as a
// local time, but comparing and sorting it needs no time-zone lookup.
inline QDateTime cloudSecondsTime(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(static_cast<quint32>(seconds & 0xFFFFFFFF)), Qt::UTC);
}

} // namespace zcloud
