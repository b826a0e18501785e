#include "zrecentrecordencryptutil.h"

#include <QTimer>

#include <mutex>

#include "zrecentfilecommon.h"
#include "zrecentfilemetatypes.h"
#include "zrecentfilethreadtaskposter.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zaesencrypt.h"

namespace {

// The flag of work done on the task's own thread, which nothing cancels.
const volatile bool kNotCancelled = false;

struct PathKey
{
    QByteArray key;
    QByteArray iv;
    bool valid = false;
};

// A setting holds 16 bytes as binary data or as a text of 16 UTF-8 bytes.
bool keyBytesFromSetting(const QVariant &value, QByteArray &out)
{
    if (!value.isValid())
        return false;
    // The length counts UTF-8 bytes, not characters: sixteen characters with one "é" among them
    // make 17 bytes and are refused.
    out = value.userType() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
    return out.size() == zvolite::ZAesEncrypt::kKeySize;
}

PathKey loadPathKey()
{
    PathKey result;
    zrt::ZPluginsSettings settings(0);
    settings.beginGroup(QStringLiteral("zrecentfile"));
    const QVariant key = settings.value(QStringLiteral("recentRecordPathKey"));
    const QVariant iv = settings.value(QStringLiteral("recentRecordPathIv"));
    settings.endGroup();
    // One of the two settings is enough to count as configured; with the other missing the pair is
    // invalid, and the user's own key is not tried.
    if (key.isValid() || iv.isValid()) {
        // A configured pair is used as it is or not at all: falling back to
        // another key would write ciphers nobody expects.
        result.valid = keyBytesFromSetting(key, result.key) && keyBytesFromSetting(iv, result.iv);
        if (!result.valid)
            zrecentfile::logWarn(QStringLiteral("zrecentrecordencryptutil"),
                                 QStringLiteral("the configured path key is not usable; paths are not encrypted"));
        return result;
    }
    result.valid = zvolite::ZAesEncrypt::userKeyMaterial(result.key, result.iv);
    if (!result.valid)
        zrecentfile::logWarn(QStringLiteral("zrecentrecordencryptutil"),
                             QStringLiteral("no path key available; paths are not encrypted"));
    return result;
}

const PathKey &pathKey()
{
    // A local static is initialised once even when several threads arrive together, so workers and
    // the creating thread see the same pair without a lock here.
    static const PathKey key = loadPathKey();
    return key;
}

} // namespace

void registerEncryptionMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        zrecentfile::registerRecordMetaTypes();
        qRegisterMetaType<RecordPathEncryptInfo>("RecordPathEncryptInfo");
        qRegisterMetaType<RecordPathEncryptInfoMap>("QMap<QString, RecordPathEncryptInfo>");
        qRegisterMetaType<RecentEncryptionType>("RecentEncryptionType");
        qRegisterMetaType<RecentPathSequenceType>("RecentPathSequenceType");
    });
}

bool hasRecordPathKey()
{
    return pathKey().valid;
}

bool encryptRecordPath(const QString &plain, QString &cipher)
{
    if (plain.isEmpty())
        return false;
    const PathKey &k = pathKey();
    if (!k.valid)
        return false;
    // The vector is the same for each call, so one path keeps giving one cipher. planEntryPath()
    // compares a stored cipher with a fresh one and would otherwise plan a rewrite at every load.
    return zvolite::ZAesEncrypt::aesEncryptCBCMode(k.key, k.iv, plain.toUtf8(), cipher);
}

bool decryptRecordPath(const QString &cipher, QString &plain)
{
    if (cipher.isEmpty())
        return false;
    const PathKey &k = pathKey();
    if (!k.valid)
        return false;
    QByteArray bytes;
    if (!zvolite::ZAesEncrypt::aesDecryptCBCMode(k.key, k.iv, cipher, bytes))
        return false;
    plain = QString::fromUtf8(bytes);
    // Zero decrypted bytes count as a failure, in line with encryptRecordPath(), which refuses an
    // empty path.
    return !plain.isEmpty();
}

void processPathEncryptInfoMap(RecordPathEncryptInfoMap &map, RecentEncryptionType direction,
                               const volatile bool *cancelFlag)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        // Tested between entries only: after a cancel the entries with lower keys have been
        // processed and the rest are unchanged.
        if (cancelFlag && *cancelFlag)
            return;
        RecordPathEncryptInfo &info = it.value();
        if (direction == RecentEncryptionEncrypt) {
            // A cipher that is already there is kept without a check against the path, so clear it
            // first if the path has changed.
            if (!info.path.isEmpty() && info.pathEncrypt.isEmpty())
                encryptRecordPath(info.path, info.pathEncrypt);
            if (!info.secondPath.isEmpty() && info.secondPathEncrypt.isEmpty())
                encryptRecordPath(info.secondPath, info.secondPathEncrypt);
        } else {
            QString plain;
            // Decrypted into a local text, so a cipher that fails leaves the path as it was.
            if (!info.pathEncrypt.isEmpty() && decryptRecordPath(info.pathEncrypt, plain))
                info.path = plain;
            plain.clear();
            if (!info.secondPathEncrypt.isEmpty() && decryptRecordPath(info.secondPathEncrypt, plain))
                info.secondPath = plain;
        }
    }
}

struct ZRecentRecordsAsyncTask::WorkGuard
{
    std::mutex mutex;
    bool alive = true;
};

