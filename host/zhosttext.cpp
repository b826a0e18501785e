/*
 * Makes names printable on one line and checks raw bytes for UTF-8; doubling the backslash keeps a
 * literal "\t" in a name distinct from an escaped tab.
 */
#include "zhosttext.h"

#include <QTextCodec>

namespace zhosttext {

namespace {

void appendHex(QString &out, uint value)
{
    // Two digits suffice, as both callers pass at most 0xff: 7 gives "\x07".
    out += QStringLiteral("\\x") + QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0'));
}

} // namespace

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            // This category also holds 0x7f to 0x9f, so U+0085 becomes "\x85".
            if (c.category() == QChar::Other_Control)
                appendHex(out, c.unicode());
            else
                out += c;
        }
    }
    return out;
}

QString escapedBytes(const QByteArray &bytes)
{
    QString out;
    for (const char ch : bytes) {
        // Where char is signed, byte 0xe9 would otherwise be negative and turn into a huge hex
        // value.
        const uchar b = uchar(ch);
        if (b == '\\')
            out += QLatin1String("\\\\");
        else if (b >= 0x20 && b < 0x7f)
            out += QLatin1Char(ch);
        else
            appendHex(out, b);
    }
    return out;
}

bool isValidUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // An unfinished last sequence shows up in remainingChars, not in invalidChars.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

} // namespace zhosttext
