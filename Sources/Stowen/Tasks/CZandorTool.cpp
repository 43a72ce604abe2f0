#include "Stowen/Tasks/CZandorTool.h"

#include "Platform/SessionBus/GVariantText.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

namespace {

const QString kMainWindowPath = QStringLiteral("/MainWindow");
const QString kCloseActionPath = QStringLiteral("/k3b/MainWindow_1/actions/file_close");

// A K3b that we start would ask, on closing our project, whether to save it; its window would then
// wait for an answer nobody gives. The K3b we start gets a default of "don't ask" from a folder of its
// configuration search path; an explicit choice in the user's own settings still wins.
QString makeConfigDefaults()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vx2-k3b-XXXXXX"));
    if (!dir.isValid()) {
        return QString();
    }
    dir.setAutoRemove(false);
    QFile file(dir.filePath(QStringLiteral("k3brc")));
    if (!file.open(QIODevice::WriteOnly)) {
        dir.remove();
        return QString();
    }
    file.write("[General Options]\nask_for_saving_changes_on_exit=false\n");
    file.close();
    // Readable by the user the application runs as, also when we are root.
    QFile::setPermissions(dir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                              | QFile::ReadOther | QFile::ExeOther);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return dir.path();
}

}

CZandorTool::CZandorTool()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("k3b"));
    if (program.isEmpty()) {
        m_nStatus = kStatusNotInstalled;
        return;
    }
    m_sFullExeName = QFile::encodeName(program);
    const QString entry =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, QStringLiteral("org.kde.k3b.desktop"));
    m_sFullAppName = QFile::encodeName(entry.isEmpty() ? program : entry);
    m_nStatus = kStatusOK;
}

CZandorTool* CZandorTool::sharedZandorTool()
{
    static CZandorTool tool;
    return &tool;
}

int CZandorTool::getStatus() const
{
    return m_nStatus;
}

QByteArray CZandorTool::getFullAppName() const
{
    return m_sFullAppName;
}

QByteArray CZandorTool::getFullExeName() const
{
    return m_sFullExeName;
}

QString CZandorTool::projectPath() const
{
    return m_sProjectPath;
}

QStringList CZandorTool::fileUrls() const
{
    return m_sFileList;
}

void CZandorTool::setBackupDiskName(const char* name)
{
    if (name) {
        m_sDiscName = QByteArray(name);
    }
}

bool CZandorTool::addBackupFile(const char* path)
{
    if (!path || !*path) {
        return false;
    }
    // The URL is built from the path itself, so every character of a folder name arrives as it is.
    const QString local = QFileInfo(QFile::decodeName(QByteArray(path))).absoluteFilePath();
    m_sFileList.append(QUrl::fromLocalFile(local).toString(QUrl::FullyEncoded));
    return true;
}

bool CZandorTool::isZandorLaunched() const
{
    return m_bus.nameHasOwner(QString::fromLatin1(kService));
}

int CZandorTool::callStep(
    const QString& path, const QString& method, const QStringList& arguments, int timeoutSecs, QVariantList* values)
{
    const SessionBus::Reply reply = m_bus.call(QString::fromLatin1(kService), path, method, arguments, timeoutSecs);
    if (!reply.isAnswer()) {
        qWarning("CZandorTool %s: %s", qUtf8Printable(method), qUtf8Printable(reply.error));
        qInfo("iRes = %d", int(kStatusNoAnswer));
        return kStatusNoAnswer;
    }
    if (values) {
        *values = reply.values;
    }
    return kStatusOK;
}

bool CZandorTool::waitForService(int secs) const
{
    QDeadlineTimer deadline(secs * 1000);
    while (!deadline.hasExpired()) {
        if (m_bus.nameHasOwner(QString::fromLatin1(kService))) {
            // The name comes first; the main window answers once it is built.
            const SessionBus::Reply reply = m_bus.call(QString::fromLatin1(kService),
                                                       kMainWindowPath,
                                                       QStringLiteral("org.k3b.MainWindow.projects"),
                                                       {},
                                                       kShortStepSecs);
            if (reply.isAnswer()) {
                return true;
            }
        }
        QThread::msleep(100);
    }
    return false;
}

int CZandorTool::activate()
{
    if (m_sFullExeName.isEmpty()) {
        return kStatusNotInstalled;
    }
    if (m_bWasLaunched) {
        return kStatusOK;
    }
    if (m_bus.address().isEmpty()) {
        qWarning("CZandorTool: no session bus");
        return kStatusNotInstalled;
    }
    QProcessEnvironment extra;
    const QString defaults = makeConfigDefaults();
    m_sConfigDefaults = defaults;
    if (!defaults.isEmpty()) {
        QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
        if (dirs.isEmpty()) {
            dirs = QStringLiteral("/etc/xdg");
        }
        extra.insert(QStringLiteral("XDG_CONFIG_DIRS"), defaults + QLatin1Char(':') + dirs);
    }
    QString error;
    if (!m_bus.startDetached(QFile::decodeName(m_sFullExeName), {}, extra, &error)) {
        qWarning("CZandorTool: %s", qUtf8Printable(error));
        return kStatusNotInstalled;
    }
    if (!waitForService(kActivateSecs)) {
        qWarning("CZandorTool: the burning application did not appear on the session bus");
        return kStatusNotInstalled;
    }
    return kStatusOK;
}

