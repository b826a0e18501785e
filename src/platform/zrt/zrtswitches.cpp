#include "zrtswitches.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

namespace zrt {

namespace {

// Run-time overrides, by group ("support", "enable", "values", "product")
// and key; they win over the file.
struct Overrides
{
    QMutex mutex;
    QHash<QString, QHash<QString, QVariant>> groups;
};

Overrides &overrides()
{
    static Overrides o;
    return o;
}

QString switchesFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/zrecentfile/switches.ini");
}

void setOverride(const QString &group, const QString &key, const QVariant &value)
{
    Overrides &o = overrides();
    QMutexLocker lock(&o.mutex);
    o.groups[group].insert(key, value);
}

void dropOverrides(const QString &group)
{
    Overrides &o = overrides();
    QMutexLocker lock(&o.mutex);
    o.groups.remove(group);
}

// The override, else the file's value, else an invalid QVariant. The file is
// opened at each call, so an edit shows at the next question.
QVariant lookup(const QString &group, const QString &key)
{
    {
        Overrides &o = overrides();
        QMutexLocker lock(&o.mutex);
        const auto g = o.groups.constFind(group);
        if (g != o.groups.constEnd()) {
            const auto v = g->constFind(key);
            if (v != g->constEnd())
                return *v;
        }
    }
    if (key.isEmpty())
        return QVariant();
    QSettings file(switchesFile(), QSettings::IniFormat);
    file.beginGroup(group);
    return file.value(key);
}

bool switchState(const QString &group, const QString &key, bool defaultValue)
{
    const QVariant v = lookup(group, key);
    return v.isValid() ? v.toBool() : defaultValue;
}

const QLatin1String kSupport("support");
const QLatin1String kEnable("enable");
const QLatin1String kValues("values");
const QLatin1String kProduct("product");

} // namespace

namespace zcmc {

bool support(const QString &key)
{
    return switchState(kSupport, key, false);
}

bool enable(const QString &key)
{
    return switchState(kEnable, key, key == QLatin1String("CloudDocs"));
}

void setSupport(const QString &key, bool on)
{
    setOverride(kSupport, key, on);
}

void setEnable(const QString &key, bool on)
{
    setOverride(kEnable, key, on);
}

void resetOverrides()
{
    dropOverrides(kSupport);
    dropOverrides(kEnable);
}

} // namespace zcmc

namespace zcc {

QVariant value(const QString &key, int options)
{
    Q_UNUSED(options)
    return lookup(kValues, key);
}

void setValue(const QString &key, const QVariant &value)
{
    setOverride(kValues, key, value);
}

void resetOverrides()
{
    dropOverrides(kValues);
}

} // namespace zcc

namespace product {

bool getFuncSwitchState(const QString &name, bool defaultValue, const ZRTRegInfo &info)
{
    Q_UNUSED(info)
    return switchState(kProduct, name, defaultValue);
}

void setFuncSwitchState(const QString &name, bool on)
{
    setOverride(kProduct, name, on);
}

void resetOverrides()
{
    dropOverrides(kProduct);
}

} // namespace product

namespace path {

namespace {

const QLatin1String kToken("%HOME%");

// The home folder without a trailing "/"; empty when it is the file-system
// root, whose every path would otherwise count as being inside it.
QString homePrefix()
{
    // The home folder follows $HOME alone; it is worked out again only when
    // $HOME changed, as lists convert every entry's path.
    struct Known
    {
        bool valid = false;
        QByteArray env;
        QString prefix;
    };
    thread_local Known known;
    const QByteArray env = qgetenv("HOME");
    if (known.valid && env == known.env)
        return known.prefix;
    QString home = QDir::homePath();
    while (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    known = {true, env, home};
    return home;
}

bool startsAtBoundary(const QString &path, const QString &prefix)
{
    return path.startsWith(prefix)
           && (path.size() == prefix.size() || path.at(prefix.size()) == QLatin1Char('/'));
}

} // namespace

QString toNSHomePath(const QString &path)
{
    return HomePathForm().toNSHomePath(path);
}

HomePathForm::HomePathForm()
    : m_home(homePrefix())
{
}

QString HomePathForm::toNSHomePath(const QString &path) const
{
    const QString &home = m_home;
    if (!home.isEmpty() && startsAtBoundary(path, home)) {
        // Made in one piece: the token, then the rest of the path.
        const int rest = path.size() - home.size();
        QString out(kToken.size() + rest, Qt::Uninitialized);
        QChar *to = out.data();
        for (int i = 0; i < kToken.size(); ++i)
            to[i] = QLatin1Char(kToken.data()[i]);
        std::copy(path.constData() + home.size(), path.constData() + path.size(), to + kToken.size());
        return out;
    }
    // Escape a leading "%" so that the stored text cannot be taken for the
    // token (or for an escape) on the way back.
    if (path.startsWith(QLatin1Char('%')))
        return QLatin1Char('%') + path;
    return path;
}

QString fromNSHomePath(const QString &path)
{
    if (path.startsWith(QLatin1String("%%")))
        return path.mid(1);
    // The token is looked for before a text of it is made.
    if (path.startsWith(kToken) && startsAtBoundary(path, kToken)) {
        const QString home = homePrefix();
        if (!home.isEmpty())
            return home + path.mid(kToken.size());
    }
    return path;
}

} // namespace path

} // namespace zrt
