// Empty bodies of the cloud favourites and the cloud cache path until their
// code is in.

#include "zpluginrecentfile.h"
#include "zpluginrecentfile_p.h"

QString ZPluginRecentFile::cloudFolderCachePath()
{
    QMutexLocker locker(&d->stateMutex);
    return d->cloudFolderCacheFilePath;
}

void ZPluginRecentFile::getFavoriteList() {}
void ZPluginRecentFile::cancelFavoriteItem(const QMap<QString, QVariant> &) {}
void ZPluginRecentFile::dragDropFavoriteItem(const QMap<QString, QVariant> &) {}
void ZPluginRecentFile::setFavoriteItem(const QMap<QString, QVariant> &) {}

QStringList ZPluginRecentFile::pendingDragDropFavorites() const
{
    QMutexLocker locker(&d->stateMutex);
    return d->queuedFavoriteMoves;
}

void ZPluginRecentFile::appendPendingDragDropFavorite(const QString &, const QString &, const QString &) {}
