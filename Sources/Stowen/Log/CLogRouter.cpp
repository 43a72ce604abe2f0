/*
 * Turns one message into up to three outputs: status text and a log window line for an ILogView,
 * and an escaped single line for the file sink. The screen is served first, then the file, both
 * from the date and time text that stamp leaves in the members. One router can be registered as
 * the main one; engine notices go through it, and those raised before it exists wait in a shared
 * list until setMainRouter replays them. Static helpers that need no router thin out old log
 * files.
 */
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

// The list lives inside the function so that it is built on first use, even by a notice raised
// during the static initialisation of another source file.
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
        // The global container is named inside the lambda, so it is reached when a line is written
        // and not while the router is being built.
        m_fileSink = [](const QByteArray& bytes) {
            CBackupContainer::m_globalBackupContainer.traceToLog(bytes);
        };
    }
}

CLogRouter::~CLogRouter()
{
    // A main router that goes away unregisters itself, so later notices queue up again instead of
    // reaching a dead object. The end of any other router leaves the registration alone.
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

    // Decided before the placeholder is substituted: an empty text clears the status line but
    // appears as "(null)" in the window and the file.
    const bool hasText = !text.isEmpty();
    const QString& source = hasText ? text : kNullText;
    // The text without the line break that ends every line.
    const QStringView bare = source.endsWith(QLatin1Char('\n')) ? QStringView(source).chopped(1) : QStringView(source);

    // One stamp per message, so its window line and its file line agree on the time.
    stamp(m_clock());
    const QString& date = m_stampDate;
    const QString& time = m_stampTime;
    const QString senderName = sender ? sender->logSenderName() : QString();
    const bool named = sender != nullptr;

    if (m_view && ((target & TextTargetLogWindow) || (target & TextTargetStatusLine))) {
        const QString body = bare.toString() + QLatin1Char('\n');
        const QString project = named ? QLatin1Char('"') + senderName + QLatin1Char('"') : QString();
        if ((target & TextTargetStatusLine) && (!sender || sender->isLogSenderSelected())) {
            m_view->setStatusText(hasText ? body : QString());
        }
        if (target & TextTargetLogWindow) {
            if (target & TextTargetWindowDateTime) {
                m_view->appendLog(date + QLatin1Char(' ') + time + QLatin1Char(' ') + project + QLatin1String(" -- ") + body);
            } else {
                m_view->appendLog(project + QLatin1String(" -- ") + body);
            }
        }
    }

    // For the remaining types no target bit is asked, so even a target of 0 writes a file line.
    if (type == TextInfoSeparator || type == TextInfoStatusOnly) {
        return;
    }
    // The line keeps its own final line break; everything else that could break the line is escaped.
    QString& line = m_line;
    line.clear();
    // For sender Docs and text done, the short form is a tab, then 12:30:05 "Docs"  done with two
    // spaces before the text; the full form is 24.03.09 12:30:05 "Docs" done with one.
    if (target & TextTargetShortFileLine) {
        line += QLatin1Char('\t');
        line += time;
        line += QLatin1Char(' ');
    } else {
        line += date;
        line += QLatin1Char(' ');
        line += time;
        line += QLatin1Char(' ');
    }
    if (named) {
        line += QLatin1Char('"');
        appendEscapedForFile(line, senderName);
        line += QLatin1Char('"');
    }
    line += (target & TextTargetShortFileLine) ? QLatin1String("  ") : QLatin1String(" ");
    appendEscapedForFile(line, bare);
    line += QLatin1Char('\n');
    m_fileSink(line.toUtf8());
}

void CLogRouter::stamp(const QDateTime& now)
{
    const QDate day = now.date();
    const QTime timeOfDay = now.time();
    // Seconds since midnight, so 01:02:03 gives 3723. The day is compared as well, because the
    // same second comes round again the next day.
    const int second = timeOfDay.isValid() ? timeOfDay.msecsSinceStartOfDay() / 1000 : -1;
    if (second == m_stampSecond && day == m_stampDay) {
        return;
    }
    m_stampDay = day;
    m_stampSecond = second;
    m_stampDate = now.toString(QStringLiteral("yy.MM.dd"));
    m_stampTime = now.toString(QStringLiteral("HH:mm:ss"));
}

void CLogRouter::appendEscapedForFile(QString& out, QStringView text)
{
    // Besides the ASCII controls this stops U+0085, U+2028 and U+2029, which some readers treat as
    // line ends. A backslash passes unchanged, so the escapes cannot be reversed with certainty.
    auto plain = [](char16_t u) { return u >= 0x20 && u != 0x7f && u != 0x85 && u != 0x2028 && u != 0x2029; };
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        // The run of characters that stand as they are goes in whole.
        qsizetype end = i;
        while (end < size && plain(text[end].unicode())) {
            ++end;
        }
        out.append(text.mid(i, end - i));
        if (end == size) {
            break;
        }
        const char16_t u = text[end].unicode();
        switch (u) {
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
            break;
        }
        i = end + 1;
    }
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
        // isFile follows links, so a link to a regular file has to be ruled out separately.
        // Skipped entries do not use up a place in keepCount.
        if (info.isSymLink() || !info.isFile()) {
            continue;
        }
        // With keepCount 3 and five log files, the three newest pass here and the fourth and fifth
        // are removed. A removal that fails is left out of the result and does not stop the loop.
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
    // The list is emptied before the replay and the router is already registered, so a notice
    // raised while replaying goes straight out and cannot change the list being walked. A null
    // router returns earlier and leaves waiting notices in place.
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
    // The text is passed as an argument and not as the format, so a percent sign in it is
    // harmless.
    qWarning("%s", qUtf8Printable(text));
    if (g_mainRouter) {
        g_mainRouter->sendTextInfo(text, type, TextTargetLogWindow | TextTargetWindowDateTime, nullptr);
    } else {
        pendingNotices().append({text, type});
    }
}
