/*
 * Keeps named actions and their handlers for one window and puts validation in front of each run.
 * A menu click or a shortcut makes the action emit triggered, which leads to trigger(), and that
 * validates before it calls the handler. Menus filled here set the enabled state of their actions
 * when about to show and enable them all again on hiding. Commands must be added before the menus
 * that list them, since filling skips an unknown name.
 */
#include "Platform/Widgets/CommandRouter.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

CommandRouter::CommandRouter(QWidget* window)
    : QObject(window)
    , m_window(window)
{
}

QAction*
CommandRouter::addCommand(const QString& command, const QString& text, const QKeySequence& shortcut, Handler handler)
{
    // Stored before the look-up, so adding a known name swaps its handler while the old action
    // keeps its text and shortcut. The triggered connection captures the name, not the handler, so
    // the old action runs the new handler.
    m_handlers.insert(command, std::move(handler));
    if (QAction* existing = m_actions.value(command)) {
        return existing;
    }
    auto* action = new QAction(text, m_window);
    // The object name is the only link from an action in a menu back to its command; changing it
    // elsewhere would take the action out of validation.
    action->setObjectName(command);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    m_window->addAction(action);
    connect(action, &QAction::triggered, this, [this, command] {
        trigger(command);
    });
    m_actions.insert(command, action);
    m_order.append(command);
    return action;
}

QAction* CommandRouter::action(const QString& command) const
{
    return m_actions.value(command);
}

bool CommandRouter::hasCommand(const QString& command) const
{
    return m_actions.contains(command);
}

QStringList CommandRouter::commands() const
{
    return m_order;
}

void CommandRouter::setValidator(Validator validator)
{
    m_validator = std::move(validator);
}

bool CommandRouter::isValid(const QString& command)
{
    QAction* action = m_actions.value(command);
    if (!action) {
        return false;
    }
    return m_validator ? m_validator(command, action) : true;
}

bool CommandRouter::validate(const QString& command)
{
    const bool enabled = isValid(command);
    if (QAction* action = m_actions.value(command)) {
        action->setEnabled(enabled);
    }
    return enabled;
}

void CommandRouter::validateMenu(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            validateMenu(action->menu());
        } else if (m_actions.contains(action->objectName())) {
            validate(action->objectName());
        }
    }
}

void CommandRouter::validateAll()
{
    for (const QString& command : m_order) {
        validate(command);
    }
}

bool CommandRouter::trigger(const QString& command)
{
    // isValid() and not validate(): a refused command leaves its action enabled, so the next press
    // of the shortcut gets here and is checked afresh.
    if (!isValid(command)) {
        return false;
    }
    // Called through a copy, so a handler may replace itself with addCommand() without destroying
    // the function that is running.
    Handler handler = m_handlers.value(command);
    if (handler) {
        handler();
    }
    return true;
}

QMenu* CommandRouter::addMenu(QMenu* parent, const QString& title, const QStringList& commands)
{
    QMenu* menu = parent->addMenu(title);
    fillMenu(menu, commands);
    return menu;
}

QMenu* CommandRouter::makeMenu(const QStringList& commands, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    fillMenu(menu, commands);
    return menu;
}

void CommandRouter::fillMenu(QMenu* menu, const QStringList& commands)
{
    for (const QString& command : commands) {
        if (command.isEmpty()) {
            menu->addSeparator();
        } else if (QAction* action = m_actions.value(command)) {
            menu->addAction(action);
        }
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        validateMenu(menu);
    });
    // Out of the menu the shortcuts must reach trigger(), which validates again.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        for (QAction* action : menu->actions()) {
            if (m_actions.contains(action->objectName())) {
                action->setEnabled(true);
            }
        }
    });
}
