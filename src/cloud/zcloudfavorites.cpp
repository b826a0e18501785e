/*
 * Sends favourite requests to the cloud object, folds its answers into the owner's record store
 * and tells the hosts through the data handler. Replies arrive in slots of the owner and are
 * matched to their requests by the marker asyncCall returned. A full list, whether asked for or
 * notified, goes through foldFavoriteList, which adds, updates and removes records. Queued moves
 * go out one at a time, the answer to one sending the next. A forced sync adds its moves to that
 * queue, counts their answers and then asks for the list, and the next list folded for that user
 * marks the positions as synced.
 */
#include "zcloudfavorites.h"

#include <QGenericArgument>

#include <algorithm>

#include "zcloudfavoriteitem.h"
#include "zcloudfavoritepositions.h"
#include "zcloudservice.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecentfiledatahandler.h"
#include "zvolite/zcloudsvrproxy.h"

// The record service structs under their plain names.
using namespace mira::recentfile;

using zrecentfile::utf8ToQString;

namespace {

// The base leaves room for 1000 negative positions: the first new favourite of a list gets -1000,
// the second -999 and the 1000th -1.
constexpr int kNewFavoriteBase = -1000;
// The position the hosts are told for a favourite the user just set.
constexpr int kSetFavoritePos = -3;

// A key missing from the map arrives as an invalid variant, whose text is empty, so an absent id
// is sent as an empty string.
std::string utf8(const QVariant &value)
{
    return zrecentfile::qStringToUtf8(value.toString());
}

void logFavorites(const QString &method, const QString &message)
{
    zrecentfile::logInfo(QStringLiteral("ZPluginRecentFile::") + method, message);
}

} // namespace

ZCloudFavorites::ZCloudFavorites(ZPluginRecentFile *owner)
    : m_owner(owner)
{
}

// Only sends the request; the stored record is left alone here.
void ZCloudFavorites::cancelFavoriteItem(const QMap<QString, QVariant> &map)
{
    ZCloudSvrProxy *cloud = zcloud::cloudService();
    if (!cloud)
        return;
    mira::tarn::CancelFavoriteItemArg arg;
    arg.favoriteId = utf8(map.value(QStringLiteral("favoriteId")));
    arg.fileId = utf8(map.value(QStringLiteral("favoriteFileId")));
    arg.groupId = utf8(map.value(QStringLiteral("favoriteGroupId")));
    // QGenericArgument holds just the address of the local arg, so the cloud object must copy it
    // before asyncCall returns. The type name is plain text that the compiler cannot check against
    // arg.
    cloud->asyncCall(QStringLiteral("cancelFavoriteItem"), QGenericArgument("CancelFavoriteItemArg", &arg), m_owner,
                     QStringLiteral("onCancelFavoriteItem"));
}

// A move made this way goes out at once, past the queue. It is marked as no part of a push, so its
// answer does not raise the success count, though that answer still sends the next queued move.
void ZCloudFavorites::dragDropFavoriteItem(const QMap<QString, QVariant> &map)
{
    sendMove(map, false);
}

// Returns false, with nothing recorded, when there is no cloud object. Otherwise the marker is
// kept together with forcedSync, which is how takeMoveCall later tells a push's answer from that
// of a user's move.
bool ZCloudFavorites::sendMove(const QMap<QString, QVariant> &map, bool forcedSync)
{
    ZCloudSvrProxy *cloud = zcloud::cloudService();
    if (!cloud)
        return false;
    mira::tarn::DragDropFavoriteItemArg arg;
    arg.dragFavId = utf8(map.value(QStringLiteral("dragFavId")));
    arg.dropPrevFavId = utf8(map.value(QStringLiteral("favDstLowId")));
    arg.dropNextFavId = utf8(map.value(QStringLiteral("favDstHighId")));
    arg.userId = zrecentfile::qStringToUtf8(m_owner->userId());
    const QString marker = cloud->asyncCall(QStringLiteral("dragDropFavoriteItem"),
                                            QGenericArgument("DragDropFavoriteItemArg", &arg), m_owner,
                                            QStringLiteral("onDragDropFavoriteItem"));
    // A cloud that never answers must not make the list grow without end.
    if (m_movesInFlight.size() >= ZCloudRequestQueue::kMaxPending)
        m_movesInFlight.removeFirst();
    m_movesInFlight.append(MoveCall{marker, forcedSync});
    return true;
}

