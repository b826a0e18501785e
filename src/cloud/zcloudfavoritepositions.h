#pragma once

// Keeps the two orders of the cloud favourites in step: the cloud's order
// (favoritePos) and the user's local order (recentPos). Depending on the
// per-user setting "PosSyncedToCloudFlag" it adopts the cloud order into
// the local positions, or pushes the local order to the cloud as a chain of
// moves.

#include "zcloudfavorites.h"
#include "zrecentfile.h"

class ZPluginRecentFile;

class ZCloudFavoritePositions
{
public:
    ZCloudFavoritePositions(ZPluginRecentFile *owner, ZCloudFavorites *favorites);

    // byCloud: the cloud favourites in cloud order; byLocal: the same in
    // local order. May rewrite recentPos in byCloud (and the store) and
    // reorder byCloud.
    void syncFavoritePositions(RecordInfoList &byCloud, RecordInfoList &byLocal);
    void compareFavoritePositions(RecordInfoList &byCloud, RecordInfoList &byLocal);
    void pushFavoritePositions(RecordInfoList &byCloud, RecordInfoList &byLocal);

    // The setting of `userId`: 0 absent, 1 false, 2 true. Only a valid user
    // id names a settings group; for any other id the flag reads absent and
    // is never written.
    enum SyncedFlag { FlagAbsent, FlagFalse, FlagTrue };
    static SyncedFlag syncedFlag(const QString &userId);
    static void writeSyncedFlag(const QString &userId, bool synced);

private:
    ZPluginRecentFile *m_owner;
    ZCloudFavorites *m_favorites;
};
