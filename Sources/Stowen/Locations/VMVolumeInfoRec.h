#pragma once

#include <QString>

#include <cstdint>

// The facts of one volume as the volume mounter reads them and a location copies them.
struct VMVolumeInfoRec
{
    QString displayName; // the name under which file managers show the volume
    QString mountPoint;
    bool writable = false;
    bool removable = false;
    bool unmountable = false;
    int32_t totalMB = 0; // 1 MB = 2^20 bytes
    int32_t freeMB = 0; // space an ordinary user may still write
    QString url; // "file:///..." for a local volume, the server URL for a network volume
    bool directAccess = false; // attached to this computer, not a server volume
    bool local = false; // belongs to this computer
};
