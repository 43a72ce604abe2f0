#include "Platform/Volumes/GioNetworkMounter.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

GioNetworkMounter::GioNetworkMounter(QString program, int timeLimitMs)
    : m_program(std::move(program))
    , m_timeLimitMs(timeLimitMs)
{
}

QStringList GioNetworkMounter::mountArguments(const QString& url)
{
    // "-a" answers a question for a login with the anonymous one where the server offers it; "--" ends
    // the options, so no address can be read as one.
    return {QStringLiteral("mount"), QStringLiteral("-a"), QStringLiteral("--"), url};
}

QStringList GioNetworkMounter::unmountArguments(const QString& mountPoint)
{
    return {QStringLiteral("mount"), QStringLiteral("-u"), QStringLiteral("--"), mountPoint};
}

QString GioNetworkMounter::toolsWords(const QByteArray& output)
{
    // "(gio mount:1234): GVFS-RemoteVolumeMonitor-WARNING **: 11:52:07.425: ..."
    static const QRegularExpression glibDiagnostic(
        QStringLiteral("^\\(gio[^)]*:\\d+\\): \\S+-(WARNING|CRITICAL|MESSAGE|INFO|DEBUG) \\*\\*"));
    QStringList words;
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString text = line.trimmed();
        if (!text.isEmpty() && !glibDiagnostic.match(text).hasMatch()) {
            words.append(text);
        }
    }
    return words.join(QLatin1Char(' '));
}

bool GioNetworkMounter::mountUrl(const QString& url, QString* error)
{
    QString words;
    if (run(mountArguments(url), &words)) {
        return true;
    }
    if (error) {
        *error = QCoreApplication::translate("GioNetworkMounter", "\"%1\" could not be mounted: %2").arg(url, words);
    }
    return false;
}

bool GioNetworkMounter::unmountPath(const QString& mountPoint, QString* error)
{
    QString words;
    if (run(unmountArguments(mountPoint), &words)) {
        return true;
    }
    if (error) {
        *error = QCoreApplication::translate("GioNetworkMounter", "\"%1\" could not be unmounted: %2")
                     .arg(mountPoint, words);
    }
    return false;
}

bool GioNetworkMounter::run(const QStringList& arguments, QString* words)
{
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(arguments);
    // A server that wants a password must not leave gio waiting on our terminal: its question reads
    // the end of an empty input at once. Its questions and its verdict come on one stream, in order.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted()) {
        *words = QCoreApplication::translate("GioNetworkMounter", "\"%1\" could not be started: %2")
                     .arg(m_program, process.errorString());
        return false;
    }
    if (!process.waitForFinished(m_timeLimitMs)) {
        process.kill();
        process.waitForFinished(-1);
        const QString said = toolsWords(process.readAll());
        *words = (said.isEmpty() ? QString() : said + QLatin1Char(' '))
            + QCoreApplication::translate("GioNetworkMounter", "(no answer within %1 seconds; the attempt was stopped)")
                  .arg((m_timeLimitMs + 999) / 1000);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *words = toolsWords(process.readAll());
        if (words->isEmpty()) {
            *words = QCoreApplication::translate("GioNetworkMounter", "gio ended with exit status %1")
                         .arg(process.exitCode());
        }
        return false;
    }
    return true;
}
