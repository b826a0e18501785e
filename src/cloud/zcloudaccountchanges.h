#pragma once

// The plug-in's reactions to signing in and out of the cloud account, and
// the path of the cloud-favourites cache file in the user's cloud cache
// folder.

#include <QString>

class ZCloudFavorites;
class ZCloudRoamingHooks;
class ZPluginRecentFile;

class ZCloudAccountChanges
{
public:
    ZCloudAccountChanges(ZPluginRecentFile *owner, ZCloudFavorites *favorites);

    // The roaming side's steps.
    void setRoamingHooks(ZCloudRoamingHooks *hooks) { m_roaming = hooks; }

    // On the cloud object's loginStatusChanged().
    void onLoginStatusChange();
    // The cache file path, taken from the cloud when it is not known yet
    // and a user is signed in; may be empty.
    QString cloudFolderCachePath();

    // Sign-out steps.
    // Drops access-time entries of records that are gone or of no kind
    // that keeps its times (recent folders, recent files, local favourites).
    void pruneAccessTimeIndex();
    // Every cloud kind counts as not loaded again.
    void clearCloudLoadedFlags();
    // Removes every cloud favourite (local favourites stay) and announces
    // them.
    void clearCloudFavorites();

    // The file name of the cache file inside the user's cloud cache folder.
    static QString cacheFileName();

private:
    void signedIn();
    void signedOut();
    void readSavedPositions(const QString &userId);
    void joinDeviceRecords(const QString &userId);

    ZPluginRecentFile *m_owner;
    ZCloudFavorites *m_favorites;
    ZCloudRoamingHooks *m_roaming = nullptr;
};
