#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariant>

#include "zrecentfile.h"

// The converters between record property maps and RecordInfo: pure
// functions per record type, for adding (a new record from a map) and for
// updating (a map's changes applied to a stored record). They touch no
// store and emit nothing; the plug-in object stores what they build and
// announces it.
class ZRecordConverter
{
public:
    using PropertyMap = QMap<QString, QVariant>;

    // Application ids of the diagram service, whose records are keyed by
    // componentFileKey().
    static bool isComponentAppName(const QString &appName);
    // Base64 of the UTF-8 text with every "/" replaced by "$".
    static QString componentFileKey(const QString &text);
    // Whether a cloud favourite of this kind is a folder (type 16).
    static bool isFavoriteFolderKind(const QString &kind);
    // The root folder of the cloud documents: never a record of its own.
    static const QString &cloudDocumentRoot();

    // Adding. Each returns false when the map describes no record of its
    // kind; the duplicate tests against the stores are the caller's.
    // A recent local file (type 2): native path, name, folder, time, size.
    static bool localFileFromMap(const PropertyMap &map, RecordInfo &out);
    // A diagram record (type 2 of a diagram application id).
    static bool componentFileFromMap(const PropertyMap &map, RecordInfo &out);
    // A recent folder (1) or recent cloud folder (4), pinned and named.
    static bool folderFromMap(const PropertyMap &map, RecordInfo &out);
    // A local favourite file (64).
    static bool localFavoriteFromMap(const PropertyMap &map, RecordInfo &out);
    // A cloud favourite (16 or 32); its recentPos is the caller's, since it
    // depends on a favourite stored before.
    static bool cloudFavoriteFromMap(const PropertyMap &map, RecordInfo &out);

    // Updating.
    // The store key a folder update names; empty when it names none.
    static QString folderUpdateKey(const PropertyMap &map);
    static void applyFolderUpdate(RecordInfo &record, const PropertyMap &map);
    static void applyLocalFavoriteUpdate(RecordInfo &record, const PropertyMap &map);
    // The favourites-store key a cloud favourite update names.
    static QString favoriteUpdateKey(const PropertyMap &map);
    static void applyFavoriteUpdate(RecordInfo &record, const PropertyMap &map);

    // A new file name is refused only when it is no name: ".", "..", or a
    // text holding a separator. The empty name means "no new name".
    static bool isAcceptableFileName(const QString &name);
    // The path of `newName` in the folder of `path`, native separators.
    static QString renamedPath(const QString &path, const QString &newName);
    // The new name a local file update carries; empty when it carries none.
    static QString newFileName(const PropertyMap &map);
    // Renames a roaming record to `newName`: its name, its path and, for a
    // roaming file of this device, its local path.
    static void applyRoamingRename(RecordInfo &record, const PropertyMap &map, const QString &newName);

    // The changes of a recent local file update other than a rename: file
    // size, access time, existence and conflict state. Tells whether the
    // access time changed (the index entry must follow it).
    static bool applyLocalFileChanges(RecordInfo &record, const PropertyMap &map, const QString &path);
    // The record a rename of `path` to `newName` leaves behind.
    static RecordInfo renamedLocalFile(const RecordInfo &record, const PropertyMap &map, const QString &path,
                                       const QString &newName);

    // An update's time: an invalid one means now.
    static QDateTime updateTime(const PropertyMap &map);
};
