/*
 * Runs a save request from start to finish: a new panel is made, takes an optional default name,
 * and is then filled, parented and run modally by executePrompt(). The default name has to be set
 * before that call, which uses it up.
 */
#include "Dialogs/ISaveDialog.h"

#include "Dialogs/DialogParent.h"
#include "Dialogs/FilePanelLayout.h"

#include <QLabel>
#include <QPointer>

namespace {

QPointer<ISaveDialog>& sharedSlot()
{
    static QPointer<ISaveDialog> panel;
    return panel;
}

} // namespace

ISaveDialog::ISaveDialog(QWidget* parent)
    : QFileDialog(parent)
{
    setObjectName(QStringLiteral("ISaveDialog"));
    // The prompt line is a widget put into the panel, which needs Qt's own dialog instead of the
    // platform's.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    FilePanelLayout::followTypedNames(this);
}

void ISaveDialog::accept()
{
    FilePanelLayout::takeTypedNames(this);
    QFileDialog::accept();
}

ISaveDialog* ISaveDialog::sharedSaveDialog()
{
    // A panel pointer kept from an earlier call dangles after this.
    delete sharedSlot().data();
    sharedSlot() = new ISaveDialog;
    return sharedSlot();
}

void ISaveDialog::setDefaultFileName(const QString& name)
{
    m_defaultFileName = name;
}

QString ISaveDialog::executePrompt(
    const QString& prompt, const QString& okButtonName, const QString& defaultPath, bool, bool, bool)
{
    if (!m_tfTitle) {
        m_tfTitle = FilePanelLayout::insertPromptLine(this);
        m_tfTitle->setObjectName(QStringLiteral("m_tfTitle"));
    }
    m_tfTitle->setText(prompt);
    m_tfTitle->setVisible(!prompt.isEmpty());
    FilePanelLayout::setCreateFolderVisible(this, true);
    FilePanelLayout::openInFolder(this, defaultPath);
    m_result = false;
    setLabelText(QFileDialog::Accept, okButtonName);
    if (!m_defaultFileName.isEmpty()) {
        selectFile(m_defaultFileName);
    }

    QWidget* parent = DialogParent::sheetParent();
    if (parent != parentWidget()) {
        // Passing Qt::Dialog keeps the panel a window; setParent() without flags would embed it in
        // the parent.
        setParent(parent, Qt::Dialog);
    }
    resize(QSize(720, 460).expandedTo(minimumSizeHint()));
    m_result = DialogParent::runModal(this, parent) == QDialog::Accepted;
    if (m_result) {
        FilePanelLayout::rememberFolder(this);
    }
    // Cleared even after a cancel, so the name serves one run.
    m_defaultFileName.clear();
    return m_result ? selectedFiles().value(0) : QString();
}
