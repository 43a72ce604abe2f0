#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// What one whole line of rsync's output means. rsync writes its own messages on standard error and
// the file lines, progress and statistics on standard output, so a line is judged by the stream that
// carried it first and by rsync's own prefixes second: a file named "rsync notes.txt" or "file has
// vanished: x" stays a file. Where rsync ran with both streams joined (a clone run with administrator
// rights) only rsync's message prefixes tell a message from a file line.
//
// Some lines are also told apart by where in the run they come: rsync builds the whole file list first
// ("building file list ...", counter lines, "N files to consider"), then deletes (--delete-before),
// then transfers, and prints its statistics after an empty line. A name that looks like a counter line
// or a deletion is a file line once the transfer has begun. Only a line with nothing on it is rsync's
// empty line (names are never empty; a name of blanks stays an item), so no name opens the statistics.
// rsync's notes of the deletion phase on standard output ("deleting ...", the skipped deletion) look
// like names; the output reader weighs them against the line that follows.
class RsyncLine
{
public:
    enum class Stream
    {
        Output,
        Error,
        Merged, // standard output and standard error on one pipe
    };

    // Where the run stands; the interpreter moves it on with advance().
    enum class Phase
    {
        Start, // nothing read yet
        Listing, // after "building file list ..."
        Deletion, // the list is complete; deletions may follow
        Transfer, // items are being transferred
        Statistics, // after the empty line that ends the transfer
    };

    enum Kind
    {
        Blank, // an empty line
        BuildingList, // "building file list ..."
        ListCounter, // " 1200 files..." while the list is being built (`number`)
        ListComplete, // "1234 files to consider" (`number`), or an older rsync's "done"
        Deleting, // "deleting NAME" in the deletion phase
        IoErrorNoDeletion, // "IO error encountered -- skipping file deletion": nothing was deleted (problem
                           // bits only on the error stream)
        Folder, // an item line ending in "/"
        File, // any other item line: a transferred file, link or other entry
        Notice, // rsync's note on an entry it leaves out by the options given ("skipping non-regular file ...")
        UnsafeLink, // "ignoring unsafe symlink "NAME" -> "TARGET"": a link that --safe-links left out
        Progress, // the closing progress line of one file (`transfer`, `left`, `total`)
        PartialProgress, // an intermediate progress line of a large file
        Statistic, // a line of the statistics block (`key`, `number`)
        Summary, // "sent N bytes  received N bytes ..." or "total size is N ..."
        Vanished, // "file has vanished: ..."
        CopyNote, // "copyfile(..." or "send_files failed to open ..." without rsync's prefix
        Message, // rsync's own message ("rsync: ...", "rsync error: ...", "rsync warning: ...")
        OtherError, // anything else rsync said on its error stream
    };

    // Problem bits of a run, as the interpreter accumulates them.
    enum Problem : uint32_t
    {
        ProblemVanished = 1,
        ProblemMakeFolder = 2,
        ProblemTemporaryFile = 4,
        ProblemNoSpace = 8,
        ProblemProtocol = 16,
        ProblemFileIO = 32,
        ProblemDeviceIO = 64,
        ProblemNotTransferred = 128,
        ProblemDeletionSkipped = 256,
        ProblemKindConflict = 512, // names of a folder on one side and not on the other were left out
        ProblemCaseConflict = 1024, // names that differ only in case, facing a destination that holds one of them
        ProblemUnsafeLink = 2048, // symbolic links that --safe-links left out
        ProblemMountLeftOut = 4096, // folders of other file systems below the source were left out
        ProblemAccessListNotKept = 8192, // copies whose access control lists the destination cannot hold
        ProblemDiskNotMounted = 16384, // places of disks not mounted now were left as they are
        ProblemMountInDestination = 32768, // file systems mounted inside a clone's destination were left as they are
    };

    // Status bits of a pass.
    enum Status
    {
        StatusWarning = 1,
        StatusError = 2,
    };

    Kind kind = File;
    QString text; // the line without its terminator and leading blanks; an item line keeps its blanks
    uint64_t number = 0; // counter, statistic value
    uint64_t transfer = 0; // progress: transfer number
    double left = 0; // progress: files left to check
    double total = 0; // progress: files in the list
    QString key; // statistic: the text before ": "
    uint32_t problem = 0; // message: the problem bit it stands for (0 for none)
    int status = 0; // message: the status bit it sets
    bool fromErrorStream = false; // rsync wrote it as a message, not as output

    // Judges one line (terminator included or not) of the given stream in the given phase.
    static RsyncLine classify(const QString& line, Stream stream, Phase phase);
    // The phase after this line; messages never move it.
    Phase advance(Phase phase) const;
    // Whether a line has the shape of rsync's closing progress line, old spelling or new.
    static bool parseProgress(const QString& line, uint64_t* transfer, double* left, double* total);

    // The link and its target that an UnsafeLink line may name, as bytes (rsync's "\#ooo" escapes undone).
    // A name or target may hold the separator itself: every way of reading the line is given, and only the
    // file system can tell which one is true.
    struct LinkReading
    {
        QByteArray name; // below the top of the transfer
        QByteArray target;
    };
    static QList<LinkReading> unsafeLinkReadings(const QString& text);
    // A name as rsync prints it, its "\#ooo" escapes (of bytes it does not print) turned back into bytes.
    static QByteArray unescapedName(const QString& text);
};
