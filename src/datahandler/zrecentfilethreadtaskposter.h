#pragma once

#include "zvolite/zthreadtaskposter.h"

class ZPluginRecentFile;

// The plug-in's worker for path encryption. Its destruction tells the
// pending tasks first, so that they cancel before the worker goes away.
class ZRecentFileThreadTaskPoster : public zvolite::ZThreadTaskPoster
{
    Q_OBJECT
public:
    explicit ZRecentFileThreadTaskPoster(ZPluginRecentFile *owner);
    ~ZRecentFileThreadTaskPoster() override;

signals:
    void sigAboutToQuit();
};
