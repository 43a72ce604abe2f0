#pragma once

#include "Platform/DiscRecording/DiscMediaFacts.h"
#include "Platform/DiscRecording/DiscRecorder.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

// What one burn is to do: the burner, and the properties of the burn (leave the disc open for more
// sessions, erase it first).
struct DiscBurn
{
    QString device;
    bool appendable = true;
    bool erase = false;
};

// The burn setup panel: the burner to use, the state of the medium in it, whether the disc stays open
// for more sessions, and whether it is erased first. Its delegate decides whether the medium is
// suitable and sets the erase and session controls accordingly; "Burn" ends the panel with 1, "Cancel"
// with 0.
class BurnSetupPanel : public QDialog
{
    Q_OBJECT

public:
    // Answers whether the medium suits the burn; *prompt tells why not.
    using MediaCheck = std::function<bool(BurnSetupPanel* panel, const DiscMediaFacts& media, QString* prompt)>;

    static constexpr int kRecheckMsecs = 2000;

    BurnSetupPanel(DiscRecorder* recorder, QWidget* parent = nullptr);

    void setDelegate(MediaCheck check);
    // Media that hold sessions already may be chosen.
    void setCanSelectAppendableMedia(bool can);
    // The burner shown first.
    void setPreferredDevice(const QString& device);

    // The burn chosen (valid after "Burn"); nothing without a burner.
    std::optional<DiscBurn> burnObject() const;

    // The panel's own control for leaving the disc open, and its erase control.
    QCheckBox* appendableButton() const
    {
        return m_appendable;
    }
    QCheckBox* eraseButton() const
    {
        return m_erase;
    }
    // The session check box that replaces the panel's own control while the panel is shown.
    QCheckBox* setBurnSessionButton();
    void removeBurnSessionButton(QCheckBox* box);
    QCheckBox* sessionButton() const;

    // Reads the medium of the chosen burner again and asks the delegate.
    void refreshMedia();
    bool isMediaSuitable() const
    {
        return m_suitable;
    }
    // The delegate is asked again for the same medium after the user changed a control: it leaves the
    // controls as the user set them.
    bool isRechecking() const
    {
        return m_rechecking;
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillBurners();
    void evaluate();
    void updateBurnButton();

    DiscRecorder* m_recorder;
    MediaCheck m_check;
    bool m_appendableMedia = true;
    bool m_suitable = false;
    bool m_rechecking = false;
    DiscMediaFacts m_lastMedia;
    QString m_lastError;
    QString m_preferred;
    QComboBox* m_devices = nullptr;
    QLabel* m_media = nullptr;
    QLabel* m_prompt = nullptr;
    QCheckBox* m_appendable = nullptr;
    QCheckBox* m_erase = nullptr;
    QPointer<QCheckBox> m_session;
    QPushButton* m_burn = nullptr;
    QTimer* m_recheck = nullptr;
};
