#include "Stowen/Log/CLogRouter.h"

#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Log/ILogSender.h"
#include "Stowen/Log/ILogView.h"

#include "Platform/Time/LocalClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QRegularExpression>

#include <algorithm>

namespace {

CLogRouter* g_mainRouter = nullptr;

QList<QPair<QString, TextInfoType>>& pendingNotices()
{
    static QList<QPair<QString, TextInfoType>> notices;
    return notices;
}

// The placeholder that the lines have always shown for a missing text.
const QString kNullText = QStringLiteral("(null)");

} // namespace

CLogRouter::CLogRouter(ILogView* view, Clock clock, FileSink fileSink)
    : m_view(view)
    , m_clock(std::move(clock))
    , m_fileSink(std::move(fileSink))
{
    if (!m_clock) {
        m_clock = &LocalClock::now;
    }
    if (!m_fileSink) {
        m_fileSink = [](const QByteArray& bytes) {
            CBackupContainer::m_globalBackupContainer.traceToLog(bytes);
        };
    }
}

CLogRouter::~CLogRouter()
{
    if (g_mainRouter == this) {
        g_mainRouter = nullptr;
    }
}

void CLogRouter::setView(ILogView* view)
{
    m_view = view;
}

ILogView* CLogRouter::view() const
{
    return m_view;
}

void CLogRouter::sendTextInfo(const QString& text, TextInfoType type, unsigned char target, const ILogSender* sender)
{
    // A separator that does not touch the status line is a bare line break in the window and the file.
    if (type == TextInfoSeparator && !(target & TextTargetStatusLine)) {
        if (m_view) {
            m_view->appendLog(QStringLiteral("\n"));
        }
        m_fileSink(QByteArrayLiteral("\n"));
        return;
    }

    const bool hasText = !text.isEmpty();
    QString body = hasText ? text : kNullText;
    if (!body.endsWith(QLatin1Char('\n'))) {
        body += QLatin1Char('\n');
    }

    const QDateTime now = m_clock();
    const QString date = now.toString(QStringLiteral("yy.MM.dd"));
    const QString time = now.toString(QStringLiteral("HH:mm:ss"));
    const QString project = sender ? QStringLiteral("\"%1\"").arg(sender->logSenderName()) : QString();

    if ((target & TextTargetStatusLine) && (!sender || sender->isLogSenderSelected()) && m_view) {
        m_view->setStatusText(hasText ? body : QString());
    }

    if ((target & TextTargetLogWindow) && m_view) {
        if (target & TextTargetWindowDateTime) {
            m_view->appendLog(QStringLiteral("%1 %2 %3 -- %4").arg(date, time, project, body));
        } else {
            m_view->appendLog(QStringLiteral("%1 -- %2").arg(project, body));
        }
    }

    if (type == TextInfoSeparator || type == TextInfoStatusOnly) {
        return;
    }
    // The line keeps its own final line break; everything else that could break the line is escaped.
    const QString fileBody = escapeForFile(body.chopped(1)) + QLatin1Char('\n');
    const QString fileProject = escapeForFile(project);
    QString line;
    if (target & TextTargetShortFileLine) {
        line = QStringLiteral("\t%1 %2  %3").arg(time, fileProject, fileBody);
    } else {
        line = QStringLiteral("%1 %2 %3 %4").arg(date, time, fileProject, fileBody);
    }
    if (!line.isEmpty()) {
        m_fileSink(line.toUtf8());
    }
}

QString CLogRouter::escapeForFile(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != 0x7f && u != 0x85 && u != 0x2028 && u != 0x2029) {
            result += c;
            continue;
        }
        switch (u) {
        case '\n':
            result += QStringLiteral("\\n");
            break;
        case '\r':
            result += QStringLiteral("\\r");
            break;
        case '\t':
            result += QStringLiteral("\\t");
            break;
        default:
            result += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
            break;
        }
    }
    return result;
}

bool CLogRouter::isLogFileName(const QString& name)
{
    // "log_YYYY-MM-DD_HH-MM-SS.txt", or with "_N" when two launches fell within one second.
    static const QRegularExpression pattern(
        QStringLiteral("^log_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(_\\d{1,3})?\\.txt$"));
    return pattern.match(name).hasMatch();
}

int CLogRouter::removeExcessLogging(const QString& logsFolder, int keepCount)
{
    if (keepCount <= 0) {
        return 0;
    }
    const QFileInfo folderInfo(logsFolder);
    if (!folderInfo.isDir()) {
        return 0;
    }
    QStringList names =
        QDir(logsFolder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // The newest date-named file compares greatest.
    std::sort(names.begin(), names.end(), std::greater<>());
    int counted = 0;
    int removed = 0;
    for (const QString& name : std::as_const(names)) {
        if (!isLogFileName(name)) {
            continue;
        }
        const QString path = logsFolder + QLatin1Char('/') + name;
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile()) {
            continue;
        }
        if (++counted <= keepCount) {
            continue;
        }
        if (QFile::remove(path)) {
            ++removed;
        }
    }
    return removed;
}

int CLogRouter::removeExcessLogging()
{
    return removeExcessLogging(CBackupContainer::m_globalBackupContainer.getLogsPath(),
                               CBackupContainer::getKeepLogFilesCount());
}

void CLogRouter::setMainRouter(CLogRouter* router)
{
    g_mainRouter = router;
    if (!router) {
        return;
    }
    const auto notices = std::exchange(pendingNotices(), {});
    for (const auto& notice : notices) {
        router->sendTextInfo(notice.first, notice.second, TextTargetLogWindow | TextTargetWindowDateTime, nullptr);
    }
}

CLogRouter* CLogRouter::mainRouter()
{
    return g_mainRouter;
}

void CLogRouter::sendEngineNotice(const QString& text, TextInfoType type)
{
    qWarning("%s", qUtf8Printable(text));
    if (g_mainRouter) {
        g_mainRouter->sendTextInfo(text, type, TextTargetLogWindow | TextTargetWindowDateTime, nullptr);
    } else {
        pendingNotices().append({text, type});
    }
}
