/*
 * Gives the handler's virtual methods bodies that do nothing, so a subclass overrides the
 * operations it supports and calls to the rest have no effect. Behaviour lives in the two
 * dispatchers, which turn a record type into a call of the matching virtual load or save, so
 * control runs from the caller through the dispatcher into an override where one exists. No signal
 * is emitted from here, and the owner pointer is the object's one piece of state.
 */
#include "zrecentfiledatahandler.h"

#include "zpluginrecentfile.h"

ZRecentFileDataHandler::ZRecentFileDataHandler(QObject *parent, ZPluginRecentFile *owner)
    : QObject(parent)
    , m_owner(owner)
{
}

ZRecentFileDataHandler::~ZRecentFileDataHandler() = default;

ZPluginRecentFile *ZRecentFileDataHandler::owner() const
{
    return m_owner.data();
}

bool ZRecentFileDataHandler::isConnected()
{
    // Constant because no connection is kept here; connectToServer is empty to match, so a caller
    // that checks first goes straight on.
    return true;
}

void ZRecentFileDataHandler::connectToServer() {}

void ZRecentFileDataHandler::loadFavoriteRecords() {}

void ZRecentFileDataHandler::cancelFavoriteRecord(const QString &, const QString &, const QString &) {}

void ZRecentFileDataHandler::dragDropFavoriteRecord(const QString &, const QString &, const QString &) {}

void ZRecentFileDataHandler::setFavoriteRecord(const QString &, const QString &, const QString &, const QString &,
                                               const QString &)
{
}

void ZRecentFileDataHandler::loadRecentRecords(RecordType type)
{
    switch (type) {
    case RecentFolder:
        loadRecentFolders();
        break;
    case RecentLocalFile:
        loadRecentFiles();
        break;
    case LocalFavoriteFile:
        loadLocalFavoriteFiles();
        break;
    // Other types are dropped silently: no load starts and no signal follows, so a caller must not
    // wait for an answer.
    default:
        break;
    }
}

void ZRecentFileDataHandler::loadRecentRecordsWithArgs(RecordType type, const QMap<QString, QVariant> &)
{
    // The extra arguments are discarded here, so a subclass that needs them has to override this
    // method and not just the loaders.
    loadRecentRecords(type);
}

void ZRecentFileDataHandler::saveRecords(RecordType type)
{
    // The cases mirror loadRecentRecords; a type added to one switch alone would be loaded but not
    // saved, or the reverse.
    switch (type) {
    case RecentFolder:
        saveRecentFolders();
        break;
    case RecentLocalFile:
        saveRecentFiles();
        break;
    case LocalFavoriteFile:
        saveLocalFavoriteFiles();
        break;
    default:
        break;
    }
}

void ZRecentFileDataHandler::loadRecentFiles() {}
void ZRecentFileDataHandler::saveRecentFiles() {}
void ZRecentFileDataHandler::loadRecentFolders() {}
void ZRecentFileDataHandler::saveRecentFolders() {}
void ZRecentFileDataHandler::loadLocalFavoriteFiles() {}
void ZRecentFileDataHandler::saveLocalFavoriteFiles() {}
void ZRecentFileDataHandler::loadFavoriteItems(const QString &) {}
void ZRecentFileDataHandler::saveFavoriteItems(const QString &, bool) {}
void ZRecentFileDataHandler::notifyAddRecentRecord(const NotifyAddRecentRecordArg &) {}
void ZRecentFileDataHandler::notifyRemoveRecentRecord(const NotifyRemoveRecentRecordArg &) {}
void ZRecentFileDataHandler::notifyUpdateRecentRecord(const NotifyUpdateRecentRecordArg &) {}
void ZRecentFileDataHandler::notifySetFavoriteFinished(const NotifySetFavoriteArg &) {}
void ZRecentFileDataHandler::notifyRecentForceSyncFinished(const NotifyRecentForceSyncFinishedArg &) {}
void ZRecentFileDataHandler::addRecentRecord(const QMap<QString, QVariant> &) {}
void ZRecentFileDataHandler::updateRecentRecord(const QMap<QString, QVariant> &) {}
void ZRecentFileDataHandler::removeRecentRecord(const QString &, RecordType) {}
void ZRecentFileDataHandler::setRecentRecordPos(const QString &, int, RecordType) {}
void ZRecentFileDataHandler::fixedRecentRecord(const QString &, const QString &, RecordType, const QString &, bool) {}
void ZRecentFileDataHandler::clearInvalidRecords(RecordType) {}
void ZRecentFileDataHandler::favoriteRecentRecord(const QString &, const QString &, const QString &, const QString &,
                                                  bool)
{
}
void ZRecentFileDataHandler::renameRecentRecord(const QString &, const QString &) {}
