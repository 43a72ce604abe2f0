/*
 * Starts real child processes and looks them up in the system's process table, first by parent and
 * name, then by pid. A record with pid 0 means that nothing was found. The zombie test depends on
 * its order: the child is looked up before waitForExit reaps it and again afterwards.
 */
#include "Platform/Process/ProcessTable.h"
#include "Platform/Process/ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(ProcessTableTest, FindsChildByExactNameOrSuffix)
{
    ChildProcess sleeper;
    ASSERT_TRUE(sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {}));
    const uint32_t self = uint32_t(::getpid());

    const ProcessTable::Record exact = ProcessTable::findChild("sleep", self);
    EXPECT_EQ(exact.pid, uint32_t(sleeper.pid()));
    EXPECT_EQ(exact.ppid, self);
    EXPECT_EQ(exact.ruid, uint32_t(::getuid()));
    EXPECT_TRUE(exact.running);
    EXPECT_EQ(ProcessTable::findChild("*eep", self).pid, uint32_t(sleeper.pid()));
    // Without the star the whole name must match, so a mere prefix finds nothing.
    EXPECT_EQ(ProcessTable::findChild("slee", self).pid, 0u);
    EXPECT_EQ(ProcessTable::findChild("sleep", uint32_t(sleeper.pid())).pid, 0u);

    // The literal is split because \0 followed directly by 30 would be read as the single octal
    // character \030. The length is 10 + 1 + 2 = 13.
    EXPECT_TRUE(ProcessTable::commandLine(uint32_t(sleeper.pid()))
                    .startsWith(QByteArray("/bin/sleep\0"
                                           "30",
                                           13)));
    sleeper.terminate();
}

TEST(ProcessTableTest, ZombieIsNotRunning)
{
    ChildProcess quick;
    ASSERT_TRUE(quick.start(QStringLiteral("/bin/true"), {}, {}));
    // Not reaped yet: it stays in the table as a zombie until we reap it.
    while (ProcessTable::find(uint32_t(quick.pid())).running) {
        usleep(10000);
    }
    EXPECT_EQ(ProcessTable::find(uint32_t(quick.pid())).pid, uint32_t(quick.pid()));
    EXPECT_TRUE(quick.waitForExit(-1));
    EXPECT_EQ(ProcessTable::find(uint32_t(quick.pid())).pid, 0u);
}
