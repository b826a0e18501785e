#include "zrecentfilereader.h"

#include <QDir>
#include <QFileInfo>

#include "winapi/zwinreg.h"
#include "zrecentfilecommon.h"
#include "zrecentfilefixedstatusupdater.h"
#include "zrecentpersistentutil.h"
#include "zrecentrecordencryptutil.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zvolitehelpers.h"

namespace {

const QString kSequence = QStringLiteral("Sequence");
const QString kSequenceEncrypt = QStringLiteral("SequenceEncrypt");

int maxRecentCount()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    return app ? app->getRecentFilesMaxCount() : 20;
}

quint64 storedTime(ZRecentFilesSettings &settings, const QString &group, const QString &name)
{
    return settings.value(group + QLatin1Char('/') + name).toULongLong();
}

} // namespace

ZRecentFileReader::ZRecentFileReader(bool encryptionOn, bool plainTextSave)
    : m_encryptionOn(encryptionOn)
    , m_plainTextSave(plainTextSave)
{
}

void ZRecentFileReader::runTask()
{
    for (const QString &id : zrecentpersist::fixedFileAppIds())
        readFixedFiles(id);
    for (const QString &id : zrecentpersist::listAppIds())
        constructRecentLocalFiles(m_records, id);
}

void ZRecentFileReader::finishTask()
{
    emit sigRecentLocalFilesRead(m_records, m_fixedFiles);
}

void ZRecentFileReader::readFixedFiles(const QString &appName)
{
    const QString id = zrecentpersist::knownAppId(appName);
    if (id.isEmpty())
        return;
    m_fixedFiles.insert(id, ZRecentFileFixedStatusUpdater::readFixedFiles(id));
}

void ZRecentFileReader::constructRecentLocalFiles(QMap<QString, RecordInfo> &records, const QString &appName)
{
    const QString id = zrecentpersist::listAppId(appName);
    if (id.isEmpty())
        return;

    // One transaction: the list read is one consistent state, and the
    // entries migrated on the way change together.
    zwin::ZRegTransaction tx;
    ZRecentFilesSettings settings(id);
    uint count = settings.value(QStringLiteral("count")).toUInt();
    const int maxCount = maxRecentCount();
    if (maxCount >= 0 && count > uint(maxCount))
        count = uint(maxCount);

    const bool fromBackup = zrecentpersist::persistentStatusUnfinished(id);
    const QString arrayName = fromBackup ? QStringLiteral("files_bak") : QStringLiteral("files");
    const QString otherName = fromBackup ? QStringLiteral("files") : QStringLiteral("files_bak");
    const ZRecentFixedFiles fixed = m_fixedFiles.value(id);
    const bool optimize = zrecentfile::isOptimizeLocalRecordEnabled();

    settings.beginReadArray(arrayName);
    for (uint i = 0; i < count; ++i) {
        settings.setArrayIndex(int(i));
        const zrecentpersist::EntryPath entry =
            zrecentpersist::resolveEntryPath(settings, m_encryptionOn, m_plainTextSave);
        const QString plain = entry.path;
        if (plain.isEmpty() || QDir::isRelativePath(plain))
            continue;
        const QFileInfo info(plain);
        if (!zvolite::checkIsMiraVodiruSupport(QStringLiteral("tarn"), info.suffix())
            || zvolite::checkIsCloudFile(plain))
            continue;

        RecordInfo record;
        record.recordType = RecentLocalFile;
        record.appName = id;
        record.fileName = info.fileName();
        record.folderPath = zvolite::toNativeSeparators(info.absolutePath());
        record.filePath = plain;
        record.accessTime = fileLastModifyTime(id, plain, entry.cipher, m_encryptionOn);
        record.isNetworkPath = zvolite::isNetWorkPath(plain);
        if (optimize)
            record.associateInfo =
                RecordAssociateInfo(settings.value(QStringLiteral("AssociateDevice"), true).toBool(),
                                    settings.value(QStringLiteral("AssociateAccount")).toString());
        if (!record.isNetworkPath) {
            record.fileSize = info.size();
            record.existStatus = info.exists();
        }
        bool pinned = false;
        const ZRecentFixedFileItem pin = fixed.find(plain, pinned);
        if (pinned) {
            record.fixedStatus = true;
            record.fixedTime = pin.fixedTime;
        }
        records.insert(plain, record);
        if (!record.existStatus && m_encryptionOn)
            zrecentfile::logInfo(QStringLiteral("RecentFiles,2,ZRecentFileReader::constructRecentLocalFiles"),
                                 QStringLiteral("appName = %1, time = %2, filePath = %3, strPathEncrypt = %4...")
                                     .arg(id)
                                     .arg(zrecentfile::timeToSeconds(record.accessTime))
                                     .arg(zrecentpersist::loggablePath(plain, true), entry.cipher));
    }
    settings.endArray();

    if (m_encryptionOn && !m_plainTextSave) {
        // The other array goes the same way, as far as its stored size
        // reaches; a path stays wherever no cipher of it is in place.
        const int size = settings.beginReadArray(otherName);
        for (int i = 0; i < size; ++i) {
            settings.setArrayIndex(i);
            if (i == 0 && !settings.contains(QStringLiteral("path")))
                break;
            zrecentpersist::dropPlainPathIfCiphered(settings);
        }
        settings.endArray();
    }
    tx.commit();
}

