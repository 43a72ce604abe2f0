/*
 * Checks that the program's folders are worked out from the home folder and the XDG variables at
 * the time of the call, and that the built bundle can be found and read. ScopedEnv changes one
 * variable for a block and puts it back at the end, so later checks see the old environment.
 */
#include "Platform/Bundle/Bundle.h"
#include "Platform/Paths/Paths.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

namespace {

// Not to be copied, since each copy would restore the variable once more.
class ScopedEnv
{
public:
    // A null value removes the variable, while an empty one that is not null sets it to nothing.
    // The old state is read in the initializers, before the body changes it.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    ~ScopedEnv()
    {
        if (m_wasSet) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name has to outlive the object, as a string literal does.
    const char* m_name;
    QByteArray m_old;
    bool m_wasSet;
};

} // namespace

TEST(Paths, FoldersFollowTheEnvironment)
{
    const QString home = TempHome::path();
    EXPECT_EQ(Paths::home(), home);
    EXPECT_EQ(Paths::applicationSupport(), home + QStringLiteral("/.local/share/Tolvane Software/Varnex 2"));
    EXPECT_EQ(Paths::preferencesFile(), Paths::applicationSupport() + QStringLiteral("/VX2Prefs.plist"));
    EXPECT_EQ(Paths::backupsFolder(), Paths::applicationSupport() + QStringLiteral("/Backups"));
    EXPECT_EQ(Paths::domainFile(QStringLiteral("com.x")), home + QStringLiteral("/.config/com.x.plist"));
    {
        ScopedEnv data("XDG_DATA_HOME", QByteArray());
        // A relative path does not count, and the folder falls back to .config in the home folder.
        ScopedEnv config("XDG_CONFIG_HOME", QByteArray("relative/ignored"));
        EXPECT_EQ(Paths::applicationSupport(), home + QStringLiteral("/.local/share/Tolvane Software/Varnex 2"));
        EXPECT_EQ(Paths::configFolder(), home + QStringLiteral("/.config"));
    }
    {
        // The slash at the end must not show up doubled in the result.
        ScopedEnv data("XDG_DATA_HOME", QByteArray("/srv/data/"));
        EXPECT_EQ(Paths::syncsFolder(), QStringLiteral("/srv/data/Tolvane Software/Varnex 2/Syncs"));
    }
}

TEST(Bundle, ReadsTheBuiltBundle)
{
    const Bundle& bundle = Bundle::main();
    ASSERT_TRUE(bundle.isValid());
    EXPECT_EQ(bundle.bundlePath(), QStringLiteral(VX_BUNDLE_DIR));
    EXPECT_FALSE(bundle.identifier().isEmpty());
    EXPECT_EQ(bundle.infoString(QStringLiteral("RQTarTool")), QStringLiteral("/usr/bin/tar"));
    EXPECT_FALSE(bundle.infoString(QStringLiteral("Pref identifier")).isEmpty());
    EXPECT_EQ(bundle.resourcePath(QStringLiteral("rsync3")), QStringLiteral(VX_BUNDLE_DIR "/Contents/Resources/rsync3"));

    EXPECT_FALSE(Bundle(QStringLiteral("/nonexistent/X.app")).isValid());
}
