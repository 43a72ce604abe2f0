/*
 * Wraps a system tray icon and turns its clicks and menu choices into signals; without a tray
 * nothing is created and both pointers stay null.
 */
#include "Platform/Widgets/TrayIcon.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(const QIcon& icon, QObject* parent)
    : QObject(parent)
{
    if (!isAvailable()) {
        return;
    }
    // The menu has no parent and setContextMenu takes no ownership, so the destructor deletes it.
    m_menu = new QMenu();
    m_menu->addAction(tr("Show"), this, &TrayIcon::showRequested);
    m_menu->addAction(tr("Quit"), this, &TrayIcon::quitRequested);
    m_icon = new QSystemTrayIcon(icon, this);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the context click, must not show the window.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            Q_EMIT showRequested();
        }
    });
    m_icon->show();
}

TrayIcon::~TrayIcon()
{
    delete m_menu;
}

bool TrayIcon::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::isShown() const
{
    return m_icon && m_icon->isVisible();
}
