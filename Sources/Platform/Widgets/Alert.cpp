/*
 * Puts a question to the user and answers with the index of the chosen button. Alert::run hands
 * the request to the installed presenter or, when none is set, to one shared message-box
 * presenter. That one builds a box, runs it modally and reads the index back from the clicked
 * button's object name, so makeBox and run must agree on the form of that name.
 */
#include "Platform/Widgets/Alert.h"

#include "Platform/Widgets/ModalSession.h"
#include "Platform/Widgets/Sheet.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Not owned: whoever installs a presenter keeps it alive until it is replaced.
AlertPresenter* s_presenter = nullptr;

QMessageBox::Icon iconOf(AlertRequest::Style style)
{
    switch (style) {
    case AlertRequest::Style::Informational:
        return QMessageBox::Information;
    case AlertRequest::Style::Critical:
        return QMessageBox::Critical;
    case AlertRequest::Style::Warning:
    default:
        return QMessageBox::Warning;
    }
}

} // namespace

int Alert::run(const AlertRequest& request)
{
    return presenter().run(request);
}

AlertPresenter& Alert::presenter()
{
    static MessageBoxAlertPresenter boxes;
    return s_presenter ? *s_presenter : boxes;
}

AlertPresenter* Alert::setPresenter(AlertPresenter* presenter)
{
    return std::exchange(s_presenter, presenter);
}

std::unique_ptr<QMessageBox> MessageBoxAlertPresenter::makeBox(const AlertRequest& request)
{
    auto box = std::make_unique<QMessageBox>(request.window);
    box->setObjectName(QStringLiteral("alert"));
    box->setIcon(iconOf(request.style));
    box->setWindowTitle(QCoreApplication::applicationName());
    box->setText(request.messageText);
    box->setInformativeText(request.informativeText);
    QStringList buttons = request.buttons;
    if (buttons.isEmpty()) {
        buttons << QCoreApplication::translate("Alert", "OK");
    }
    for (int i = 0; i < buttons.size(); ++i) {
        // Roles only order the buttons; the answer is the button's index.
        const QMessageBox::ButtonRole role = i == 0 ? QMessageBox::AcceptRole
            : i == 1                                ? QMessageBox::RejectRole
                                                    : QMessageBox::DestructiveRole;
        // Button texts show as written: "&" is no shortcut marker here.
        QString text = buttons.at(i);
        // Qt takes a single "&" as a mnemonic marker and draws "&&" as one ampersand, so "Save &
        // Quit" is passed on as "Save && Quit".
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QPushButton* button = box->addButton(text, role);
        button->setObjectName(QStringLiteral("alertButton%1").arg(i));
        if (i == 0) {
            box->setDefaultButton(button);
        }
    }
    // With three buttons Escape still picks index 1, the one given RejectRole, and not the last.
    if (buttons.size() >= 2) {
        box->setEscapeButton(box->buttons().at(1));
    }
    if (request.window) {
        box->setWindowModality(Qt::WindowModal);
    }
    return box;
}

int MessageBoxAlertPresenter::run(const AlertRequest& request)
{
    std::unique_ptr<QMessageBox> box = makeBox(request);
    if (request.window) {
        Sheet::placeOnParent(box.get());
    }
    ModalSession::run(box.get());
    QAbstractButton* clicked = box->clickedButton();
    // No button was recorded: the answer is the one Escape gives, 1, or 0 when the request has no
    // second button.
    if (!clicked) {
        return request.buttons.size() >= 2 ? 1 : 0;
    }
    const QString name = clicked->objectName();
    bool ok = false;
    const int index = name.mid(QStringLiteral("alertButton").size()).toInt(&ok);
    return ok ? index : 0;
}
