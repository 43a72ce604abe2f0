/*
 * Pins down the exact argument vectors for the tar, openssl, split and volume reader stages of a
 * build or a restore, by comparing them word for word. args1, args2 and args3 are the stages in
 * pipeline order, each reading what the one before it writes. A build vector already holds the
 * archive path, while a restore vector leaves it out and reports in archivePathIndex where the
 * caller has to insert it. The last test covers the helpers that turn numeric settings into a
 * volume size, a cipher name and a file extension.
 */
#include "Stowen/Tasks/CArchiveToolArgs.h"

#include <gtest/gtest.h>

namespace {

// The tests compare these paths as text in the resulting vectors. The last member stays empty, so
// compression goes through tar's own z flag unless a test sets a compressor on a copy.
const CArchiveToolArgs::Tools tools{"/usr/bin/tar", "/usr/bin/openssl", "/usr/bin/split", "/app/vx2_cat", {}};

TEST(ArchiveToolArgs, BuildVectors)
{
    // With neither cipher nor volume size tar writes the archive itself, so there is no second
    // stage.
    auto v = CArchiveToolArgs::build(tools, true, {}, {}, "/d/a.tgz", "/tmp/l");
    // f and T each take the next word, so each has to end its cluster: "-czvvf" is followed by the
    // archive and "-PT" by the list file.
    EXPECT_EQ(v.args1,
              QStringList({"/usr/bin/tar", "-czvvf", "/d/a.tgz", "--no-recursion", "--ignore-failed-read", "-PT", "/tmp/l"}));
    EXPECT_TRUE(v.args2.isEmpty());

    // With a cipher tar writes to standard output ("-") and the archive path moves to openssl's
    // -out. The password does not appear in the arguments: openssl reads it from descriptor 3,
    // which has to be open when it starts.
    v = CArchiveToolArgs::build(tools, false, "aes-256-cbc", {}, "/d/a.tar.aes256", "/tmp/l");
    EXPECT_EQ(v.args1[1], "-cvvf");
    EXPECT_EQ(v.args1[2], "-");
    EXPECT_EQ(v.args2, QStringList({"/usr/bin/openssl", "aes-256-cbc", "-salt", "-out", "/d/a.tar.aes256", "-md", "md5",
                                    "-pass", "fd:3"}));

    v = CArchiveToolArgs::build(tools, true, {}, "19996k", "/d/a.tgz", "/tmp/l");
    // The prefix ends in a dot and the suffix has three letters, so the volumes are named
    // a.tgz.aaa, a.tgz.aab and so on.
    EXPECT_EQ(v.args2, QStringList({"/usr/bin/split", "-b", "19996k", "-a", "3", "-", "/d/a.tgz."}));

    // Name transformations come before the list, and the listing shows the names as stored.
    v = CArchiveToolArgs::build(tools, false, {}, {}, "/d/a.tar", "/tmp/l", {"s,/\\.$,,S", "s,^x$,y,S"});
    // The first expression turns "src/." into "src". The S flag keeps the expressions away from
    // the targets of symbolic links.
    EXPECT_EQ(v.args1,
              QStringList({"/usr/bin/tar",
                           "-cvvf",
                           "/d/a.tar",
                           "--transform=s,/\\.$,,S",
                           "--transform=s,^x$,y,S",
                           "--show-transformed-names",
                           "--no-recursion",
                           "--ignore-failed-read",
                           "-PT",
                           "/tmp/l"}));

    v = CArchiveToolArgs::build(tools, true, "bf", "100k", "/d/a.tgz.bfe", "/tmp/l");
    // OpenSSL 3 keeps Blowfish in its legacy provider. Naming a provider stops the default one
    // from loading by itself, so both are named. There is no -out here, because the output goes on
    // to split.
    EXPECT_EQ(v.args2, QStringList({"/usr/bin/openssl", "bf", "-salt", "-md", "md5", "-provider", "legacy", "-provider",
                                    "default", "-pass", "fd:3"}));
    EXPECT_EQ(v.args3[6], "/d/a.tgz.bfe.");
}

TEST(ArchiveToolArgs, RestoreVectorsLeaveRoomForTheArchive)
{
    auto v = CArchiveToolArgs::restore(tools, true, {}, false, true, "/tmp/l");
    // Inserting the path at index 2 puts it right behind "-xzvvf", whose f needs it. Without -P
    // tar strips leading slashes from member names when it extracts.
    EXPECT_EQ(v.args1, QStringList({"/usr/bin/tar", "-xzvvf", "--no-recursion", "--no-wildcards", "-T", "/tmp/l"}));
    EXPECT_EQ(v.archivePathIndex, 2);
    EXPECT_EQ(v.mainTaskIndex, 0);
    EXPECT_FALSE(v.args1.contains("-P"));

    v = CArchiveToolArgs::restore(tools, false, "des3", false, false, "/tmp/l");
    EXPECT_EQ(v.args1, QStringList({"/usr/bin/openssl", "des3", "-in", "-d", "-md", "md5", "-pass", "fd:3"}));
    // Index 3 is the place right behind "-in", which gives "openssl des3 -in <archive> -d ...".
    EXPECT_EQ(v.archivePathIndex, 3);
    EXPECT_EQ(v.args2, QStringList({"/usr/bin/tar", "-xvvf", "-", "--no-wildcards", "-T", "/tmp/l"}));

    v = CArchiveToolArgs::restore(tools, true, "aes-128-cbc", true, true, "/tmp/l");
    // For a split archive the volume reader comes first and takes the path as its first argument,
    // index 1. openssl then has no "-in" and reads the pipe, and tar, the main task, moves to
    // stage 2 counted from zero.
    EXPECT_EQ(v.args1, QStringList({"/app/vx2_cat"}));
    EXPECT_EQ(v.args2, QStringList({"/usr/bin/openssl", "aes-128-cbc", "-d", "-md", "md5", "-pass", "fd:3"}));
    EXPECT_EQ(v.args3[0], "/usr/bin/tar");
    EXPECT_EQ(v.mainTaskIndex, 2);
    EXPECT_EQ(v.archivePathIndex, 1);
}

// With a parallel compressor the archiver names it in place of its own gzip; the archive path keeps its
// place after the mode, and an uncompressed archive never uses it.
TEST(ArchiveToolArgs, ParallelCompressorReplacesGzip)
{
    CArchiveToolArgs::Tools withPigz = tools;
    withPigz.compressor = "/usr/bin/pigz";
    auto v = CArchiveToolArgs::build(withPigz, true, {}, {}, "/d/a.tgz", "/tmp/l");
    // The z flag has to go when a compressor is named, since tar refuses conflicting compression
    // options.
    EXPECT_EQ(v.args1,
              QStringList({"/usr/bin/tar", "-cvvf", "/d/a.tgz", "--use-compress-program=/usr/bin/pigz", "--no-recursion",
                           "--ignore-failed-read", "-PT", "/tmp/l"}));
    v = CArchiveToolArgs::build(withPigz, false, {}, {}, "/d/a.tar", "/tmp/l");
    EXPECT_FALSE(v.args1.join(' ').contains("pigz"));

    v = CArchiveToolArgs::restore(withPigz, true, {}, false, true, "/tmp/l");
    EXPECT_EQ(v.args1[1], "-xvvf");
    EXPECT_EQ(v.args1[2], "--use-compress-program=/usr/bin/pigz");
    // Index 2 holds the compressor option until the path is inserted there and pushes it on, so
    // the path still follows f directly.
    EXPECT_EQ(v.archivePathIndex, 2);
    v = CArchiveToolArgs::restore(withPigz, true, "des3", false, false, "/tmp/l");
    EXPECT_EQ(v.args2, QStringList({"/usr/bin/tar", "-xvvf", "-", "--use-compress-program=/usr/bin/pigz",
                                    "--no-wildcards", "-T", "/tmp/l"}));
}

// Whole items: no "--no-recursion", and the exclusions are literal and anchored, before the list.
TEST(ArchiveToolArgs, RestoreWithExclusions)
{
    // A name with a line feed is passed as its own --exclude, because the -X file holds one
    // pattern per line and would cut the name in two.
    auto v = CArchiveToolArgs::restore(tools, false, {}, false, false, "/tmp/l", "/tmp/x", {"src/odd\nname"});
    EXPECT_EQ(v.args1, QStringList({"/usr/bin/tar", "-xvvf", "--no-wildcards", "--anchored", "-X", "/tmp/x",
                                    "--exclude=src/odd\nname", "-T", "/tmp/l"}));
    v = CArchiveToolArgs::restore(tools, false, {}, false, false, "/tmp/l");
    EXPECT_FALSE(v.args1.contains("--anchored"));
}

TEST(ArchiveToolArgs, SplitSizeAndCiphers)
{
    // Sizes are in KB: 20000 gives 20000 - 4 = 19996, and a reserve of 100 lowers that to 19896.
    // An eighth of 20000 is 2500, so the reserve of 3000 below is ignored.
    EXPECT_EQ(CArchiveToolArgs::splitSizeArgument(20000, 0), "19996k");
    EXPECT_EQ(CArchiveToolArgs::splitSizeArgument(20000, 100), "19896k");
    EXPECT_EQ(CArchiveToolArgs::splitSizeArgument(20000, 3000), "19996k"); // reserve over an eighth is dropped
    EXPECT_EQ(CArchiveToolArgs::splitSizeArgument(1024, 0), "1024k");
    // Sizes below 1 MB, as the settings sheet stores them: the volume is the limit itself.
    EXPECT_EQ(CArchiveToolArgs::splitSizeArgument(750, 50), "750k");
    EXPECT_EQ(CArchiveToolArgs::splitSizeArgument(1, 3), "1k");
    EXPECT_EQ(CArchiveToolArgs::cipherName(1), "bf");
    EXPECT_EQ(CArchiveToolArgs::cipherName(4), "aes-256-cbc");
    // Number 0 gives an empty name, and an empty cipher adds no openssl stage to the vectors
    // above.
    EXPECT_TRUE(CArchiveToolArgs::cipherName(0).isEmpty());
    EXPECT_EQ(CArchiveToolArgs::cryptExtension(2), "3des");
}

} // namespace
