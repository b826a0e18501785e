#pragma once

#include <QMap>
#include <QString>

#include "zrecentfile.h"
#include "zrecentrecordencryptutil.h"

// Writers of the two "FileDialog" arrays: the recent folders (type 1,
// "RecentFolder") and the local favourite files (type 64,
// "LocalFavoriteFile"). Each rewrite runs in one store transaction.
namespace zrecentlocallist {

// At most this many local favourite files are written.
constexpr int kMaxLocalFavorites = 60;

// Plain form: "path" in the home-relative form, no cipher texts.
bool writePlain(RecordType type, const RecordInfoList &records, bool markDelDefaultFolder);
// Encrypted form, with the cipher texts of `encryptInfo` (keyed by file
// path); "path" is kept only with plain-text saving. A record without its
// cipher leaves the stored array as it is.
bool writeEncrypted(RecordType type, const RecordInfoList &records,
                    const QMap<QString, RecordPathEncryptInfo> &encryptInfo, bool markDelDefaultFolder,
                    bool plainTextSave);
// Removes every entry (the folders keep their "MarkDelDefaultFolder").
bool clear(RecordType type, bool markDelDefaultFolder);

} // namespace zrecentlocallist
