#pragma once

// The stand-in cloud's favourites: an ordered list per account that answers
// the module's favourite calls on a ZFakeCloudSvrProxy. Set, move and
// cancel change the list as a cloud would; an optional push announces the
// new list after each change.

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include "zcloudhosttypes.h"

class ZFakeCloudSvrProxy;
struct ZFakeCloudReply;

// A file of the account that can become a favourite.
struct ZFakeCloudFile
{
    QString fileId;
    QString groupId;
    QString cloudPath; // "\" separated
    QString idPath;    // "\" separated ids
    QString ftype;     // "file", "folder", ...
    qint64 ctime = 0;
};

class ZFakeCloudFavorites : public QObject
{
    Q_OBJECT
public:
    // Answers "getFavoriteList", "setFavoriteItem", "cancelFavoriteItem" and
    // "dragDropFavoriteItem" on `cloud` from now on (replies queued with
    // queueReply() still go first).
    explicit ZFakeCloudFavorites(ZFakeCloudSvrProxy *cloud, QObject *parent = nullptr);
    ~ZFakeCloudFavorites() override;

    // Files that setFavoriteItem() can refer to by file id and group id.
    void addFile(const ZFakeCloudFile &file);
    // Appends a favourite of a known file (or of a bare file id); returns
    // its favourite id.
    QString appendFavorite(const ZFakeCloudFile &file, const QString &favoriteId = QString());
    // The account's favourites in cloud order; their `pos` follows the order.
    std::vector<mira::tarn::FavoriteItem> favorites() const;
    QStringList favoriteIds() const;
    // The answer to "getFavoriteList" for the signed-in user.
    mira::tarn::GetFavoriteListResult listResult() const;

    // Sets beyond this many favourites answer "FavoriteNumLimit".
    void setLimit(int limit) { m_limit = limit; }
    // Push the list (signal_notifyLoadFavoriteItemsChanged) after each change.
    void setPushAfterChange(bool on) { m_push = on; }
    // Pushes the list now (queued).
    void pushList();
    // Changes the cloud position of a favourite without a move (as another
    // device's edit would).
    void setPosition(const QString &favoriteId, qint64 pos);

    // What the cloud did with each move, in order: the state it answered.
    QList<int> moveStates() const { return m_moveStates; }

    // The list operations as the cloud applies them; each returns the state
    // (0 success).
    int set(const QString &fileId, const QString &groupId, const QString &dstLowId, mira::tarn::FavoriteItem *out);
    int move(const QString &dragFavId, const QString &dropPrevFavId);
    int cancel(const QString &favoriteId);

private:
    void renumber();
    void changed();
    ZFakeCloudReply answerList(const QVariant &arg) const;
    ZFakeCloudReply answerSet(const QVariant &arg);
    ZFakeCloudReply answerCancel(const QVariant &arg);
    ZFakeCloudReply answerMove(const QVariant &arg);
    int indexOf(const QString &favoriteId) const;

    ZFakeCloudSvrProxy *m_cloud;
    QMap<QString, ZFakeCloudFile> m_files; // by fileId "#" groupId
    std::vector<mira::tarn::FavoriteItem> m_favorites;
    int m_limit = 40;
    bool m_push = false;
    int m_nextId = 1;
    QList<int> m_moveStates;
};
