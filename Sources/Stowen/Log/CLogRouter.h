#pragma once

#include "Stowen/Log/TextInfoType.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

class ILogSender;
class ILogView;

// Sends every progress, result, warning and error text to the status line, the log window and the log
// file, formatted as the target bits say. The main window controller and the synchroniser each own one.
// Without a view the screen lines are dropped; the file lines still reach the log file.
class CLogRouter
{
public:
    using Clock = std::function<QDateTime()>;
    using FileSink = std::function<void(const QByteArray&)>;

    // clock defaults to the local time; fileSink defaults to the registry's log file (traceToLog).
    explicit CLogRouter(ILogView* view = nullptr, Clock clock = {}, FileSink fileSink = {});
    CLogRouter(const CLogRouter&) = delete;
    CLogRouter& operator=(const CLogRouter&) = delete;
    ~CLogRouter();

    void setView(ILogView* view);
    ILogView* view() const;

    // sender may be null (the line names no project).
    void sendTextInfo(const QString& text, TextInfoType type, unsigned char target, const ILogSender* sender);

    // Removes the oldest log files of the logs folder so that keepCount remain (0 keeps all). Only regular
    // files named like the log files are counted and removed. Returns how many were removed.
    static int removeExcessLogging(const QString& logsFolder, int keepCount);
    // The same for the registry's logs folder and KeepLogFilesCount.
    static int removeExcessLogging();
    static bool isLogFileName(const QString& name);

    // Appends text with control characters as visible escapes, so that no text can start a line of its
    // own in the file.
    static void appendEscapedForFile(QString& out, QStringView text);

    // Problems the engine finds by itself (an unreadable preference file, for example) go to the main
    // router once it is installed; until then they wait. They are also written to the system log.
    static void setMainRouter(CLogRouter* router);
    static CLogRouter* mainRouter();
    static void sendEngineNotice(const QString& text, TextInfoType type);

private:
    // Sets m_stampDate and m_stampTime from now; they are formatted again only when the second changes.
    void stamp(const QDateTime& now);

    ILogView* m_view; // not owned
    Clock m_clock;
    FileSink m_fileSink;
    QDate m_stampDay;
    int m_stampSecond = -2; // of m_stampDay; -1 for an invalid time, -2 before the first line
    QString m_stampDate; // "yy.MM.dd"
    QString m_stampTime; // "HH:mm:ss"
    QString m_line; // the file line being put together, kept to reuse its memory
};
