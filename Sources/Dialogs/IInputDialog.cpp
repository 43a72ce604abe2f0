/*
 * Asks the user for one line of text in a modal sheet that is built once and reused. executeTitle
 * fills in the texts, attaches the sheet and runs it; the OK and Cancel slots store the answer in
 * m_inputString and end the run, after which executeTitle returns it.
 */
#include "Dialogs/IInputDialog.h"

#include "Dialogs/DialogParent.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The QPointer turns null if the sheet is deleted along with the window it was attached to, and
// the next request then makes a new one.
QPointer<IInputDialog>& sharedSlot()
{
    static QPointer<IInputDialog> dialog;
    return dialog;
}

} // namespace

IInputDialog::IInputDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("IInputDialog"));
    setWindowTitle(tr("Input"));
    sfComment = new QLabel(this);
    sfComment->setObjectName(QStringLiteral("sfComment"));
    sfComment->setWordWrap(true);
    sfInputString = new QLineEdit(this);
    sfInputString->setObjectName(QStringLiteral("sfInputString"));
    sfInputString->setMinimumWidth(320);
    bOk = new QPushButton(tr("OK"), this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    bCancel = new QPushButton(tr("Cancel"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    connect(bOk, &QPushButton::clicked, this, &IInputDialog::clickOk);
    connect(bCancel, &QPushButton::clicked, this, &IInputDialog::clickCancel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bCancel);
    buttons->addWidget(bOk);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sfComment);
    layout->addWidget(sfInputString);
    layout->addLayout(buttons);
}

IInputDialog* IInputDialog::sharedInputDialog()
{
    if (!sharedSlot()) {
        sharedSlot() = new IInputDialog;
    }
    return sharedSlot();
}

std::optional<QString>
IInputDialog::executeTitle(const QString& title, const QString& comment, const QString& defaultString, QWidget*)
{
    m_defaultString = defaultString;
    // A null title keeps the one from the previous run; an empty one replaces it.
    if (!title.isNull()) {
        setWindowTitle(title);
    }
    sfComment->setText(comment);
    sfInputString->setText(defaultString);
    sfInputString->selectAll();
    sfInputString->setFocus();
    m_inputString.reset();

    QWidget* parent = DialogParent::sheetParent();
    if (parent != parentWidget()) {
        // The flag has to be passed again: setParent without it would turn the sheet into an
        // embedded child.
        setParent(parent, Qt::Dialog);
    }
    DialogParent::runModal(this, parent);
    return m_inputString;
}

void IInputDialog::clickOk()
{
    QString text = sfInputString->text();
    // "a/b" is answered as "a|b". An empty field gives an empty string, which differs from the
    // missing value of Cancel.
    text.replace(QLatin1Char('/'), QLatin1Char('|'));
    sfInputString->setText(text);
    m_inputString = text;
    done(QDialog::Accepted);
}

void IInputDialog::clickCancel()
{
    m_inputString.reset();
    done(QDialog::Rejected);
}

void IInputDialog::reject()
{
    // Escape and closing the window answer as Cancel.
    clickCancel();
}
