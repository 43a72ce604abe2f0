#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The text input sheet that asks for names. A "/" typed into it becomes "|", so no name entered here
// can reach into another folder.
class IInputDialog : public QDialog
{
    Q_OBJECT

public:
    explicit IInputDialog(QWidget* parent = nullptr);

    // The shared sheet, made on first use.
    static IInputDialog* sharedInputDialog();

    // Runs the sheet on the main window (or the sheet on it) and answers the entered text; nothing
    // after Cancel. parentWindow is not used: the sheet always attaches where DialogParent says.
    std::optional<QString> executeTitle(const QString& title,
                                        const QString& comment,
                                        const QString& defaultString,
                                        QWidget* parentWindow = nullptr);

    std::optional<QString> inputString() const
    {
        return m_inputString;
    }

public Q_SLOTS:
    void clickOk();
    void clickCancel();

protected:
    void reject() override;

private:
    std::optional<QString> m_inputString;
    QString m_defaultString;
    QLabel* sfComment = nullptr;
    QLineEdit* sfInputString = nullptr;
    QPushButton* bOk = nullptr;
    QPushButton* bCancel = nullptr;
};
