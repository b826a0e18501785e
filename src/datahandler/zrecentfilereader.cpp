#include "zrecentfilereader.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QPair>
#include <QVector>
#include <QtConcurrent/QtConcurrentRun>

#include "winapi/zwinreg.h"
#include "zrecentfilecommon.h"
#include "zrecentfilefixedstatusupdater.h"
#include "zrecentpersistentutil.h"
#include "registry/zregistrystore.h"
#include "zrecentrecordencryptutil.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zbriefwait.h"
#include "zvolite/zfilefactsbatch.h"
#include "zvolite/zvolitehelpers.h"

namespace {

const QString kSequence = QStringLiteral("Sequence");
const QString kSequenceEncrypt = QStringLiteral("SequenceEncrypt");

int maxRecentCount()
{
    ZCoreApplication *app = ZCoreApplication::zInstance();
    return app ? app->getRecentFilesMaxCount() : 20;
}

// The number an entry's name stands for: "1", "2", ... with no sign, no
// leading zero and nothing else; 0 for any other name.
uint entryNumber(const QString &name)
{
    if (name.isEmpty() || name.size() > 9 || name.at(0) == QLatin1Char('0'))
        return 0;
    uint n = 0;
    for (const QChar ch : name) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return 0;
        n = n * 10 + uint(ch.unicode() - '0');
    }
    return n;
}

// The name, suffix and folder of a file's path, as QFileInfo gives them
// (fileName(), suffix(), absolutePath()), cut from the text where that is
// the same.
struct PathParts
{
    QStringView fileName;
    QStringView suffix;
};

PathParts partsOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    PathParts parts;
    parts.fileName = QStringView(path).mid(slash + 1);
    const int dot = int(parts.fileName.lastIndexOf(QLatin1Char('.')));
    if (dot >= 0)
        parts.suffix = parts.fileName.mid(dot + 1);
    return parts;
}

// Whether files of a suffix can be opened, asked once for each suffix met:
// the entries of a list share a few.
class SupportedSuffixes
{
public:
    bool isSupported(QStringView suffix)
    {
        for (const auto &known : qAsConst(m_known)) {
            if (known.first == suffix)
                return known.second;
        }
        const QString text = suffix.toString();
        const bool supported = zvolite::checkIsMiraVodiruSupport(QStringLiteral("tarn"), text);
        m_known.append({text, supported});
        return supported;
    }

private:
    QVector<QPair<QString, bool>> m_known;
};

