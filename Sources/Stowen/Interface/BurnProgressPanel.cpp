/*
 * Runs one burn as a chain of recorder signals. beginProgressPanelForBurn() connects to the
 * recorder and starts either an erase or the burn; a successful erase leads on to startBurn(). A
 * failed start, a failed erase and the end of the burn all meet in end(), which runs once, tells
 * the delegate and then closes the dialog with 1 or 0. m_erasing tells onFinished() which of the
 * two operations has ended.
 */
#include "Stowen/Interface/BurnProgressPanel.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

BurnProgressPanel::BurnProgressPanel(DiscRecorder* recorder, QWidget* parent)
    : QDialog(parent)
    , m_recorder(recorder)
{
    setObjectName(QStringLiteral("burnProgressPanel"));
    setWindowTitle(tr("Burning"));
    setModal(true);
    setMinimumWidth(420);

    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(tr("Preparing..."), this);
    m_status->setObjectName(QStringLiteral("burnStatus"));
    QFont bold = m_status->font();
    bold.setBold(true);
    m_status->setFont(bold);
    layout->addWidget(m_status);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("burnProgress"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    layout->addWidget(m_bar);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("burnDetail"));
    m_detail->setWordWrap(true);
    layout->addWidget(m_detail);
    auto* row = new QHBoxLayout;
    row->addStretch();
    m_stop = new QPushButton(tr("Stop"), this);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    row->addWidget(m_stop);
    layout->addLayout(row);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_recorder && m_recorder->isBusy()) {
            // Disabled so that one operation gets one cancel. The panel stays open until the
            // recorder's finished signal arrives through onFinished().
            m_stop->setEnabled(false);
            m_status->setText(tr("Stopping..."));
            m_recorder->cancel();
        }
    });
}

void BurnProgressPanel::reject()
{
    // Escape or closing the window stops the burn; the panel closes once the burner has stopped.
    if (!m_ended) {
        // Goes through the button's own handler; once Stop is disabled, click() does nothing, so
        // repeated Escape presses send no further cancel.
        m_stop->click();
        return;
    }
    QDialog::reject();
}

void BurnProgressPanel::setDelegate(FinishHandler finished)
{
    m_finished = std::move(finished);
}

void BurnProgressPanel::setVerboseProgressStatus(bool verbose)
{
    m_verbose = verbose;
    m_detail->setVisible(verbose);
}

bool BurnProgressPanel::beginProgressPanelForBurn(const DiscBurn& burn, const DiscBurnRequest& track)
{
    m_track = track;
    // The choices made in the setup panel replace the device and appendable flag that came with
    // the track.
    m_track.device = burn.device;
    m_track.appendable = burn.appendable;
    // Connected before anything starts, so that an early signal is not missed. The handles are
    // kept so that end() can drop exactly these two connections.
    m_progressConnection = connect(m_recorder, &DiscRecorder::progress, this, &BurnProgressPanel::onProgress);
    m_finishedConnection = connect(m_recorder, &DiscRecorder::finished, this, &BurnProgressPanel::onFinished);
    QString error;
    if (burn.erase) {
        m_erasing = true;
        m_status->setText(tr("Erasing disc..."));
        if (!m_recorder->startErase(burn.device, &error)) {
            // The delegate is told inside end(), so it has already run when the caller sees false.
            end(false, error);
            return false;
        }
        return true;
    }
    return startBurn();
}

bool BurnProgressPanel::startBurn()
{
    // Cleared so that the next finished signal is taken as the end of the burn and not of an
    // erase.
    m_erasing = false;
    m_status->setText(tr("Burning \"%1\"...").arg(m_track.volumeName));
    m_bar->setValue(0);
    QString error;
    if (!m_recorder->startBurn(m_track, &error)) {
        end(false, error);
        return false;
    }
    return true;
}

void BurnProgressPanel::onProgress(int percent, const QString& text)
{
    m_bar->setValue(percent);
    if (m_verbose && !text.isEmpty()) {
        // Keeps what follows the first separator: "a : UPDATE : 5 of 10" shows as "5 of 10". Text
        // without the separator gives an empty detail line.
        m_detail->setText(text.section(QLatin1String(" : UPDATE : "), 1).simplified());
    }
}

void BurnProgressPanel::onFinished(bool succeeded, const QString& error)
{
    if (m_erasing && succeeded) {
        // The erase is done; the burn follows on the next turn, once the recorder has settled.
        QTimer::singleShot(0, this, [this] {
            startBurn();
        });
        return;
    }
    end(succeeded, error);
}

void BurnProgressPanel::end(bool succeeded, const QString& error)
{
    // A second call is ignored, so the delegate hears of one end only.
    if (m_ended) {
        return;
    }
    m_ended = true;
    disconnect(m_progressConnection);
    disconnect(m_finishedConnection);
    m_stop->setEnabled(false);
    m_status->setText(succeeded ? tr("Burn complete") : tr("Burn failed"));
    // The delegate reports the end itself; the panel shows no completion message of its own.
    if (m_finished) {
        (void)m_finished(this, succeeded, error);
    }
    // The panel may not be running its loop yet when a start fails at once.
    QTimer::singleShot(0, this, [this, succeeded] {
        // Queued, because done() called before exec() would not end a loop that starts afterwards.
        done(succeeded ? 1 : 0);
    });
}
