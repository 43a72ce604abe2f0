#pragma once

#include <QString>

#include <sys/types.h>

// What a folder's file system does with what is made in it, learnt from a probe: a hidden file and a
// folder with a random name of mixed case, made in the folder and removed again at once. It tells what
// the mount table cannot: whether a FUSE file system keeps the modes it is given, whether it compares
// names without case, and the modes that a file system keeping none of its own shows for new entries.
struct FolderProbe
{
    bool made = false; // false: nothing could be made in the folder, and nothing else is known
    bool keepsModes = true; // a new mode given to the probe file took effect
    bool namesWithoutCase = false; // the probe file is found by its name in the other case too
    mode_t fileMode = 0; // the modes the probe file and folder showed when new; 0 for a folder that could
    mode_t folderMode = 0; // not be made

    static FolderProbe probe(const QString& folder);
};
