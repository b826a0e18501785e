#pragma once

#include <QString>
#include <QVariant>

namespace zrt {

// Host feature switches, asked at each use. They are read from
// "switches.ini" in the user's config folder (groups "support" and "enable")
// and can be overridden at run time. "CloudDocs" is on by default, every
// other switch off.
namespace zcmc {
bool support(const QString &key);
bool enable(const QString &key);
void setSupport(const QString &key, bool on);
void setEnable(const QString &key, bool on);
// Drops run-time overrides.
void resetOverrides();
} // namespace zcmc

// Host feature values: invalid when unset, so the caller's default applies.
// Read from group "values" of "switches.ini" (a key with "/" in it is a
// nested group there, as QSettings writes it), or set at run time.
namespace zcc {
enum ReadOption { DefaultReadOption = 0 };
QVariant value(const QString &key, int options = DefaultReadOption);
void setValue(const QString &key, const QVariant &value);
void resetOverrides();
} // namespace zcc

namespace product {
struct ZRTRegInfo
{
};
// Product function switches: group "product" of "switches.ini".
bool getFuncSwitchState(const QString &name, bool defaultValue, const ZRTRegInfo &info);
void setFuncSwitchState(const QString &name, bool on);
void resetOverrides();
} // namespace product

// Stored local paths are kept relative to the user's home folder: the home
// prefix (at a path-component boundary) becomes the token "%HOME%" and back.
// So that every path comes back as it went in, a path outside the home
// folder that itself begins with "%" is stored with one more "%" in front;
// fromNSHomePath drops the first of two leading "%" and expands "%HOME%"
// only when it is the whole path or is followed by "/".
// fromNSHomePath(toNSHomePath(p)) == p for every p.
namespace path {
QString toNSHomePath(const QString &path);
QString fromNSHomePath(const QString &path);
// toNSHomePath() of many paths, with the home folder as it is now looked
// up once.
class HomePathForm
{
public:
    HomePathForm();
    QString toNSHomePath(const QString &path) const;

private:
    QString m_home;
};
} // namespace path

} // namespace zrt
