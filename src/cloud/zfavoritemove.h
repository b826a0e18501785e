#pragma once

#include <QString>

// One pending move of a cloud favourite: the dragged favourite and its new
// neighbours below and above ("0" as the lower neighbour is the top of the
// list).
struct ZFavoriteMove
{
    QString dragFavId;
    QString dstLowId;
    QString dstHighId;
    // One of the moves of a forced synchronisation (not the user's own).
    bool forcedSync = false;

    bool isValid() const { return !dragFavId.isEmpty(); }
    bool operator==(const ZFavoriteMove &other) const
    {
        return dragFavId == other.dragFavId && dstLowId == other.dstLowId && dstHighId == other.dstHighId;
    }
};
