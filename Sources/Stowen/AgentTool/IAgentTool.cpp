/*
 * Installs, updates, registers, stops and starts the agent bundle that lives in the
 * application-support folder. prepareWorkingAgent stops a running agent, compares build numbers
 * and, when needed, deletes the installed copy and puts the packed one in its place. launchAgent
 * then registers that copy as a login item, writes the application's identifier into it, refreshes
 * the application's desktop entry and starts it. A running agent is found through its lock file,
 * which also tells when it has ended. Operations that reach the user's agent ask mayTouchAgent
 * first, so an instance relaunched as root leaves it alone.
 */
#include "Stowen/AgentTool/IAgentTool.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileUtils.h"
#include "Platform/Launch/AppLauncher.h"
#include "Platform/Lock/LockFile.h"
#include "Platform/LoginItems/LoginItems.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Privileged/RootRelaunch.h"
#include "Platform/PropertyList/PListDict.h"
#include "Platform/PropertyList/PropertyList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAgentName = QStringLiteral("VarnexAgent");
const QString kAgentBundleName = QStringLiteral("VarnexAgent.app");
const QString kEntryName = QStringLiteral("VarnexAgent.desktop");

// A function-local static is built on first use, so the question can be set whatever the order of
// static initialisation.
IAgentTool::ConsentQuestion& consentQuestion()
{
    static IAgentTool::ConsentQuestion question;
    return question;
}

// Uses the same byte encoding as QFile, so that both libraries name the same file.
std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Asks every 20 ms until the lock has no holder or another process holds it; a successor's lock
// therefore counts as free. Returns false when the time runs out.
bool waitForLockFree(const QString& name, pid_t pid, int msecs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < msecs) {
        const std::optional<LockFile::Holder> holder = LockFile::holder(name);
        if (!holder || holder->pid != pid) {
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

} // namespace

IAgentTool& IAgentTool::sharedAgentTool()
{
    static IAgentTool tool;
    return tool;
}

IAgentTool::IAgentTool(const QString& mainAppPath)
    : m_mainAppPath(mainAppPath)
{
}

QString IAgentTool::workingAgentPath() const
{
    return Paths::applicationSupport() + QLatin1Char('/') + kAgentBundleName;
}

QString IAgentTool::packedAgentPath()
{
    return Bundle(mainAppPath()).resourcePath(kAgentBundleName);
}

QString IAgentTool::mainAppPath()
{
    if (m_mainAppPath.isEmpty()) {
        m_mainAppPath = Bundle::main().bundlePath();
    }
    return m_mainAppPath;
}

// Examples: " 42 " gives 42, while "2.0.0", "-5" and "3000000000" (above INT_MAX) give 0. Callers
// read 0 as "no usable number".
int IAgentTool::agentBuildNumber(const QString& bundlePath)
{
    const QVariant version = Bundle(bundlePath).infoValue(QStringLiteral("CFBundleVersion"));
    if (version.metaType().id() == QMetaType::QString) {
        // Only a plain integer is a build number: "2.0.0" is no number to compare.
        const QString text = version.toString().trimmed();
        if (text.isEmpty()) {
            return 0;
        }
        for (const QChar c : text) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return 0;
            }
        }
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        return ok && number <= INT_MAX ? int(number) : 0;
    }
    // The property list may hold the version as an integer instead of text; the same range
    // applies.
    if (version.metaType().id() == QMetaType::LongLong) {
        const qlonglong number = version.toLongLong();
        return number > 0 && number <= INT_MAX ? int(number) : 0;
    }
    return 0;
}

QString IAgentTool::agentIdentifier(const QString& bundlePath)
{
    return Bundle(bundlePath).identifier();
}

bool IAgentTool::killBackupAgent(const QString& bundleIdentifier)
{
    if (bundleIdentifier.isEmpty()) {
        return false;
    }
    const std::optional<LockFile::Holder> holder = LockFile::holder(LockFile::agentLockName());
    // Each test keeps the signal from a wrong process: one of another user, this very process, or
    // a lock holder from a different bundle.
    if (!holder || holder->uid != ::getuid() || holder->pid == ::getpid()
        || LockFile::holderBundleIdentifier(*holder) != bundleIdentifier) {
        return false;
    }
    if (::kill(holder->pid, SIGTERM) != 0) {
        return false;
    }
    // The agent ends at once on the signal; the one that takes too long is killed. Either way its lock
    // is free before a new agent starts.
    if (!waitForLockFree(LockFile::agentLockName(), holder->pid, 3000)) {
        ::kill(holder->pid, SIGKILL);
        waitForLockFree(LockFile::agentLockName(), holder->pid, 2000);
    }
    return true;
}

