#include "testsupport/SmbShare.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The fixture itself: the share mounts through GVfs, what is written through the FUSE folder lands in
// the served folder, and it unmounts again; a stopped server cannot be mounted until it is back.
TEST(SmbShareTest, MountsWritesThroughFuseAndUnmounts)
{
    SmbShare share;
    VX_START_SMB_SHARE(share);
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), QFile::encodeName(share.runtimeFolder()));
    EXPECT_FALSE(share.isMounted());

    QString output;
    ASSERT_TRUE(share.mount(&output)) << output.toStdString() << share.log().toStdString();
    QFile written(share.mountedPath() + QStringLiteral("/note.txt"));
    ASSERT_TRUE(written.open(QIODevice::WriteOnly)) << written.errorString().toStdString();
    ASSERT_EQ(written.write("through the share\n"), 18);
    written.close();
    EXPECT_EQ(readAll(share.servedFolder() + QStringLiteral("/note.txt")), QByteArray("through the share\n"));

    ASSERT_TRUE(share.unmount(&output)) << output.toStdString();
    EXPECT_FALSE(share.isMounted());

    share.stopServer();
    EXPECT_FALSE(share.mount(&output)) << output.toStdString();
    EXPECT_FALSE(share.isMounted());
    QString error;
    ASSERT_TRUE(share.startServer(&error)) << error.toStdString();
    EXPECT_TRUE(share.mount(&output)) << output.toStdString();
}
