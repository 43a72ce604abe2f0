#include "Platform/Volumes/GioNetworkMounter.h"
#include "Platform/Volumes/FakeNetworkMounter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A stand-in for gio that records its arguments and whatever it reads from standard input.
QString writeScript(const QTemporaryDir& dir, const QByteArray& body)
{
    const QString path = dir.filePath(QStringLiteral("gio"));
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n" + body);
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Anonymous where the server offers it (as a person without a password mounts), the address after "--",
// and an empty standard input, so that a question for a password ends gio at once.
TEST(GioNetworkMounter, PassesTheUrlAfterDoubleDashWithNoStandardInput)
{
    QTemporaryDir dir;
    const QByteArray args = QFile::encodeName(dir.filePath(QStringLiteral("args")));
    const QByteArray input = QFile::encodeName(dir.filePath(QStringLiteral("stdin")));
    GioNetworkMounter mounter(
        writeScript(dir, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args + "'\ncat > '" + input + "'\n"));
    QString error;
    ASSERT_TRUE(mounter.mount(QStringLiteral("smb://bob@fileserver/Team%20Docs"), &error)) << qPrintable(error);
    EXPECT_EQ(readAll(QString::fromUtf8(args)), QByteArray("mount\n-a\n--\nsmb://bob@fileserver/Team%20Docs\n"));
    EXPECT_EQ(readAll(QString::fromUtf8(input)), QByteArray()); // read at once from /dev/null: nothing

    ASSERT_TRUE(mounter.unmount(QStringLiteral("/run/user/0/gvfs/smb-share:server=fileserver,share=docs"), &error));
    EXPECT_EQ(readAll(QString::fromUtf8(args)),
              QByteArray("mount\n-u\n--\n/run/user/0/gvfs/smb-share:server=fileserver,share=docs\n"));
}

TEST(GioNetworkMounter, RefusesWhatItMustNotMount)
{
    QTemporaryDir dir;
    const QByteArray marker = QFile::encodeName(dir.filePath(QStringLiteral("ran")));
    GioNetworkMounter mounter(writeScript(dir, "touch '" + marker + "'\n"));
    const char* refused[] = {
        "",
        "smb://bob:secret@fileserver/Docs", // a password would show in the arguments and the log
        "file:///etc",
        "http://example.org/share",
        "smb:///share", // no server
        "not a url",
        "smb://host/share\n--help",
        "-u",
    };
    for (const char* url : refused) {
        QString error;
        EXPECT_FALSE(mounter.mount(QString::fromUtf8(url), &error)) << url;
        EXPECT_FALSE(error.isEmpty()) << url;
    }
    QString error;
    EXPECT_FALSE(mounter.unmount(QStringLiteral("/"), &error));
    EXPECT_FALSE(mounter.unmount(QStringLiteral("relative"), &error));
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(marker))); // the tool never ran

    for (const QString& scheme : NetworkMounter::supportedSchemes()) {
        EXPECT_TRUE(NetworkMounter::isMountableUrl(scheme + QStringLiteral("://server/share"))) << qPrintable(scheme);
    }
}

TEST(GioNetworkMounter, StopsAfterTheTimeLimitWithAClearMessage)
{
    QTemporaryDir dir;
    GioNetworkMounter mounter(writeScript(dir, "exec sleep 60\n"), 200);
    QString error;
    EXPECT_FALSE(mounter.mount(QStringLiteral("smb://unreachable/share"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("smb://unreachable/share"))) << qPrintable(error);
    EXPECT_TRUE(error.contains(QStringLiteral("no answer within 1 seconds"))) << qPrintable(error);
}

// A failure is told in gio's own words from both of its streams, in one line, without GLib's
// diagnostics about the desktop's services.
TEST(GioNetworkMounter, ReportsTheToolsError)
{
    QTemporaryDir dir;
    GioNetworkMounter failing(writeScript(
        dir,
        "printf '\\n(gio mount:123): GVFS-RemoteVolumeMonitor-WARNING **: 11:52:07.425: remote volume monitor "
        "with dbus name org.gtk.vfs.UDisks2VolumeMonitor is not supported\\n\\n' >&2\n"
        "echo 'gio: smb://fs/x: Connection refused' >&2\nexit 2\n"));
    QString error;
    EXPECT_FALSE(failing.mount(QStringLiteral("smb://fs/x"), &error));
    EXPECT_EQ(error, QStringLiteral("\"smb://fs/x\" could not be mounted: gio: smb://fs/x: Connection refused"));

    // A question that nobody answers: gio asks on standard output, reads the end of its input, gives up.
    QTemporaryDir other;
    GioNetworkMounter asking(writeScript(
        other, "printf 'Authentication Required\\nEnter password for “x” on “fs”:\\nPassword: '\nread answer || exit 2\n"));
    EXPECT_FALSE(asking.mount(QStringLiteral("sftp://fs/x"), &error));
    EXPECT_EQ(error,
              QStringLiteral("\"sftp://fs/x\" could not be mounted: Authentication Required Enter password for “x” on "
                             "“fs”: Password:"));

    GioNetworkMounter missing(dir.filePath(QStringLiteral("no-such-program")));
    EXPECT_FALSE(missing.mount(QStringLiteral("smb://fs/x"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(FakeNetworkMounter, ChecksLikeTheRealOneAndRecords)
{
    FakeNetworkMounter fake;
    fake.onMount = [](const QString&) {
        return true;
    };
    EXPECT_FALSE(fake.mount(QStringLiteral("ftp2://host/x")));
    EXPECT_TRUE(fake.mount(QStringLiteral("nfs://nas/export")));
    EXPECT_EQ(fake.mounted, QStringList {QStringLiteral("nfs://nas/export")});
    EXPECT_FALSE(fake.unmount(QStringLiteral("/mnt/x"))); // no callback: it fails
    EXPECT_EQ(fake.unmounted, QStringList {QStringLiteral("/mnt/x")});
}
