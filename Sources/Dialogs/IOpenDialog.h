#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

class QLabel;

// The open panel: Qt's file dialog run as a sheet, with a prompt line and an optional check that the
// user chose the file the caller expects (a volume of a split archive, for instance). A new panel is
// made for every request; making one releases the previous.
class IOpenDialog : public QFileDialog
{
    Q_OBJECT

public:
    explicit IOpenDialog(QWidget* parent = nullptr);
    ~IOpenDialog() override;

    // A fresh panel; the one made before is deleted. Callers set it up and run it at once.
    static IOpenDialog* sharedOpenDialog();

    // Extensions without the dot; empty offers every file.
    void setFileTypes(const QStringList& types);
    // The file the caller expects; checked on OK with single selection.
    void setFileName(const QString& fileName);
    // Text of the alert when the expected file was not chosen.
    void setFileNotFoundMessage(const QString& message);
    // The window the sheet attaches to; none means the main window (or the sheet on it).
    void setParentWindow(QWidget* window);
    void setCanCreateFolder(bool canCreate);
    void setSkipped(bool skipped);
    bool isSkipped() const;

    // Runs the panel modally; true when it ended with OK. Then filename() or filenames() give the choice.
    bool executePrompt(const QString& prompt,
                       const QString& okButtonName,
                       const QString& defaultPath,
                       bool directories,
                       bool files,
                       bool multiple);

    QString filename() const;
    QStringList filenames() const;

public Q_SLOTS:
    // The OK button: checks the expected file before the panel may end.
    void accept() override;

protected:
    // The prompt line, made by the first preparation.
    QLabel* m_tfTitle = nullptr;
    bool m_result = false;
    QStringList m_fileTypes;
    QString m_fileName;
    QString m_fileNotFoundMessage;
    QWidget* m_parentWindow = nullptr; // not owned
    bool m_multiple = false;
    bool m_directories = false;
    bool m_canCreateFolder = true;
    bool m_skipped = false;

    // Adds the panel's own controls before each run.
    virtual void prepareStandardDialog();

private:
    bool isExpectedChoice(const QString& path) const;
};