// Removes the answered call from the list and returns whether it belonged to a push. With a user's
// move A and a push's move B in flight, the text "B" takes B and returns true, while an empty or
// unknown text takes A and returns false. With nothing in flight the answer counts for no push.
bool ZCloudFavorites::takeMoveCall(const QString &replyText)
{
    if (m_movesInFlight.isEmpty())
        return false;
    // The call whose marker the reply carries, else the oldest: the cloud
    // answers in call order.
    int index = 0;
    for (int i = 0; !replyText.isEmpty() && i < m_movesInFlight.size(); ++i) {
        if (m_movesInFlight.at(i).marker == replyText) {
            index = i;
            break;
        }
    }
    return m_movesInFlight.takeAt(index).forcedSync;
}

// A push's move stays open from queueing until its entry leaves the in-flight list, so both lists
// are searched. Moves of the user in either list do not keep a push open.
bool ZCloudFavorites::forcedSyncMovesLeft() const
{
    const auto ofPush = [](const auto &entry) { return entry.forcedSync; };
    return std::any_of(m_queuedMoves.cbegin(), m_queuedMoves.cend(), ofPush)
           || std::any_of(m_movesInFlight.cbegin(), m_movesInFlight.cend(), ofPush);
}

void ZCloudFavorites::setFavoriteItem(const QMap<QString, QVariant> &map)
{
    ZCloudSvrProxy *cloud = zcloud::cloudService();
    if (!cloud)
        return;
    mira::tarn::SetFavoriteItemArg arg;
    arg.fileId = utf8(map.value(QStringLiteral("favoriteFileId")));
    arg.groupId = utf8(map.value(QStringLiteral("favoriteGroupId")));
    arg.dstLowId = utf8(map.value(QStringLiteral("favDstLowId")));
    arg.dstHighId = utf8(map.value(QStringLiteral("favDstHighId")));
    // Each reply is checked against the user it was asked for.
    const QString userId = m_owner->userId();
    const QString marker = cloud->asyncCall(QStringLiteral("setFavoriteItem"),
                                            QGenericArgument("SetFavoriteItemArg", &arg), m_owner,
                                            QStringLiteral("onSetFavoriteItem"));
    m_setRequests.add(marker, userId);
}

// One list request is open at a time. While m_pendingListRequest holds a marker further calls do
// nothing; an answer, a favourites notification or resetRequests clears it.
void ZCloudFavorites::getFavoriteList()
{
    ZCloudSvrProxy *cloud = zcloud::cloudService();
    const QString userId = m_owner->userId();
    if (!cloud || userId.isEmpty() || !m_pendingListRequest.isEmpty())
        return;
    mira::tarn::GetFavoriteListArg arg;
    arg.userId = zrecentfile::qStringToUtf8(userId);
    arg.filter = 0;
    arg.needSync = false;
    m_pendingListRequest = cloud->asyncCall(QStringLiteral("getFavoriteList"),
                                            QGenericArgument("GetFavoriteListArg", &arg), m_owner,
                                            QStringLiteral("onGetFavoriteList"));
    // This entry is separate from m_pendingListRequest: a notification may clear that marker
    // early, and the late answer must still be tied to the user it was asked for.
    m_listRequests.add(m_pendingListRequest, userId);
}

// Only queues the move and starts nothing. It goes out when sendNextMove reaches it, after the
// answer to an earlier move or when a forced sync starts.
void ZCloudFavorites::appendPendingDragDropFavorite(const QString &dragFavId, const QString &dstLowId,
                                                    const QString &dstHighId)
{
    m_queuedMoves.append(ZFavoriteMove{dragFavId, dstLowId, dstHighId, false});
}

