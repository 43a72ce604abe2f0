#pragma once

// The kind of place a location describes. Stored in project files and project dictionaries as an int
// and read back unchanged.
enum CBDeviceType : int
{
    CBDeviceTypeNone = -1,
    CBDeviceTypeStartupVolume = 0,
    CBDeviceTypeLocalVolume = 1,
    CBDeviceTypeDiscRecording =
        2, // disc burnt by the built-in burner; the archive is built in a temporary folder first
    CBDeviceTypeDiskImage = 3, // only chooses an icon
    CBDeviceTypeNetworkIcon = 4, // not given to a location; shown like a network volume
    CBDeviceTypeOutsideBurner = 5, // disc burnt by the outside burning application; built in a temporary folder first
    CBDeviceTypeNetworkVolume = 6,
};
