/*
 * Emits sigAboutToQuit() from the derived destructor, while the base part still exists.
 */
#include "zrecentfilethreadtaskposter.h"

#include "zpluginrecentfile.h"

ZRecentFileThreadTaskPoster::ZRecentFileThreadTaskPoster(ZPluginRecentFile *owner)
    : zvolite::ZThreadTaskPoster(owner)
{
}

ZRecentFileThreadTaskPoster::~ZRecentFileThreadTaskPoster()
{
    emit sigAboutToQuit();
}
