#include "zroamingpages.h"

#include <mutex>

#include "zcheckroamingrecordfileexisthandler.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"
#include "zrecordcheckers.h"
#include "zroamingmerger.h"
#include "zvolite/zcloudsvrproxy.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

using mira::tarn::GetRecentFilesArg;
using mira::tarn::RecentFileItem;
using mira::tarn::TarnIpcArg;

namespace {

const QString kFetchMoreCategory = QStringLiteral("ZPluginRecentFile::fetchMoreRecentRoamingFiles");
const QString kNotSynced = QStringLiteral("login status not synced");
const int kFirstPageCount = 40;

QString cloudUserId(ZCloudSvrProxy *cloud)
{
    return cloud->value(QStringLiteral("userID")).toString();
}

// The argument of "getRecentRoamingFiles": a first page (`autoOffset`
// false) or a further page on the cloud's own cursor.
GetRecentFilesArg pageArg(const QString &source, int count, bool needSync, bool autoOffset, bool force)
{
    GetRecentFilesArg arg;
    arg.count = count;
    arg.offset = 0;
    arg.needSync = needSync;
    arg.__set_callFrom(zrecentfile::qStringToUtf8(source));
    arg.__set_autoOffset(autoOffset);
    arg.__set_force(force);
    return arg;
}

} // namespace

ZRoamingPages::ZRoamingPages(ZPluginRecentFile *plugin)
    : m_plugin(plugin)
{
}

// Null when there is no application object, so callers test the result before using it.
ZCloudSvrProxy *ZRoamingPages::cloud()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    return app ? app->cloudSvrProxy() : nullptr;
}

void ZRoamingPages::updateRecentRoamingFiles(bool needSync, const QString &source, bool force)
{
    ZCloudSvrProxy *proxy = cloud();
    if (!proxy)
        return;
    if (!source.isEmpty() && m_plugin->roamingFetchCounts().contains(source))
        m_plugin->setRoamingFetchCount(source, 0);

    GetRecentFilesArg arg = pageArg(source, kFirstPageCount, needSync, false, force);
    // The reply writes the store only for the user who asked.
    const QString userId = cloudUserId(proxy);
    const QString marker =
        proxy->asyncCall(QStringLiteral("getRecentRoamingFiles"), QGenericArgument("GetRecentFilesArg", &arg),
                         m_plugin, QStringLiteral("onGetRoamingFileListFinished"));
    m_plugin->addRoamingRequestUser(source, marker, userId);

    TarnIpcArg ipcArg;
    ipcArg.method = "getCloudFileNotUploaded";
    proxy->asyncCall(QStringLiteral("tarnIpcCall"), QGenericArgument("TarnIpcArg", &ipcArg), m_plugin,
                     QStringLiteral("onGetCloudFileNotUploaded"));
}

bool ZRoamingPages::takeFirstPageRequest(const QString &source, const QString &text)
{
    QString requestUser;
    if (!m_plugin->takeRoamingRequestUser(source, text, requestUser))
        return false;
    ZCloudSvrProxy *proxy = cloud();
    return proxy && proxy->isLoginStatusSynced() && cloudUserId(proxy) == requestUser;
}

void ZRoamingPages::fetchMoreRecentRoamingFiles(const QString &source, int count, bool needSync)
{
    ZCloudSvrProxy *proxy = cloud();
    if (!proxy || count < 1)
        return;
    if (source.isEmpty()) {
        zrecentfile::logInfo(QStringLiteral("fetching operation is not supported for empty source"),
                             kFetchMoreCategory);
        return;
    }
    const QMap<QString, int> counts = m_plugin->roamingFetchCounts();
    const auto listed = counts.constFind(source);
    // No entry means that no page has been handled for this source yet, which differs from an
    // entry of 0: that one may fetch.
    if (listed == counts.constEnd()) {
        zrecentfile::logInfo(QStringLiteral("no source items currently, fetching operation is not allowed"),
                             kFetchMoreCategory);
        return;
    }
    // With 480 listed and 40 asked for, only 20 are left below the limit of 500, so the request is
    // cut to 20.
    const int fetched = *listed;
    if (fetched >= kSourceLimit) {
        zrecentfile::logInfo(QStringLiteral("fetching operation reached limit for current source"),
                             kFetchMoreCategory);
        // Queued, so the closing signals reach the host from the event loop after this call has
        // returned, not from inside it.
        QMetaObject::invokeMethod(m_plugin, "onInformFetchEndForRoamingFiles", Qt::QueuedConnection,
                                  Q_ARG(QString, source));
        return;
    }
    // Compared with what is left, so that a huge count cannot overflow.
    if (count > kSourceLimit - fetched)
        count = kSourceLimit - fetched;

    // No user is recorded for this request, because its reply writes no records and only tells
    // whether the list ended.
    GetRecentFilesArg arg = pageArg(source, count, needSync, true, false);
    proxy->asyncCall(QStringLiteral("getRecentRoamingFiles"), QGenericArgument("GetRecentFilesArg", &arg), m_plugin,
                     QStringLiteral("onFetchMoreRoamingFileListFinished"));
}