// Puts the push's moves behind those already queued and sends the first one in line. With no moves
// and nothing queued, sendNextMove finishes the push at once, reporting 0 successes and 0
// failures.
void ZCloudFavorites::startForcedSync(const QList<ZFavoriteMove> &moves, const QString &userId)
{
    for (ZFavoriteMove move : moves) {
        move.forcedSync = true;
        m_queuedMoves.append(move);
    }
    m_forceSync = true;
    // Only the push's own moves count: moves the user makes meanwhile are
    // sent in the same chain but are no part of its result.
    m_forceSyncTotal = moves.size();
    m_forceSyncSuccesses = 0;
    // Names the user for whom the next folded list sets the synced flag. A reset before that list
    // clears the name and leaves the flag as it was.
    m_pushConfirmUserId = userId;
    sendNextMove();
}

void ZCloudFavorites::onGetFavoriteList(bool ok, const QString &text,
                                        const mira::tarn::GetFavoriteListResult &result)
{
    // Cleared before the checks, so that a dropped answer does not block the next request for the
    // list.
    m_pendingListRequest.clear();
    // If this stays empty the answer is dropped below, because it must equal a user id that is
    // itself not empty.
    QString requestUserId;
    m_listRequests.take(text, &requestUserId);
    const QString userId = m_owner->userId();
    // A failure state is a refusal whatever the list holds: folding an
    // empty list would remove every favourite everywhere. An answer for a
    // user other than the one signed in now, or asked for, is not theirs.
    if (!ok || result.state != 0 || userId.isEmpty() || utf8ToQString(result.userId) != userId
        || requestUserId != userId || !zcloud::isLoginSynced()) {
        logFavorites(QStringLiteral("onGetFavoriteList"),
                     QStringLiteral("answer dropped: ok:%1, state:%2").arg(ok ? 1 : 0).arg(result.state));
        return;
    }
    foldFavoriteList(result);
}

// The notified items are taken as the complete list, just like an answer to getFavoriteList: a
// cloud favourite missing from them is removed from the store. No request lies behind a
// notification, so the user named in it is the one compared.
void ZCloudFavorites::onNotifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &arg)
{
    const QString userId = m_owner->userId();
    if (!zcloud::isLoginSynced() || userId.isEmpty() || utf8ToQString(arg.userId) != userId) {
        zrecentfile::logInfo(QStringLiteral("ZPluginRecentFile::onNotifyLoadFavoriteItemsChanged"),
                             QStringLiteral("login status not synced"));
        return;
    }
    // The notified list stands in for the one being waited for, so a new request may be made right
    // away.
    m_pendingListRequest.clear();
    mira::tarn::GetFavoriteListResult result;
    result.state = 0;
    result.userId = arg.userId;
    result.itemInfos = arg.itemInfos;
    foldFavoriteList(result);
}

