/*
 * Keeps an ordered list of favourites and answers four cloud methods from it through responders
 * registered on the cloud object. Each answer unpacks its argument, runs the matching list
 * operation and wraps the resulting state in a reply. Successful operations end in changed(),
 * which renumbers the positions and, if switched on, pushes the list. The cloud object has to be
 * alive when this one is destroyed, because the destructor takes the responders away.
 */
#include "zfakecloudfavorites.h"

#include <QTimer>

#include "zfakecloudsvrproxy.h"

namespace {

// States the stand-in answers.
constexpr int kUnknownFavorite = 4;
constexpr int kLimitReached = 5;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// The separator keeps pairs apart that would otherwise join to the same text: "a" with "bc" gives
// "a#bc", "ab" with "c" gives "ab#c".
QString fileKey(const QString &fileId, const QString &groupId)
{
    return fileId + QLatin1Char('#') + groupId;
}

} // namespace

ZFakeCloudFavorites::ZFakeCloudFavorites(ZFakeCloudSvrProxy *cloud, QObject *parent)
    : QObject(parent)
    , m_cloud(cloud)
{
    // The lambdas capture `this`, so they must not stay registered longer than this object lives.
    cloud->setResponder(QStringLiteral("getFavoriteList"), [this](const QVariant &arg) { return answerList(arg); });
    cloud->setResponder(QStringLiteral("setFavoriteItem"), [this](const QVariant &arg) { return answerSet(arg); });
    cloud->setResponder(QStringLiteral("cancelFavoriteItem"),
                        [this](const QVariant &arg) { return answerCancel(arg); });
    cloud->setResponder(QStringLiteral("dragDropFavoriteItem"),
                        [this](const QVariant &arg) { return answerMove(arg); });
}

ZFakeCloudFavorites::~ZFakeCloudFavorites()
{
    // A null function makes setResponder() remove the entry; calls to these methods then fall back
    // to the cloud's standing or default reply.
    for (const char *method : {"getFavoriteList", "setFavoriteItem", "cancelFavoriteItem", "dragDropFavoriteItem"})
        m_cloud->setResponder(QString::fromLatin1(method), nullptr);
}

void ZFakeCloudFavorites::addFile(const ZFakeCloudFile &file)
{
    m_files.insert(fileKey(file.fileId, file.groupId), file);
}

QString ZFakeCloudFavorites::appendFavorite(const ZFakeCloudFile &file, const QString &favoriteId)
{
    // Registers the file as well, replacing an earlier entry with the same file and group id, so a
    // later set() finds its path and type.
    addFile(file);
    mira::tarn::FavoriteItem item;
    // The counter moves on just when an id is made up here: the first such favourite is "FavId1",
    // and a caller's own id uses up no number.
    item.id = utf8(favoriteId.isEmpty() ? QStringLiteral("FavId%1").arg(m_nextId++) : favoriteId);
    item.fileId = utf8(file.fileId);
    item.groupId = utf8(file.groupId);
    item.cloudPath = utf8(file.cloudPath);
    item.idPath = utf8(file.idPath);
    item.ftype = utf8(file.ftype.isEmpty() ? QStringLiteral("file") : file.ftype);
    // The name is the part after the last backslash; a path without one is taken whole.
    item.fname = utf8(file.cloudPath.section(QLatin1Char('\\'), -1));
    item.ctime = file.ctime;
    m_favorites.push_back(item);
    // Calls renumber() and not changed(), so filling the list this way pushes nothing.
    renumber();
    return QString::fromStdString(item.id);
}

std::vector<mira::tarn::FavoriteItem> ZFakeCloudFavorites::favorites() const
{
    return m_favorites;
}

QStringList ZFakeCloudFavorites::favoriteIds() const
{
    QStringList ids;
    for (const mira::tarn::FavoriteItem &item : m_favorites)
        ids.append(QString::fromStdString(item.id));
    return ids;
}

mira::tarn::GetFavoriteListResult ZFakeCloudFavorites::listResult() const
{
    mira::tarn::GetFavoriteListResult result;
    result.state = 0;
    result.userId = utf8(m_cloud->value(QStringLiteral("userID")).toString());
    result.itemInfos = m_favorites;
    return result;
}

void ZFakeCloudFavorites::pushList()
{
    NotifyLoadFavoriteArg arg;
    // The list is copied now, so the queued push shows the favourites as they were at this call
    // even if they change before it runs. With the cloud as the timer's context, the push is
    // dropped if the cloud goes first.
    const mira::tarn::GetFavoriteListResult list = listResult();
    arg.userId = list.userId;
    arg.itemInfos = list.itemInfos;
    // Queued, as a cloud's push arrives from its own connection.
    QTimer::singleShot(0, m_cloud, [cloud = m_cloud, arg] { cloud->emitLoadFavoriteItemsChanged(arg); });
}

void ZFakeCloudFavorites::setPosition(const QString &favoriteId, qint64 pos)
{
    const int i = indexOf(favoriteId);
    // An unknown id is ignored. The position lasts until the next renumber(), which any append or
    // successful change runs, and the order of the list stays as it was.
    if (i >= 0)
        m_favorites[size_t(i)].pos = pos;
}

void ZFakeCloudFavorites::renumber()
{
    // Positions grow with the order, with room in between as a cloud keeps.
    qint64 pos = 100;
    // Three favourites get 100, 200 and 300, whatever positions they had before.
    for (mira::tarn::FavoriteItem &item : m_favorites) {
        item.pos = pos;
        pos += 100;
    }
}

