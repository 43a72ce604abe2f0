#pragma once

#include <QFileDialog>
#include <QString>

class QLabel;

// The save panel: Qt's file dialog run as a sheet on the main window. A new panel for every request.
class ISaveDialog : public QFileDialog
{
    Q_OBJECT

public:
    explicit ISaveDialog(QWidget* parent = nullptr);

    // A fresh panel; the one made before is deleted.
    static ISaveDialog* sharedSaveDialog();

    void setDefaultFileName(const QString& name);

    // The chosen path, or a null string when cancelled. The last three arguments are not used: a save
    // panel chooses one file.
    QString executePrompt(const QString& prompt,
                          const QString& okButtonName,
                          const QString& defaultPath,
                          bool directories = false,
                          bool files = true,
                          bool multiple = false);

public Q_SLOTS:
    // The Save button and Return: the names typed last are the answer (see FilePanelLayout).
    void accept() override;

private:
    QLabel* m_tfTitle = nullptr;
    bool m_result = false;
    QString m_defaultFileName;
};
