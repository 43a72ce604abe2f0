#include "Agent/AgentLaunch.h"

#include "Agent/AgentPreferences.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Launch/AppLauncher.h"
#include "Platform/Lock/LockFile.h"
#include "Stowen/Files/CPrefsFile.h"

#include <QFileInfo>

#include <unistd.h>

namespace Agent {

QString mainAppId()
{
    return Bundle::main().infoString(QStringLiteral("VXMainAppIdentifier"));
}

bool isStowenLaunched()
{
    const QString identifier = mainAppId();
    if (identifier.isEmpty()) {
        return false;
    }
    const std::optional<LockFile::Holder> holder = LockFile::holder(LockFile::applicationLockName());
    if (!holder) {
        return false;
    }
    if (holder->uid != ::getuid()) {
        // An instance relaunched with administrator rights keeps the user's folders, so its lock is
        // here too; its program cannot be read by the user, and the kernel's lock stands for it.
        return holder->uid == 0 && holder->executable.isEmpty();
    }
    return LockFile::holderBundleIdentifier(*holder) == identifier;
}

QString lastRunningPath()
{
    const std::optional<PListDict> prefs = readPreferences();
    if (!prefs) {
        return QString();
    }
    const QVariant value = prefs->value(QStringLiteral("VXLastRunningPath"));
    return CPrefsFile::isString(value) && !value.toString().isEmpty() ? value.toString() : QString();
}

bool startMainApplication()
{
    const QString path = lastRunningPath();
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo program(path);
    QString error;
    if (program.isFile() && program.isExecutable()
        && AppLauncher::startDetached(path, {QStringLiteral("-hide")}, &error)) {
        return true;
    }
    if (!error.isEmpty()) {
        qWarning().noquote() << error;
    }
    // The application may have moved since it recorded its path: start it, hidden too, by the desktop
    // entry that it writes under its identifier.
    const QString identifier = mainAppId();
    if (identifier.isEmpty() || !AppLauncher::launchIdentifier(identifier, {QStringLiteral("-hide")}, &error)) {
        qWarning().noquote() << "Can't launch the application:" << error;
        return false;
    }
    return true;
}

} // namespace Agent
