#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>
#include <functional>

namespace zvolite {

// Host capability test. Capabilities are off unless a test or the host
// turned them on.
bool isSupported(quint64 capability);
void setSupported(quint64 capability, bool on);

// A stable id of this device: a keyed hash of /etc/machine-id (so the
// machine id itself never leaves the host), else of the host name.
QString deviceID();
// Test hook: makes deviceID() return `id`; an empty text restores the
// device's own id.
void setDeviceID(const QString &id);

// True for "\\server\share" and "//server/share" forms, URLs ("smb://...")
// and paths under a network mount (from /proc/self/mountinfo). Never touches
// the path itself, which may hang on a dead server; a relative path or a
// symbolic link into a network mount is therefore not recognised.
bool isNetWorkPath(const QString &path);
// A mount point of the mount table and whether it is a network mount.
struct MountPoint
{
    QString path;
    bool network = false;
};
// isNetWorkPath() for many paths, with the mount table as it is now
// taken once.
class NetworkPathCheck
{
public:
    NetworkPathCheck();
    bool contains(const QString &path) const;

private:
    QVector<MountPoint> m_mounts;
};
// Test hook: reads the mount table from `path` instead of
// /proc/self/mountinfo (an empty text restores it) and drops the cached one.
void setMountInfoPath(const QString &path);

// True when `path` lies under the configured cloud-document area (the area
// folder itself included), ignoring letter case. The area is set with
// setCloudArea() or, until that is called, read from ZRF_CLOUD_AREA; while
// it is empty nothing is a cloud file.
bool checkIsCloudFile(const QString &path);
// checkIsCloudFile() for many paths, with the area as it is now looked up
// and normalised once.
class CloudAreaCheck
{
public:
    CloudAreaCheck();
    bool contains(const QString &path) const;

private:
    QString m_area;   // normalised; empty: nothing is a cloud file
    QString m_prefix; // the area with a trailing "/"
};
void setCloudArea(const QString &path);
// Drops what setCloudArea() set, so ZRF_CLOUD_AREA applies again.
void resetCloudArea();

// True when the host's application `appId` opens files with `suffix`
// (with or without its leading "."), ignoring letter case. "tarn", the
// cloud service, takes every file type of the suite.
bool checkIsMiraVodiruSupport(const QString &appId, const QString &suffix);

QString toNativeSeparators(const QString &path);

// Translates a cloud path and a cloud record id into their local forms in
// place. Here cloud paths keep "\" as their separator, so every "/" of the
// path becomes "\", and the id loses surrounding white space; nothing else
// changes.
void transCloudInfo(QString &path, QString &id);

// What the file system says about one path, from one stat() of it (which
// may wait on a slow or dead mount). The modification time is in
// milliseconds since 1970 (UTC), 0 when unknown; no time zone is looked at.
struct ZFileFacts
{
    bool exists = false;
    bool isDir = false;
    bool isFile = false;
    qint64 size = 0;
    qint64 modifiedMSecs = 0;
};
ZFileFacts fileFacts(const QString &path);
// Test hook: called with each path before fileFacts() looks at it (an
// empty function removes it).
void setFileFactsObserver(std::function<void(const QString &)> observer);

} // namespace zvolite
