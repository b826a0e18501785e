#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <vector>

#include "zrecentfile.h"
#include "zrecentfileipctypes.h"

// What a host makes of the records the service sends: the property maps of
// added and updated records, and the records of a record list by kind. Only
// the fields that RecentRecordItem has cross the connection; display name,
// folder and network flag are worked out here again.
class ZRecentRecordItemConverter
{
public:
    using RecentRecordItem = mira::recentfile::RecentRecordItem;

    // The map of a notified addition or update; both carry "initiative"
    // false, so the host does not hand the change back.
    static QMap<QString, QVariant> addMap(const RecentRecordItem &item);
    static QMap<QString, QVariant> updateMap(const RecentRecordItem &item);

    // The records of a record list, keyed as the store keys them; at most
    // `limit` items are read (a negative limit reads all). Items of the
    // combined kinds 20 and 21 give one record per kind; other unknown kinds
    // are skipped.
    static QMap<QString, RecordInfo> recordsFromItems(const std::vector<RecentRecordItem> &items, int limit);

    static void insertFolderItem(QMap<QString, RecordInfo> &records, const RecentRecordItem &item);
    static void insertFileItem(QMap<QString, RecordInfo> &records, const RecentRecordItem &item);
    static void insertCloudItem(QMap<QString, RecordInfo> &records, const RecentRecordItem &item);
};
