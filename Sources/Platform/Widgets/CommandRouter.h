#pragma once

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QWidget;

// The commands of a window by name: each is an action with its text and shortcut (kept on the window,
// so that it works without the menu), a handler, and the validation that enables it. Validation runs
// when a menu is about to show and again when a command fires (a shortcut bypasses the menus).
class CommandRouter : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void()>;
    // Answers whether the command may run now; may also change the action (its text, its check mark).
    using Validator = std::function<bool(const QString& command, QAction* action)>;

    explicit CommandRouter(QWidget* window);

    // Adds a command (or replaces the handler of an existing one) and answers its action.
    QAction* addCommand(const QString& command, const QString& text, const QKeySequence& shortcut, Handler handler);
    QAction* action(const QString& command) const;
    bool hasCommand(const QString& command) const;
    QStringList commands() const;

    void setValidator(Validator validator);
    // Whether a command may run now (without touching its action); false for an unknown one.
    bool isValid(const QString& command);
    // Validates one command and enables or disables its action.
    bool validate(const QString& command);
    // Validates every command of the menu and of its submenus.
    void validateMenu(QMenu* menu);
    void validateAll();
    // Runs a command through its validation, as a menu or a shortcut would; false when it did not run.
    bool trigger(const QString& command);

    // A menu whose commands are validated each time it is about to show.
    QMenu* addMenu(QMenu* parent, const QString& title, const QStringList& commands);
    // The same as a menu of its own (a context menu), owned by parent; an empty name is a separator.
    QMenu* makeMenu(const QStringList& commands, QWidget* parent);

private:
    void fillMenu(QMenu* menu, const QStringList& commands);

    QWidget* m_window;
    QHash<QString, QAction*> m_actions;
    QHash<QString, Handler> m_handlers;
    QStringList m_order;
    Validator m_validator;
};
