#pragma once

// The cloud parts of one plug-in object: favourites and their positions,
// account changes, cloud folder renames and files not yet uploaded. The
// plug-in's cloud slots and methods hand their work to these.

#include "zcloudaccountchanges.h"
#include "zcloudfavoritepositions.h"
#include "zcloudfavorites.h"
#include "zcloudfolderrenames.h"
#include "zcloudnotuploadedrecords.h"

struct ZCloudParts
{
    explicit ZCloudParts(ZPluginRecentFile *owner)
        : favorites(owner)
        , positions(owner, &favorites)
        , account(owner, &favorites)
        , renames(owner)
        , notUploaded(owner)
    {
    }

    ZCloudFavorites favorites;
    ZCloudFavoritePositions positions;
    ZCloudAccountChanges account;
    ZCloudFolderRenames renames;
    ZCloudNotUploadedRecords notUploaded;
};
