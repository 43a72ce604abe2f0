#include "Platform/DiscRecording/DiscRecorder.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>

QString DiscBurner::displayName() const
{
    if (device.startsWith(QLatin1String("stdio:"))) {
        return device.mid(6);
    }
    const QString name = QStringList {vendor.trimmed(), product.trimmed()}.join(QLatin1Char(' ')).trimmed();
    return name.isEmpty() ? device : name + QStringLiteral(" (") + device + QLatin1Char(')');
}

DiscRecorder::DiscRecorder(QObject* parent)
    : QObject(parent)
{
}

DiscRecorder::~DiscRecorder() = default;

bool DiscRecorder::waitForFinished(int msecs)
{
    if (!isBusy()) {
        return false;
    }
    QEventLoop loop;
    bool result = false;
    bool ended = false;
    const auto connection = connect(this, &DiscRecorder::finished, &loop, [&](bool succeeded, const QString&) {
        result = succeeded;
        ended = true;
        loop.quit();
    });
    QTimer timer;
    if (msecs >= 0) {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(msecs);
    }
    if (isBusy()) {
        loop.exec();
    }
    disconnect(connection);
    return ended && result;
}
