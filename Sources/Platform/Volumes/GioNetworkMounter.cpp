#include "Platform/Volumes/GioNetworkMounter.h"

#include <QCoreApplication>
#include <QProcess>

GioNetworkMounter::GioNetworkMounter(QString program, int timeLimitMs)
    : m_program(std::move(program))
    , m_timeLimitMs(timeLimitMs)
{
}

QStringList GioNetworkMounter::mountArguments(const QString& url)
{
    // "--" ends the options, so no address can be read as one.
    return {QStringLiteral("mount"), QStringLiteral("--"), url};
}

QStringList GioNetworkMounter::unmountArguments(const QString& mountPoint)
{
    return {QStringLiteral("mount"), QStringLiteral("-u"), QStringLiteral("--"), mountPoint};
}

bool GioNetworkMounter::mountUrl(const QString& url, QString* error)
{
    return run(mountArguments(url), url, error);
}

bool GioNetworkMounter::unmountPath(const QString& mountPoint, QString* error)
{
    return run(unmountArguments(mountPoint), mountPoint, error);
}

bool GioNetworkMounter::run(const QStringList& arguments, const QString& what, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(arguments);
    // A server that wants a password must not leave gio waiting on our terminal.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted()) {
        return fail(QCoreApplication::translate("GioNetworkMounter", "\"%1\" could not be started: %2")
                        .arg(m_program, process.errorString()));
    }
    if (!process.waitForFinished(m_timeLimitMs)) {
        process.kill();
        process.waitForFinished(-1);
        return fail(QCoreApplication::translate("GioNetworkMounter",
                                                "\"%1\" gave no answer within %2 seconds; the attempt was stopped.")
                        .arg(what)
                        .arg((m_timeLimitMs + 999) / 1000));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QString detail = QString::fromUtf8(process.readAllStandardError()).trimmed();
        if (detail.isEmpty()) {
            detail = QCoreApplication::translate("GioNetworkMounter", "exit status %1").arg(process.exitCode());
        }
        return fail(QCoreApplication::translate("GioNetworkMounter", "\"%1\" failed: %2").arg(what, detail));
    }
    return true;
}
