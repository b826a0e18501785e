#pragma once

#include <QByteArray>
#include <QString>

// Where this user's named kernel objects and local sockets live: a private
// folder, $XDG_RUNTIME_DIR/zrecentfile or else /tmp/zrecentfile-<uid>.
namespace zwin {

// The folder, created with mode 0700 when missing. Empty when it cannot be
// made or is not safe: it must be a real directory (not a link) owned by
// the effective user with no rights for group or others.
QString privateObjectDir();

// Why the folder cannot be used, in one line that names it; empty when it
// can. Makes the folder when it is missing, as privateObjectDir() does.
QString privateObjectDirProblem();

// The file that stands for the named object `name` of one kind ('m' mutex,
// 'e' event, 's' local server). Names are data, never paths: every byte
// outside [A-Za-z0-9_-] of the UTF-8 name is percent-encoded, so a name can
// neither leave the folder nor collide with another kind; a name too long
// for a file or socket path is replaced by (part of) its SHA-256. Empty when the
// folder is not usable or the name is empty.
QString namedObjectPath(char kind, const QString &name);

// The same as an 8-bit path for system calls.
QByteArray namedObjectNativePath(char kind, const QString &name);

} // namespace zwin