bool IAgentTool::killAgent()
{
    if (!mayTouchAgent()) {
        return false;
    }
    // The installed copy names the agent that is probably running; the packed copy stands in when
    // the installed one is missing or has no identifier.
    QString identifier = agentIdentifier(workingAgentPath());
    if (identifier.isEmpty()) {
        identifier = agentIdentifier(packedAgentPath());
    }
    return killBackupAgent(identifier);
}

bool IAgentTool::isAgentProgram(const QString& program)
{
    const QString bundle = LockFile::bundleOfExecutable(program);
    return !bundle.isEmpty() && QFileInfo(bundle).fileName().compare(kAgentBundleName, Qt::CaseInsensitive) == 0;
}

bool IAgentTool::getAutostart()
{
    const QList<LoginItems::Item> items = LoginItems::items();
    const QString working = workingAgentPath();
    for (const LoginItems::Item& item : items) {
        // Only a visible entry for the installed copy counts as on. An entry for an agent
        // elsewhere reads as off here, although removeAgentFromAutostart would remove it.
        if (!item.hidden && isAgentProgram(item.program) && item.path.compare(working, Qt::CaseInsensitive) == 0) {
            m_loginItemState = AutostartOn;
            return true;
        }
    }
    m_loginItemState = AutostartOff;
    return false;
}

void IAgentTool::setAgentAutostart(bool on)
{
    if (on) {
        // The agent started at login must know the application and find it even when it has moved.
        registerAgent(workingAgentPath());
        m_loginItemState = AutostartOn;
    } else {
        removeAgentFromAutostart();
        m_loginItemState = AutostartOff;
    }
}

bool IAgentTool::removeAgentFromAutostart()
{
    if (!mayTouchAgent()) {
        return false;
    }
    bool ok = true;
    for (const LoginItems::Item& item : LoginItems::items()) {
        if (isAgentProgram(item.program)) {
            // remove() stands before ok so that short-circuiting cannot skip it: after one failure
            // the remaining entries are still tried.
            ok = LoginItems::remove(item) && ok;
        }
    }
    return ok;
}

bool IAgentTool::insertAgentToAutostart(const QString& path)
{
    if (!mayTouchAgent() || path.isEmpty()) {
        return false;
    }
    // Clearing the agent's old entries first avoids duplicates and frees the usual name, so the
    // search below normally ends at once with VarnexAgent.desktop; if that is taken,
    // VarnexAgent-1.desktop is next.
    removeAgentFromAutostart();
    // An entry of that name that runs something else is the user's: ours takes another name.
    QString name = kEntryName;
    for (int n = 1; QFileInfo::exists(QDir(LoginItems::folder()).filePath(name)) && n < 100; ++n) {
        name = kAgentName + QStringLiteral("-%1.desktop").arg(n);
    }
    return LoginItems::add(name, kAgentName, AppLauncher::bundleExecutable(path));
}

bool IAgentTool::setMainAppIdFoAgent(const QString& agentPath)
{
    return setMainAppIdFoAgent(Bundle(mainAppPath()), agentPath);
}

bool IAgentTool::setMainAppIdFoAgent(const Bundle& mainApp, const QString& agentPath)
{
    const QString identifier = mainApp.identifier();
    if (identifier.isEmpty() || !QFileInfo(agentPath).isDir()) {
        return false;
    }
    const QString infoPath = Bundle(agentPath).infoPlistPath();
    const std::optional<QVariant> info = PropertyList::readFile(infoPath);
    if (!info || info->metaType().id() != qMetaTypeId<PListDict>()) {
        return false;
    }
    PListDict dict = info->value<PListDict>();
    // The rest of the bundle information is kept, as the whole dictionary is read, changed in one
    // key and written back.
    dict.insert(QStringLiteral("VXMainAppIdentifier"), identifier);
    return PropertyList::writeFile(infoPath, QVariant::fromValue(dict));
}

bool IAgentTool::prepareWorkingAgent()
{
    if (!mayTouchAgent()) {
        return false;
    }
    const QString working = workingAgentPath();
    // A link counts as no installed agent. deleteWorkingAgent then refuses to remove it, and the
    // result is false.
    const int installed = QFileInfo(working).isSymLink() ? 0 : agentBuildNumber(working);
    const int packed = agentBuildNumber(packedAgentPath());
    // Stops the agent before its files may be replaced, but also when no update follows, so the
    // caller has to launch it again.
    killAgent();
    // Build numbers are compared only when the installed one exists: an installed agent that has none
    // (missing or broken) is replaced whatever the packed one says.
    if (installed != 0 && installed >= packed) {
        return true;
    }
    if (!deleteWorkingAgent()) {
        return installed != 0;
    }
    return copyPackedAgentToWorkingPlace();
}

