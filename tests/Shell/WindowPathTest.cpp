#include "Shell/ShellSupport.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>

// The whole path on the main window under a private X server, in a temporary home: a folder dropped
// on the special row becomes a project, the main button builds it with the real tar, the tab's spinner
// and date, the track, and the chrome's pixels (checked by the driver, which prints one line a check).
TEST(WindowPathTest, DropBuildAndTheChromesPixels)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString picture = home.filePath(QStringLiteral("window.png"));
    QByteArray output;
    const int exitCode = runUnderXvfb(
        home.path(), QStringLiteral("1280x800"), {QStringLiteral(VX_WINDOW_PATH), picture}, &output);
    EXPECT_EQ(exitCode, 0) << output.constData();
    EXPECT_FALSE(output.contains("FAILED")) << output.constData();
    EXPECT_TRUE(output.contains("ok the main button is blue")) << output.constData();
    EXPECT_FALSE(QImage(picture).isNull());
}
