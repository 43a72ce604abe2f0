/*
 * Shows a modal wait for a location's volume, which the user, the countdown or a mount that makes
 * the location active can end. executeLocation sets up the state, starts the timer, blocks in the
 * modal session and takes everything down again; the slots that run meanwhile write m_modalResult
 * and call done(). That field, not the session's own return value, is the answer. A separate
 * static method lets the user pick a folder in the open panel instead.
 */
#include "Dialogs/ILocationDialog.h"

#include "Dialogs/IOpenDialog.h"
#include "Platform/Widgets/ModalSession.h"
#include "Platform/Widgets/MountWatcher.h"
#include "Platform/Widgets/SkinImages.h"
#include "Stowen/Locations/CBDeviceType.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/CObjPointer.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace {

QPointer<ILocationDialog>& sharedSlot()
{
    static QPointer<ILocationDialog> dialog;
    return dialog;
}

constexpr int kWaitSeconds = 30;

} // namespace

ILocationDialog::ILocationDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("wDialog"));
    setWindowTitle(tr("Waiting for Destination"));
    ivDeviceIcon = new QLabel(this);
    ivDeviceIcon->setObjectName(QStringLiteral("ivDeviceIcon"));
    ivDeviceIcon->setFixedSize(48, 48);
    auto* heading = new QLabel(tr("Please connect or mount the volume where the backup is stored:"), this);
    heading->setWordWrap(true);
    tfLocation = new QLabel(this);
    tfLocation->setObjectName(QStringLiteral("tfLocation"));
    QFont bold = tfLocation->font();
    bold.setBold(true);
    tfLocation->setFont(bold);
    tfTimer = new QLabel(this);
    tfTimer->setObjectName(QStringLiteral("tfTimer"));
    piIndicator = new QProgressBar(this);
    piIndicator->setObjectName(QStringLiteral("piIndicator"));
    // A range of 0 to 0 makes the bar a busy indicator with no measured progress.
    piIndicator->setRange(0, 0);
    piIndicator->setTextVisible(false);
    bClose = new QPushButton(tr("Cancel"), this);
    bClose->setObjectName(QStringLiteral("bClose"));
    bOk = new QPushButton(tr("OK"), this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    connect(bClose, &QPushButton::clicked, this, &ILocationDialog::clickCancel);
    connect(bOk, &QPushButton::clicked, this, &ILocationDialog::clickOk);

    auto* grid = new QGridLayout(this);
    grid->addWidget(ivDeviceIcon, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(heading, 0, 1);
    grid->addWidget(tfLocation, 1, 1);
    grid->addWidget(piIndicator, 2, 1);
    grid->addWidget(tfTimer, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bClose);
    buttons->addWidget(bOk);
    grid->addLayout(buttons, 4, 0, 1, 2);
    setMinimumWidth(420);
}

ILocationDialog::~ILocationDialog() = default;

ILocationDialog* ILocationDialog::sharedLocationDialog()
{
    if (!sharedSlot()) {
        sharedSlot() = new ILocationDialog;
    }
    return sharedSlot();
}

void ILocationDialog::setTickInterval(int milliseconds)
{
    m_tickInterval = milliseconds;
}

void ILocationDialog::showRestTime()
{
    tfTimer->setText(tr("Remaining: %1 s").arg(m_restTime, 2));
}

int ILocationDialog::executeLocation(IBLocation* location, QWidget*)
{
    // m_location is a plain pointer that the slots read during the wait, so this holder keeps the
    // location until the method returns.
    const CObjPointer<IBLocation> held(location);
    m_restTime = kWaitSeconds;
    // Preset so that a session ended without one of the slots answers as cancelled.
    m_modalResult = Cancelled;
    showRestTime();
    tfLocation->setText(location ? location->getDisplayName() : QString());
    setVolumeIcon(location);
    m_location = location;

    // Connected for this run alone and undone below by its handle, so mounts outside a wait do not
    // reach the shared dialog.
    const QMetaObject::Connection mounted =
        connect(MountWatcher::shared(), &MountWatcher::mountsChanged, this, &ILocationDialog::observerMountDevices);
    startTimer();

    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    // The countdown's own timer keeps running while the engine waits.
    ModalSession::run(this);

    disconnect(mounted);
    delete m_timer;
    m_timer = nullptr;
    hide();
    m_location = nullptr;
    return m_modalResult;
}

void ILocationDialog::startTimer()
{
    m_restTime = kWaitSeconds;
    delete m_timer;
    m_timer = new QTimer(this);
    m_timer->setInterval(m_tickInterval);
    connect(m_timer, &QTimer::timeout, this, &ILocationDialog::timerEvent);
    m_timer->start();
}

// A slot without arguments, not an override of QObject's timerEvent(QTimerEvent*). Starting from
// 30, ticks 1 to 30 show 29 down to 0, and tick 31 brings -1 and ends the wait.
void ILocationDialog::timerEvent()
{
    // A stopped or deleted timer means the wait is already decided, so a late tick must not
    // overwrite the result.
    if (!m_timer || !m_timer->isActive()) {
        return;
    }
    --m_restTime;
    if (m_restTime >= 0) {
        showRestTime();
        return;
    }
    m_timer->stop();
    m_modalResult = TimedOut;
    done(TimedOut);
}

void ILocationDialog::observerMountDevices()
{
    // A mount that does not make the awaited location active leaves the countdown running.
    if (m_location && m_location->isActive()) {
        if (m_timer) {
            m_timer->stop();
        }
        m_modalResult = Available;
        done(Available);
    }
}

void ILocationDialog::clickOk()
{
    m_modalResult = Available;
    done(Available);
}

void ILocationDialog::clickCancel()
{
    m_modalResult = Cancelled;
    done(Cancelled);
}

// QDialog sends Escape and the window's close button here, so both answer as Cancel.
void ILocationDialog::reject()
{
    clickCancel();
}

void ILocationDialog::setVolumeIcon(IBLocation* location)
{
    const int type = location ? location->getDeviceType() : CBDeviceTypeNone;
    QString name;
    QIcon icon;
    if (type == CBDeviceTypeNetworkIcon || type == CBDeviceTypeNetworkVolume) {
        name = QStringLiteral("NETMntLocation");
        icon = QIcon::fromTheme(QStringLiteral("network-server"), style()->standardIcon(QStyle::SP_DriveNetIcon));
    } else if (type == CBDeviceTypeDiskImage) {
        name = QStringLiteral("diskimagedoc");
        icon = QIcon::fromTheme(QStringLiteral("media-optical"), style()->standardIcon(QStyle::SP_DriveCDIcon));
    } else {
        // A null location and every type not tested for above get the hard disk picture.
        name = QStringLiteral("LocalMountedLocation.png");
        icon = QIcon::fromTheme(QStringLiteral("drive-harddisk"), style()->standardIcon(QStyle::SP_DriveHDIcon));
    }
    ivDeviceIcon->setProperty("imageName", name);
    // The skin's own image when the bundle has one, else the desktop's icon for the kind of device.
    const QString skinName = QFileInfo(name).completeBaseName();
    // completeBaseName drops the last suffix: "LocalMountedLocation.png" is looked up as
    // "LocalMountedLocation", while the names without a dot stay as they are.
    if (SkinImages::exists(skinName)) {
        ivDeviceIcon->setPixmap(SkinImages::pixmap(skinName, QSize(48, 48)));
    } else {
        ivDeviceIcon->setPixmap(icon.pixmap(48, 48));
    }
}

bool ILocationDialog::executeFilerLocation(IBLocation* location, const QString& prompt)
{
    if (!location) {
        return false;
    }
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    if (!panel->executePrompt(prompt, tr("Choose"), location->getFullPath(), true, false, false)) {
        return false;
    }
    const QString path = panel->filename();
    const QFileInfo info(path);
    // The location is changed only after this check, so a cancelled panel or an unusable choice
    // leaves it as it was.
    if (path.isEmpty() || !info.isDir()) {
        return false;
    }
    location->fillFromFullPath(path);
    // fillFromFullPath gives no result that is read here, so success is judged by the location not
    // being empty afterwards.
    return !location->isEmpty();
}
