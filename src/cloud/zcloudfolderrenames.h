#pragma once

// Cloud folder renames announced through the cloud's file-state
// notification: the renamed segment of the cloud path of every recent
// cloud folder and cloud favourite folder under the renamed folder.

#include <QMap>
#include <QString>

#include "zcloudhosttypes.h"
#include "zrecentfile.h"

class ZPluginRecentFile;

class ZCloudFolderRenames
{
public:
    explicit ZCloudFolderRenames(ZPluginRecentFile *owner);

    void onNotifyFileStateChanged(const NotifyFileStateListArg &arg);
    // Applies `renames` ("id@groupId" -> new name) to the records of `type`
    // among `records`, writes them back and appends each change to
    // `changed`.
    void applyCloudFolderRenames(const QMap<QString, QString> &renames, int type, RecordInfoList &changed,
                                 RecordInfoList records);

    // The renames an item list carries: folders (type exactly "folder")
    // in file state 11, by "id@groupId"; a later item replaces an earlier
    // one. A new name that is empty or holds a separator is no name.
    static QMap<QString, QString> folderRenames(const std::vector<mira::tarn::CloudItem> &items);

private:
    ZPluginRecentFile *m_owner;
};
