/*
 * Checks how IAgentTool installs, registers, launches and stops the agent, using an application
 * bundle built for each test with the agent packed in its resources. The steps build on each
 * other: prepareWorkingAgent puts the packed agent in its working place, the application's
 * identifier is written into that copy, a login item is made for it, and launchAgent starts it. A
 * running agent is then found through its lock and stopped by killAgent. The working copy and the
 * login items lie in the home that the base fixture clears, so each test starts with none. The
 * last tests need no bundle and cover the consent question and the quoting of Exec lines.
 */
#include "AgentFixture.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/DesktopEntry/DesktopEntry.h"
#include "Platform/Lock/LockFile.h"
#include "Platform/LoginItems/LoginItems.h"
#include "Platform/Process/ProcessTable.h"
#include "Stowen/AgentTool/IAgentTool.h"

#include <QDirIterator>

#include <sys/stat.h>

namespace {

// An application bundle of its own with the agent in its resources, so that each test can give the
// packed agent the build number it needs.
class AgentTool : public AgentFixture
{
protected:
    void SetUp() override
    {
        // Has to come first: it clears the home and makes the folders the tool works in.
        AgentFixture::SetUp();
        m_mainApp = m_dir.path() + QStringLiteral("/Main App/Varnex 2.app");
        ASSERT_TRUE(QDir().mkpath(m_mainApp + QStringLiteral("/Contents/Resources")));
        PListDict info;
        info.insert(QStringLiteral("CFBundleIdentifier"), QString::fromLatin1(kAppIdentifier));
        info.insert(QStringLiteral("CFBundleVersion"), QStringLiteral("2.0.0"));
        ASSERT_TRUE(
            PropertyList::writeFile(m_mainApp + QStringLiteral("/Contents/Info.plist"), QVariant::fromValue(info)));
        // Needs m_mainApp to be set and the Resources folder to exist, since the copy makes no
        // missing parents.
        std::filesystem::copy(QFile::encodeName(QStringLiteral(VX_AGENT_BUNDLE_DIR)).toStdString(),
                              QFile::encodeName(packed()).toStdString(),
                              std::filesystem::copy_options::recursive);
        // Made last, so the bundle is complete when the tool is given its path.
        m_tool = std::make_unique<IAgentTool>(m_mainApp);
    }

    void TearDown() override
    {
        // The tool goes before the home it works on is cleared.
        m_tool.reset();
        AgentFixture::TearDown();
    }

    QString packed() const
    {
        return m_mainApp + QStringLiteral("/Contents/Resources/VarnexAgent.app");
    }

    // Takes a QVariant, so a version can be stored as a string or as a number. The other keys of
    // the Info.plist are kept.
    static void setVersion(const QString& bundle, const QVariant& version)
    {
        const QString path = bundle + QStringLiteral("/Contents/Info.plist");
        PListDict info = PropertyList::readFile(path)->value<PListDict>();
        info.insert(QStringLiteral("CFBundleVersion"), version);
        ASSERT_TRUE(PropertyList::writeFile(path, QVariant::fromValue(info)));
    }

