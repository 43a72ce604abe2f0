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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QByteArray output;
    int exitCode = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess run;
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("xvfb-run"),
                  {QStringLiteral("-a"),
                   QStringLiteral("-s"),
                   QStringLiteral("-screen 0 1280x800x24"),
                   QStringLiteral(VX_WINDOW_PATH),
                   picture});
        ASSERT_TRUE(run.waitForStarted(10000));
        ASSERT_TRUE(spinUntil([&] {
            return run.state() == QProcess::NotRunning;
        }));
        output = run.readAll();
        exitCode = run.exitCode();
        if (!output.contains("Xvfb failed to start")) {
            break;
        }
    }
    EXPECT_EQ(exitCode, 0) << output.constData();
    EXPECT_FALSE(output.contains("FAILED")) << output.constData();
    EXPECT_TRUE(output.contains("ok the main button is blue")) << output.constData();
    EXPECT_FALSE(QImage(picture).isNull());
}
