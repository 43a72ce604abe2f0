/*
 * Holds what the recorders have in common: the label of a burner, a process-wide list of image
 * burners and a blocking wait for a background run. allBurners() puts that list after the drives
 * the concrete recorder finds.
 */
#include "Platform/DiscRecording/DiscRecorder.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>

QString DiscBurner::displayName() const
{
    if (device.startsWith(QLatin1String("stdio:"))) {
        return device.mid(6);
    }
    // The outer trim removes the joining space when vendor or product is empty; if both are, the
    // device path serves as the name.
    const QString name = QStringList {vendor.trimmed(), product.trimmed()}.join(QLatin1Char(' ')).trimmed();
    return name.isEmpty() ? device : name + QStringLiteral(" (") + device + QLatin1Char(')');
}

namespace {

QList<DiscBurner>& imageBurnerList()
{
    static QList<DiscBurner> list;
    return list;
}

}

void DiscRecorder::addImageBurner(const DiscBurner& burner)
{
    if (!burner.device.startsWith(QLatin1String("stdio:"))) {
        return;
    }
    // The device identifies a burner, so a second one with the same path is ignored.
    for (const DiscBurner& known : std::as_const(imageBurnerList())) {
        if (known.device == burner.device) {
            return;
        }
    }
    imageBurnerList().append(burner);
}

void DiscRecorder::removeImageBurners()
{
    imageBurnerList().clear();
}

QList<DiscBurner> DiscRecorder::allBurners(QString* error)
{
    return burners(error) + imageBurnerList();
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
    // A negative msecs starts no timer and waits without limit. Running out of time leaves the
    // operation running and ended false.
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
