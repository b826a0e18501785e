/*
 * Builds roaming records through chained setters and serves them page by page as the cloud's
 * answer to "getRecentRoamingFiles". Each source has a list sorted newest first and a cursor,
 * which counts the records read so far. A request with an explicit offset gets its records in the
 * reply and sets the cursor, while an `autoOffset` request reads on from the cursor and gets them
 * by a queued notification. The cloud object is held by reference and must outlive the server,
 * whose destructor removes the responder.
 */
#include "zfakecloudroaming.h"

#include <QMetaObject>
#include <algorithm>

#include "zfakecloudsvrproxy.h"

using mira::tarn::GetRecentFilesArg;
using mira::tarn::RecentFileItem;

namespace {

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// Records of equal time compare false both ways, which lets upper_bound and stable_sort keep them
// in the order they came.
bool newer(const RecentFileItem &a, const RecentFileItem &b)
{
    return a.mtime > b.mtime;
}

} // namespace

// ---- item builder ---------------------------------------------------------

ZFakeRoamingItem::ZFakeRoamingItem(const QString &fileId, const QString &name)
{
    m_item.fileId = utf8(fileId);
    m_item.name = utf8(name);
    // The name is stored a second time as Base64 of its UTF-8 bytes: "a" becomes "YQ==".
    m_item.b64fName = QByteArray(name.toUtf8()).toBase64().toStdString();
    m_item.appType = "mira";
    m_item.fileSrcType = "roaming";
    // Further ids derive from the file id: "7" gives "roam-7" here and "Task-7" below.
    m_item.roamingId = utf8(QStringLiteral("roam-") + fileId);
    m_item.taskId = utf8(QStringLiteral("Task-") + fileId);
}

