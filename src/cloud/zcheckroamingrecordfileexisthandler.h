#pragma once

#include <QMap>
#include <QString>
#include <vector>

#include "zcloudhosttypes.h"
#include "zrecentfile.h"
#include "zvolite/zasynctask.h"

// Marks the roaming items whose document exists on this device (extra
// parameter "exist" = "true"), off the plug-in's thread. Items of other
// devices and items on network paths count as existing; an item of this
// device whose file is missing gets no mark.
class ZCheckRoamingRecordFileExistHandler : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    using RecentFileItem = mira::tarn::RecentFileItem;

    ZCheckRoamingRecordFileExistHandler(const std::vector<RecentFileItem> &items, const QString &source,
                                        bool fetchMore, bool endOfList, const QMap<QString, RecordInfo> &records,
                                        const QString &deviceId);
    ~ZCheckRoamingRecordFileExistHandler() override;

signals:
    void sigCheckRoamingFiles(const std::vector<RecentFileItem> &items, const QString &source, bool fetchMore,
                              bool endOfList);

protected:
    void runTask() override;
    void finishTask() override;

private:
    std::vector<RecentFileItem> m_items;
    QString m_source;
    bool m_fetchMore;
    bool m_endOfList;
    QMap<QString, RecordInfo> m_records;
    QString m_deviceId;
};
