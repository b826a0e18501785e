#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QPair>
#include <QVariantMap>
#include <QVector>

#include "zrecentfile.h"

namespace zrt {
class ZBaseSettings;
}

// Small helpers shared by the registry readers and writers.
namespace zrecentpersist {

// The five application ids that keep a registry list of recent files, in
// the order they are read and written.
const QStringList &listAppIds();
// Those five and the two diagram ids, whose pinned files are kept too.
const QStringList &fixedFileAppIds();
// The canonical (lower-case) form of `appName` when it is one of the seven
// known ids, else an empty text: ids that arrive from other processes are
// data and never become part of a settings path unchecked.
QString knownAppId(const QString &appName);
// The same for the five list ids only.
QString listAppId(const QString &appName);

// Registry path of one application's recent files, below the user's root.
QString recentFilesKeyPath(const QString &appId);

// True only for a 32-bit "PersistentStatus" of exactly four bytes holding
// 0: the last rewrite of "files" did not finish, so "files_bak" holds the
// list. A value of any other type or size does not count.
bool persistentStatusUnfinished(const QString &appId);

// Name of a value in "SequenceEncrypt": the cipher with every "/"
// replaced, so that it stays one value name. Empty for an empty cipher.
QString sequenceKeyOf(const QString &cipher);

// Seconds since the epoch as stored in a 32-bit "accessTime": 0 for an
// invalid time.
uint storedSeconds(const QDateTime &time);
// Milliseconds since the epoch of a pinning time, 0 for an invalid time.
qint64 storedMSecs(const QDateTime &time);

// A folder path as read back: a trailing "/" goes, except on the root.
QString withoutTrailingSeparator(const QString &path);

// The path values of one stored entry as read.
struct StoredEntryPath
{
    QString cipher; // "pathEncrypt", empty when absent
    QString plain;  // "path"
    bool hasPlain = false;
    bool operator==(const StoredEntryPath &o) const
    {
        return cipher == o.cipher && plain == o.plain && hasPlain == o.hasPlain;
    }
};

// Reads the path values of the entry `settings` is positioned on.
StoredEntryPath readEntryPath(zrt::ZBaseSettings &settings);

// Outcome of resolving the path of one stored entry, with what the entry
// needs to be brought to the current settings.
struct EntryPath
{
    QString path;   // absolute path, empty when the entry is unreadable
    QString cipher; // cipher of `path` the entry holds once corrected (encryption on)
    // The entry holds only a cipher that this process cannot decrypt.
    bool unreadableCipher = false;

    QString newPlain;  // not empty: to be written as "path"
    QString newCipher; // not empty: to be written as "pathEncrypt"
    bool dropPlain = false;
    bool needsCorrection() const { return !newPlain.isEmpty() || !newCipher.isEmpty() || dropPlain; }
};

// Resolves the path of a stored entry without touching the store: with
// encryption off a decrypted path is to be written back as "path"; with
// encryption on the entry is to get the cipher of its absolute path as
// "pathEncrypt" and, without plain-text saving, to lose "path".
EntryPath planEntryPath(const StoredEntryPath &stored, bool encryptionOn, bool plainTextSave);

// Makes the corrections of `plan` on the entry `settings` is positioned on,
// provided the entry still holds what `stored` was read from (a list
// rewritten in the meantime is left alone). Runs inside a write transaction.
void correctEntryPath(zrt::ZBaseSettings &settings, const StoredEntryPath &stored, const EntryPath &plan);

// True when an entry with these values (names in lower case) holds a
// cipher but no plain path and the cipher does not decrypt: rewriting the
// list without it would lose it.
bool entryIsUnreadable(const QVariantMap &lowerCaseValues);

// The values of one entry by name (as spelt in the store), in order.
using EntryValues = QVector<QPair<QString, QVariant>>;
// The values of the entry `settings` is positioned on, as stored.
EntryValues entryForm(zrt::ZBaseSettings &settings);
// The same keyed by the lower-cased value name.
QVariantMap lowerCaseValues(const EntryValues &values);
// True when `stored` (lower-cased names) holds exactly the values of `wanted`.
bool sameEntry(const EntryValues &wanted, const QVariantMap &stored);
// The same with the stored values as read, names matched ignoring case.
bool sameEntry(const EntryValues &wanted, const EntryValues &stored);
// entryIsUnreadable() of an entry's values as read.
bool entryIsUnreadable(const EntryValues &values);
// The value named `name` (ignoring case), invalid when there is none.
QVariant valueOf(const EntryValues &values, const QString &name);
// The values in the order an entry stores them: those named in `order`
// first, in that order (names matched ignoring case), then any others in
// the order given.
EntryValues inStoredOrder(const EntryValues &values, const QStringList &order);

// One entry of a "FileDialog" array as read: its group name, its values
// (lower-cased names) and its resolved path.
struct ListEntryValues
{
    QString name;
    QVariantMap values;
    StoredEntryPath stored;
    EntryPath resolved;
    QVariant value(const QString &name, const QVariant &defaultValue = QVariant()) const
    {
        return values.value(name.toLower(), defaultValue);
    }
};
// The entries of the array `settings` is positioned in, in the settings'
// order of names. Registry reads only.
QVector<ListEntryValues> readListEntries(zrt::ZBaseSettings &settings, bool encryptionOn, bool plainTextSave);
// "accessTime", "fixedStatus", "fixedTime" and "pos" of an entry into `record`.
void readCommonValues(const ListEntryValues &entry, RecordInfo &record);
// Writes the path corrections of `entries` to the array `arrayName` of
// "FileDialog" in one write transaction (none when nothing is to change).
void correctListEntries(const QString &arrayName, const QVector<ListEntryValues> &entries);

// Logs, once per process and list, that `list` holds entries this process
// cannot decrypt and that they are carried over as stored.
void logUnreadableEntriesOnce(const QString &category, const QString &list);

// Text for a log line: the cipher of `path` while encryption is on (never
// the path itself), else the path.
QString loggablePath(const QString &path, bool encryptionOn);

} // namespace zrecentpersist
