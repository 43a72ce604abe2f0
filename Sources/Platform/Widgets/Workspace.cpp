#include "Platform/Widgets/Workspace.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

bool Workspace::openFolder(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool Workspace::openUrl(const QString& url)
{
    return QDesktopServices::openUrl(QUrl(url));
}

void Workspace::hideApplication()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            window->hide();
        }
    }
}

void Workspace::activate(QWidget* window)
{
    if (!window) {
        return;
    }
    if (window->isMinimized()) {
        window->showNormal();
    } else if (!window->isVisible()) {
        window->show();
    }
    window->raise();
    window->activateWindow();
}
