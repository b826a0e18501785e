#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include "zrecentfile.h"
#include "zvolite/zasynctask.h"

// Reads the recent folders of the file dialogs ("FileDialog"/"RecentFolder")
// on a scheduler thread, with the Desktop and Documents defaults for an
// empty list that the user has not trimmed.
class ZRecentFolderReader : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    ZRecentFolderReader(bool encryptionOn, bool plainTextSave);

    static RecordInfo constructDefaultItem(const QString &path, const QDateTime &time, int position);

    QMap<QString, RecordInfo> records() const { return m_records; }
    bool markDel() const { return m_markDel; }
    bool constructed() const { return m_constructed; }

    // The reading itself; runTask() calls it.
    void readFolders();

signals:
    void sigRecentFoldersRead(const QMap<QString, RecordInfo> &records, RecordType type);
    void sigMarkDelDefaultFolderRead(bool markDel);
    void sigConstructDefaultItem(bool constructed);

protected:
    void runTask() override;
    void finishTask() override;

private:
    QMap<QString, RecordInfo> m_records;
    bool m_markDel = false;
    bool m_encryptionOn;
    bool m_plainTextSave;
    bool m_constructed = false;
};