ZRecentRecordsAsyncTask::ZRecentRecordsAsyncTask(ZRecentFileThreadTaskPoster *poster)
    : QObject(nullptr)
    , m_poster(poster)
    , m_guard(std::make_shared<WorkGuard>())
{
    registerEncryptionMetaTypes();
    if (poster)
        connect(poster, &ZRecentFileThreadTaskPoster::sigAboutToQuit, this,
                &ZRecentRecordsAsyncTask::onPosterAboutToQuit);
}

ZRecentRecordsAsyncTask::~ZRecentRecordsAsyncTask()
{
    // Waits for a walk still running on the worker; a cancelled walk stops
    // at its next entry.
    std::lock_guard<std::mutex> lock(m_guard->mutex);
    m_guard->alive = false;
}

bool ZRecentRecordsAsyncTask::execute()
{
    if (m_poster && hasWork()) {
        m_cancelled = false;
        const std::shared_ptr<WorkGuard> guard = m_guard;
        ZRecentRecordsAsyncTask *self = this;
        m_canceller = m_poster->postTask(
            [guard, self](const volatile bool &cancelFlag) {
                std::lock_guard<std::mutex> lock(guard->mutex);
                if (!guard->alive || cancelFlag)
                    return;
                self->work(cancelFlag);
            },
            this, [self] { self->onRunComplete(); });
        m_canceller->setCancelWhenDestroy();
        return true;
    }
    // No worker to hand it to: do the work here, so the receiver still gets
    // cipher texts, and report from the event loop as a posted task would.
    if (hasWork())
        work(kNotCancelled);
    QTimer::singleShot(0, this, &ZRecentRecordsAsyncTask::onRunComplete);
    return false;
}

void ZRecentRecordsAsyncTask::cancel()
{
    // Set before the deferred deletion, since a completion already queued can still reach
    // onRunComplete() until then and must not report.
    m_cancelled = true;
    if (m_canceller)
        m_canceller->cancel();
    deleteLater();
}

bool ZRecentRecordsAsyncTask::isCancelled()
{
    return m_cancelled;
}

void ZRecentRecordsAsyncTask::onRunComplete()
{
    reportOnce();
}

void ZRecentRecordsAsyncTask::reportOnce()
{
    if (m_cancelled || m_reported)
        return;
    m_reported = true;
    complete();
}

void ZRecentRecordsAsyncTask::onPosterAboutToQuit()
{
    if (!m_canceller || m_cancelled || m_reported)
        return;
    // The worker leaves it alone from here on: a posted function that has
    // not started never runs, a walk under way stops at its next entry and
    // the lock below waits for it. The entries it has done are kept.
    m_canceller->cancel();
    {
        std::lock_guard<std::mutex> lock(m_guard->mutex);
        work(kNotCancelled);
    }
    reportOnce();
}

ZRecentPathEncryptDecryptAsyncTask::ZRecentPathEncryptDecryptAsyncTask(ZRecentFileThreadTaskPoster *poster,
                                                                       const QString &path,
                                                                       RecentEncryptionType direction,
                                                                       const QString &appName, uint time,
                                                                       RecentPathSequenceType sequenceType)
    : ZRecentRecordsAsyncTask(poster)
    , m_direction(direction)
    , m_sequenceType(sequenceType)
    , m_appName(appName)
    , m_time(time)
{
    // The given path goes to the side that is read; the other stays empty until work() fills it,
    // and a failed decryption leaves it empty.
    if (direction != RecentEncryptionEncrypt)
        m_cipher = path;
    else
        m_plain = path;
}

void ZRecentPathEncryptDecryptAsyncTask::complete()
{
    emit sigRunComplete(m_plain, m_cipher, m_direction, m_appName, m_time, m_sequenceType);
    deleteLater();
}

void ZRecentPathEncryptDecryptAsyncTask::work(const volatile bool &cancelFlag)
{
    if (cancelFlag)
        return;
    if (m_direction == RecentEncryptionEncrypt) {
        encryptRecordPath(m_plain, m_cipher);
    } else {
        QString plain;
        if (decryptRecordPath(m_cipher, plain))
            m_plain = plain;
    }
}

bool ZRecentPathEncryptDecryptAsyncTask::hasWork()
{
    // Before the work only the input side can be filled, so an empty path needs no worker and is
    // still reported.
    return !m_plain.isEmpty() || !m_cipher.isEmpty();
}

ZRecentRecordsEncryptDecryptAsyncTask::ZRecentRecordsEncryptDecryptAsyncTask(
    ZRecentFileThreadTaskPoster *poster, const RecordPathEncryptInfoMap &map, RecentEncryptionType direction,
    RecordType recordType, const RecordInfoList &records, const QString &text)
    : ZRecentRecordsAsyncTask(poster)
    , m_map(map)
    , m_records(records)
    , m_direction(direction)
    , m_recordType(recordType)
    , m_text(text)
{
}

void ZRecentRecordsEncryptDecryptAsyncTask::complete()
{
    // Entries can still lack their result here, for instance when there is no usable key, so the
    // receiver has to check them one by one.
    emit sigRunComplete(m_map, m_recordType, m_records, m_text);
    deleteLater();
}

void ZRecentRecordsEncryptDecryptAsyncTask::work(const volatile bool &cancelFlag)
{
    processPathEncryptInfoMap(m_map, m_direction, &cancelFlag);
}

bool ZRecentRecordsEncryptDecryptAsyncTask::hasWork()
{
    // Only the map counts: with an empty one the records and the text are still reported, through
    // the queued call in execute().
    return !m_map.isEmpty();
}