int CZandorTool::newDisc()
{
    QVariantList values;
    const int result =
        callStep(kMainWindowPath, QStringLiteral("org.k3b.MainWindow.createDataProject"), {}, kNewDiscSecs, &values);
    if (result != kStatusOK) {
        return result;
    }
    const QString path = values.value(0).toString();
    if (!path.startsWith(QLatin1Char('/'))) {
        return kStatusStepFailed;
    }
    m_sProjectPath = path;
    return kStatusOK;
}

int CZandorTool::checkFileSystem()
{
    // A new data project carries the application's default file system, Rock Ridge with Joliet; its
    // interface offers no other choice, so the step makes sure the project is a data project.
    QVariantList values;
    const int result =
        callStep(m_sProjectPath, QStringLiteral("org.k3b.Project.projectType"), {}, kShortStepSecs, &values);
    if (result != kStatusOK) {
        return result;
    }
    return values.value(0).toString() == QLatin1String("data") ? kStatusOK : kStatusStepFailed;
}

int CZandorTool::setDiscName()
{
    return callStep(m_sProjectPath,
                    QStringLiteral("org.k3b.DataProject.setVolumeID"),
                    {GVariantText::stringLiteral(QString::fromUtf8(m_sDiscName))},
                    kShortStepSecs);
}

int CZandorTool::addItems()
{
    int result =
        callStep(m_sProjectPath,
                 QStringLiteral("org.k3b.DataProject.addUrls"),
                 {GVariantText::stringListLiteral(m_sFileList), GVariantText::stringLiteral(QStringLiteral("/"))},
                 kAddItemsSecs);
    if (result != kStatusOK) {
        return result;
    }
    // The application skips what it cannot read without saying so: every folder must be there.
    QVariantList values;
    result = callStep(m_sProjectPath,
                      QStringLiteral("org.k3b.DataProject.children"),
                      {GVariantText::stringLiteral(QStringLiteral("/"))},
                      kShortStepSecs,
                      &values);
    if (result != kStatusOK) {
        return result;
    }
    QStringList children;
    for (const QVariant& child : values.value(0).toList()) {
        children.append(child.toString());
    }
    for (const QString& url : std::as_const(m_sFileList)) {
        const QString name = QFileInfo(QUrl(url).toLocalFile()).fileName();
        if (!children.contains(name)) {
            qWarning("CZandorTool: %s was not added", qUtf8Printable(name));
            return kStatusStepFailed;
        }
    }
    return kStatusOK;
}

int CZandorTool::writeDisc()
{
    QVariantList values;
    const int result = callStep(m_sProjectPath, QStringLiteral("org.k3b.Project.directBurn"), {}, kWriteSecs, &values);
    if (result != kStatusOK) {
        return result;
    }
    return values.value(0).toBool() ? kStatusOK : kStatusStepFailed;
}

bool CZandorTool::execute()
{
    m_sProjectPath.clear();
    m_bWasLaunched = isZandorLaunched();

    int result = activate();
    if (result == kStatusOK) {
        result = newDisc();
    }
    if (result == kStatusOK) {
        result = checkFileSystem();
    }
    if (result == kStatusOK) {
        result = setDiscName();
    }
    if (result == kStatusOK) {
        result = addItems();
    }
    if (result == kStatusOK) {
        result = writeDisc();
    }
    qInfo("iRes = %d", result);
    qInfo("CZandorTool::nsTellZandorToWriteDisc :%d", result);

    if (!m_bWasLaunched) {
        closeZandorTool();
    }
    // The application has read its configuration long since; the defaults are not needed any more.
    if (!m_sConfigDefaults.isEmpty()) {
        QDir(m_sConfigDefaults).removeRecursively();
        m_sConfigDefaults.clear();
    }
    m_nStatus = result < 0 ? kStatusNoAnswer : result;
    return m_nStatus == kStatusOK;
}

void CZandorTool::closeZandorTool()
{
    // Only our own project is closed, and only while it is the one in front: the close command acts
    // on the front project, and a project of the user's must never go.
    if (!m_sProjectPath.isEmpty()) {
        QVariantList values;
        if (callStep(kMainWindowPath, QStringLiteral("org.k3b.MainWindow.currentProject"), {}, kShortStepSecs, &values)
                == kStatusOK
            && values.value(0).toString() == m_sProjectPath) {
            callStep(kCloseActionPath, QStringLiteral("org.qtproject.Qt.QAction.trigger"), {}, kShortStepSecs);
        }
    }
    m_bWasLaunched = false;
}