QDateTime ZRecentFileReader::fileLastModifyTime(const QString &appName, const QString &path,
                                                const QString &pathEncrypt, bool encryptionOn)
{
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0);
    const QString id = zrecentpersist::knownAppId(appName);
    if (path.isEmpty() || id.isEmpty())
        return epoch;
    ZRecentFilesSettings settings(id);
    const QString plainKey = QDir::toNativeSeparators(path);
    const bool network = zvolite::isNetWorkPath(path);

    // An empty cipher would name the whole group; without one only the
    // plain scheme can answer.
    const QString cipherKey = zrecentpersist::sequenceKeyOf(pathEncrypt);
    const bool useCipher = encryptionOn && !cipherKey.isEmpty();

    if (useCipher) {
        const quint64 t = storedTime(settings, kSequenceEncrypt, cipherKey);
        if (t != 0)
            return QDateTime::fromSecsSinceEpoch(qint64(t));
        // Times written before encryption was turned on are taken over.
        const quint64 plainTime = storedTime(settings, kSequence, plainKey);
        if (plainTime != 0) {
            settings.setValue(kSequenceEncrypt + QLatin1Char('/') + cipherKey, QString::number(plainTime));
            if (!m_plainTextSave)
                settings.remove(kSequence + QLatin1Char('/') + plainKey);
            return QDateTime::fromSecsSinceEpoch(qint64(plainTime));
        }
    } else {
        const quint64 t = storedTime(settings, kSequence, plainKey);
        if (t != 0)
            return QDateTime::fromSecsSinceEpoch(qint64(t));
        if (!encryptionOn) {
            // Times written while encryption was on are taken back.
            QString cipher;
            if (encryptRecordPath(path, cipher)) {
                const QString key = zrecentpersist::sequenceKeyOf(cipher);
                const quint64 encryptedTime = storedTime(settings, kSequenceEncrypt, key);
                if (encryptedTime != 0) {
                    settings.setValue(kSequence + QLatin1Char('/') + plainKey, QString::number(encryptedTime));
                    return QDateTime::fromSecsSinceEpoch(qint64(encryptedTime));
                }
            }
        }
    }

    if (network)
        return epoch;
    const QDateTime modified = QFileInfo(path).lastModified();
    const qint64 seconds = zrecentfile::timeToSeconds(modified);
    if (seconds > 0) {
        if (useCipher)
            settings.setValue(kSequenceEncrypt + QLatin1Char('/') + cipherKey, QString::number(seconds));
        return modified;
    }
    zrecentfile::logInfo(encryptionOn ? QStringLiteral("RecentFiles,1,1,ZRecentFileReader::fileLastModifyTime")
                                      : QStringLiteral("RecentFiles,1,0,ZRecentFileReader::fileLastModifyTime"),
                         QStringLiteral("appName = %1, time = %2, filePath = %3...")
                             .arg(id)
                             .arg(seconds)
                             .arg(encryptionOn ? (pathEncrypt.isEmpty() ? QStringLiteral("<not shown>") : pathEncrypt)
                                               : path));
    return epoch;
}
