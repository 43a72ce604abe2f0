/*
 * Builds the main window as one column, with the bar, a separator line, the content place and the
 * status line, and swaps the widget shown in the content place. The menu starts empty and is
 * filled from outside through menu(). Becoming active is announced with becameKey, and a close is
 * turned into a quit request that the application may refuse.
 */
#include "Stowen/Interface/MainWindow.h"

#include "Platform/Widgets/ApplicationLife.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Varnex 2"));

    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setText(tr("Menu"));
    m_menuButton->setToolTip(tr("Menu"));
    // One press opens the menu, with no separate action on the button itself.
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_menuButton->setAutoRaise(true);
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("mainMenu"));
    m_menuButton->setMenu(m_menu);

    auto* title = new QLabel(QStringLiteral("Varnex 2"), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(6, 4, 6, 4);
    bar->addWidget(m_menuButton);
    bar->addSpacing(8);
    bar->addWidget(title);
    bar->addStretch(1);

    auto* barLine = new QFrame(this);
    barLine->setFrameShape(QFrame::HLine);
    barLine->setFrameShadow(QFrame::Sunken);

    m_contentPlace = new QWidget(this);
    m_contentPlace->setObjectName(QStringLiteral("mainContentPlace"));
    auto* contentLayout = new QVBoxLayout(m_contentPlace);
    contentLayout->setContentsMargins(0, 0, 0, 0);

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An explicit minimum replaces the label's own, which is the width of its text. Without it a
    // long status message would force the window wider.
    m_statusLine->setMinimumWidth(100);

    auto* statusBar = new QHBoxLayout();
    statusBar->setContentsMargins(8, 2, 8, 6);
    statusBar->addWidget(m_statusLine, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(barLine);
    layout->addWidget(m_contentPlace, 1);
    layout->addLayout(statusBar);

    // The place of the context menu of the title bar in the skinned form.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The position is in the window's coordinates, and so is the y of its direct child
        // m_contentPlace. The menu opens only above the content, that is on the bar and the line
        // below it.
        if (at.y() < m_contentPlace->y()) {
            m_menu->popup(mapToGlobal(at));
        }
    });

    resize(620, 520);
    setMinimumSize(420, 360);
}

// Shows one view at a time. The old one is hidden and leaves the layout but remains a child of
// m_contentPlace, so it can be shown again, and it is deleted with the window unless its owner
// deletes or reparents it first. A null view leaves the place empty.
void MainWindow::setContentView(QWidget* view)
{
    if (m_contentView == view) {
        return;
    }
    if (m_contentView) {
        m_contentPlace->layout()->removeWidget(m_contentView);
        m_contentView->hide();
    }
    m_contentView = view;
    if (view) {
        view->setParent(m_contentPlace);
        m_contentPlace->layout()->addWidget(view);
        // setParent hides a widget, so it has to be shown again explicitly.
        view->show();
    }
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The event comes both when the window gains and when it loses activation; the second test
    // lets only the gain through.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        Q_EMIT becameKey();
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    // Set once and not cleared on hiding: it tells whether the window was ever shown, not whether
    // it is visible now.
    m_wasShown = true;
    QWidget::showEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window stays until the application agrees to quit; quitting then ends everything.
    event->ignore();
    // The event has been refused before this call, so the window remains open if the application
    // declines to quit.
    ApplicationLife::shared().terminate(ApplicationDelegate::QuitReason::Command);
}
