#pragma once

#include "Platform/DiscRecording/DiscRecorder.h"
#include "Stowen/Interface/BurnSetupPanel.h"

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// The burn progress panel: it erases the disc first when the burn says so, writes the track, shows the
// burner's progress and offers to stop. The burn goes on while the panel's modal loop runs. When the
// burn has ended, the delegate hears of it (it answers whether the panel should show a completion
// message of its own) and the panel closes.
class BurnProgressPanel : public QDialog
{
    Q_OBJECT

public:
    // succeeded, and the burner's error text when it did not.
    using FinishHandler = std::function<bool(BurnProgressPanel* panel, bool succeeded, const QString& error)>;

    BurnProgressPanel(DiscRecorder* recorder, QWidget* parent = nullptr);

    void setDelegate(FinishHandler finished);
    void setVerboseProgressStatus(bool verbose);

    // Starts the burn; false (after telling the delegate) when it could not start.
    bool beginProgressPanelForBurn(const DiscBurn& burn, const DiscBurnRequest& track);

    bool hasEnded() const
    {
        return m_ended;
    }

    void reject() override;

private:
    bool startBurn();
    void onProgress(int percent, const QString& text);
    void onFinished(bool succeeded, const QString& error);
    void end(bool succeeded, const QString& error);

    DiscRecorder* m_recorder;
    FinishHandler m_finished;
    bool m_verbose = false;
    bool m_erasing = false;
    bool m_ended = false;
    DiscBurnRequest m_track;
    QLabel* m_status = nullptr;
    QLabel* m_detail = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_stop = nullptr;
    QMetaObject::Connection m_progressConnection;
    QMetaObject::Connection m_finishedConnection;
};
