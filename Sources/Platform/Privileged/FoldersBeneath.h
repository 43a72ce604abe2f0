#pragma once

#include <string>

#include <sys/types.h>

// Making folders as root in a place that an ordinary user may change (a disk formatted by its owner).
// A path that was checked and then handed to "mkdir -p" can be redirected by a link put in between;
// here each folder is made and opened relative to the one before, from a descriptor of the top, so
// that nothing outside the top is ever reached. Plain C++: the root helper links no Qt.
namespace FoldersBeneath {

// Makes the folders of relative (names separated by "/"; no empty name, "." or "..") below the folder
// open at top, step by step with mkdirat and openat (O_NOFOLLOW | O_DIRECTORY), never following a link
// and never crossing into another mount. A folder made here gets mode exactly, whatever the file
// creation mask. False, with *why, where a step is no plain folder of the top's file system (a link, a
// file, a mount point) or cannot be made; what was made before stays.
bool make(int top, const std::string& relative, mode_t mode, std::string* why);

// The same from a path: the top is opened without following any link on the way (the whole path
// checked, not only its last name) and must be a folder.
bool make(const std::string& topPath, const std::string& relative, mode_t mode, std::string* why);

} // namespace FoldersBeneath
