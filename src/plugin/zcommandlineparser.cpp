/*
 * Turns one command-line text into tokens and a map of options. parse() has splitCommandLine() cut
 * the text first, then passes each token that isOption() accepts to parseOption(), which fills the
 * map. Names are lower-cased both when stored and when looked up, so lookups ignore case, while
 * values keep theirs.
 */
#include "zcommandlineparser.h"

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

QStringList ZCommandLineParser::splitCommandLine(const QString &text)
{
    QStringList args;
    const int n = text.size();
    int i = 0;

    // The program: no escapes, a leading quote runs to the next quote.
    QString first;
    if (n > 0 && text.at(0) == QLatin1Char('"')) {
        i = 1;
        while (i < n && text.at(i) != QLatin1Char('"'))
            first += text.at(i++);
        // Steps over the closing quote; an unterminated one has already run to the end of the
        // text.
        if (i < n)
            ++i;
    } else {
        while (i < n && !isBlank(text.at(i)))
            first += text.at(i++);
    }
    args << first;

    for (;;) {
        while (i < n && isBlank(text.at(i)))
            ++i;
        if (i >= n)
            break;
        QString token;
        bool quoted = false;
        // Backslashes are only counted until the next character shows whether they escape a quote.
        int backslashes = 0;
        while (i < n) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\\')) {
                ++backslashes;
                ++i;
                continue;
            }
            if (c == QLatin1Char('"')) {
                // Three backslashes and a quote give 3 / 2 = 1 backslash and, 3 being odd, a
                // literal quote.
                token += QString(backslashes / 2, QLatin1Char('\\'));
                const bool escaped = backslashes % 2 == 1;
                backslashes = 0;
                ++i;
                if (escaped) {
                    token += c;
                } else if (quoted && i < n && text.at(i) == QLatin1Char('"')) {
                    token += c;
                    ++i;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            token += QString(backslashes, QLatin1Char('\\'));
            backslashes = 0;
            if (!quoted && isBlank(c))
                break;
            token += c;
            ++i;
        }
        // Backslashes that end the text are still pending here; after a break at a blank the count
        // is already 0.
        token += QString(backslashes, QLatin1Char('\\'));
        // Added even when empty, so a bare "" counts as an argument.
        args << token;
    }
    return args;
}

bool ZCommandLineParser::parse(const QString &text, bool firstIsProgram)
{
    // Cleared before the empty check, so a failed parse keeps nothing from an earlier text.
    m_tokens.clear();
    m_program.clear();
    m_options.clear();
    if (text.isEmpty())
        return false;
    m_tokens = splitCommandLine(text);
    if (m_tokens.isEmpty())
        return false;
    if (firstIsProgram && !isOption(m_tokens.first()))
        m_program = m_tokens.first();
    for (const QString &token : qAsConst(m_tokens)) {
        if (isOption(token))
            parseOption(token);
    }
    return true;
}

bool ZCommandLineParser::hasOption(const QString &name) const
{
    return m_options.contains(name.toLower());
}

QString ZCommandLineParser::optionValue(const QString &name) const
{
    // Empty both for a missing option and for one without a value; hasOption() tells them apart.
    return m_options.value(name.toLower());
}

bool ZCommandLineParser::isOption(const QString &token)
{
    return token.size() >= 2 && (token.at(0) == QLatin1Char('/') || token.at(0) == QLatin1Char('-'));
}

void ZCommandLineParser::parseOption(const QString &token)
{
    int separator = -1;
    if (token.size() >= 4) {
        // "=" wins over ":", so "/path=c:\x" gives path and "c:\x".
        separator = token.indexOf(QLatin1Char('='));
        if (separator < 0)
            separator = token.indexOf(QLatin1Char(':'));
    }
    QString key;
    QString value;
    if (separator > 0) {
        key = token.mid(1, separator - 1);
        value = token.mid(separator + 1);
    } else {
        key = token.mid(1);
    }
    // A repeated option replaces the earlier value.
    m_options.insert(key.toLower(), value);
}
