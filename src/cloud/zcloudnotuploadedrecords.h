#pragma once

// Records of cloud files not yet uploaded (type 128): announced, updated
// and withdrawn through the cloud's upload-state notification. They are
// kept in the record store under the target path lower-cased, and here as
// the set of records held as not uploaded.

#include <QMap>
#include <QString>
#include <QVector>

#include "zcloudhosttypes.h"
#include "zrecentfile.h"

class ZPluginRecentFile;

class ZCloudNotUploadedRecords
{
public:
    explicit ZCloudNotUploadedRecords(ZPluginRecentFile *owner);

    void onInitCloudFileNotUploaded(const QVector<mira::tarn::CloudItem> &items);
    void onNotifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem> &items);

    // The records held as not uploaded, by lower-cased target path.
    QMap<QString, RecordInfo> records() const { return m_records; }

    // The record an announcement of `item` makes, for its target path.
    static RecordInfo buildRecord(const mira::tarn::CloudItem &item, const QString &targetPath);
    // The target path of an item (native separators); empty without one.
    static QString targetPath(const mira::tarn::CloudItem &item);

private:
    // Takes `key` out of the store and the set; reports `reported`.
    void drop(const QString &key, const RecordInfo &reported, RecordInfoList &removed);

    ZPluginRecentFile *m_owner;
    QMap<QString, RecordInfo> m_records;
};
