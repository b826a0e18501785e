#pragma once

#include <QMap>
#include <QString>

#include "zrecentfile.h"

class ZPluginRecentFile;

// A record list loaded again from the service (after the host was
// disconnected, or when it lacks a record the service changed) replaces
// what the store holds of its kind: held records the list lacks are
// removed, listed records the store lacks are added, and held records take
// the list's pin state, access time, existence and position. Every change
// is announced as the plug-in announces it otherwise (removed one by one,
// added and changed together), and nothing is handed back to the data
// handler. Recent folders (1), recent local files (2) and local favourite
// files (64); a list of another kind, or of a kind not loaded yet, arrives
// as a first load does. Main thread only.
class ZRecordListReload
{
public:
    explicit ZRecordListReload(ZPluginRecentFile &plugin);

    void apply(const QMap<QString, RecordInfo> &records, RecordType type);

private:
    // What the store holds of `type`, by store key.
    QMap<QString, RecordInfo> held(RecordType type) const;
    void remove(const QString &key, RecordType type);
    void add(const QString &key, const RecordInfo &record, RecordType type);
    // Writes the listed state into `stored`; false when nothing differed.
    bool takeListedState(const QString &key, RecordInfo stored, const RecordInfo &listed, RecordType type,
                         RecordInfo &changed);

    ZPluginRecentFile &m_plugin;
};
