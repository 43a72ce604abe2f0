#pragma once

#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;

// The main window in its plain framed form: a bar with the menu button and the application's name,
// the place of the backup screen, and the status line. Closing it asks to quit, through the same path
// as the Quit command.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    QMenu* menu() const
    {
        return m_menu;
    }
    QToolButton* menuButton() const
    {
        return m_menuButton;
    }
    QLabel* statusLine() const
    {
        return m_statusLine;
    }
    // The content of the current function kit goes here.
    QWidget* contentPlace() const
    {
        return m_contentPlace;
    }
    void setContentView(QWidget* view);
    QWidget* contentView() const
    {
        return m_contentView;
    }

    // The window was ever shown in this launch.
    bool wasShown() const
    {
        return m_wasShown;
    }

Q_SIGNALS:
    void becameKey();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QToolButton* m_menuButton;
    QMenu* m_menu;
    QWidget* m_contentPlace;
    QWidget* m_contentView = nullptr;
    QLabel* m_statusLine;
    bool m_wasShown = false;
};
