/*
 * Runs Qt's widget file dialog as a modal panel with settings made beforehand. A caller gets a
 * fresh panel, sets the file types, expected name, message or parent, calls executePrompt and then
 * reads the choice. While the panel runs, accept() decides whether OK may end it, comparing a
 * single choice with the expected name if one was set. The expected name, its message and the
 * types are cleared after each run, so they must be set again before another.
 */
#include "Dialogs/IOpenDialog.h"

#include "Dialogs/DialogParent.h"
#include "Dialogs/FilePanelLayout.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

QPointer<IOpenDialog>& sharedSlot()
{
    static QPointer<IOpenDialog> panel;
    return panel;
}

} // namespace

IOpenDialog::IOpenDialog(QWidget* parent)
    : QFileDialog(parent)
{
    setObjectName(QStringLiteral("IOpenDialog"));
    // FilePanelLayout works on the child widgets and grid of Qt's own dialog, which a native panel
    // would not offer.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    FilePanelLayout::followTypedNames(this);
}

IOpenDialog::~IOpenDialog() = default;

IOpenDialog* IOpenDialog::sharedOpenDialog()
{
    // Pointers from an earlier call dangle after this, so a caller must read its choice before
    // asking for another panel.
    delete sharedSlot().data();
    sharedSlot() = new IOpenDialog;
    sharedSlot()->setParentWindow(nullptr);
    return sharedSlot();
}

void IOpenDialog::setFileTypes(const QStringList& types)
{
    m_fileTypes = types;
}

void IOpenDialog::setFileName(const QString& fileName)
{
    m_fileName = fileName;
}

void IOpenDialog::setFileNotFoundMessage(const QString& message)
{
    m_fileNotFoundMessage = message;
}

void IOpenDialog::setParentWindow(QWidget* window)
{
    m_parentWindow = window;
}

void IOpenDialog::setCanCreateFolder(bool canCreate)
{
    m_canCreateFolder = canCreate;
}

void IOpenDialog::setSkipped(bool skipped)
{
    m_skipped = skipped;
}

bool IOpenDialog::isSkipped() const
{
    return m_skipped;
}

void IOpenDialog::prepareStandardDialog()
{
    // The line is inserted once; a second insertion would push the grid down by another row.
    if (!m_tfTitle) {
        m_tfTitle = FilePanelLayout::insertPromptLine(this);
        m_tfTitle->setObjectName(QStringLiteral("m_tfTitle"));
    }
    FilePanelLayout::setCreateFolderVisible(this, m_canCreateFolder);
}

bool IOpenDialog::executePrompt(const QString& prompt,
                                const QString& okButtonName,
                                const QString& defaultPath,
                                bool directories,
                                bool files,
                                bool multiple)
{
    prepareStandardDialog();
    m_multiple = multiple;
    m_directories = directories;
    m_skipped = false;

    QWidget* parent = m_parentWindow;
    if (!parent && QApplication::applicationState() == Qt::ApplicationActive) {
        parent = DialogParent::sheetParent();
    }
    if (!parent) {
        parent = DialogParent::sheetParent();
    }

    m_tfTitle->setText(prompt);
    m_tfTitle->setVisible(!prompt.isEmpty());
    if (!prompt.isEmpty()) {
        setWindowTitle(prompt);
    }
    // Folders alone use directory mode. With files allowed as well, a file mode is set and
    // accept() lets a chosen folder through.
    if (directories && !files) {
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        setOption(QFileDialog::ShowDirsOnly, false);
    }
    // Types "a" and "b" give the single filter "*.a *.b".
    if (!m_fileTypes.isEmpty()) {
        QStringList patterns;
        for (const QString& type : m_fileTypes) {
            patterns.append(QStringLiteral("*.") + type);
        }
        setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    m_result = false;
    setLabelText(QFileDialog::Accept, okButtonName);
    FilePanelLayout::openInFolder(this, defaultPath);
    if (!m_fileName.isEmpty()) {
        // Just the name is used, so the expected file is preselected in the folder opened above
        // and not by its own path.
        selectFile(QFileInfo(m_fileName).fileName());
    }

    if (parent != parentWidget()) {
        setParent(parent, Qt::Dialog);
    }
    resize(QSize(720, 460).expandedTo(minimumSizeHint()));
    m_result = DialogParent::runModal(this, parent) == QDialog::Accepted;
    if (m_result) {
        FilePanelLayout::rememberFolder(this);
    }

    // accept() reads the name and message during the run, so they can be cleared no earlier.
    m_fileName.clear();
    m_fileNotFoundMessage.clear();
    m_fileTypes.clear();
    return m_result;
}

QString IOpenDialog::filename() const
{
    // value(0) gives an empty string when nothing is selected.
    return selectedFiles().value(0);
}

QStringList IOpenDialog::filenames() const
{
    return selectedFiles();
}

bool IOpenDialog::isExpectedChoice(const QString& path) const
{
    // If "x.002" is expected, either an existing entry of that name or a folder holding one
    // passes. The name alone counts, in whichever folder it was found.
    const QString expected = QFileInfo(m_fileName).fileName();
    const QFileInfo chosen(path);
    if (chosen.exists() && chosen.fileName() == expected) {
        return true;
    }
    return chosen.isDir() && QFileInfo::exists(QDir(path).filePath(expected));
}

void IOpenDialog::accept()
{
    // Must come before selectedFiles(), since it may clear rows selected in passing and so change
    // the answer.
    FilePanelLayout::takeTypedNames(this);
    const QStringList chosen = selectedFiles();
    if (!m_multiple && !m_fileName.isEmpty()) {
        const QString path = chosen.value(0);
        if (path.isEmpty() || !isExpectedChoice(path)) {
            const QString text = m_fileNotFoundMessage.isEmpty()
                ? tr("File \"%1\" has not found.").arg(QFileInfo(m_fileName).fileName())
                : m_fileNotFoundMessage;
            // open() returns at once, so the alert deletes itself when closed and the panel stays
            // up for another choice.
            auto* alert = new QMessageBox(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
            alert->setObjectName(QStringLiteral("fileNotFoundAlert"));
            alert->button(QMessageBox::Ok)->setText(tr("OK"));
            alert->setAttribute(Qt::WA_DeleteOnClose);
            alert->setWindowModality(Qt::WindowModal);
            alert->open();
            return;
        }
        // The choice is checked: the panel ends here (Qt's own check would open a chosen folder).
        QDialog::accept();
        return;
    }
    // Files and folders alike: a chosen folder is taken as the answer, not opened.
    if (m_directories && fileMode() != QFileDialog::Directory && !chosen.isEmpty()) {
        bool allExist = true;
        for (const QString& path : chosen) {
            allExist = allExist && QFileInfo::exists(path);
        }
        // Once every chosen path exists, the first entry decides; a file in front goes on to Qt's
        // own checks.
        if (allExist && QFileInfo(chosen.first()).isDir()) {
            QDialog::accept();
            return;
        }
    }
    QFileDialog::accept();
}