void ZRoamingPages::onGetRoamingFileListFinished(bool ok, const QString &text, const GetRecentFilesResult &result)
{
    const QString source = zrecentfile::utf8ToQString(result.callFrom);
    const bool forThisUser = takeFirstPageRequest(source, text);
    if (!ok || result.code != 0)
        return;
    if (!forThisUser) {
        zrecentfile::logWarn(QStringLiteral("ZPluginRecentFile::onGetRoamingFileListFinished"),
                             QStringLiteral("roaming page of another login dropped"));
        return;
    }
    if (source.isEmpty() && !result.fetchMore) {
        const QStringList sources = m_plugin->roamingFetchCounts().keys();
        for (const QString &listed : sources) {
            emit m_plugin->sigRecentFileRecordsAdded(RecordInfoList(), listed, result.fetchMore, result.endOfList);
            m_plugin->setRoamingFetchCount(listed, 0);
        }
    }
    checkRoamingFiles(result.items, source, result.fetchMore, result.endOfList);
}

void ZRoamingPages::onFetchMoreRoamingFileListFinished(bool ok, const GetRecentFilesResult &result)
{
    // The records of a further page come through the fetched-page
    // notification; the reply only tells whether the list ended.
    if (ok && result.code == 0 && result.endOfList)
        onInformFetchEndForRoamingFiles(zrecentfile::utf8ToQString(result.callFrom));
}

void ZRoamingPages::onNotifyRecentRoamingFilesFetched(const NotifyRecentFileFetchArg &arg)
{
    ZCloudSvrProxy *proxy = cloud();
    if (!proxy || !proxy->isLoginStatusSynced()) {
        zrecentfile::logInfo(QStringLiteral("ZPluginRecentFile::onNotifyRecentRoamingFilesFetched"), kNotSynced);
        return;
    }
    const QString source = zrecentfile::utf8ToQString(arg.callFrom);
    if (!source.isEmpty() && !m_plugin->roamingFetchCounts().contains(source))
        return;
    // Passing fetchMore as true makes the merger add to the stored roaming records; false would
    // clear them first.
    checkRoamingFiles(arg.items, source, true, arg.endOfList);
}

void ZRoamingPages::onNotifyRecentRoamingFilesChanged(const NotifyRecentFileChangeArg &arg)
{
    ZCloudSvrProxy *proxy = cloud();
    if (!proxy || !proxy->isLoginStatusSynced()) {
        zrecentfile::logInfo(QStringLiteral("ZPluginRecentFile::onNotifyRecentRoamingFilesChanged"), kNotSynced);
        return;
    }
    // A change is answered by asking for the first page again, so the reply goes through the user
    // check and the count of a listed source restarts.
    updateRecentRoamingFiles(false, zrecentfile::utf8ToQString(arg.callFrom), false);
}

void ZRoamingPages::checkRoamingFiles(const std::vector<RecentFileItem> &items, const QString &source,
                                      bool fetchMore, bool endOfList)
{
    static bool checkExistence = false;
    static std::once_flag once;
    // The setting is read once per process; a later change takes effect only after a restart.
    std::call_once(once, [] { checkExistence = zrecentfile::enableRecentCheckLocalFileExistEx(); });

    if (checkExistence && ZRecordCheckers::scheduler()) {
        // The task gets its own copy of the store to compare with, and the merge waits for its
        // signal, so nothing is stored yet when this function returns. An empty store gives
        // nothing to compare with, so the page is merged at once.
        const QMap<QString, RecordInfo> store = m_plugin->records(true);
        if (!store.isEmpty()) {
            auto *task = new ZCheckRoamingRecordFileExistHandler(items, source, fetchMore, endOfList, store,
                                                                 zvolite::deviceID());
            // Qt matches these signatures as text at run time. A type spelled differently from the
            // declaration still builds, but the connection fails and the page would never be
            // merged.
            QObject::connect(
                task, SIGNAL(sigCheckRoamingFiles(const std::vector<RecentFileItem> &, const QString &, bool, bool)),
                m_plugin,
                SLOT(onSigRoamingFilesCheckFinished(const std::vector<RecentFileItem> &, const QString &, bool, bool)));
            ZRecordCheckers::post(task);
            return;
        }
    }
    onRoamingFilesChecked(items, source, fetchMore, endOfList);
}

void ZRoamingPages::onRoamingFilesChecked(const std::vector<RecentFileItem> &items, const QString &source,
                                          bool fetchMore, bool endOfList)
{
    int skipped = 0;
    const bool added = ZRoamingMerger(m_plugin).mergeRoamingFileList(items, source, fetchMore, endOfList, skipped);
    // A page that added nothing still registers its source with 0, so that more can be fetched. A
    // source already listed keeps its count.
    if (!added && !source.isEmpty() && !m_plugin->roamingFetchCounts().contains(source))
        m_plugin->setRoamingFetchCount(source, 0);
    // The closing function emits the processed signal itself, so emitting it here as well would
    // report the last page twice. An empty source gets neither.
    if (endOfList)
        onInformFetchEndForRoamingFiles(source);
    else if (!source.isEmpty())
        emit m_plugin->sigRecentFileRecordsProcessed(added, source, fetchMore, false);
}

// Closes a source by sending the visible recent local files in access-time order; roaming records
// are left out. The second signal tells whether there were any, so it is sent even with an empty
// list.
void ZRoamingPages::onInformFetchEndForRoamingFiles(const QString &source)
{
    if (source.isEmpty())
        return;
    RecordInfoList list;
    const QMultiMap<qint64, QString> index = m_plugin->accessTimeIndex();
    for (auto it = index.constBegin(); it != index.constEnd(); ++it) {
        RecordInfo record;
        if (m_plugin->visibleRecord(it.value().toLower(), record) && record.recordType == RecentLocalFile)
            list.append(record);
    }
    emit m_plugin->sigRecentFileRecordsAdded(list, source, true, true);
    emit m_plugin->sigRecentFileRecordsProcessed(!list.isEmpty(), source, true, true);
}
