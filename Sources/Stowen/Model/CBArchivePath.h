#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// One archive of a project, as recorded in its archive list.
struct CBArchivePath
{
    QString pathFromMountPoint; // folder below the mount point of its volume
    QString urlStr; // URL of the network volume that holds it
    QString fileName; // as recorded: a split archive carries ".cnt<volumes>"
    int32_t deviceType = -1; // CBDeviceType when it was built; -1 unknown
    // Built with every item after the last-backup dates were cleared (a new password): a restore chain
    // reads nothing before it.
    bool startsChain = false;

    bool operator==(const CBArchivePath&) const = default;
};

// The parts of an archive name.
struct CBArchiveNameParts
{
    QString tarExt;
    QString splitExt;
    QString encryptExt;
    QString CBMethodPrefix;
    QString projectName;
    unsigned day = 0;
    unsigned month = 0;
    unsigned year = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

// Archive names are "<prefix>_<project>_<YYYY-MM-DD>_<HH-MM-SS>.<tgz|tar>[.<crypt>][.<split>]", or the
// older "<4 chars><YYYYMMDDHHMMSS><more>.<ext>..."; both are read from the end, so a project name with
// dots or underscores parses.
std::optional<CBArchiveNameParts> archiveFileNameParse(const QString& path);
bool isArchiveFileFull(const QString& name);
bool isArchiveFileIncremental(const QString& name);
bool isArchiveFileVersioned(const QString& name);
// The count N of an extension "cntN"; 0 otherwise.
int extToSplittedArcCount(const QString& extension);
bool isArchiveFileSplited(const QString& name);
bool isFileCompressed(const QString& name);
// The encryption method (CBCryptMethod) of the last extension that names one; 0 when none does.
int getCryptMethodFromFileName(const QString& name);

// The volume suffix of volume n (counting from 0) with width letters: base 26, a = 0, most significant
// first. "" when n is negative or above 26^width - 10.
QString getMultivolumeArchiveExtensionByNumber(int n, int width = 3);
// Without multiVolume: 1 when folder/name exists, else 0. With it: the number of consecutive volumes
// name.aaa, name.aab, ... that exist, testing each in order. -1 for a null argument.
int getExistentArchiveFilesNumber(const QString& name, const QString& folder, bool multiVolume);
// The volumes folder/name.SUFFIX that exist past the last one getMultivolumeArchiveExtensionByNumber names:
// the splitter's three-letter suffixes go on to "zzz", so it can write volumes no archive name reaches.
QStringList getVolumesBeyondNames(const QString& name, const QString& folder);
// Removes an archive's files: for a recorded split name "X.cntN" the volumes X.aaa ... of N, else the
// file itself. Refuses a recorded name that is not a single safe component (false).
bool deleteArcFiles(const QString& folder, const QString& recordedName);
// Whether a path names a package folder by its extension.
bool isPathBundle(const QString& path);