bool IAgentTool::deleteWorkingAgent()
{
    const QByteArray path = QFile::encodeName(workingAgentPath());
    struct stat info
    {
    };
    // lstat looks at the entry itself, not at what a link points to. An absent agent counts as
    // deleted.
    if (::lstat(path.constData(), &info) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(info.st_mode)) {
        return false; // a link or a file there is not ours to remove
    }
    // Links inside are removed themselves, never followed.
    std::error_code error;
    std::filesystem::remove_all(fsPath(workingAgentPath()), error);
    return !error;
}

bool IAgentTool::copyPackedAgentToWorkingPlace()
{
    const QString packed = packedAgentPath();
    const QFileInfo packedInfo(packed);
    if (!packedInfo.isDir() || packedInfo.isSymLink()) {
        return false;
    }
    const QString support = Paths::applicationSupport();
    if (!QDir().mkpath(support)) {
        return false;
    }
    // Copied under a temporary name and renamed into place: an agent is either whole or absent.
    QByteArray templ = QFile::encodeName(support + QStringLiteral("/.VarnexAgent.XXXXXX"));
    // mkdtemp replaces the X characters in templ with the name it chose. The folder lies beside
    // the target, so the rename stays within one directory.
    if (!::mkdtemp(templ.data())) {
        return false;
    }
    const std::filesystem::path temporary(templ.toStdString());
    std::error_code error;
    // The target folder already exists, so the contents of the packed bundle go straight into it
    // instead of into a nested folder. Links are copied as links.
    std::filesystem::copy(fsPath(packed),
                          temporary,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks
                              | std::filesystem::copy_options::overwrite_existing,
                          error);
    if (!error) {
        // mkdtemp creates the folder with mode 0700; the finished bundle gets the usual 0755.
        std::filesystem::permissions(temporary, std::filesystem::perms(0755), error);
    }
    // rename() cannot replace a folder that has contents, so deleteWorkingAgent must have run
    // before.
    if (!error && ::rename(templ.constData(), QFile::encodeName(workingAgentPath()).constData()) == 0) {
        return true;
    }
    // Removes the partial copy, so failed attempts do not pile up in the support folder.
    std::filesystem::remove_all(temporary, error);
    return false;
}

bool IAgentTool::launchBackupAgent(const QString& path)
{
    if (!mayTouchAgent() || path.isEmpty()) {
        return false;
    }
    // Registration precedes the start so that the new agent finds the application's identifier
    // already in its bundle information.
    registerAgent(path);
    return AppLauncher::launchBundle(path, {});
}

void IAgentTool::registerAgent(const QString& agentPath)
{
    insertAgentToAutostart(agentPath);
    const Bundle mainApp(mainAppPath());
    setMainAppIdFoAgent(mainApp, agentPath);
    writeMainAppDesktopEntry(mainApp);
}

bool IAgentTool::writeMainAppDesktopEntry()
{
    return writeMainAppDesktopEntry(Bundle(mainAppPath()));
}

bool IAgentTool::writeMainAppDesktopEntry(const Bundle& mainApp)
{
    if (!mayTouchAgent()) {
        return false;
    }
    const QString identifier = mainApp.identifier();
    QString name = mainApp.infoString(QStringLiteral("CFBundleName"));
    if (name.isEmpty()) {
        // Without a bundle name the folder name serves, minus its last suffix: "Name.app" gives
        // "Name".
        name = QFileInfo(mainAppPath()).completeBaseName();
    }
    const QString program = AppLauncher::bundleExecutable(mainAppPath());
    // Without an identifier there is no file name for the entry, and without an executable program
    // it would start nothing.
    if (identifier.isEmpty() || !QFileInfo(program).isExecutable()) {
        return false;
    }
    return AppLauncher::writeDesktopEntry(identifier, name, program);
}

bool IAgentTool::launchAgent()
{
    return launchBackupAgent(workingAgentPath());
}

void IAgentTool::setConsentQuestion(ConsentQuestion question)
{
    consentQuestion() = std::move(question);
}

bool IAgentTool::needUseAgentByUser()
{
    const ConsentQuestion& question = consentQuestion();
    // Calling an empty std::function throws, so an unset question is answered with no.
    return question ? question() : false;
}

bool IAgentTool::isRelaunchedRootInstance()
{
    if (RootRelaunch::isRelaunchedInstance()) {
        return true;
    }
    // Only the answer matters here; the ids are filled because the call takes them.
    uid_t uid = 0;
    gid_t gid = 0;
    return FileUtils::invokingUser(&uid, &gid);
}

// prepareWorkingAgent asks this once for the whole update; its deletion and copying steps do not
// ask again.
bool IAgentTool::mayTouchAgent() const
{
    return !isRelaunchedRootInstance();
}