void ZFakeCloudFavorites::changed()
{
    // Renumbering comes first so that the pushed list carries the new positions.
    renumber();
    if (m_push)
        pushList();
}

int ZFakeCloudFavorites::indexOf(const QString &favoriteId) const
{
    for (size_t i = 0; i < m_favorites.size(); ++i) {
        if (QString::fromStdString(m_favorites[i].id) == favoriteId)
            return int(i);
    }
    return -1;
}

int ZFakeCloudFavorites::set(const QString &fileId, const QString &groupId, const QString &dstLowId,
                             mira::tarn::FavoriteItem *out)
{
    // Checked before anything is touched, so a refused set leaves the list, the known files and
    // `out` as they were. With the default limit of 40, the 41st favourite is refused.
    if (int(m_favorites.size()) >= m_limit)
        return kLimitReached;
    // An unknown file comes back as an empty struct, so the ids are filled in and a path is made
    // up from the file id. appendFavorite() then stores the completed file as a known one.
    ZFakeCloudFile file = m_files.value(fileKey(fileId, groupId));
    file.fileId = fileId;
    file.groupId = groupId;
    if (file.cloudPath.isEmpty())
        file.cloudPath = QStringLiteral("云文档\\") + fileId;
    const QString id = appendFavorite(file);
    // Placed after its new lower neighbour; "0", empty or unknown: the top.
    mira::tarn::FavoriteItem item = m_favorites.back();
    // The new favourite was built at the end and is now taken out to be put in its place. With A,
    // B, C and `dstLowId` B, the neighbour is at index 1 and the item goes in at 2: A, B, new, C.
    m_favorites.pop_back();
    const int low = indexOf(dstLowId);
    m_favorites.insert(m_favorites.begin() + (low < 0 ? 0 : low + 1), item);
    changed();
    // Read back from the list because `item` still holds the position from before the final
    // renumbering.
    if (out)
        *out = m_favorites[size_t(indexOf(id))];
    return 0;
}

int ZFakeCloudFavorites::move(const QString &dragFavId, const QString &dropPrevFavId)
{
    const int from = indexOf(dragFavId);
    const bool top = dropPrevFavId == QLatin1String("0");
    // All refusals come before the erase, so a refused move changes nothing. Dropping a favourite
    // on itself is refused too, as the neighbour could not be found once the dragged item is out.
    if (from < 0 || (!top && indexOf(dropPrevFavId) < 0) || dragFavId == dropPrevFavId)
        return kUnknownFavorite;
    const mira::tarn::FavoriteItem item = m_favorites[size_t(from)];
    m_favorites.erase(m_favorites.begin() + from);
    // The neighbour is looked up again because the erase may have shifted it. Moving A behind C in
    // A, B, C leaves B, C with C at index 1, so A goes in at 2: B, C, A.
    const int to = top ? 0 : indexOf(dropPrevFavId) + 1;
    m_favorites.insert(m_favorites.begin() + to, item);
    changed();
    return 0;
}

int ZFakeCloudFavorites::cancel(const QString &favoriteId)
{
    const int i = indexOf(favoriteId);
    if (i < 0)
        return kUnknownFavorite;
    // The file stays in m_files, so it can be made a favourite again with its path and type.
    m_favorites.erase(m_favorites.begin() + i);
    changed();
    return 0;
}

ZFakeCloudReply ZFakeCloudFavorites::answerList(const QVariant &) const
{
    ZFakeCloudReply reply;
    reply.result = QVariant::fromValue(listResult());
    return reply;
}

ZFakeCloudReply ZFakeCloudFavorites::answerSet(const QVariant &arg)
{
    const mira::tarn::SetFavoriteItemArg a = arg.value<mira::tarn::SetFavoriteItemArg>();
    SetFavoriteItemResult result;
    // On a refusal the result's item keeps its default value, since set() fills it on success
    // alone.
    result.code = set(QString::fromStdString(a.fileId), QString::fromStdString(a.groupId),
                      QString::fromStdString(a.dstLowId), &result.item);
    if (result.code == kLimitReached) {
        result.errorCode = "FavoriteNumLimit";
        result.errorDesc = "too many favourites";
    }
    ZFakeCloudReply reply;
    reply.result = QVariant::fromValue(result);
    return reply;
}

ZFakeCloudReply ZFakeCloudFavorites::answerCancel(const QVariant &arg)
{
    const mira::tarn::CancelFavoriteItemArg a = arg.value<mira::tarn::CancelFavoriteItemArg>();
    CancelFavoriteItemResult result;
    result.code = cancel(QString::fromStdString(a.favoriteId));
    ZFakeCloudReply reply;
    reply.result = QVariant::fromValue(result);
    return reply;
}

ZFakeCloudReply ZFakeCloudFavorites::answerMove(const QVariant &arg)
{
    const mira::tarn::DragDropFavoriteItemArg a = arg.value<mira::tarn::DragDropFavoriteItemArg>();
    mira::tarn::DragDropFavoriteItemResult result;
    result.state = move(QString::fromStdString(a.dragFavId), QString::fromStdString(a.dropPrevFavId));
    // Refused moves are recorded too, but a direct call of move() is not, because the record is
    // kept here.
    m_moveStates.append(result.state);
    ZFakeCloudReply reply;
    reply.result = QVariant::fromValue(result);
    return reply;
}
