/*
 * Checks how IBackup reports its state, asks for passwords and missing archives, and interprets
 * the output of tools, all without starting a process. The recorder collects change codes and
 * logged lines, the prompter hands out prepared answers in order and keeps the requests, and the
 * test project holds the data the peer reads and changes. Where output is fed in by hand, a job is
 * queued first with prepareForTar, because the resulting flags are stored on the job at the front
 * of the queue.
 */
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(BackupStatus, ChangeCodesButtonStatesAndProgress)
{
    Recorder rec;
    TestProject project;
    IBackup peer(&project);

    peer.setInProcess(true, CBOperationBuild);
    EXPECT_EQ(rec.changes, std::vector<int>({1})); // not selected: no code 2
    EXPECT_EQ(peer.mainButtonState(), IBackup::ButtonBusy);

    rec.changes.clear();
    peer.setSelected(true);
    peer.setSelected(true); // no change, no report
    // Two calls but a single code: setting the value the peer already has reports nothing.
    EXPECT_EQ(rec.changes, std::vector<int>({3}));

    rec.changes.clear();
    peer.setInProcess(true, CBOperationRestore);
    // The same call as at the start now gives code 2 as well, because the peer is selected.
    EXPECT_EQ(rec.changes, std::vector<int>({1, 2}));

    rec.changes.clear();
    peer.setIndicatorPosition(0.3);
    peer.setIndicatorPosition(0.7);
    // After 0.3 and 0.7 the position reads 1.0 rather than a fraction, and the four calls of this
    // block give three reports.
    EXPECT_DOUBLE_EQ(peer.indicatorPosition(), 1.0);
    peer.setIndicatorPosition(40);
    peer.setIndicatorPosition(40);
    EXPECT_EQ(rec.changes, std::vector<int>({4, 4, 4}));

    // Leaving the process resets the position and frees the button, but the operation last passed
    // in stays readable.
    peer.setInProcess(false, CBOperationRestore);
    EXPECT_EQ(peer.indicatorPosition(), 0);
    EXPECT_EQ(peer.mainButtonState(), IBackup::ButtonReady);
    EXPECT_EQ(peer.currentOperation(), CBOperationRestore);

    // The button state follows the project at the moment it is asked for: changing items is
    // enough, with no call on the peer.
    project.items = false;
    EXPECT_EQ(peer.mainButtonState(), IBackup::ButtonNoItems);
    rec.changes.clear();
    peer.registerExternalChange(6);
    EXPECT_EQ(peer.lastStateChange(), 6);
    EXPECT_EQ(rec.changes, std::vector<int>({6}));
}

TEST(BackupStatus, StatusOnlyTextNeverBecomesTheLastStatusLine)
{
    Recorder rec;
    TestProject project;
    IBackup peer(&project);
    EXPECT_EQ(peer.lastStatusString(), "Ready...");
    // Only this text may become the last status line. The second is kept out by its type; the
    // third has the same type as this one but the mask 0x02 instead of 0x0b.
    peer.sendTextInfo("Backup has started", TextInfoInformation, 0x0b, &peer);
    peer.sendTextInfo("Building backup: 3 items", TextInfoStatusOnly, 0x01, &peer);
    peer.sendTextInfo("only the window", TextInfoInformation, 0x02, &peer);
    EXPECT_EQ(peer.lastStatusString(), "Backup has started");
    EXPECT_TRUE(rec.logged("Backup has started"));
    EXPECT_FALSE(rec.logged("Building backup: 3 items")); // status only never reaches the file
}

// The user's stop of a project waiting in the registry's queue takes it out; a project that is no
// longer under way (the registry already let it go) is left alone.
TEST(BackupStatus, UsersStopOfAWaitingProject)
{
    Recorder rec;
    TestProject project;
    IBackup peer(&project);

    // The project is in the queue, but the peer is not in process, so the stop must change neither
    // of them.
    project.waiting = true;
    peer.setInProcess(false, CBOperationWaiting);
    peer.stopTar();
    EXPECT_TRUE(project.waiting);
    EXPECT_EQ(peer.currentOperation(), CBOperationWaiting);

    // With the peer in process the same stop removes the project from the queue and resets the
    // peer to no operation and a ready button.
    peer.setInProcess(true, CBOperationWaiting);
    peer.stopTar();
    EXPECT_FALSE(project.waiting);
    EXPECT_FALSE(peer.isInProcess());
    EXPECT_EQ(peer.currentOperation(), CBOperationNone);
    EXPECT_EQ(peer.mainButtonState(), IBackup::ButtonReady);

    // Not found in the queue: the project stays under way.
    peer.setInProcess(true, CBOperationWaiting);
    peer.stopTar();
    EXPECT_TRUE(peer.isInProcess());
}

