#pragma once

#include "Stowen/CBDeviceType.h"

#include <QString>

// One archive of a project: where it lies (folder below its volume's mount point, the network
// volume's URL), its recorded file name and the kind of destination it was built on.
struct CBArchivePath
{
    QString pathFromMountPoint;
    QString urlStr;
    QString fileName;
    int deviceType = CBDeviceTypeNone;
};
