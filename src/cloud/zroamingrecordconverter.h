#pragma once

// Roaming records from the cloud's recent list as records of type 8, and the
// cloud fields that a roaming record lends to the recent local file it is
// merged into.

#include <QString>

#include "zcloudhosttypes.h"
#include "zrecentfile.h"
#include "zrecentfixedfiles.h"

class ZRoamingRecordConverter
{
public:
    using RecentFileItem = mira::tarn::RecentFileItem;

    // `out` becomes the roaming record of `item`; `name` is the item's file
    // name as text. `fixedFiles` tells which roaming records are pinned.
    static void fromRecentFileItem(RecordInfo &out, const QString &name, const RecentFileItem &item,
                                   const RecentFixedFileMap &fixedFiles);
    // Whether a page brings anything the host shows that differs from the
    // stored roaming record.
    static bool isRoamingRecordChanged(const RecordInfo &stored, const RecordInfo &page);
    // Lends the cloud fields of `roaming` to the local record `local`; the
    // local path, name, type and state stay the local ones.
    static void copyRoamingFields(RecordInfo &local, const RecordInfo &roaming);
    // Strips the cloud details from a recent local file (other types stay).
    static void clearCloudInfo(RecordInfo &record);
    // The pinned-files path of a roaming record: the file inside its cloud
    // folder.
    static QString fixedFilePath(const RecordInfo &record);
    // Whether a cloud item's file name may name a file in its cache folder:
    // a plain name, no separator, not "." or "..".
    static bool isPlainFileName(const QString &name);
};