// Brings the store in line with the cloud's list. With A and B stored and B and C listed, C is
// added, B is compared and updated if it differs, and A is removed. Callers must have checked the
// user and the state first, as an empty list removes every cloud favourite.
void ZCloudFavorites::foldFavoriteList(const mira::tarn::GetFavoriteListResult &result)
{
    const QString userId = m_owner->userId();
    if (!m_pushConfirmUserId.isEmpty()) {
        // The list after a push shows the order the cloud now holds.
        if (m_pushConfirmUserId == userId)
            ZCloudFavoritePositions::writeSyncedFlag(userId, true);
        m_pushConfirmUserId.clear();
    }

    ZRecentFileDataHandler *handler = m_owner->dataHandler();
    // A copy, so the store can change during the loop without disturbing the iterators. Listed
    // favourites are struck from it, and what is left at the end is what the cloud dropped.
    QMap<QString, RecordInfo> remaining = m_owner->favoriteRecordsStore();
    int n = 0;
    // Sent after the loops, so the hosts hear of updates and removals before additions.
    QList<NotifyAddRecentRecordArg> adds;
    for (const mira::tarn::FavoriteItem &item : result.itemInfos) {
        const QString key = zcloud::favoriteKey(item);
        const auto stored = remaining.constFind(key);
        if (stored == remaining.constEnd()) {
            m_owner->setFavoritePositionCheck(true);
            // New favourites are numbered from -1000 in answer order; with
            // saved positions, each saved one is used once.
            int pos = -1;
            // With a saved position 4 for its id, a favourite gets 4 and the entry is erased. One
            // without an entry gets -1 while other saved positions are still unused.
            if (m_savedPositions.isEmpty()) {
                pos = kNewFavoriteBase + n++;
            } else {
                const auto saved = m_savedPositions.find(utf8ToQString(item.id));
                if (saved != m_savedPositions.end()) {
                    pos = saved.value();
                    m_savedPositions.erase(saved);
                }
            }
            addFavoriteItem(item, true, pos);
            // Only a favourite the store took is announced.
            if (m_owner->hasFavoriteRecord(key)) {
                NotifyAddRecentRecordArg arg;
                arg.item = zcloud::favoriteRecentItem(item, pos);
                adds.append(arg);
            }
            continue;
        }
        bool changed = false;
        compareFavoriteItem(item, *stored, changed);
        if (changed) {
            // The local position belongs to the user, not the cloud: it is read from the stored
            // record for the hosts, and the update below carries none, so the 0 passed there is
            // not stored.
            const int recentPos = stored->recentPos.toInt(nullptr, 10);
            addFavoriteItem(item, false, 0);
            if (handler) {
                NotifyUpdateRecentRecordArg arg;
                arg.item = zcloud::favoriteRecentItem(item, recentPos);
                handler->notifyUpdateRecentRecord(arg);
            }
        }
        remaining.remove(key);
    }

    // What the cloud no longer lists is gone; local favourites are not the
    // cloud's.
    for (auto it = remaining.constBegin(); it != remaining.constEnd(); ++it) {
        if (it->recordType == LocalFavoriteFile)
            continue;
        if (handler) {
            NotifyRemoveRecentRecordArg arg;
            arg.key = zrecentfile::qStringToUtf8(it.key());
            arg.type = it->recordType;
            handler->notifyRemoveRecentRecord(arg);
        }
        m_owner->removeFavoriteRecord(it.key(), true);
    }

    if (handler) {
        for (const NotifyAddRecentRecordArg &arg : qAsConst(adds))
            handler->notifyAddRecentRecord(arg);
    }
}

// Changed favourites take this path as well as new ones. The store may refuse a record, so code
// that announces an addition checks hasFavoriteRecord afterwards.
void ZCloudFavorites::addFavoriteItem(const mira::tarn::FavoriteItem &item, bool withRecentPos, int recentPos)
{
    m_owner->addRecentRecord(zcloud::favoriteItemMap(item, withRecentPos, recentPos));
}

// The position check is only ever raised here, never lowered, so one moved favourite in a list is
// enough to request it.
void ZCloudFavorites::compareFavoriteItem(const mira::tarn::FavoriteItem &item, const RecordInfo &stored,
                                          bool &changed)
{
    bool positionChanged = false;
    changed = zcloud::favoriteItemDiffers(item, stored, &positionChanged);
    if (positionChanged)
        m_owner->setFavoritePositionCheck(true);
}

// A success is stored and announced if the login still matches. Of the failures only
// "favoriteNumLimit", in any letter case, is passed on to the hosts.
void ZCloudFavorites::onSetFavoriteItem(bool ok, const QString &text, const SetFavoriteItemResult &result)
{
    QString requestUserId;
    m_setRequests.take(text, &requestUserId);
    if (ok && result.code == 0) {
        const QString userId = m_owner->userId();
        if (requestUserId.isEmpty() || requestUserId != userId || !zcloud::isLoginSynced()) {
            logFavorites(QStringLiteral("onSetFavoriteItem"), QStringLiteral("answer for another login dropped"));
            return;
        }
        const QString key = zcloud::favoriteKey(result.item);
        // Stored with the position the hosts are told, so that both orders
        // agree; a favourite stored already keeps its own.
        addFavoriteItem(result.item, true, kSetFavoritePos);
        if (!m_owner->hasFavoriteRecord(key))
            return;
        if (ZRecentFileDataHandler *handler = m_owner->dataHandler()) {
            NotifyAddRecentRecordArg arg;
            // The position is read back from the store instead of using kSetFavoritePos: a new
            // favourite is announced with -3, one that was already stored at 5 with 5.
            arg.item = zcloud::favoriteRecentItem(
                result.item, m_owner->favoriteRecord(key).recentPos.toInt(nullptr, 10));
            handler->notifyAddRecentRecord(arg);
        }
        return;
    }
    const QString errorCode = utf8ToQString(result.errorCode);
    if (errorCode.compare(QLatin1String("favoriteNumLimit"), Qt::CaseInsensitive) != 0)
        return;
    if (ZRecentFileDataHandler *handler = m_owner->dataHandler()) {
        NotifySetFavoriteArg arg;
        arg.errorCode = result.errorCode;
        arg.errorDesc = result.errorDesc;
        handler->notifySetFavoriteFinished(arg);
    }
}

