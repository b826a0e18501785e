#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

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

// Outcome of resolving the path of one stored entry.
struct EntryPath
{
    QString path;   // absolute path, empty when the entry is unreadable
    QString cipher; // cipher of `path` the entry now holds (encryption on)
    // The entry holds only a cipher that this process cannot decrypt.
    bool unreadableCipher = false;
};

// Reads the path of the entry `settings` is positioned on and brings the
// entry to the current settings: with encryption off a decrypted path is
// written back as "path"; with encryption on the entry gets the cipher of
// its absolute path as "pathEncrypt", and, without plain-text saving,
// loses "path" once that cipher is in place.
EntryPath resolveEntryPath(zrt::ZBaseSettings &settings, bool encryptionOn, bool plainTextSave);

// True when the entry `settings` is positioned on holds a cipher but no
// plain path and the cipher does not decrypt: rewriting the list would lose
// it.
bool entryIsUnreadable(zrt::ZBaseSettings &settings);

// Removes "path" from the entry when its "pathEncrypt" decrypts to that
// same path.
void dropPlainPathIfCiphered(zrt::ZBaseSettings &settings);

// Text for a log line: the cipher of `path` while encryption is on (never
// the path itself), else the path.
QString loggablePath(const QString &path, bool encryptionOn);

} // namespace zrecentpersist
