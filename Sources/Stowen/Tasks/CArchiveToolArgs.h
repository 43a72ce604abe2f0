#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The argument vectors of the archiving tools: GNU tar (archiver), openssl (encryption tool), split
// (splitter) and the volume reader tool. Element 0 of each vector is the tool's path.
//
// The password never appears in a vector: the encryption tool reads it from descriptor 3 ("-pass
// fd:3", always the last two elements), which the process runner maps to a pipe holding the password
// in that child only. Key derivation is pinned to MD5 so archives match the classic salted format.
class CArchiveToolArgs
{
public:
    struct Tools
    {
        QString archiver;
        QString encryption;
        QString splitter;
        QString volumeReader;
        // A parallel gzip compressor that the archiver runs in place of gzip, or empty for the
        // archiver's own gzip. Archives are plain gzip either way.
        QString compressor;
    };

    struct Vectors
    {
        QStringList args1;
        QStringList args2;
        QStringList args3;
        int mainTaskIndex = 0;
        // Where a restore job inserts the archive path into args1 when it starts; 0 for a build.
        int archivePathIndex = 0;
    };

    static const QString& passwordSource();
    // The tool paths of the engine preferences and the volume reader tool inside the application.
    static Tools tools();
    // The parallel compressor the archiver uses when it is installed ("/usr/bin/pigz"); empty when it
    // is not. A test may set another path, or an empty one for the archiver's own gzip; nullopt goes
    // back to what is installed.
    static QString parallelCompressor();
    static void setParallelCompressor(const std::optional<QString>& path);

    // The encryption tool's cipher for a `CBCryptMethod` ("bf", "des3", "aes-128-cbc", "aes-256-cbc");
    // empty for none or an unknown method.
    static QString cipherName(int cryptMethod);
    // The archive extension of a `CBCryptMethod` ("bfe", "3des", "aes128", "aes256"); empty for none.
    static QString cryptExtension(int cryptMethod);

    // The split volume size argument ("19996k") for a limit in KB and the item-tree reserve in KB.
    static QString splitSizeArgument(quint64 limitKB, quint64 reserveKB);

    // A build: archive to `archive`, or with a split size to the volumes `archive`.aaa and onward.
    // `transforms` are name transformations of the list's entries (the archiver's --transform), shown in
    // its listing as they are stored.
    static Vectors build(const Tools& tools,
                         bool compressed,
                         const QString& cipher,
                         const QString& splitSize,
                         const QString& archive,
                         const QString& list,
                         const QStringList& transforms = {});

    // A restore: the archive path is not yet in the vectors (see `archivePathIndex`). `fromTree` adds
    // "--no-recursion" (the list names every item itself). An exclusion file names members to leave
    // out, each with everything below it, taken literally and from the start of the member's name;
    // exclusionNames are more such names, given as arguments (for names a line cannot hold).
    static Vectors restore(const Tools& tools,
                           bool compressed,
                           const QString& cipher,
                           bool split,
                           bool fromTree,
                           const QString& list,
                           const QString& exclusions = QString(),
                           const QStringList& exclusionNames = {});

    // The encryption tool decrypting its standard input to its standard output, as the middle stage of a
    // split and encrypted restore does.
    static QStringList decryption(const Tools& tools, const QString& cipher);

private:
    // The archiver's mode letters and, with a parallel compressor, the option that names it; the
    // archive path follows the mode at index 2.
    static QStringList archiverMode(const Tools& tools, char operation, bool compressed, bool toFile);
    static QStringList encryption(const Tools& tools, const QString& cipher, const QStringList& files);
};
