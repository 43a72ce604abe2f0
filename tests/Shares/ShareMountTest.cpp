#include "Platform/Volumes/GioNetworkMounter.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "testsupport/SmbShare.h"

#include <gtest/gtest.h>

// A share that only a user with a password may mount: without the password the application's mount
// fails at once, in gio's words, and asks nobody; with the password in the desktop's keyring the same
// mount works without a question, since GVfs looks it up there itself.
TEST(ShareMountTest, APasswordShareMountsWithTheKeyringsPasswordAndNeverAsks)
{
    if (const QString missing = SmbShare::missingPrivateShareComponents(); !missing.isEmpty()) {
        GTEST_SKIP() << missing.toStdString();
    }
    SmbShare share;
    share.addPrivateShare();
    share.useKeyring();
    VX_START_SMB_SHARE(share);
    CVolumeMounter mounter(VolumeRoots {}, std::make_shared<GioNetworkMounter>(QStringLiteral("gio"), 20000));

    VMVolumeInfoRec rec;
    rec.url = share.privateUrl();
    EXPECT_FALSE(mounter.mountVolume(rec));
    const QString error = mounter.errorString();
    EXPECT_TRUE(error.startsWith(QStringLiteral("\"%1\" could not be mounted: ").arg(share.privateUrl())))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Anonymous access denied"))) << error.toStdString();
    EXPECT_FALSE(error.contains(SmbShare::password()));

    QString why;
    ASSERT_TRUE(share.storePasswordInKeyring(&why)) << why.toStdString();
    ASSERT_TRUE(mounter.mountVolume(rec)) << mounter.errorString().toStdString() << share.log().toStdString();
    EXPECT_EQ(rec.mountPoint, share.privateMountedPath());
    EXPECT_EQ(rec.url, share.privateUrl());
}