    // An installed agent with a marker file that tells whether it was replaced.
    void install(const QVariant& version)
    {
        // Copies directly and not through prepareWorkingAgent, so the starting state does not
        // depend on the code under test. The copy throws if files are already there, so call this
        // while no agent is installed.
        std::filesystem::copy(QFile::encodeName(packed()).toStdString(),
                              QFile::encodeName(m_tool->workingAgentPath()).toStdString(),
                              std::filesystem::copy_options::recursive);
        setVersion(m_tool->workingAgentPath(), version);
        QFile marker(m_tool->workingAgentPath() + QStringLiteral("/Contents/old"));
        // Opening for writing creates the empty file. The packed agent has none, so a fresh copy
        // lacks it.
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    // Also false when no agent is installed at all, so check first that the bundle exists.
    bool installedIsOld() const
    {
        return QFileInfo::exists(m_tool->workingAgentPath() + QStringLiteral("/Contents/old"));
    }

    // The first item of exec is the program, the rest are its arguments. An existing entry with
    // the same file name is overwritten.
    static void writeEntry(const QString& fileName, const QStringList& exec)
    {
        ASSERT_TRUE(QDir().mkpath(LoginItems::folder()));
        QFile file(LoginItems::folder() + QLatin1Char('/') + fileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\n"
                   + DesktopEntry::keyLine(QStringLiteral("Exec"), DesktopEntry::execLine(exec)));
    }
    // Sorted by name, so the result can be compared with a fixed list. A missing folder gives an
    // empty list.
    static QStringList entryNames()
    {
        return QDir(LoginItems::folder()).entryList(QDir::Files, QDir::Name);
    }

    QString m_mainApp;
    std::unique_ptr<IAgentTool> m_tool;
};

// A result of 0 stands for "no build number", whatever the reason: missing key, missing bundle or
// a value that is not a plain positive integer.
TEST(AgentBuildNumber, OnlyPlainIntegersAreBuildNumbers)
{
    QTemporaryDir dir;
    struct Row
    {
        QVariant version;
        int expected;
    };
    // "12" and the stored integer 13 count as they are. "2.0.0", "-3" and "12a" are refused whole,
    // so "12a" does not become 12. "99999999999" is beyond the largest int, 2147483647, and gives
    // 0 instead of a wrapped number.
    const Row rows[] = {
        {QStringLiteral("12"), 12},
        {QStringLiteral("20001"), 20001},
        {qint64(13), 13},
        {QStringLiteral("2.0.0"), 0},
        {QStringLiteral("-3"), 0},
        {QStringLiteral("12a"), 0},
        {QStringLiteral(""), 0},
        {QStringLiteral("99999999999"), 0},
        {QVariant(), 0},
    };
    for (const Row& row : rows) {
        const QString bundle = dir.filePath(QStringLiteral("A.app"));
        // The rows share one path, so the Info.plist of the row before must go first.
        QDir(bundle).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents")));
        PListDict info;
        // For the invalid value the key is left out, which is a different case from the empty
        // string above.
        if (row.version.isValid()) {
            info.insert(QStringLiteral("CFBundleVersion"), row.version);
        }
        ASSERT_TRUE(
            PropertyList::writeFile(bundle + QStringLiteral("/Contents/Info.plist"), QVariant::fromValue(info)));
        EXPECT_EQ(IAgentTool::agentBuildNumber(bundle), row.expected) << row.version.toString().toStdString();
    }
    EXPECT_EQ(IAgentTool::agentBuildNumber(dir.filePath(QStringLiteral("missing.app"))), 0);
}

TEST_F(AgentTool, ThePackedAgentCarriesABuildNumber)
{
    // A packed agent without a number could not replace an installed one that has a number, so
    // updates would stop reaching the user.
    EXPECT_GT(IAgentTool::agentBuildNumber(QStringLiteral(VX_AGENT_BUNDLE_DIR)), 0);
    EXPECT_FALSE(IAgentTool::agentIdentifier(QStringLiteral(VX_AGENT_BUNDLE_DIR)).isEmpty());
}

// One pair of versions and the agent that should be in place afterwards.
struct InstallRow
{
    const char* name;
    const char* installed; // null: no installed agent
    const char* packed;
    bool replaced; // the packed agent is the one installed afterwards
};

class AgentInstall : public AgentTool, public ::testing::WithParamInterface<InstallRow>
{
};

TEST_P(AgentInstall, ReplacesOnlyForAHigherBuildNumber)
{
    const InstallRow& row = GetParam();
    // Set before install, which copies the packed bundle and then gives the copy its own version.
    setVersion(packed(), QString::fromLatin1(row.packed));
    if (row.installed) {
        install(QString::fromLatin1(row.installed));
    }
    // Keeping the installed agent counts as success too: rows with replaced false also expect true
    // here.
    EXPECT_TRUE(m_tool->prepareWorkingAgent());
    ASSERT_TRUE(QFileInfo(m_tool->workingAgentPath()).isDir());
    // The marker file tells a kept agent from a new copy even when both have the same build
    // number, as in the Equal row.
    EXPECT_EQ(!installedIsOld(), row.replaced);
    if (row.replaced) {
        EXPECT_EQ(IAgentTool::agentBuildNumber(m_tool->workingAgentPath()), IAgentTool::agentBuildNumber(packed()));
        // The copy must keep the permission to execute, or the installed agent could not be
        // launched.
        EXPECT_TRUE(
            QFileInfo(m_tool->workingAgentPath() + QStringLiteral("/Contents/MacOS/VarnexAgent")).isExecutable());
    }
    // Nothing half-copied is left beside it.
    EXPECT_EQ(
        QDir(Paths::applicationSupport()).entryList({QStringLiteral(".VarnexAgent*")}, QDir::AllEntries | QDir::Hidden),
        QStringList());
}

// A version that is not a plain integer counts as 0. So an installed "2.0.0" gives way to 12,
// while an installed 12 stays against a packed "2.0.0". With nothing installed, even a packed
// agent without a number is copied.
INSTANTIATE_TEST_SUITE_P(Builds,
                         AgentInstall,
                         ::testing::Values(InstallRow {"NoneInstalled", nullptr, "12", true},
                                           InstallRow {"Equal", "12", "12", false},
                                           InstallRow {"Higher", "12", "13", true},
                                           InstallRow {"Lower", "13", "12", false},
                                           InstallRow {"InstalledWithoutNumber", "2.0.0", "12", true},
                                           InstallRow {"PackedWithoutNumber", nullptr, "2.0.0", true},
                                           InstallRow {"InstalledKeptAgainstNoNumber", "12", "2.0.0", false}),
                         [](const auto& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AgentTool, ALinkAtTheInstalledPlaceIsNeverFollowed)
{
    const QString target = m_dir.path() + QStringLiteral("/Elsewhere.app");
    std::filesystem::copy(QFile::encodeName(packed()).toStdString(),
                          QFile::encodeName(target).toStdString(),
                          std::filesystem::copy_options::recursive);
    // The target is a complete agent with a valid build number, so the link itself is the reason
    // for the tool to refuse.
    setVersion(target, QStringLiteral("1"));
    ASSERT_TRUE(QFile::link(target, m_tool->workingAgentPath()));
    // Both calls must fail and leave things as they are: deleting through the link would remove a
    // bundle elsewhere, and installing through it would write there.
    EXPECT_FALSE(m_tool->deleteWorkingAgent());
    EXPECT_FALSE(m_tool->prepareWorkingAgent());
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/Contents/MacOS/VarnexAgent")));
    EXPECT_TRUE(QFileInfo(m_tool->workingAgentPath()).isSymLink());
}

TEST_F(AgentTool, RemovingTheInstalledAgentRemovesLinksInsideNotTheirTargets)
{
    install(QStringLiteral("1"));
    const QString precious = m_dir.path() + QStringLiteral("/precious");
    ASSERT_TRUE(QDir().mkpath(precious));
    QFile keep(precious + QStringLiteral("/keep"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    // The link leads to a folder with a file in it. A removal that went into linked folders would
    // delete that file, so the link has to be removed as an entry of its own.
    ASSERT_TRUE(QFile::link(precious, m_tool->workingAgentPath() + QStringLiteral("/Contents/link")));
    EXPECT_TRUE(m_tool->deleteWorkingAgent());
    EXPECT_FALSE(QFileInfo::exists(m_tool->workingAgentPath()));
    EXPECT_TRUE(QFileInfo::exists(precious + QStringLiteral("/keep")));
}

TEST_F(AgentTool, IdentifierIsWrittenIntoTheInstalledCopyAtomically)
{
    ASSERT_TRUE(m_tool->prepareWorkingAgent());
    const QString infoPath = m_tool->workingAgentPath() + QStringLiteral("/Contents/Info.plist");
    struct stat before
    {
    };
    // Keeps the inode number of the file before the change, for the comparison below.
    ASSERT_EQ(::stat(QFile::encodeName(infoPath).constData(), &before), 0);
    ASSERT_TRUE(m_tool->setMainAppIdFoAgent(m_tool->workingAgentPath()));
    struct stat after
    {
    };
    // A new file written beside the old one exists at the same time as it, so the two cannot share
    // an inode number. An equal number would mean that the old file was rewritten.
    ASSERT_EQ(::stat(QFile::encodeName(infoPath).constData(), &after), 0);
    // A new file renamed over the old one, never the old one rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    const Bundle installed(m_tool->workingAgentPath());
    EXPECT_EQ(installed.infoString(QStringLiteral("VXMainAppIdentifier")), QString::fromLatin1(kAppIdentifier));
    // Writing one key must not lose the others: without this one the agent ends at once.
    EXPECT_EQ(installed.infoString(QStringLiteral("Pref identifier")),
              Bundle(packed()).infoString(QStringLiteral("Pref identifier")));
    // The Info.plist is the one plain file in this folder, so a temporary file left by the
    // replacement would show up here.
    EXPECT_EQ(QDir(m_tool->workingAgentPath() + QStringLiteral("/Contents")).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("Info.plist")}));
    // The packed copy is never changed.
    EXPECT_TRUE(Bundle(packed()).infoString(QStringLiteral("VXMainAppIdentifier")).isEmpty());
    // A bundle that does not exist is reported as failure.
    EXPECT_FALSE(m_tool->setMainAppIdFoAgent(m_dir.path() + QStringLiteral("/nothing.app")));
}

TEST_F(AgentTool, LoginItemIsMadeWithItsFolderAndPathQuoted)
{
    ASSERT_FALSE(QFileInfo::exists(LoginItems::folder()));
    // A missing login item folder means that autostart is off, not that something failed.
    EXPECT_FALSE(m_tool->getAutostart());
    EXPECT_EQ(m_tool->loginItemState(), IAgentTool::AutostartOff);
    // The application-support folder of this home has a blank in its path.
    ASSERT_TRUE(Paths::applicationSupport().contains(QLatin1Char(' ')));
    m_tool->setAgentAutostart(true);
    EXPECT_EQ(entryNames(), QStringList({QStringLiteral("VarnexAgent.desktop")}));
    QFile entry(LoginItems::folder() + QStringLiteral("/VarnexAgent.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    const QString program = m_tool->workingAgentPath() + QStringLiteral("/Contents/MacOS/VarnexAgent");
    // Compares the whole line, from the newline before it to the one after it, so an argument
    // added behind the program would fail too.
    EXPECT_TRUE(text.contains("\nExec=\"" + QFile::encodeName(program) + "\"\n")) << text.toStdString();
    EXPECT_TRUE(m_tool->getAutostart());
    EXPECT_EQ(m_tool->loginItemState(), IAgentTool::AutostartOn);
}

TEST_F(AgentTool, AnEntryDifferingOnlyInCaseIsTheAgentsLoginItem)
{
    // Just the bundle's path is in capitals, and the file name has nothing to do with the agent.
    // The entry must be recognised by the program it runs, without regard to case.
    writeEntry(QStringLiteral("mine.desktop"),
               {m_tool->workingAgentPath().toUpper() + QStringLiteral("/Contents/MacOS/VarnexAgent")});
    EXPECT_TRUE(m_tool->getAutostart());
}

TEST_F(AgentTool, EveryAgentEntryGoesAndOthersStay)
{
    // Three cases: the agent at its present place, an agent at another place and in other case,
    // and a program that has the agent's name in an argument. The first two count as the agent's
    // entries, the third does not.
    writeEntry(QStringLiteral("VarnexAgent.desktop"),
               {m_tool->workingAgentPath() + QStringLiteral("/Contents/MacOS/VarnexAgent")});
    writeEntry(QStringLiteral("old agent.desktop"),
               {QStringLiteral("/opt/Old Place/varnexagent.app/Contents/MacOS/VarnexAgent")});
    writeEntry(QStringLiteral("editor.desktop"),
               {QStringLiteral("/usr/bin/editor"), QStringLiteral("--VarnexAgent.app")});
    EXPECT_TRUE(m_tool->removeAgentFromAutostart());
    EXPECT_EQ(entryNames(), QStringList({QStringLiteral("editor.desktop")}));

    // Adding removes the old ones first, so exactly one remains.
    writeEntry(QStringLiteral("old agent.desktop"),
               {QStringLiteral("/opt/Old Place/VarnexAgent.app/Contents/MacOS/VarnexAgent")});
    EXPECT_TRUE(m_tool->insertAgentToAutostart(m_tool->workingAgentPath()));
    EXPECT_EQ(entryNames(), QStringList({QStringLiteral("VarnexAgent.desktop"), QStringLiteral("editor.desktop")}));
}

TEST_F(AgentTool, AnEntryOfTheSameNameRunningSomethingElseIsKept)
{
    // Takes the file name the tool would use, but for a program that is not the agent.
    writeEntry(QStringLiteral("VarnexAgent.desktop"), {QStringLiteral("/usr/bin/true")});
    EXPECT_TRUE(m_tool->insertAgentToAutostart(m_tool->workingAgentPath()));
    // The new entry moves to the next free name and the other program's entry stays.
    EXPECT_EQ(entryNames(),
              QStringList({QStringLiteral("VarnexAgent-1.desktop"), QStringLiteral("VarnexAgent.desktop")}));
    // The agent's entry is found although its file name is not the usual one.
    EXPECT_TRUE(m_tool->getAutostart());
}

TEST_F(AgentTool, HandOverInstallsRegistersWritesTheIdentifierAndLaunches)
{
    // The launched agent finds a due project and starts the application's stand-in.
    makeBackupProject(QStringLiteral("Due"), true, past());
    ASSERT_TRUE(m_tool->prepareWorkingAgent());
    // This one call also has to register the login item and write the identifier, which the next
    // checks confirm.
    EXPECT_TRUE(m_tool->launchAgent());
    EXPECT_TRUE(m_tool->getAutostart());
    EXPECT_EQ(Bundle(m_tool->workingAgentPath()).infoString(QStringLiteral("VXMainAppIdentifier")),
              QString::fromLatin1(kAppIdentifier));
    // It ticks at its normal pace here: it is seen through its lock, then stopped.
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil(
        [] {
            return LockFile::holder(LockFile::agentLockName()).has_value();
        },
        10000));
    // The wait above has just seen the holder, and the lock is read again here for its pid and
    // program.
    const LockFile::Holder agent = *LockFile::holder(LockFile::agentLockName());
    EXPECT_EQ(
        agent.executable,
        QFileInfo(m_tool->workingAgentPath() + QStringLiteral("/Contents/MacOS/VarnexAgent")).canonicalFilePath());
    // The agent was launched by the tool and is not in m_processes, so TearDown would not stop it.
    // When the call returns, the lock must already be free.
    EXPECT_TRUE(m_tool->killAgent());
    EXPECT_FALSE(LockFile::holder(LockFile::agentLockName()).has_value());
    EXPECT_FALSE(ProcessTable::find(uint32_t(agent.pid)).running); // gone, or a zombie of whoever adopted it
    // Nothing is left to stop, and that is reported as false.
    EXPECT_FALSE(m_tool->killAgent());
}

TEST_F(AgentTool, OnlyTheAgentsOwnProgramIsStopped)
{
    // Some other program holds the agent's lock: it is not the agent and is left alone.
    QProcess other;
    // An ASSERT inside the helper leaves just the helper. The macro ends this test too when the
    // lock holder could not be set up.
    ASSERT_NO_FATAL_FAILURE(startLockHolder(other,
                                            m_dir.path() + QStringLiteral("/Other.app"),
                                            QStringLiteral("Other"),
                                            QStringLiteral("org.example.other"),
                                            LockFile::agentLockName()));
    // The lock alone is not enough to be taken for the agent: the program that holds it must be
    // the agent's.
    EXPECT_FALSE(m_tool->killAgent());
    EXPECT_FALSE(m_tool->killBackupAgent(QString()));
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    // The process object is a local one, so the process is ended and reaped before the object goes
    // out of scope.
    other.waitForFinished(5000);
}

TEST_F(AgentTool, AnInstanceRelaunchedForAUserLeavesTheAgentAlone)
{
    // The variable set below has to meet an instance that runs as root, so under another user the
    // test is skipped and not failed.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs administrator rights";
    }
    // pkexec sets this variable to the id of the user who called it; 1000 plays such a user here.
    qputenv("PKEXEC_UID", "1000");
    EXPECT_TRUE(IAgentTool::isRelaunchedRootInstance());
    EXPECT_FALSE(m_tool->prepareWorkingAgent());
    EXPECT_FALSE(m_tool->launchAgent());
    EXPECT_FALSE(m_tool->insertAgentToAutostart(m_tool->workingAgentPath()));
    // The environment belongs to the whole test process, so the variable must not reach later
    // tests. The checks above are EXPECTs, which do not return, so this line is reached even when
    // one fails.
    qunsetenv("PKEXEC_UID");
    // The refused calls must leave no trace, neither an installed agent nor a login item folder.
    EXPECT_FALSE(QFileInfo::exists(m_tool->workingAgentPath()));
    EXPECT_FALSE(QFileInfo::exists(LoginItems::folder()));
}

TEST(AgentConsent, AskedThroughTheInstalledQuestion)
{
    // With no question installed the answer is no, so the agent is not used without consent.
    EXPECT_FALSE(IAgentTool::needUseAgentByUser());
    int asked = 0;
    IAgentTool::setConsentQuestion([&asked] {
        ++asked;
        return true;
    });
    EXPECT_TRUE(IAgentTool::needUseAgentByUser());
    EXPECT_EQ(asked, 1);
    // The question refers to the local counter, so it must be taken out before the counter goes
    // away.
    IAgentTool::setConsentQuestion(nullptr);
}

// Writes arguments as an Exec line and reads them back. Quoting and reading have to agree, or a
// login item would run another program or pass other arguments.
TEST(DesktopEntryExec, ArgumentsSurviveQuotingAndEscapes)
{
    // The rows hold what the format treats specially: blanks, quotes, the dollar sign,
    // backslashes, backquotes, the percent sign that begins a field code, and control characters
    // that would end or trim the line.
    const QStringList rows[] = {
        {QStringLiteral("/opt/Varnex 2.app/Contents/MacOS/Varnex 2")},
        {QStringLiteral("/a/b"), QStringLiteral("-hide")},
        {QStringLiteral("/x/it's \"quoted\""), QStringLiteral("$HOME"), QStringLiteral("back\\slash")},
        {QStringLiteral("/x/100%"), QStringLiteral("tab\there"), QStringLiteral("line\nfeed"), QStringLiteral("`cmd`")},
        // Other white space at either end of the value belongs to it.
        {QStringLiteral("/x/program\f"), QStringLiteral("\vvertical"), QStringLiteral("end\r")},
    };
    for (const QStringList& arguments : rows) {
        const QByteArray data =
            "[Desktop Entry]\n" + DesktopEntry::keyLine(QStringLiteral("Exec"), DesktopEntry::execLine(arguments));
        const std::optional<DesktopEntry> entry = DesktopEntry::fromData(data);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->execArguments(), arguments) << data.toStdString();
    }
    // Field codes are dropped, "%%" is a percent sign.
    const std::optional<DesktopEntry> entry =
        DesktopEntry::fromData("[Desktop Entry]\nExec=/usr/bin/app --x=50%% %U\n");
    ASSERT_TRUE(entry.has_value());
    // "50%%" becomes "50%", and %U disappears without leaving an empty argument behind.
    EXPECT_EQ(entry->execArguments(), QStringList({QStringLiteral("/usr/bin/app"), QStringLiteral("--x=50%")}));
    // The entry itself can still be read here; an unclosed quote makes just its argument list
    // unavailable.
    EXPECT_FALSE(DesktopEntry::fromData("[Desktop Entry]\nExec=\"/open quote\n")->execArguments().has_value());
}

} // namespace
