#pragma once

#include <QDialog>
#include <QString>

class IBLocation;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// Waits for the volume of a run's destination to appear: it shows the awaited place and counts down
// 30 seconds, and ends as soon as that volume is mounted. One shared instance.
class ILocationDialog : public QDialog
{
    Q_OBJECT

public:
    enum Result
    {
        TimedOut = -1,
        Cancelled = 0,
        Available = 1, // OK, or the awaited volume is there
    };

    explicit ILocationDialog(QWidget* parent = nullptr);
    ~ILocationDialog() override;

    static ILocationDialog* sharedLocationDialog();

    // Runs the wait and answers a Result. parentWindow is not used: the dialog is a window of its own,
    // brought to the front, since a scheduled run may start while the application is hidden.
    int executeLocation(IBLocation* location, QWidget* parentWindow = nullptr);
    // Lets the user choose a folder for the location; false when cancelled or nothing usable was chosen.
    static bool executeFilerLocation(IBLocation* location, const QString& prompt);

    // The countdown's tick; one second unless a test shortens it.
    void setTickInterval(int milliseconds);
    int restTime() const
    {
        return m_restTime;
    }

public Q_SLOTS:
    void clickOk();
    void clickCancel();
    // A volume was mounted: ends the wait when the awaited location is now active.
    void observerMountDevices();
    void timerEvent();

protected:
    void reject() override;

private:
    void startTimer();
    void showRestTime();
    void setVolumeIcon(IBLocation* location);

    QLabel* tfLocation = nullptr;
    QLabel* tfTimer = nullptr;
    int m_restTime = 30;
    QProgressBar* piIndicator = nullptr;
    QPushButton* bClose = nullptr;
    QPushButton* bOk = nullptr;
    QLabel* ivDeviceIcon = nullptr;
    IBLocation* m_location = nullptr; // held during a run
    QTimer* m_timer = nullptr; // exists during a run
    int m_modalResult = Cancelled;
    int m_tickInterval = 1000;
};
