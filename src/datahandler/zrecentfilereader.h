#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include "zrecentfile.h"
#include "zrecentfixedfiles.h"
#include "zvolite/zasynctask.h"

// Reads the recent local files of every application from the registry,
// with their pinned files and last-open times, on a scheduler thread.
// Entries are brought to the current encryption settings on the way.
class ZRecentFileReader : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    ZRecentFileReader(bool encryptionOn, bool plainTextSave);

    // Reads one application's list into `records`, keyed by path as read.
    // The read and the migration of its entries run in one transaction.
    void constructRecentLocalFiles(QMap<QString, RecordInfo> &records, const QString &appName);
    // The lists of every application, as the task reads them: the files of
    // all of them looked at together.
    void constructAllRecentLocalFiles(QMap<QString, RecordInfo> &records);
    // The pinned files of all seven ids and the lists of every application,
    // as the task reads them: readAllFixedFiles() and
    // constructAllRecentLocalFiles() in one read of the store, the pinned
    // files read while threads of the pool parse the lists.
    void readAll(QMap<QString, RecordInfo> &records);
    // The pinned files of one of the seven known ids, into the task's map.
    void readFixedFiles(const QString &appName);
    // Those of all seven, as the task reads them.
    void readAllFixedFiles();
    // The last-open time of one file: the stored one, else (and stored from
    // then on) the time of the other scheme, else the file's modification
    // time.
    QDateTime fileLastModifyTime(const QString &appName, const QString &path, const QString &pathEncrypt,
                                 bool encryptionOn);

    QMap<QString, RecordInfo> records() const { return m_records; }
    QMap<QString, ZRecentFixedFiles> fixedFiles() const { return m_fixedFiles; }

signals:
    void sigRecentLocalFilesRead(const QMap<QString, RecordInfo> &records,
                                 const QMap<QString, ZRecentFixedFiles> &fixedFiles);

protected:
    void runTask() override;
    void finishTask() override;

private:
    void readLists(QMap<QString, RecordInfo> &records, bool withFixedFiles);

    QMap<QString, RecordInfo> m_records;
    QMap<QString, ZRecentFixedFiles> m_fixedFiles;
    bool m_encryptionOn;
    bool m_plainTextSave;
};
