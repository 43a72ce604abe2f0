#pragma once

#include <QString>

// A local path split at its volume: the volume's mount point and name, and the path below it.
struct VMSeparatedPath
{
    QString mountPoint;
    QString displayName;
    QString rest; // without a leading "/" for the volume mounted at "/", with one for any other
};
