#pragma once

// Types of the host's cloud library that its answers and notifications
// carry, as far as the module reads them, and the plain names under which
// the cloud message structs appear in signal and slot signatures.

#include <QMetaType>
#include <QString>
#include <QVector>
#include <map>
#include <string>
#include <vector>

#include "tarn_types.h"

// Answer of "getRecentRoamingFiles".
struct GetRecentFilesResult
{
    int32_t code = 0; // 0 = success
    std::vector<mira::tarn::RecentFileItem> items;
    std::string callFrom;
    bool fetchMore = false;
    bool endOfList = false;
};

// A page of roaming records pushed by the cloud.
struct NotifyRecentFileFetchArg
{
    std::vector<mira::tarn::RecentFileItem> items;
    std::string callFrom;
    bool endOfList = false;
};

// The roaming list of a source changed.
struct NotifyRecentFileChangeArg
{
    std::string callFrom;
};

struct NotifyFileStateListArg
{
    std::vector<mira::tarn::CloudItem> items;
};

// A favourites list pushed by the cloud.
struct NotifyLoadFavoriteArg
{
    std::string userId;
    std::vector<mira::tarn::FavoriteItem> itemInfos;
};

// Answer of "setFavoriteItem".
struct SetFavoriteItemResult
{
    int32_t code = 0; // 0 = success
    mira::tarn::FavoriteItem item;
    std::string errorCode;
    std::string errorDesc;
};

// Answers the module does not read.
struct TarnIpcResult
{
    int32_t code = 0;
    std::map<std::string, std::string> result;
};

struct CancelFavoriteItemResult
{
    int32_t code = 0;
};

Q_DECLARE_METATYPE(GetRecentFilesResult)
Q_DECLARE_METATYPE(NotifyRecentFileFetchArg)
Q_DECLARE_METATYPE(NotifyRecentFileChangeArg)
Q_DECLARE_METATYPE(NotifyFileStateListArg)
Q_DECLARE_METATYPE(NotifyLoadFavoriteArg)
Q_DECLARE_METATYPE(SetFavoriteItemResult)
Q_DECLARE_METATYPE(TarnIpcResult)
Q_DECLARE_METATYPE(CancelFavoriteItemResult)
Q_DECLARE_METATYPE(mira::tarn::GetFavoriteListResult)
Q_DECLARE_METATYPE(mira::tarn::DragDropFavoriteItemResult)
Q_DECLARE_METATYPE(mira::tarn::CloudItem)
Q_DECLARE_METATYPE(mira::tarn::RecentFileItem)
Q_DECLARE_METATYPE(QVector<mira::tarn::CloudItem>)
Q_DECLARE_METATYPE(std::vector<mira::tarn::RecentFileItem>)

Q_DECLARE_METATYPE(mira::tarn::GetRecentFilesArg)
Q_DECLARE_METATYPE(mira::tarn::TarnIpcArg)
Q_DECLARE_METATYPE(mira::tarn::GetFavoriteListArg)
Q_DECLARE_METATYPE(mira::tarn::SetFavoriteItemArg)
Q_DECLARE_METATYPE(mira::tarn::CancelFavoriteItemArg)
Q_DECLARE_METATYPE(mira::tarn::DragDropFavoriteItemArg)

namespace zcloud {
// Registers the cloud types under the names that signal and slot
// signatures use: the plain names ("GetFavoriteListResult",
// "std::vector<RecentFileItem>") and the qualified vector of cloud items
// ("QVector<mira::tarn::CloudItem>"). Safe to call more than once.
inline void registerCloudMetaTypes()
{
    qRegisterMetaType<GetRecentFilesResult>("GetRecentFilesResult");
    qRegisterMetaType<NotifyRecentFileFetchArg>("NotifyRecentFileFetchArg");
    qRegisterMetaType<NotifyRecentFileChangeArg>("NotifyRecentFileChangeArg");
    qRegisterMetaType<NotifyFileStateListArg>("NotifyFileStateListArg");
    qRegisterMetaType<NotifyLoadFavoriteArg>("NotifyLoadFavoriteArg");
    qRegisterMetaType<SetFavoriteItemResult>("SetFavoriteItemResult");
    qRegisterMetaType<TarnIpcResult>("TarnIpcResult");
    qRegisterMetaType<CancelFavoriteItemResult>("CancelFavoriteItemResult");
    qRegisterMetaType<mira::tarn::GetFavoriteListResult>("GetFavoriteListResult");
    qRegisterMetaType<mira::tarn::DragDropFavoriteItemResult>("DragDropFavoriteItemResult");
    qRegisterMetaType<mira::tarn::CloudItem>("CloudItem");
    qRegisterMetaType<mira::tarn::RecentFileItem>("RecentFileItem");
    qRegisterMetaType<QVector<mira::tarn::CloudItem>>("QVector<mira::tarn::CloudItem>");
    qRegisterMetaType<std::vector<mira::tarn::RecentFileItem>>("std::vector<RecentFileItem>");
    // Argument structs travel by address and plain name into asyncCall.
    qRegisterMetaType<mira::tarn::GetRecentFilesArg>("GetRecentFilesArg");
    qRegisterMetaType<mira::tarn::TarnIpcArg>("TarnIpcArg");
    qRegisterMetaType<mira::tarn::GetFavoriteListArg>("GetFavoriteListArg");
    qRegisterMetaType<mira::tarn::SetFavoriteItemArg>("SetFavoriteItemArg");
    qRegisterMetaType<mira::tarn::CancelFavoriteItemArg>("CancelFavoriteItemArg");
    qRegisterMetaType<mira::tarn::DragDropFavoriteItemArg>("DragDropFavoriteItemArg");
}
} // namespace zcloud

