#pragma once

#include <QObject>

class QIcon;
class QMenu;
class QSystemTrayIcon;

// The application's icon in the system tray, where a tray exists: a click shows the main window; its
// menu offers Show and Quit.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(const QIcon& icon, QObject* parent = nullptr);
    ~TrayIcon() override;

    static bool isAvailable();
    bool isShown() const;

Q_SIGNALS:
    void showRequested();
    void quitRequested();

private:
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
};
