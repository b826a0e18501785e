#pragma once

// How recentfile-host prints names: one record a line, fields split by
// tabs, so a name's own control characters are written escaped; and how it
// checks the bytes of a name it is given.

#include <QByteArray>
#include <QString>

namespace zhosttext {

// `text` with "\" written as "\\", tab, line feed and carriage return as
// "\t", "\n" and "\r", and every other control character as "\x" and its
// two hex digits.
QString escaped(const QString &text);

// Bytes shown as they are when printable ASCII, "\" as "\\", every other
// byte as "\x" and its two hex digits.
QString escapedBytes(const QByteArray &bytes);

// Whether `bytes` are valid UTF-8 (a sequence cut off at the end is not).
bool isValidUtf8(const QByteArray &bytes);

} // namespace zhosttext