// An answer from a confirmed dialog. The keychain choice is off unless a test asks for it.
IBackupPrompter::PasswordAnswer accepted(const QString& password, bool keychain = false)
{
    return {true, password, keychain};
}

TEST(BackupPasswords, FirstBuildAsksTheFullDialogAndStoresTheDigest)
{
    FakePrompter prompts;
    TestProject project;
    IBackup peer(&project);
    // The project has no password yet, so the full dialog comes at once and gets no digest to test
    // against.
    prompts.passwords = {accepted("s3cret", true)};
    EXPECT_EQ(peer.getBackupPasswordByUser(), QString("s3cret"));
    ASSERT_EQ(prompts.passwordRequests.size(), 1u);
    EXPECT_TRUE(prompts.passwordRequests[0].full);
    EXPECT_FALSE(prompts.passwordRequests[0].testPasswordMD5);
    EXPECT_EQ(prompts.passwordRequests[0].title, "Docs");
    unsigned char expected[16];
    IBackup::stringToMd5("s3cret", expected);
    // The digest is 16 raw bytes that may include zeros, so it is compared by length and not as a
    // string.
    EXPECT_EQ(std::memcmp(project.md5, expected, 16), 0);
    EXPECT_TRUE(project.inKeychain);
    // RFC 1321 test vector.
    IBackup::stringToMd5("abc", expected);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(expected), 16).toHex(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(BackupPasswords, ChangingThePasswordStartsANewChain)
{
    FakePrompter prompts;
    TestProject project;
    // The value 1 is what makes the request below report an incremental backup. Together with the
    // stored digest it sets up a project whose chain depends on the old password.
    project.method = 1;
    IBackup::stringToMd5("old", project.md5);
    IBackup peer(&project);

    // Cancelled: nothing.
    EXPECT_FALSE(peer.getBackupPasswordByUser());
    ASSERT_EQ(prompts.passwordRequests.size(), 1u);
    EXPECT_FALSE(prompts.passwordRequests[0].full);
    EXPECT_TRUE(prompts.passwordRequests[0].canChangePassword);
    EXPECT_TRUE(prompts.passwordRequests[0].incrementalBackup);
    EXPECT_TRUE(prompts.passwordRequests[0].testPasswordMD5);

    // The matching password changes nothing.
    prompts.passwords = {accepted("old")};
    EXPECT_EQ(peer.getBackupPasswordByUser(), QString("old"));
    EXPECT_EQ(project.newChains, 0);

    // The short dialog accepted without a password: the user chose to change it. The full dialog asks
    // for the new one; cancelled, the old password stays and no chain starts.
    prompts.passwordRequests.clear();
    prompts.passwords = {accepted("")};
    EXPECT_FALSE(peer.getBackupPasswordByUser());
    ASSERT_EQ(prompts.passwordRequests.size(), 2u);
    EXPECT_TRUE(prompts.passwordRequests[1].full);
    EXPECT_FALSE(prompts.passwordRequests[1].testPasswordMD5);
    EXPECT_EQ(project.newChains, 0);
    unsigned char expected[16];
    IBackup::stringToMd5("old", expected);
    EXPECT_EQ(std::memcmp(project.md5, expected, 16), 0);

    // Given there, it becomes the project's password and a new chain starts. A password that does not
    // match is never taken from the short dialog alone: the full one asks as well.
    for (const char* shortAnswer : {"", "typed once"}) {
        // The first answer goes to the short dialog and the second to the full one, so the
        // requests are cleared to count exactly these two.
        prompts.passwordRequests.clear();
        prompts.passwords = {accepted(shortAnswer), accepted("new")};
        EXPECT_EQ(peer.getBackupPasswordByUser(), QString("new")) << shortAnswer;
        ASSERT_EQ(prompts.passwordRequests.size(), 2u);
        EXPECT_TRUE(prompts.passwordRequests[1].full);
        IBackup::stringToMd5("new", expected);
        EXPECT_EQ(std::memcmp(project.md5, expected, 16), 0);
        // Puts the old digest back so that the second round starts from the same state as the
        // first.
        IBackup::stringToMd5("old", project.md5);
    }
    // One new chain for each of the two rounds; the cancelled and the matching attempts before
    // them added none.
    EXPECT_EQ(project.newChains, 2);

    // A restore asks the short dialog without changing.
    prompts.passwords = {accepted("new")};
    // The loop left the digest of "old" in the project, yet "new" is returned: a restore passes on
    // what the dialog accepted, whatever the project's current password is.
    EXPECT_EQ(peer.getRestorePasswordByUser(), QString("new"));
    EXPECT_FALSE(prompts.passwordRequests.back().canChangePassword);
    EXPECT_FALSE(prompts.passwordRequests.back().full);
}

// No prompter is created here, so nobody can be asked, and the call has to return without a
// password instead of waiting.
TEST(BackupPasswords, NoDialogNoPassword)
{
    TestProject project;
    IBackup peer(&project);
    EXPECT_FALSE(peer.getBackupPasswordByUser());
}

TEST(MissingArchive, ChosenFolderIsJoinedWithTheFileName)
{
    FakePrompter prompts;
    QTemporaryDir dir;
    TestProject project;
    IBackup peer(&project);

    QString path = "/nowhere/full_Docs_2009-03-07_18-30-00.tgz";
    prompts.archives = {{dir.path(), false}};
    // The path is both input and output. The chosen folder replaces "/nowhere" while the file name
    // is kept, and the dialog starts in the folder where the archive was expected.
    EXPECT_EQ(peer.getArchiveNameByUser(&path), IBackup::ArchiveFound);
    EXPECT_EQ(path, QDir(dir.path()).filePath("full_Docs_2009-03-07_18-30-00.tgz"));
    EXPECT_EQ(prompts.archiveRequests[0].prompt,
              "Archive file \"full_Docs_2009-03-07_18-30-00.tgz\" not found, choose it's location:");
    EXPECT_EQ(prompts.archiveRequests[0].startFolder, "/nowhere");

    path = "/nowhere/x.tgz";
    // The two answers are used up in order: the first call skips, the second cancels.
    prompts.archives = {{std::nullopt, true}, {std::nullopt, false}};
    EXPECT_EQ(peer.getArchiveNameByUser(&path), IBackup::ArchiveSkipped);
    EXPECT_EQ(peer.getArchiveNameByUser(&path), IBackup::ArchiveCancelled);

    QFile existing(dir.filePath("here.tgz"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    path = existing.fileName();
    // The file exists, so no question is asked and the count stays at 3: one for the found archive
    // and two for the calls above.
    EXPECT_EQ(peer.getArchiveNameByUser(&path), IBackup::ArchiveFound);
    EXPECT_EQ(prompts.archiveRequests.size(), 3u);
}

// Output of a build read by the runner without tools: counts, warnings and the summary.
TEST(BuildOutput, ListingCountsWarningsAndSummary)
{
    Recorder rec;
    TestProject project;
    project.method = 1;
    IBackup peer(&project);
    // The job is queued but never run. It is there to receive the flags that appendOutput sets.
    peer.prepareForTar({"/usr/bin/tar"}, {}, {}, 0, TaskOperationBuild, 0, 0, 0, {});
    peer.setInProcess(true, CBOperationBuild);
    peer.clearAnalitics();
    peer.setBeginningDateToNow();
    peer.setFullSize(0); // nothing to divide by

    // Four cases: a file whose name merely sounds like a message counts with its 1000 bytes, the
    // folder counts as a folder, and the "._" entry is ignored. Month 13 is no valid date, so the
    // last line is no listing entry and its 24 bytes are not added; it is logged as a message
    // instead.
    peer.appendOutput("-rw-r--r-- u/g 1000 2026-12-16 11:24 /d/a exiting now\n"
                      "drwxr-xr-x u/g 0 2026-12-16 11:24 /d/sub/\n"
                      "-rw-r--r-- u/g 5 2026-12-16 11:24 /d/._a\n"
                      "-rw-r--r-- u/g 24 2009-13-01 11:24 /d/bad month\n",
                      kTaskToolArchiver,
                      true,
                      nullptr,
                      kGeneralTaskBuild);
    peer.appendOutput("tar: /d/gone: Warning: Cannot stat: No such file or directory\n",
                      kTaskToolArchiver,
                      true,
                      nullptr,
                      kGeneralTaskBuild);
    // openssl prints this hint although the encryption works, so it must be neither logged nor
    // counted.
    peer.appendOutput("*** WARNING : deprecated key derivation used.\nUsing -iter or -pbkdf2 would be better.\n",
                      kTaskToolEncryption,
                      true,
                      nullptr,
                      kGeneralTaskBuild);
    EXPECT_EQ(peer.analitics().procFileCount, 1u);
    EXPECT_EQ(peer.analitics().procFolderCount, 1u);
    EXPECT_EQ(peer.analitics().procSize, 1000u);
    // The line with month 13 and the file tar could not find; the hint from openssl adds nothing.
    EXPECT_EQ(peer.analitics().warningCount, 2u);
    EXPECT_EQ(peer.queue().front().flags, CBackupTaskDesc::FlagWarnings);
    EXPECT_TRUE(rec.logged("2009-13-01"));
    EXPECT_FALSE(rec.logged("._a"));
    EXPECT_FALSE(rec.logged("deprecated key derivation"));

    // 250 of the 1000 bytes counted above give the 25.00% in the summary.
    peer.setResultSize(250);
    peer.printAnalitics();
    EXPECT_TRUE(rec.logged("Docs backup summary:"));
    EXPECT_TRUE(rec.logged("Resulting size: 250 B (25.00% of original size)"));
    EXPECT_TRUE(rec.logged("Modified or added files: 10.00% (1 out of 10)"));
    // Printing the summary also clears the counters, so they have to be read before it.
    EXPECT_EQ(peer.analitics().procFileCount, 0u);
}

TEST(RestoreOutput, NotFoundIsAWarningWithoutTheToolName)
{
    Recorder rec;
    TestProject project;
    IBackup peer(&project);
    peer.prepareForTar({"/usr/bin/tar"}, {}, {}, 0, TaskOperationRestore, 0, 0, 2, {});
    peer.setInProcess(true, CBOperationRestore);
    peer.setFullSize(4);
    // "Not found in archive" is part of a file name here, so it must not raise a warning. The
    // "._x" entry is passed over, which leaves 1 processed unit out of 4, or 25%.
    peer.appendOutput("-rw-r--r-- u/g 5 2026-12-16 11:24 src/x: Not found in archive\n"
                      "-rw-r--r-- u/g 5 2026-12-16 11:24 src/._x\n",
                      kTaskToolArchiver,
                      false,
                      nullptr,
                      kGeneralTaskRestore);
    EXPECT_EQ(peer.queue().front().flags, 0);
    EXPECT_DOUBLE_EQ(peer.processedUnits(), 1.0);
    EXPECT_DOUBLE_EQ(peer.indicatorPosition(), 25.0);
    // The same words in a message from tar itself are a real warning, which sets the job's flag
    // and the counter.
    peer.appendOutput("tar: nothere: Not found in archive\n", kTaskToolArchiver, true, nullptr, kGeneralTaskRestore);
    EXPECT_EQ(peer.queue().front().flags, CBackupTaskDesc::FlagWarnings);
    EXPECT_EQ(peer.analitics().warningCount, 1u);
    // Cutting "tar:" off leaves the space that followed it, hence the leading blank in the logged
    // text.
    EXPECT_TRUE(rec.logged(" nothere: Not found in archive"));
    EXPECT_FALSE(rec.logged("tar: nothere"));
}

} // namespace
