#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Splits one host message (a command-line text) into its tokens, its
// program token and its options ("/name", "-name", "/name=value",
// "-name:value"). One parser per message, on the caller's stack.
class ZCommandLineParser
{
public:
    // Splits `text` and collects the options; with `firstIsProgram` a first
    // token that is not an option is the program token. Fails for an empty
    // text.
    bool parse(const QString &text, bool firstIsProgram);

    QString program() const { return m_program; }
    QStringList tokens() const { return m_tokens; }
    QMap<QString, QString> options() const { return m_options; }
    bool hasOption(const QString &name) const;
    QString optionValue(const QString &name) const;

    static bool isOption(const QString &token);

    // The Windows command-line rules: arguments are separated by spaces or
    // tabs; "..." groups text, and inside it "" is one literal quote; a run
    // of 2n backslashes before a quote gives n backslashes and the quote
    // groups, 2n+1 give n backslashes and a literal quote; backslashes
    // elsewhere are literal. The first argument (the program) ends at the
    // first space or tab, or, when it begins with a quote, at the next
    // quote, and knows no escapes.
    static QStringList splitCommandLine(const QString &text);

private:
    void parseOption(const QString &token);

    QStringList m_tokens;
    QString m_program;
    QMap<QString, QString> m_options;
};