void ZCloudFavorites::onDragDropFavoriteItem(bool ok, const QString &text,
                                             const mira::tarn::DragDropFavoriteItemResult &result)
{
    // Taken before sendNextMove runs, since an entry still in flight would keep the push from
    // ending. A refused move is not counted as a success, but the chain goes on after it.
    const bool pushMove = takeMoveCall(text);
    if (m_forceSync && pushMove && ok && result.state == 0)
        ++m_forceSyncSuccesses;
    sendNextMove();
}

// Sends at most one valid move per call and then returns; the answer to that move calls this
// again. Only with the queue empty does it test whether a push has ended.
void ZCloudFavorites::sendNextMove()
{
    while (!m_queuedMoves.isEmpty()) {
        const ZFavoriteMove move = m_queuedMoves.takeFirst();
        if (!move.isValid()) {
            // One bad entry does not stop the moves behind it.
            logFavorites(QStringLiteral("onDragDropFavoriteItem"),
                         QStringLiteral("queued move without a favourite skipped"));
            continue;
        }
        // The keys are those sendMove reads from a host's own drag request, so both kinds of move
        // share one sender.
        QMap<QString, QVariant> map;
        map.insert(QStringLiteral("dragFavId"), move.dragFavId);
        map.insert(QStringLiteral("favDstLowId"), move.dstLowId);
        map.insert(QStringLiteral("favDstHighId"), move.dstHighId);
        sendMove(map, move.forcedSync);
        return;
    }
    // The push is over once each of its moves has had its answer.
    if (m_forceSync && !forcedSyncMovesLeft())
        finishForcedSync();
}

// Whatever did not succeed counts as failed, including moves skipped for lacking a favourite: of 3
// moves with one skipped and two accepted, the hosts are told 2 and 1. The state is cleared before
// the hosts are told, so a later answer cannot finish the same push twice.
void ZCloudFavorites::finishForcedSync()
{
    const int successes = m_forceSyncSuccesses;
    const int failed = qMax(0, m_forceSyncTotal - m_forceSyncSuccesses);
    m_forceSync = false;
    m_forceSyncTotal = 0;
    m_forceSyncSuccesses = 0;
    if (ZRecentFileDataHandler *handler = m_owner->dataHandler()) {
        NotifyRecentForceSyncFinishedArg arg;
        arg.successCounts = successes;
        arg.failedCounts = failed;
        handler->notifyRecentForceSyncFinished(arg);
    }
    getFavoriteList();
}

// Merges into the positions still unused: an id already present takes the new value and the others
// stay. The keys are favourite ids, not the store's keys made of file and group id.
void ZCloudFavorites::insertSavedPositions(const QMap<QString, int> &positions)
{
    for (auto it = positions.constBegin(); it != positions.constEnd(); ++it)
        m_savedPositions.insert(it.key(), it.value());
}

void ZCloudFavorites::resetRequests()
{
    // Without this, a request left open by the previous login would block the next user's first
    // one.
    m_pendingListRequest.clear();
    // Their replies may still come: the requests stay, for no user.
    m_listRequests.endLogin();
    m_setRequests.endLogin();
    m_pushConfirmUserId.clear();
}
