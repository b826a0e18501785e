/*
 * Decides which of the two favourite orders wins and carries it over to the other side. The
 * per-user flag selects the direction: true adopts the cloud order, false pushes the local one,
 * and absent is settled by looking for missing local positions. Adopting writes positions to the
 * store and tells the hosts at once. Pushing only computes moves and hands them to
 * ZCloudFavorites, which sends them and sets the flag to true when a later list is accepted.
 */
#include "zcloudfavoritepositions.h"

#include "zcloudfavoriteitem.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"
#include "zrt/zbasesettings.h"

namespace {

const char kSyncedFlag[] = "PosSyncedToCloudFlag";

// Text that is not a number gives 0, which the callers treat as a real position, because only
// negative values mean that none is set.
int position(const QString &text)
{
    return text.toInt(nullptr, 10);
}

} // namespace

ZCloudFavoritePositions::ZCloudFavoritePositions(ZPluginRecentFile *owner, ZCloudFavorites *favorites)
    : m_owner(owner)
    , m_favorites(favorites)
{
}

ZCloudFavoritePositions::SyncedFlag ZCloudFavoritePositions::syncedFlag(const QString &userId)
{
    // An empty or odd id would name the parent group or another one.
    if (!zrecentfile::isValidUserId(userId))
        return FlagAbsent;
    zrt::ZCommonSettings settings(0);
    settings.beginGroup(QStringLiteral("FileDialog"));
    settings.beginGroup(userId);
    // Absent has to be told apart from false, because only an absent flag lets
    // syncFavoritePositions choose the direction itself.
    if (!settings.contains(QLatin1String(kSyncedFlag)))
        return FlagAbsent;
    return settings.value(QLatin1String(kSyncedFlag), true).toBool() ? FlagTrue : FlagFalse;
}

void ZCloudFavoritePositions::writeSyncedFlag(const QString &userId, bool synced)
{
    if (!zrecentfile::isValidUserId(userId))
        return;
    zrt::ZCommonSettings settings(0);
    settings.beginGroup(QStringLiteral("FileDialog"));
    settings.beginGroup(userId);
    settings.setValue(QLatin1String(kSyncedFlag), synced);
}

void ZCloudFavoritePositions::syncFavoritePositions(RecordInfoList &byCloud, RecordInfoList &byLocal)
{
    const QString userId = m_owner->userId();
    switch (syncedFlag(userId)) {
    case FlagTrue:
        compareFavoritePositions(byCloud, byLocal);
        return;
    case FlagFalse:
        pushFavoritePositions(byCloud, byLocal);
        return;
    case FlagAbsent:
        break;
    }
    // Never decided for this user: a favourite without a local position
    // (any negative one; byLocal starts with the smallest) means the local
    // order is not complete, so it is pushed once.
    if (zrecentfile::isValidUserId(userId) && !byLocal.isEmpty() && position(byLocal.first().recentPos) < 0) {
        // Stored before pushing, so that a push that is never confirmed is tried again by the next
        // call through the FlagFalse branch.
        writeSyncedFlag(userId, false);
        pushFavoritePositions(byCloud, byLocal);
        return;
    }
    compareFavoritePositions(byCloud, byLocal);
}

// Walks both lists slot by slot and gives the cloud's record the number that the local record in
// that slot holds. With cloud order B, A and local order A(0), B(1), B gets 0 and A gets 1.
void ZCloudFavoritePositions::compareFavoritePositions(RecordInfoList &byCloud, RecordInfoList &byLocal)
{
    ZRecentFileDataHandler *handler = m_owner->dataHandler();
    int offset = 0;
    for (int k = 0; k < byCloud.size() && k < byLocal.size(); ++k) {
        RecordInfo &b = byCloud[k];
        const RecordInfo &a = byLocal.at(k);
        const int r = position(a.recentPos);
        const int f = position(a.favoritePos);
        if (zcloud::isSameFavorite(b, a) && r >= 0 && f >= 0)
            continue;
        int p = 0;
        if (r >= 0) {
            p = r + offset;
        } else {
            // A local record without a position has no number to hand on, so the slot index is
            // used and later slots shift by one. With cloud order A, B, N and local order N(-1),
            // A(0), B(1), the results are A 0, B 1, N 2.
            p = k;
            ++offset;
        }
        b.recentPos = QString::number(p);
        m_owner->setFavoriteRecentPos(ZPluginRecentFile::storeKey(b), b.recentPos);
        if (handler) {
            NotifyUpdateRecentRecordArg arg;
            arg.item = zcloud::favoriteRecordItem(b, p);
            handler->notifyUpdateRecentRecord(arg);
        }
    }
}

// Builds the moves by replaying them on byCloud. With cloud order A, B, C and local order C, A, B,
// slot 0 yields one move, C between "0" and A; byCloud becomes C, A, B and the remaining slots
// match.
void ZCloudFavoritePositions::pushFavoritePositions(RecordInfoList &byCloud, RecordInfoList &byLocal)
{
    QList<ZFavoriteMove> moves;
    for (int k = 0; k < byCloud.size() && k < byLocal.size(); ++k) {
        const RecordInfo &local = byLocal.at(k);
        if (zcloud::isSameFavorite(byCloud.at(k), local))
            continue;
        int m = -1;
        for (int j = k + 1; j < byCloud.size(); ++j) {
            if (zcloud::isSameFavorite(byCloud.at(j), local)) {
                m = j;
                break;
            }
        }
        // The local favourite is not in the rest of the cloud order, so there is nothing to drag
        // into this slot.
        if (m < 0)
            continue;
        ZFavoriteMove move;
        move.dragFavId = byCloud.at(m).favoriteId;
        // Neighbours are read from byCloud with the earlier moves applied, so the moves must reach
        // the cloud in this sequence. "0" stands in for the missing predecessor of the first slot.
        move.dstLowId = k > 0 ? byCloud.at(k - 1).favoriteId : QStringLiteral("0");
        move.dstHighId = byCloud.at(k).favoriteId;
        moves.append(move);
        // byCloud follows the local order up to k.
        byCloud.move(m, k);
    }
    const QString userId = m_owner->userId();
    if (moves.isEmpty()) {
        // With no move to send, no list answer would confirm the push, so the flag is set here.
        writeSyncedFlag(userId, true);
        return;
    }
    m_favorites->startForcedSync(moves, userId);
}
