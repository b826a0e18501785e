#pragma once

// The cloud parts of one plug-in object: favourites and their positions,
// account changes, cloud folder renames and files not yet uploaded. The
// plug-in's cloud slots and methods hand their work to these.

#include "zcloudaccountchanges.h"
#include "zcloudfavoritepositions.h"
#include "zcloudfavorites.h"
#include "zcloudfolderrenames.h"
#include "zcloudnotuploadedrecords.h"
#include "zpluginroaminghooks.h"

struct ZCloudParts
{
    explicit ZCloudParts(ZPluginRecentFile *owner)
        : favorites(owner)
        , positions(owner, &favorites)
        , account(owner, &favorites)
        , renames(owner)
        , notUploaded(owner)
        , roamingHooks(owner)
    {
        account.setRoamingHooks(&roamingHooks);
    }

    ZCloudFavorites favorites;
    ZCloudFavoritePositions positions;
    ZCloudAccountChanges account;
    ZCloudFolderRenames renames;
    ZCloudNotUploadedRecords notUploaded;
    // The roaming steps of sign-in and sign-out, unless another is set.
    ZPluginRoamingHooks roamingHooks;
};
