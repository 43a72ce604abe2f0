/*
 * Reads two preferences once and, when asked, starts the program again as root. The first query
 * loads both flags and later ones reuse them. A restart tries the kept credentials first and
 * otherwise falls back to the system's own password prompt.
 */
#include "Stowen/Interface/CRootLauncher.h"

#include "Platform/Privileged/RootRelaunch.h"
#include "Stowen/Interface/IAuthorizer.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Registry/ICommon.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

// applicationFilePath() needs the QCoreApplication object to exist already. mid(1) drops the
// program's own name: {app, -x} leaves {-x}.
CRootLauncher::CRootLauncher(const QStringList& arguments)
    : m_executablePath(QCoreApplication::applicationFilePath())
    , m_arguments(arguments.mid(1))
{
}

void CRootLauncher::LoadNeedRootRightsFlag()
{
    bool viewAsAdmin = false;
    bool keychain = false;
    ICommon::loadMainPrefValueForKey(QStringLiteral("ViewFilesAsAdmin"), &viewAsAdmin);
    ICommon::loadMainPrefValueForKey(QStringLiteral("AdminInfoSaveToKeychain"), &keychain);
    // In both fields 0 means on, so a value still at its false default yields 1.
    m_needRootRights = viewAsAdmin ? 0 : 1;
    m_keychainState = keychain ? 0 : 1;
}

bool CRootLauncher::NeedRootRights()
{
    if (m_needRootRights == 2) {
        LoadNeedRootRightsFlag();
    }
    return m_needRootRights == 0;
}

bool CRootLauncher::RunAsRoot()
{
    if (m_needRootRights == 2) {
        LoadNeedRootRightsFlag();
    }
    // The administrator's kept name and password get the rights without a dialog.
    if (m_keychainState == 0 && IAuthorizer::sharedAuthorizator()->runAsRootProgram(m_executablePath, m_arguments)) {
        return true;
    }
    return RunAsRootWithUser(QString(), m_arguments);
}

bool CRootLauncher::RunAsRootWithUser(const QString& path, const QStringList& arguments)
{
    QString error;
    // An empty path stands for this executable, and std::nullopt gives the plan no password.
    const RootRelaunch::Plan plan = RootRelaunch::makePlan(
        path.isEmpty() ? m_executablePath : path, arguments, QProcessEnvironment::systemEnvironment(), std::nullopt);
    if (RootRelaunch::run(plan, kReadyTimeoutMsecs, &error)) {
        return true;
    }
    CLogRouter::sendEngineNotice(
        QStringLiteral("Starting with administrator rights failed (%1); running with the user's rights.").arg(error),
        TextInfoWarning);
    return false;
}
