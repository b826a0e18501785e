/*
 * Deletes a ZCloudParts object where its complete type is visible.
 */
#include "zcloudparts.h"

#include "zpluginrecentfile.h"

void ZCloudPartsDeleter::operator()(ZCloudParts *parts) const
{
    delete parts;
}
