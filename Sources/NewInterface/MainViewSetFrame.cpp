/*
 * Builds the widgets that a view set shares and hands them out as one bundle of pointers. The
 * constructor nests the selector and the sizer box in the margin view and watches that view
 * through an event filter, which moves the box on every resize.
 */
#include "NewInterface/MainViewSetFrame.h"

#include "NewInterface/IVXFuncSelectorView.h"

#include <QEvent>
#include <QToolButton>

MainViewSetFrame::MainViewSetFrame(const QString& name, QWidget* parent)
    : IVXMainControlsView(parent)
{
    setObjectName(name);
    awakeFromNib();
    resize(640, 420);

    viewMarginAndScaling = new QWidget(this);
    viewMarginAndScaling->setObjectName(QStringLiteral("viewMarginAndScaling"));
    viewMarginAndScaling->setGeometry(0, 0, width(), height());
    // The filter uses boxWindowSizer without a null check, so the margin view must not receive a
    // resize event before the box is created below.
    viewMarginAndScaling->installEventFilter(this);

    funcSelector = new IVXFuncSelectorView(viewMarginAndScaling);
    funcSelector->setFixedSize(funcSelector->sizeHint());

    boxWindowSizer = new QWidget(viewMarginAndScaling);
    boxWindowSizer->setObjectName(QStringLiteral("boxWindowSizer"));
    setWindowSizer(boxWindowSizer);
}

void MainViewSetFrame::setListAndMainButton(IVXBookmarkListView* list, IVXProcessIndicatorView* mainButton)
{
    // Only the pointers are kept. Until this is called, viewSet hands out null for both.
    m_list = list;
    m_mainButton = mainButton;
}

QToolButton* MainViewSetFrame::makeSmallButton(QWidget* parent, const QString& name, const QString& text, const QString& tip)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tip);
    return button;
}

IVXMainViewSet MainViewSetFrame::viewSet(QObject* controller) const
{
    // The set carries a mutable pointer to the frame although this method is const, hence the
    // cast.
    return {.controlsView = const_cast<MainViewSetFrame*>(this),
            .marginView = viewMarginAndScaling,
            .listView = m_list,
            .sizerBox = boxWindowSizer,
            .controller = controller,
            .funcSelector = funcSelector,
            .processIndicator = m_mainButton};
}

bool MainViewSetFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewMarginAndScaling && event->type() == QEvent::Resize) {
        // The box ends 2 short of the right and bottom edges: a margin view of 640 by 420 puts it
        // at (622, 402).
        boxWindowSizer->setGeometry(viewMarginAndScaling->width() - kSizerBox - 2,
                                    viewMarginAndScaling->height() - kSizerBox - 2,
                                    kSizerBox,
                                    kSizerBox);
        marginViewResized();
    }
    // The resize is only observed here; the base class decides whether the event goes on.
    return IVXMainControlsView::eventFilter(watched, event);
}
