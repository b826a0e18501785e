/*
 * Declares a task that collects favourites in readFavorites() and delivers them through one signal
 * from finishTask().
 */
#pragma once

#include <QMap>
#include <QString>

#include "zrecentfile.h"
#include "zvolite/zasynctask.h"

// Reads the local favourite files ("FileDialog"/"LocalFavoriteFile") on a
// scheduler thread; at most 60 are taken.
class ZRecentLocalFavoriteFileReader : public zvolite::ZAsyncTask
{
    Q_OBJECT
public:
    ZRecentLocalFavoriteFileReader(bool encryptionOn, bool plainTextSave);

    static constexpr int kMaxLocalFavorites = 60;

    // Returns the map as readFavorites() left it; no lock guards it, so call this after the
    // reading has ended.
    QMap<QString, RecordInfo> records() const { return m_records; }
    void readFavorites();

signals:
    void sigRecentLocalFavoriteFilesRead(const QMap<QString, RecordInfo> &records, RecordType type);

protected:
    void runTask() override;
    void finishTask() override;

private:
    QMap<QString, RecordInfo> m_records;
    bool m_encryptionOn;
    bool m_plainTextSave;
};
