#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// What the file system of one end of a synchronisation keeps. One that keeps no POSIX permissions,
// owners or extended attributes (a GVfs share, a FAT, exFAT or NTFS disk) holds no hard or symbolic
// links either.
struct RsyncEnd
{
    bool keepsAttributes = true;
    // POSIX access control lists: a file system may keep modes and owners and still hold none (ramfs, an
    // NFS or SMB mount, many FUSE file systems).
    bool keepsAcls = true;
    bool keepsTimesTo2Seconds = false; // FAT
    bool namesWithoutCase = false; // it holds one entry for names that differ only in case (FAT, exFAT)
    // The modes that an end keeping no modes of its own shows for a new file and a new folder, when a
    // probe learnt them; -1 when not known (a GVfs share shows rwx for the owner alone on everything).
    int newFileMode = -1;
    int newFolderMode = -1;
};

// The ends of one pass.
struct RsyncPassEnds
{
    RsyncEnd source;
    RsyncEnd destination;
};

// The argument lists of a synchronisation pass, from plain values: the options, the exclusions and the
// two folders, in that order, after the tool path.
class RsyncCommandLine
{
public:
    // Option bits of a synchronisation project.
    enum Option : uint32_t
    {
        OptionDelete = 4, // delete on the destination what the source lacks
        OptionConsiderModDate = 8, // copy only files that are newer
    };
    // Exclusion bits of a synchronisation project.
    enum Exclude : uint32_t
    {
        ExcludeInvisible = 1,
        ExcludeFinderData = 2,
        ExcludeApplications = 4,
        ExcludeAliases = 8,
        ExcludeByPattern = 16,
    };
    enum Direction
    {
        FirstToSecond = 0,
        SecondToFirst = 1,
        BothWays = 2,
    };

    struct Synchronization
    {
        QString toolPath;
        QString firstFolder;
        QString secondFolder;
        int direction = FirstToSecond;
        uint32_t options = 0;
        uint32_t exclude = 0;
        QString excludePattern; // pieces separated by "|" or line feeds
        // What the file system of each folder keeps (one on a GVfs share or a FAT disk keeps less).
        RsyncEnd firstEnd;
        RsyncEnd secondEnd;
    };

    using PassEnds = RsyncPassEnds;

    // The whole argument vector of pass 1 or 2, the tool path first; empty for a pass that the
    // direction does not have.
    static QStringList synchronizeArguments(const Synchronization& project, int pass);
    // The source and destination of pass 1 or 2 of a direction; false for a pass the direction does
    // not have. The one place that decides which way a pass copies.
    static bool passFolders(int direction,
                            int pass,
                            const QString& firstFolder,
                            const QString& secondFolder,
                            QString* source,
                            QString* destination);

    // The ends of pass 1 or 2 of a direction, from what each folder's file system keeps.
    static PassEnds passEnds(int direction, int pass, const RsyncEnd& first, const RsyncEnd& second);

    // A two-way synchronisation never deletes: each side would delete what the other just gained.
    // rsync crosses into every file system mounted below the source ("-x" would send each such folder
    // empty, and each btrfs subvolume too): what a run keeps out of them it names and leaves out by an
    // exclusion of its own (contentsPattern). Access control lists go along ("-A") between two ends that
    // both hold them.
    // A pass with an end that keeps no permissions, owners or extended attributes (a share, a disk of
    // another system) carries none of them either way ("-X" and "-pgo" are left out): such an end
    // refuses them or keeps nothing of them, and the modes its driver makes up must not reach the local
    // side. A "--chmod" takes their place: onto that end it asks for the modes the end shows anyway,
    // so that rsync tries no chmod there (a driver that refuses one would fail every file); from it,
    // what arrives anew gets the local side's default modes.
    // A pass onto such an end also leaves out "-l" and "-H": the share refuses to make either kind of
    // link, so rsync would fail on them at every run and never deliver the other names of a hard-linked
    // file. Without "-H" each name arrives as a file of its own with its content; without "-l" rsync
    // skips each symbolic link and names it in its output ("skipping non-regular file"), which the log
    // keeps, and the run stays a success. A pass from the share onto a local folder keeps both.
    // FAT keeps modification times to 2 seconds: with an end there, times 1 second apart count as the
    // same ("--modify-window=1"), or every file would be copied again at every run.
    static QStringList
    synchronizeOptions(int direction, uint32_t options, uint32_t exclude, const PassEnds& ends = PassEnds());
    static QStringList synchronizeExclusions(uint32_t exclude, const QString& pattern);
    // The patterns of those exclusions as rsync reads them, without the option and the rule's "- ".
    static QStringList exclusionPatterns(uint32_t exclude, const QString& pattern);
    // "--", the source with one "/" at its end, the destination as it is.
    static QStringList synchronizeFolders(const QString& source, const QString& destination);
    // A deleting pass deletes nothing in the file systems mounted below its destination, as rsync did
    // while it stayed on one file system: one rule that protects each of those folders with all it
    // holds ("--filter=P /name/***"); names below the top of the transfer.
    static QStringList protectionArguments(const QList<QByteArray>& names);

    // The pieces of a pattern: "|" and line feeds separate them, blanks and line breaks in front of a
    // piece are dropped, and so are empty pieces. Blanks at the end of a piece stay.
    static QStringList patternPieces(const QString& pattern);
    // One user piece as an exclusion that rsync takes literally: "+ keep*" excludes names that begin
    // with "+ keep", and "!" excludes a file named "!" rather than clearing the exclusions.
    static QString literalExclusion(const QString& piece);
    // A name below the top of the transfer ("a/b", bytes as the file system holds them) as an anchored
    // pattern that matches that entry alone, in bytes: rsync compares the bytes of names, whatever they
    // are, so the pattern goes to it through an exclusion file (exclusionFileContents).
    static QByteArray anchoredPattern(const QByteArray& name);
    // The entries inside the folder of that name below the top of the transfer, and not the folder itself
    // ("/name/*", the name's own wildcard characters and backslashes escaped): the copy keeps the folder,
    // empty, as a mount point stands empty on its own file system.
    static QByteArray contentsPattern(const QByteArray& name);
    // A path as a pattern that matches only itself: with a wildcard in it, backslashes and the wildcards
    // are escaped; without one rsync compares it as it is.
    static QString escapedPattern(const QString& path);
    static QByteArray escapedPattern(const QByteArray& path);
    // An exclusion file of these patterns as rsync reads it with "--from0": each an exclusion rule ("- "
    // in front, so that no pattern reads as another kind of rule) ended by a NUL, so that a pattern may
    // hold any byte but NUL, line feeds too.
    static QByteArray exclusionFileContents(const QList<QByteArray>& patterns);
    // Whether rsync reads the rule of this pattern from such a file: it drops a rule longer than its
    // path buffer ("discarding over-long filter") and goes on without it. Only a name with many wildcard
    // characters, each escaped, comes near that.
    static bool fitsExclusionFile(const QByteArray& pattern);
    // "--from0" and "--exclude-from=<file>": the rules of such a file, after the other exclusions.
    static QStringList exclusionFileArguments(const QString& file);

private:
    // Every backslash and wildcard character escaped, for a pattern that holds wildcards of its own.
    static QByteArray escapedAlways(const QByteArray& path);
    // The exclusions that the bits ask for, as patterns.
    static QStringList fixedExclusionPatterns(uint32_t exclude);
};