ZFakeRoamingItem &ZFakeRoamingItem::appType(const QString &app)
{
    m_item.appType = utf8(app);
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::devices(const QString &originId, const QString &currentId)
{
    m_item.oriDevId = utf8(originId);
    m_item.curDeviceId = utf8(currentId);
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::deviceNames(const QString &originName, const QString &currentName,
                                                const QString &currentType)
{
    m_item.oriDevName = utf8(originName);
    m_item.curDeviceName = utf8(currentName);
    m_item.curDeviceType = utf8(currentType);
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::sourceType(const QString &type)
{
    m_item.fileSrcType = utf8(type);
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::localPath(const QString &path)
{
    m_item.path = utf8(path);
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::cloudPath(const QString &path)
{
    m_item.fileSrc = utf8(path);
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::cachePath(const QString &folder)
{
    m_item.cachePath = utf8(folder);
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::versions(qint64 fver, qint64 cacheFver)
{
    m_item.fver = fver;
    m_item.cacheFver = cacheFver;
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::mtime(qint64 seconds)
{
    m_item.mtime = seconds;
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::srcMtime(qint64 msecs)
{
    m_item.srcMtime = msecs;
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::size(qint64 bytes)
{
    m_item.size = bytes;
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::groupId(const QString &id)
{
    m_item.groudId = utf8(id);
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::fileState(int state)
{
    m_item.fileState = state;
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::lastUser(const QString &userId, qint64 modifyTime)
{
    m_item.__set_lastUserId(utf8(userId));
    m_item.__set_lastUserModifyTime(modifyTime);
    return *this;
}

ZFakeRoamingItem &ZFakeRoamingItem::extra(const QString &key, const QString &value)
{
    m_item.extraParam[utf8(key)] = utf8(value);
    // Writing into the map does not raise its presence flag, so that is done by hand; lastUser()
    // goes through the struct's own setters instead.
    m_item.__isset.extraParam = true;
    return *this;
}

// ---- roaming lists --------------------------------------------------------

ZFakeCloudRoaming::ZFakeCloudRoaming(ZFakeCloudSvrProxy &cloud)
    : m_cloud(cloud)
{
    // Runs when no reply is queued for the method. A queued reply bypasses answer(), so the cursor
    // stays where it is and no page is sent.
    m_cloud.setResponder(QStringLiteral("getRecentRoamingFiles"), [this](const QVariant &arg) {
        ZFakeCloudReply reply;
        reply.result = QVariant::fromValue(answer(arg.value<GetRecentFilesArg>()));
        return reply;
    });
}

ZFakeCloudRoaming::~ZFakeCloudRoaming()
{
    m_cloud.setResponder(QStringLiteral("getRecentRoamingFiles"), nullptr);
}

void ZFakeCloudRoaming::addItem(const QString &source, const RecentFileItem &item)
{
    std::vector<RecentFileItem> &list = m_lists[source];
    // Goes in behind records of the same time: with times 30, 20, 10, a new 20 lands just before
    // the 10. The cursor keeps its number, unlike in setItems().
    list.insert(std::upper_bound(list.begin(), list.end(), item, newer), item);
}

void ZFakeCloudRoaming::setItems(const QString &source, const std::vector<RecentFileItem> &items)
{
    std::vector<RecentFileItem> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), newer);
    m_lists.insert(source, sorted);
    // Forgetting the cursor makes the next further page start at the top of the new list.
    m_cursors.remove(source);
}

void ZFakeCloudRoaming::clear()
{
    m_lists.clear();
    m_cursors.clear();
}

std::vector<RecentFileItem> ZFakeCloudRoaming::items(const QString &source) const
{
    // A named source without a list gives an empty one. The empty source falls through to the
    // merge unless a list was stored under the empty name itself.
    if (!source.isEmpty() || m_lists.contains(source))
        return m_lists.value(source);
    std::vector<RecentFileItem> all;
    for (const auto &list : m_lists)
        all.insert(all.end(), list.begin(), list.end());
    // The lists were joined in the order of their source names, so records of equal time from
    // different sources stay in that order.
    std::stable_sort(all.begin(), all.end(), newer);
    return all;
}

QStringList ZFakeCloudRoaming::sources() const
{
    return m_lists.keys();
}

int ZFakeCloudRoaming::cursor(const QString &source) const
{
    return m_cursors.value(source, 0);
}

void ZFakeCloudRoaming::pushChanged(const QString &source)
{
    // Emitted directly within this call, and it carries just the source name; neither the stored
    // list nor the cursor changes.
    NotifyRecentFileChangeArg arg;
    arg.callFrom = utf8(source);
    m_cloud.emitRecentFileItemsChanged(arg);
}

void ZFakeCloudRoaming::pushFetched(const QString &source, const std::vector<RecentFileItem> &items,
                                    bool endOfList)
{
    NotifyRecentFileFetchArg arg;
    arg.callFrom = utf8(source);
    arg.items = items;
    arg.endOfList = endOfList;
    m_cloud.emitRecentFileItemsFetched(arg);
}

GetRecentFilesResult ZFakeCloudRoaming::answer(const GetRecentFilesArg &arg)
{
    const QString source = fromUtf8(arg.callFrom);
    // A copy, so both iterators of a page come from the same list. For the empty source, the total
    // and the cursor refer to the merged list.
    const std::vector<RecentFileItem> list = items(source);
    const int total = int(list.size());
    const int count = std::max(0, arg.count);

    GetRecentFilesResult result;
    result.callFrom = arg.callFrom;
    if (!arg.autoOffset) {
        // With 4 records, offset 2 and count 3, `end` is 4 and `begin` 2: two records, the end of
        // the list, and the cursor at 4. An offset past the end gives an empty page that also
        // reports the end.
        const int end = std::min(total, arg.offset + count);
        const int begin = std::min(total, std::max(0, arg.offset));
        result.items.assign(list.begin() + begin, list.begin() + end);
        result.fetchMore = false;
        result.endOfList = end >= total;
        m_cursors.insert(source, end);
        return result;
    }

    // A further page: the cloud's own cursor moves on, and the records go
    // out by notification once the call has returned.
    const int begin = std::min(total, m_cursors.value(source, 0));
    // With 5 records, the cursor at 3 and count 10, records 3 and 4 go out and the list ends; a
    // further call then sends an empty page. The bound on `begin` matters when the merged list has
    // shrunk below its cursor.
    const int end = std::min(total, begin + count);
    m_cursors.insert(source, end);
    // The reply's own item list stays empty, and this flag tells that the records come separately.
    result.fetchMore = true;
    result.endOfList = end >= total;
    NotifyRecentFileFetchArg page;
    page.callFrom = arg.callFrom;
    page.items.assign(list.begin() + begin, list.begin() + end);
    page.endOfList = result.endOfList;
    // The lambda captures the cloud and a copy of the page but not `this`, so the page still goes
    // out if this object is gone by then. It is queued before asyncCall() posts the reply, so on a
    // shared thread the notification arrives ahead of the reply slot.
    ZFakeCloudSvrProxy *cloud = &m_cloud;
    QMetaObject::invokeMethod(
        cloud, [cloud, page] { cloud->emitRecentFileItemsFetched(page); }, Qt::QueuedConnection);
    return result;
}
