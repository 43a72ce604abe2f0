/*
 * Passes folders, addresses and help pages to the desktop's default handlers, and hides or brings
 * forward the application's own windows.
 */
#include "Platform/Widgets/Workspace.h"

#include "Platform/Bundle/Bundle.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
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

bool Workspace::openHelpPage(const QString& page)
{
    const QString path = Bundle::main().helpPagePath(page, QStringLiteral("Help"));
    // The file check comes first, so a missing page returns false without starting a browser.
    return QFileInfo(path).isFile() && openUrl(QUrl::fromLocalFile(path).toString());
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
    // Tested before visibility because Qt counts a minimized window as visible; show() alone would
    // not restore it.
    if (window->isMinimized()) {
        window->showNormal();
    } else if (!window->isVisible()) {
        window->show();
    }
    window->raise();
    window->activateWindow();
}
