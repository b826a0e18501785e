#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "zshellnotify.h"

// The Qt face of the shell change watcher: files and folders created,
// deleted or renamed in the watched folders, as signals carrying paths (a
// rename gives the new path first).
class ZShellNotifyProxy : public QObject
{
    Q_OBJECT
public:
    explicit ZShellNotifyProxy(QObject *parent = nullptr);
    ~ZShellNotifyProxy() override;

    // Makes the receiver and registers the five events; failures leave a
    // watcher that reports nothing.
    void start();

    // The folders whose entries are watched (not recursive).
    void setWatchedFolders(const QStringList &folders);
    QStringList watchedFolders() const;

signals:
    void fileCreate(const QString &path);
    void fileDelete(const QString &path);
    void fileRename(const QString &newPath, const QString &oldPath);
    void dirDelete(const QString &path);
    void dirRename(const QString &newPath, const QString &oldPath);
    // Events were lost; what the watcher reported may be incomplete.
    void changesLost();

private:
    ZShellNotify m_notify;
};
