#pragma once

// The command lines that the root helper runs, shared by the program that builds them and the helper
// that accepts exactly these and nothing else. Plain C++: the helper links no Qt.
namespace RootHelperLines {

// The clone's rsync options in their order. The two delete options come both or not at all. rsync
// crosses into what is mounted below either folder (a btrfs subvolume is copied as the folder it is);
// the application's exclusion file keeps every other volume out of the copy, and in a deleting line the
// protections keep rsync from deleting in the file systems mounted below the destination.
inline constexpr const char* kCloneOptions[] = {"-X",
                                                "-tlH",
                                                "-S",
                                                "-v",
                                                "-pgo",
                                                "-r",
                                                "--delete-before",
                                                "--progress",
                                                "--stats",
                                                "--delete-excluded",
                                                "--no-inc-recursive",
                                                "-A",
                                                "--devices",
                                                "--specials",
                                                "--numeric-ids"};
inline constexpr const char* kDeleteBefore = "--delete-before";
inline constexpr const char* kDeleteExcluded = "--delete-excluded";
inline constexpr const char* kBandwidthLimit = "--bwlimit=";
inline constexpr const char* kFromZero = "--from0";
inline constexpr const char* kExcludeFrom = "--exclude-from=";
// A protection: "--filter=P /<name>/***", a rule that only keeps rsync from deleting that place and all
// it holds. The name between the two is a pattern below the top of the transfer.
inline constexpr const char* kProtectPrefix = "--filter=P /";
inline constexpr const char* kProtectSuffix = "/***";

// The bootability step's folder: "mkdir -p -m 0755 -- <destination>/System/Library/CoreServices".
inline constexpr const char* kMakeFolderTool = "/usr/bin/mkdir";
inline constexpr const char* kMakeFolderMode = "0755";
inline constexpr const char* kBootFolder = "System/Library/CoreServices";

// Folders whose file systems are never a clone destination: the system's own. The invoking user's home
// and the clone's source are refused besides.
inline constexpr const char* kSystemFolders[] = {
    "/", "/boot", "/boot/efi", "/efi", "/usr", "/var", "/etc", "/opt", "/srv", "/home", "/root"};

} // namespace RootHelperLines