// A path without empty, "." or ".." parts is taken as it is.
QString folderOf(const QString &path)
{
    const QChar *p = path.constData();
    const int n = path.size();
    bool clean = n > 1 && p[0] == QLatin1Char('/') && p[n - 1] != QLatin1Char('/');
    int slash = 0;
    for (int i = 0; clean && i < n; ++i) {
        if (p[i] != QLatin1Char('/'))
            continue;
        slash = i;
        // The part after a separator: not empty, not "." and not "..".
        const QChar *q = p + i + 1;
        const int left = n - i - 1;
        const auto ends = [&](int at) { return at == left || q[at] == QLatin1Char('/'); };
        clean = !ends(0) && !(q[0] == QLatin1Char('.') && (ends(1) || (q[1] == QLatin1Char('.') && ends(2))));
    }
    if (!clean)
        return QFileInfo(path).absolutePath();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

ZRecentFileReader::ZRecentFileReader(bool encryptionOn, bool plainTextSave)
    : m_encryptionOn(encryptionOn)
    , m_plainTextSave(plainTextSave)
{
}

void ZRecentFileReader::runTask()
{
    readAll(m_records);
}

void ZRecentFileReader::finishTask()
{
    emit sigRecentLocalFilesRead(m_records, m_fixedFiles);
}

void ZRecentFileReader::readAllFixedFiles()
{
    // One read transaction: one state of the store for all of them, and
    // the store's file checked once instead of at every call.
    zwin::ZRegTransaction tx(zwin::ZRegTransaction::Read);
    for (const QString &id : zrecentpersist::fixedFileAppIds())
        readFixedFiles(id);
    tx.commit();
}

void ZRecentFileReader::readFixedFiles(const QString &appName)
{
    const QString id = zrecentpersist::knownAppId(appName);
    if (id.isEmpty())
        return;
    m_fixedFiles.insert(id, ZRecentFileFixedStatusUpdater::readFixedFiles(id));
}

namespace {

// One entry of the list as read under the read transaction.
struct ListEntry
{
    int index = 0;
    zrecentpersist::StoredEntryPath stored;
    zrecentpersist::EntryPath resolved;
    QVariant associateDevice;
    QString associateAccount;
    // Last-open times stored for it, and the keys they are stored under.
    QString plainKey;
    QString cipherKey;
    QString takenBackKey; // the cipher scheme's key while encryption is off
    quint64 plainTime = 0;
    quint64 cipherTime = 0;
    quint64 takenBackTime = 0;
};

// QVariant::toBool() of a stored value, without lower-casing a copy of an
// ASCII text to compare it: false for an empty text, "0" and "false" in
// any letter case.
bool truthOf(const QVariant &value)
{
    if (value.userType() != QMetaType::QString)
        return value.toBool();
    const QString *text = static_cast<const QString *>(value.constData());
    const int n = text->size();
    if (n == 0)
        return false;
    if (n == 1 && text->at(0) == QLatin1Char('0'))
        return false;
    if (n != 5)
        return true;
    for (const QChar ch : *text) {
        if (ch.unicode() >= 0x80)
            return value.toBool();
    }
    return text->compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// The values of a list entry the reader uses, in the order of
// entryValueNames().
enum EntryValue { kPathValue, kPathEncryptValue, kAssociateDeviceValue, kAssociateAccountValue, kEntryValueCount };

const QStringList &entryValueNames()
{
    static const QStringList names = {QStringLiteral("path"), QStringLiteral("pathEncrypt"),
                                      QStringLiteral("AssociateDevice"), QStringLiteral("AssociateAccount")};
    return names;
}

// Corrections of the last-open times, written after the files were looked at.
struct TimeWrites
{
    QVector<QPair<QString, QString>> values; // settings key, value
    QStringList removals;
    bool isEmpty() const { return values.isEmpty() && removals.isEmpty(); }
};

// The keys of the last-open times stored for `path` (cipher `cipher`).
void lastOpenKeys(ListEntry &entry, const QString &path, const QString &cipher)
{
    entry.plainKey = QDir::toNativeSeparators(path);
    // An empty cipher would name the whole group; without one only the
    // plain scheme can answer.
    entry.cipherKey = zrecentpersist::sequenceKeyOf(cipher);
}

QString timeKey(const QString &group, const QString &name)
{
    // An absolute path brings its own separator.
    return name.startsWith(QLatin1Char('/')) ? group + name : group + QLatin1Char('/') + name;
}

// Last-open times asked for together. A key whose folder part can be cut
// from the name as the settings would cut it is asked for by its group,
// one store call for each run of names in one group (the files of one
// folder mostly follow each other); any other goes through values() with
// its whole key.
class TimeQuery
{
public:
    // `name` must stay as it is until run(): the names are asked for as
    // views into it.
    void add(const QString &scheme, const QString &name, quint64 *into)
    {
        const int slash = plainNameSlash(name);
        if (slash == kNotPlain) {
            m_keys.append(timeKey(scheme, name));
            m_keyInto.append(into);
            return;
        }
        const QStringRef folder = name.leftRef(qMax(slash, 0));
        if (m_runs.isEmpty() || m_runs.last().scheme != scheme || m_runs.last().folder != folder) {
            Run run;
            run.scheme = scheme;
            run.folder = folder.toString();
            run.group = slash <= 0 ? scheme : timeKey(scheme, run.folder);
            m_runs.append(std::move(run));
        }
        Run &run = m_runs.last();
        run.names.append(QStringView(name).mid(slash + 1));
        run.into.append(into);
    }

    // Makes the names of each run ready for the store, on any thread, once
    // every name is added; run() does it for those not made ready before.
    void prepare()
    {
        for (Run &run : m_runs) {
            if (!run.asked)
                run.asked = std::make_shared<const zreg::ZRegAskedNames>(run.names);
        }
    }

    void run(const ZRecentFilesSettings &settings)
    {
        prepare();
        for (const Run &run : qAsConst(m_runs)) {
            const QVector<quint64> found = settings.unsignedValues(run.group, *run.asked);
            for (int i = 0; i < found.size(); ++i)
                *run.into.at(i) = found.at(i);
        }
        if (m_keys.isEmpty())
            return;
        const QVector<QVariant> found = settings.values(m_keys);
        for (int i = 0; i < found.size(); ++i)
            *m_keyInto.at(i) = found.at(i).toULongLong();
    }

    bool isEmpty() const { return m_runs.isEmpty() && m_keys.isEmpty(); }

private:
    static constexpr int kNotPlain = -2;
    // The place of the last separator of a name the settings take as it
    // stands (-1 for none): not empty, no backslash, no empty part, no
    // separator at its end; kNotPlain for any other name.
    static int plainNameSlash(const QString &name)
    {
        const QChar *p = name.constData();
        const int n = name.size();
        if (n == 0 || p[n - 1] == QLatin1Char('/'))
            return kNotPlain;
        int slash = -1;
        for (int i = 0; i < n; ++i) {
            if (p[i] == QLatin1Char('\\'))
                return kNotPlain;
            if (p[i] == QLatin1Char('/')) {
                if (i > 0 && p[i - 1] == QLatin1Char('/'))
                    return kNotPlain;
                slash = i;
            }
        }
        return slash;
    }

    struct Run
    {
        QString scheme;
        QString folder;
        QString group;
        QVector<QStringView> names;
        std::shared_ptr<const zreg::ZRegAskedNames> asked; // names, ready for the store
        QVector<quint64 *> into;
    };
    QVector<Run> m_runs;
    QStringList m_keys;
    QVector<quint64 *> m_keyInto;
};

// The keys of the last-open times of `entries` (those with a path) and the
// query of those of the current scheme. No registry call: it may run on
// any thread; `entries` must stay as they are until the query ran.
void prepareLastOpenTimes(QVector<ListEntry> &entries, bool encryptionOn, TimeQuery &first)
{
    for (ListEntry &entry : entries) {
        if (entry.resolved.path.isEmpty())
            continue;
        lastOpenKeys(entry, entry.resolved.path, entry.resolved.cipher);
        if (encryptionOn && !entry.cipherKey.isEmpty())
            first.add(kSequenceEncrypt, entry.cipherKey, &entry.cipherTime);
        else
            first.add(kSequence, entry.plainKey, &entry.plainTime);
    }
    first.prepare();
}

// Reads the last-open times of `entries` that the current scheme may need,
// each registry key once, with `first` from prepareLastOpenTimes().
// Registry reads only.
void runLastOpenTimes(const ZRecentFilesSettings &settings, QVector<ListEntry> &entries, bool encryptionOn,
                      TimeQuery &first)
{
    // First the time of the current scheme, then, where there is none, the
    // one of the other scheme: times written before encryption was turned
    // on are taken over, those written while it was on are taken back.
    first.run(settings);
    TimeQuery again;
    for (ListEntry &entry : entries) {
        if (entry.resolved.path.isEmpty())
            continue;
        if (encryptionOn && !entry.cipherKey.isEmpty()) {
            if (entry.cipherTime == 0)
                again.add(kSequence, entry.plainKey, &entry.plainTime);
        } else {
            QString own;
            if (entry.plainTime == 0 && !encryptionOn && encryptRecordPath(entry.resolved.path, own)) {
                entry.takenBackKey = zrecentpersist::sequenceKeyOf(own);
                again.add(kSequenceEncrypt, entry.takenBackKey, &entry.takenBackTime);
            }
        }
    }
    if (!again.isEmpty())
        again.run(settings);
}

void readLastOpenTimes(const ZRecentFilesSettings &settings, QVector<ListEntry> &entries, bool encryptionOn)
{
    TimeQuery first;
    prepareLastOpenTimes(entries, encryptionOn, first);
    runLastOpenTimes(settings, entries, encryptionOn, first);
}

// The last-open time of a file: the stored one, else the one of the other
// scheme (stored in the current one from now on), else the file's
// modification time. No registry or file-system call.
QDateTime resolveLastOpen(const ListEntry &entry, const QString &appId, const QString &path, bool network,
                          const zvolite::ZFileFacts &facts, bool encryptionOn, bool plainTextSave, TimeWrites &writes)
{
    const bool useCipher = encryptionOn && !entry.cipherKey.isEmpty();
    // The keys of corrections, made only where one is written.
    const auto cipherName = [&entry] { return kSequenceEncrypt + QLatin1Char('/') + entry.cipherKey; };
    const auto plainName = [&entry] { return kSequence + QLatin1Char('/') + entry.plainKey; };
    if (useCipher && entry.cipherTime != 0)
        return QDateTime::fromSecsSinceEpoch(qint64(entry.cipherTime), Qt::UTC);
    if (useCipher && entry.plainTime != 0) {
        writes.values.append({cipherName(), QString::number(entry.plainTime)});
        if (!plainTextSave)
            writes.removals.append(plainName());
        return QDateTime::fromSecsSinceEpoch(qint64(entry.plainTime), Qt::UTC);
    }
    if (!useCipher && entry.plainTime != 0)
        return QDateTime::fromSecsSinceEpoch(qint64(entry.plainTime), Qt::UTC);
    if (!useCipher && entry.takenBackTime != 0) {
        writes.values.append({plainName(), QString::number(entry.takenBackTime)});
        return QDateTime::fromSecsSinceEpoch(qint64(entry.takenBackTime), Qt::UTC);
    }
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    if (network)
        return epoch;
    if (facts.modifiedMSecs >= 1000) {
        if (useCipher)
            writes.values.append({cipherName(), QString::number(facts.modifiedMSecs / 1000)});
        return QDateTime::fromMSecsSinceEpoch(facts.modifiedMSecs, Qt::UTC);
    }
    const QString cipher = entry.cipherKey;
    zrecentfile::logInfo(encryptionOn ? QStringLiteral("RecentFiles,1,1,ZRecentFileReader::fileLastModifyTime")
                                      : QStringLiteral("RecentFiles,1,0,ZRecentFileReader::fileLastModifyTime"),
                         QStringLiteral("appName = %1, time = %2, filePath = %3...")
                             .arg(appId)
                             .arg(0)
                             .arg(encryptionOn ? (cipher.isEmpty() ? QStringLiteral("<not shown>") : cipher) : path));
    return epoch;
}

void applyTimeWrites(ZRecentFilesSettings &settings, const TimeWrites &writes)
{
    for (const auto &write : writes.values)
        settings.setValue(write.first, write.second);
    for (const QString &key : writes.removals)
        settings.remove(key);
}

} // namespace

namespace {

// One list as read from the store, with what each of its entries is read
// for.
struct ListRead
{
    QString id;
    QVector<ListEntry> entries;
    QVector<ListEntry> otherEntries; // of the other array, to be corrected
    bool fromBackup = false;
    bool plainSequence = false;
    // What the store holds for the entries: the list as kept packed, to be
    // parsed on any thread, or else its entries' values as read.
    uint count = 0;
    bool optimize = false;
    QByteArray packed;
    zrt::ZBaseSettings::GroupsNamedValues stored;
    TimeQuery times; // of the current scheme, to be run
    QVector<QString> lookAt; // the files to look at
    // The entries that make records, in entry order: the files of the
    // first `looked` of them are looked at, in that order; the others are
    // on network paths.
    QVector<int> recordEntries;
    int looked = 0;
    // Made from the entries and the facts of their files, each record with
    // the corrections of its last-open time, in the order of recordEntries.
    // Sized before any is made: threads making records of one list at once
    // each write their own elements.
    std::vector<RecordInfo> records;
    std::vector<TimeWrites> timeWrites;
};

// The first steps, so that no file-system call (which may wait on a slow
// mount) runs while the registry's write lock is held: the list is read
// under a read transaction (readStoredList(), then prepareList() on any
// thread, then readListTimes()), the files are looked at outside of any,
// and the corrections of the entries are written in one short write
// transaction.
void readStoredList(ListRead &list, bool encryptionOn, bool plainTextSave)
{
    zwin::ZRegTransaction tx(zwin::ZRegTransaction::Read);
    ZRecentFilesSettings settings(list.id);
    uint count = settings.value(QStringLiteral("count")).toUInt();
    const int maxCount = maxRecentCount();
    if (maxCount >= 0 && count > uint(maxCount))
        count = uint(maxCount);
    list.count = count;
    list.fromBackup = zrecentpersist::persistentStatusUnfinished(list.id);
    list.plainSequence = settings.childGroups().contains(kSequence, Qt::CaseInsensitive);
    const QString arrayName = list.fromBackup ? QStringLiteral("files_bak") : QStringLiteral("files");
    const QString otherName = list.fromBackup ? QStringLiteral("files") : QStringLiteral("files_bak");
    list.optimize = zrecentfile::isOptimizeLocalRecordEnabled();
    // The entries "1" to count with the values the reader uses: a packed
    // list as it is kept, else read in one call.
    list.packed = settings.packedChildGroups(arrayName);
    if (list.packed.isNull())
        list.stored = settings.childGroupNamedValues(arrayName, entryValueNames());

    if (encryptionOn && !plainTextSave) {
        // The other array goes the same way, over all its entries (it
        // keeps no "size" of its own): each gets its cipher and loses
        // its plain path.
        settings.beginGroup(otherName);
        const QStringList names = settings.childGroups();
        settings.endGroup();
        settings.beginReadArray(otherName);
        for (const QString &name : names) {
            bool numeric = false;
            const int number = name.toInt(&numeric);
            if (!numeric || number < 1)
                continue;
            settings.setArrayIndex(number - 1);
            ListEntry other;
            other.index = number - 1;
            other.stored = zrecentpersist::readEntryPath(settings);
            other.resolved = zrecentpersist::planEntryPath(other.stored, encryptionOn, plainTextSave);
            if (other.resolved.needsCorrection())
                list.otherEntries.append(other);
        }
        settings.endArray();
    }
    tx.commit();
}

// The entries "1" to count of what readStoredList() read, with their paths
// resolved. No registry call: it may run on any thread.
void buildEntries(ListRead &list, bool encryptionOn, bool plainTextSave)
{
    if (!list.packed.isNull()) {
        list.stored = zrt::ZBaseSettings::packedGroupNamedValues(list.packed, entryValueNames());
        list.packed = QByteArray();
    }
    const zrt::ZBaseSettings::GroupsNamedValues &read = list.stored;
    const uint count = list.count;
    QVector<const QVariant *> byIndex(int(count), nullptr);
    for (int g = 0; g < read.groups.size(); ++g) {
        const uint number = entryNumber(read.groups.at(g));
        if (number >= 1 && number <= count)
            byIndex[int(number - 1)] = read.values.constData() + g * kEntryValueCount;
    }
    const QVector<QVariant> none(kEntryValueCount);
    QVector<ListEntry> &entries = list.entries;
    entries.resize(int(count));
    for (uint i = 0; i < count; ++i) {
        const QVariant *values = byIndex.at(int(i)) ? byIndex.at(int(i)) : none.constData();
        ListEntry &entry = entries[int(i)];
        entry.index = int(i);
        const QVariant &plain = values[kPathValue];
        entry.stored.cipher = values[kPathEncryptValue].toString();
        entry.stored.hasPlain = plain.isValid();
        entry.stored.plain = plain.toString();
        entry.resolved = zrecentpersist::planEntryPath(entry.stored, encryptionOn, plainTextSave);
        if (list.optimize) {
            entry.associateDevice = values[kAssociateDeviceValue];
            entry.associateAccount = values[kAssociateAccountValue].toString();
        }
    }
    list.stored = zrt::ZBaseSettings::GroupsNamedValues();
}

void chooseFiles(ListRead &list);

// What of a list needs no registry, after readStoredList(), on any thread:
// its entries, the query of their last-open times, the files to look at.
void prepareList(ListRead &list, bool encryptionOn, bool plainTextSave)
{
    buildEntries(list, encryptionOn, plainTextSave);
    prepareLastOpenTimes(list.entries, encryptionOn, list.times);
    chooseFiles(list);
}

// The last-open times of the entries prepareList() made.
void readListTimes(ListRead &list, bool encryptionOn)
{
    zwin::ZRegTransaction tx(zwin::ZRegTransaction::Read);
    runLastOpenTimes(ZRecentFilesSettings(list.id), list.entries, encryptionOn, list.times);
    tx.commit();
}

void readList(ListRead &list, bool encryptionOn, bool plainTextSave)
{
    zwin::ZRegTransaction tx(zwin::ZRegTransaction::Read);
    readStoredList(list, encryptionOn, plainTextSave);
    prepareList(list, encryptionOn, plainTextSave);
    readListTimes(list, encryptionOn);
    tx.commit();
}

// Which entries of `list` make records; the paths of those whose files are
// to be looked at go to its lookAt. Those come first in recordEntries, the
// network ones after them.
void chooseFiles(ListRead &list)
{
    QVector<QString> &lookAt = list.lookAt;
    const QVector<ListEntry> &entries = list.entries;
    SupportedSuffixes supported;
    const zvolite::CloudAreaCheck cloudArea;
    const zvolite::NetworkPathCheck networkPaths;
    QVector<int> network;
    for (int i = 0; i < entries.size(); ++i) {
        const QString &plain = entries.at(i).resolved.path;
        // A path from the root is absolute without asking QDir.
        if (plain.isEmpty() || (plain.at(0) != QLatin1Char('/') && QDir::isRelativePath(plain)))
            continue;
        if (!supported.isSupported(partsOf(plain).suffix) || cloudArea.contains(plain))
            continue;
        if (networkPaths.contains(plain)) {
            network.append(i);
        } else {
            lookAt.append(plain);
            list.recordEntries.append(i);
        }
    }
    list.looked = list.recordEntries.size();
    list.recordEntries += network;
    list.records.resize(size_t(list.recordEntries.size()));
    list.timeWrites.resize(size_t(list.recordEntries.size()));
}

// Makes the records of `list` from the `count` entries of recordEntries
// from `first` on, with the facts of their files (none for network paths).
// No registry call, and only those records and their corrections are
// written: runs of one list may be made on several threads at once.
void makeRecords(ListRead &list, int first, int count, const zvolite::ZFileFacts *facts,
                 const ZRecentFixedFiles &fixed, bool encryptionOn, bool plainTextSave)
{
    const QString &id = list.id;
    for (int k = first; k < first + count; ++k) {
        const int i = list.recordEntries.at(k);
        const ListEntry &entry = list.entries.at(i);
        const QString &plain = entry.resolved.path;
        RecordInfo &record = list.records[size_t(k)];
        record.recordType = RecentLocalFile;
        record.appName = id;
        record.fileName = partsOf(plain).fileName.toString();
        record.folderPath = zvolite::toNativeSeparators(folderOf(plain));
        record.filePath = plain;
        record.isNetworkPath = k >= list.looked;
        const zvolite::ZFileFacts looked = facts ? facts[k - first] : zvolite::ZFileFacts();

        record.accessTime = resolveLastOpen(entry, id, plain, record.isNetworkPath, looked, encryptionOn,
                                            plainTextSave, list.timeWrites[size_t(k)]);
        if (list.optimize)
            record.associateInfo = RecordAssociateInfo(
                entry.associateDevice.isValid() ? truthOf(entry.associateDevice) : true, entry.associateAccount);
        if (!record.isNetworkPath) {
            record.fileSize = looked.size;
            record.existStatus = looked.exists;
        }
        bool pinned = false;
        const ZRecentFixedFileItem pin = fixed.find(plain, pinned);
        if (pinned) {
            record.fixedStatus = true;
            record.fixedTime = pin.fixedTime;
        }
        if (!record.existStatus && encryptionOn)
            zrecentfile::logInfo(QStringLiteral("RecentFiles,2,ZRecentFileReader::constructRecentLocalFiles"),
                                 QStringLiteral("appName = %1, time = %2, filePath = %3, strPathEncrypt = %4...")
                                     .arg(id)
                                     .arg(zrecentfile::timeToSeconds(record.accessTime))
                                     .arg(zrecentpersist::loggablePath(plain, true), entry.resolved.cipher));
    }
}

// The records of the network entries of `list`, whose files are not looked at.
void makeNetworkRecords(ListRead &list, const ZRecentFixedFiles &fixed, bool encryptionOn, bool plainTextSave)
{
    makeRecords(list, list.looked, list.recordEntries.size() - list.looked, nullptr, fixed, encryptionOn,
                plainTextSave);
}

// The records made for `list` into `records`: a record of a path met
// before is replaced.
void insertRecords(ListRead &list, QMap<QString, RecordInfo> &records)
{
    for (RecordInfo &record : list.records) {
        const QString path = record.filePath;
        *records.insert(path, RecordInfo()) = std::move(record);
    }
    list.records.clear();
}

// Whether an entry of `list` (its path or its last-open time) is to be
// corrected in the store.
bool entriesNeedCorrection(const ListRead &list)
{
    return std::any_of(list.timeWrites.cbegin(), list.timeWrites.cend(),
                       [](const TimeWrites &writes) { return !writes.isEmpty(); })
           || std::any_of(list.entries.cbegin(), list.entries.cend(),
                          [](const ListEntry &entry) { return entry.resolved.needsCorrection(); });
}

// Once the records of `list` are made: what only the corrections still
// need, unless one of them needs it, is let go here, on the thread that
// made the last of them, instead of all of it at the end of the read.
void dropWhatCorrectionsDoNotNeed(ListRead &list)
{
    if (entriesNeedCorrection(list))
        return;
    list.entries = QVector<ListEntry>();
    list.lookAt = QVector<QString>();
    list.recordEntries = QVector<int>();
    list.times = TimeQuery();
    list.timeWrites = std::vector<TimeWrites>();
}

// The corrections of the entries of `list`, written in one transaction.
void writeCorrections(const ListRead &list, bool encryptionOn, bool plainTextSave)
{
    const QString &id = list.id;
    const QVector<ListEntry> &entries = list.entries;
    const QVector<ListEntry> &otherEntries = list.otherEntries;
    const bool fromBackup = list.fromBackup;
    TimeWrites timeWrites;
    for (const TimeWrites &writes : list.timeWrites) {
        timeWrites.values += writes.values;
        timeWrites.removals += writes.removals;
    }

    // The corrections, in one short write transaction; nothing to write
    // takes no write lock at all.
    // With the paths kept encrypted only, no plain last-open time stays:
    // those of the listed files moved to the cipher scheme above, those of
    // files in no list (and the folder names their keys are made of) go.
    const bool dropSequence = list.plainSequence && encryptionOn && !plainTextSave && hasRecordPathKey();
    if (otherEntries.isEmpty() && !dropSequence && !entriesNeedCorrection(list))
        return;
    bool plainRemoved = !otherEntries.isEmpty() || !timeWrites.removals.isEmpty() || dropSequence;
    for (const ListEntry &entry : entries)
        plainRemoved = plainRemoved || entry.resolved.dropPlain;
    zwin::ZRegTransaction tx;
    if (!tx.isActive()) {
        zrecentfile::logWarn(QStringLiteral("RecentFiles,2,ZRecentFileReader::constructRecentLocalFiles"),
                             QStringLiteral("the registry stayed locked; the entries of %1 are migrated at the next load")
                                 .arg(id));
        return;
    }
    ZRecentFilesSettings settings(id);
    settings.beginReadArray(fromBackup ? QStringLiteral("files_bak") : QStringLiteral("files"));
    for (const ListEntry &entry : entries) {
        if (!entry.resolved.needsCorrection())
            continue;
        settings.setArrayIndex(entry.index);
        zrecentpersist::correctEntryPath(settings, entry.stored, entry.resolved);
    }
    settings.endArray();
    settings.beginReadArray(fromBackup ? QStringLiteral("files") : QStringLiteral("files_bak"));
    for (const ListEntry &entry : otherEntries) {
        settings.setArrayIndex(entry.index);
        zrecentpersist::correctEntryPath(settings, entry.stored, entry.resolved);
    }
    settings.endArray();
    applyTimeWrites(settings, timeWrites);
    if (dropSequence)
        settings.remove(kSequence);
    // Removed plain paths must not stay in an older copy of their pages.
    if (tx.commit() && plainRemoved)
        zwin::RegFlushRemovedData();
}

} // namespace

void ZRecentFileReader::constructRecentLocalFiles(QMap<QString, RecordInfo> &records, const QString &appName)
{
    ListRead list;
    list.id = zrecentpersist::listAppId(appName);
    if (list.id.isEmpty())
        return;
    readList(list, m_encryptionOn, m_plainTextSave);
    const ZRecentFixedFiles fixed = m_fixedFiles.value(list.id);
    makeRecords(list, 0, list.looked, zvolite::ZFileFactsBatch::facts(list.lookAt).constData(), fixed, m_encryptionOn,
                m_plainTextSave);
    makeNetworkRecords(list, fixed, m_encryptionOn, m_plainTextSave);
    insertRecords(list, records);
    writeCorrections(list, m_encryptionOn, m_plainTextSave);
}

namespace {

// Puts the records of lists into the result in list order, whichever
// thread makes them and in whichever order they are made: the thread that
// makes the next one in turn puts it in, with those made already after it.
class InOrderRecords
{
public:
    InOrderRecords(std::vector<ListRead> &lists, QMap<QString, RecordInfo> &records)
        : m_lists(lists)
        , m_records(records)
        , m_made(lists.size(), false)
    {
    }

    // The records of the `index`-th list are made.
    void made(size_t index)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_made[index] = true;
        if (m_inserting)
            return; // the thread inserting takes this one too, in its turn
        m_inserting = true;
        while (m_next < m_made.size() && m_made[m_next]) {
            ListRead &list = m_lists[m_next++];
            lock.unlock();
            insertRecords(list, m_records);
            lock.lock();
        }
        m_inserting = false;
    }

private:
    std::vector<ListRead> &m_lists; // never resized meanwhile
    QMap<QString, RecordInfo> &m_records;
    std::mutex m_mutex;
    std::vector<bool> m_made;
    size_t m_next = 0;
    bool m_inserting = false;
};

} // namespace

void ZRecentFileReader::constructAllRecentLocalFiles(QMap<QString, RecordInfo> &records)
{
    readLists(records, false);
}

void ZRecentFileReader::readAll(QMap<QString, RecordInfo> &records)
{
    readLists(records, true);
}

void ZRecentFileReader::readLists(QMap<QString, RecordInfo> &records, bool withFixedFiles)
{
    // Every list is read first. Threads of the pool look at the files of a
    // list, make its records and put them into `records` in list order,
    // while the next list is read; then the corrections of each list are
    // written in list order.
    const QStringList ids = zrecentpersist::listAppIds();
    std::vector<ListRead> lists(size_t(ids.size())); // not resized while threads use them
    {
        InOrderRecords inOrder(lists, records);
        zvolite::ZFileFactsBatch batch;
        // One read transaction for all of them: one state of the store, and
        // one start and end instead of one for each list.
        zwin::ZRegTransaction tx(zwin::ZRegTransaction::Read);
        // The stored lists first; threads of the pool parse each while the
        // next is read (one nobody took yet is parsed here when it is due).
        // The path key is at hand before any of them needs it.
        if (m_encryptionOn)
            hasRecordPathKey();
        std::vector<QFuture<void>> built;
        built.reserve(lists.size());
        // Which of them a thread of the pool has begun to parse.
        const std::unique_ptr<std::atomic<bool>[]> parsing(new std::atomic<bool>[lists.size()]());
        for (size_t index = 0; index < lists.size(); ++index) {
            ListRead &list = lists[index];
            list.id = ids.at(int(index));
            readStoredList(list, m_encryptionOn, m_plainTextSave);
            built.push_back(QtConcurrent::run(
                [&list, started = &parsing[index], encryptionOn = m_encryptionOn, plainTextSave = m_plainTextSave] {
                    started->store(true, std::memory_order_relaxed);
                    prepareList(list, encryptionOn, plainTextSave);
                }));
        }
        // Meanwhile the pinned files, which only the records need.
        if (withFixedFiles)
            readAllFixedFiles();
        for (size_t index = 0; index < lists.size(); ++index) {
            ListRead &list = lists[index];
            // A list another thread parses is mostly done within
            // microseconds; one nobody has begun yet is parsed here at once.
            if (parsing[index].load(std::memory_order_relaxed))
                zvolite::waitBriefly([&built, index] { return built[index].isFinished(); });
            built[index].waitForFinished();
            readListTimes(list, m_encryptionOn);
            const ZRecentFixedFiles fixed = m_fixedFiles.value(list.id);
            const bool encryptionOn = m_encryptionOn;
            const bool plainTextSave = m_plainTextSave;
            batch.add(
                list.lookAt,
                [&list, &inOrder, index, fixed, encryptionOn, plainTextSave](const QVector<zvolite::ZFileFacts> &) {
                    makeNetworkRecords(list, fixed, encryptionOn, plainTextSave);
                    inOrder.made(index);
                    dropWhatCorrectionsDoNotNeed(list);
                },
                [&list, fixed, encryptionOn, plainTextSave](int first, int count, const zvolite::ZFileFacts *facts) {
                    makeRecords(list, first, count, facts, fixed, encryptionOn, plainTextSave);
                });
        }
        tx.commit();
        batch.waitForAll();
    }
    for (const ListRead &list : lists)
        writeCorrections(list, m_encryptionOn, m_plainTextSave);
}

QDateTime ZRecentFileReader::fileLastModifyTime(const QString &appName, const QString &path,
                                                const QString &pathEncrypt, bool encryptionOn)
{
    const QString id = zrecentpersist::knownAppId(appName);
    if (path.isEmpty() || id.isEmpty())
        return QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    ZRecentFilesSettings settings(id);
    QVector<ListEntry> one(1);
    ListEntry &entry = one.first();
    entry.resolved.path = path;
    entry.resolved.cipher = pathEncrypt;
    {
        zwin::ZRegTransaction tx(zwin::ZRegTransaction::Read);
        readLastOpenTimes(settings, one, encryptionOn);
        tx.commit();
    }
    const bool network = zvolite::isNetWorkPath(path);
    TimeWrites writes;
    const QDateTime time = resolveLastOpen(entry, id, path, network, network ? zvolite::ZFileFacts() : zvolite::fileFacts(path),
                                           encryptionOn, m_plainTextSave, writes);
    if (!writes.isEmpty()) {
        zwin::ZRegTransaction tx;
        applyTimeWrites(settings, writes);
        tx.commit();
    }
    return time;
}
