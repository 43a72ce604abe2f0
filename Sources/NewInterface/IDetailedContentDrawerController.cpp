/*
 * Builds a panel of a title, a close button and a tree view that starts hidden and is then shown
 * or hidden without being rebuilt, while an outside controller, handed the tree through
 * setContentController, looks after what the tree displays.
 */
#include "NewInterface/IDetailedContentDrawerController.h"

#include "NewInterface/IBContentViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

IDetailedContentDrawerController::IDetailedContentDrawerController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("detailedContentDrawer"));
    label = new QLabel(tr("Content Details"), this);
    label->setObjectName(QStringLiteral("label"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    closeButtonWidget = new QPushButton(tr("Close"), this);
    closeButtonWidget->setObjectName(QStringLiteral("closeButton"));
    m_contentView = new QTreeView(this);
    m_contentView->setObjectName(QStringLiteral("detailedContentView"));
    m_contentView->setMinimumWidth(420);

    auto* top = new QHBoxLayout;
    top->addWidget(label, 1);
    top->addWidget(closeButtonWidget);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 0, 0, 0);
    layout->addLayout(top);
    layout->addWidget(m_contentView, 1);
    connect(closeButtonWidget, &QPushButton::clicked, this, &IDetailedContentDrawerController::closeButton);
    // A child widget would otherwise appear together with its parent, so the panel stays out of
    // sight until showWindowForParentWindow.
    hide();
}

void IDetailedContentDrawerController::setContentController(IBContentViewController* controller)
{
    // Held by a QPointer, so contentController answers null once the controller is destroyed.
    // Passing null clears the reference but leaves the tree as the previous controller set it up.
    _contentController = controller;
    if (controller) {
        controller->setContentView(m_contentView);
    }
}

IBContentViewController* IDetailedContentDrawerController::contentController() const
{
    return _contentController;
}

void IDetailedContentDrawerController::showWindowForParentWindow(QWidget*)
{
    show();
    m_contentView->setFocus();
}

void IDetailedContentDrawerController::closeButton()
{
    hide();
}
