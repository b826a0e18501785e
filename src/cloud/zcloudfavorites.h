#pragma once

// The cloud favourites of the signed-in user: the list, set, move and
// cancel calls to the host's cloud service object, the folding of each list
// answer into the favourites store, and the chain of queued moves that
// carries a local order to the cloud.

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include "zcloudhosttypes.h"
#include "zcloudrequestqueue.h"
#include "zfavoritemove.h"
#include "zrecentfile.h"

class ZPluginRecentFile;

class ZCloudFavorites
{
public:
    // The replies of the cloud calls go to `owner`'s reply slots, which hand
    // them back here.
    explicit ZCloudFavorites(ZPluginRecentFile *owner);

    // ---- calls to the cloud; each does nothing without a cloud object ----
    void cancelFavoriteItem(const QMap<QString, QVariant> &map);
    void dragDropFavoriteItem(const QMap<QString, QVariant> &map);
    void setFavoriteItem(const QMap<QString, QVariant> &map);
    // One list request at a time, and only for a signed-in user.
    void getFavoriteList();

    // ---- the queue of moves (read by the service side) ----
    void appendPendingDragDropFavorite(const QString &dragFavId, const QString &dstLowId, const QString &dstHighId);
    QList<ZFavoriteMove> pendingDragDropFavorites() const { return m_queuedMoves; }
    // Starts a forced synchronisation of `userId`'s order: queues the moves,
    // sets the total and sends the first move.
    void startForcedSync(const QList<ZFavoriteMove> &moves, const QString &userId);
    bool isForcedSyncRunning() const { return m_forceSync; }

    // ---- replies and notifications ----
    void onGetFavoriteList(bool ok, const QString &text, const mira::tarn::GetFavoriteListResult &result);
    void onNotifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &arg);
    void onSetFavoriteItem(bool ok, const QString &text, const SetFavoriteItemResult &result);
    void onDragDropFavoriteItem(bool ok, const QString &text, const mira::tarn::DragDropFavoriteItemResult &result);

    // ---- the favourite-list steps ----
    // Stores the favourite through the adding path (with "initiative").
    void addFavoriteItem(const mira::tarn::FavoriteItem &item, bool withRecentPos, int recentPos);
    void compareFavoriteItem(const mira::tarn::FavoriteItem &item, const RecordInfo &stored, bool &changed);

    // ---- account ----
    // Saved local positions by favourite id, read at sign-in.
    void insertSavedPositions(const QMap<QString, int> &positions);
    QMap<QString, int> savedPositions() const { return m_savedPositions; }
    // The account changed: requests in flight no longer write the store.
    void resetRequests();
    QString pendingFavoriteListRequest() const { return m_pendingListRequest; }

private:
    // Folds a list of `userId` into the favourites store.
    void foldFavoriteList(const mira::tarn::GetFavoriteListResult &result);
    // Sends one move and keeps its call; false without a cloud object.
    bool sendMove(const QMap<QString, QVariant> &map, bool forcedSync);
    // Takes the move call that the reply with `replyText` answers; true
    // when it was one of a forced synchronisation's moves.
    bool takeMoveCall(const QString &replyText);
    // Whether a move of the running forced synchronisation is still queued
    // or waits for its answer.
    bool forcedSyncMovesLeft() const;
    void sendNextMove();
    void finishForcedSync();

    struct MoveCall
    {
        QString marker; // what asyncCall returned
        bool forcedSync;
    };

    ZPluginRecentFile *m_owner;
    QString m_pendingListRequest;
    // The user each request was made for, in call order; a reply for
    // anyone else is dropped.
    ZCloudRequestQueue m_listRequests;
    ZCloudRequestQueue m_setRequests;
    QMap<QString, int> m_savedPositions;
    QList<ZFavoriteMove> m_queuedMoves;
    // The move calls whose replies are still to come, in call order.
    QList<MoveCall> m_movesInFlight;
    bool m_forceSync = false;
    int m_forceSyncTotal = 0;
    int m_forceSyncSuccesses = 0;
    // The user whose pushed order the next accepted list confirms.
    QString m_pushConfirmUserId;
};
