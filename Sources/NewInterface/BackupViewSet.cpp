/*
 * Lays out the skinned backup page inside the frame that MainViewSetFrame provides: function
 * selector, title panel with template icons, content list beside its details, controls and main
 * button. The project list is handed to the frame instead of being placed in the page layout.
 * Template clicks, removal requests and files dropped on the details outline go out as signals.
 * The content list has a removal signal of its own, while the details outline is served by
 * eventFilter. Widgets must be made before they are handed to the frame or chained into the tab
 * order.
 */
#include "NewInterface/BackupViewSet.h"

#include "NewInterface/IDDImageView.h"
#include "NewInterface/IDDOutlineView.h"
#include "NewInterface/IDetailedContentDrawerController.h"
#include "NewInterface/IImageTextCell.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXFuncSelectorView.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "NewInterface/IVXTopPanel.h"
#include "NewInterface/VXBlackButtonCell.h"
#include "Platform/Widgets/SkinImages.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

BackupViewSet::BackupViewSet(QWidget* parent)
    : MainViewSetFrame(QStringLiteral("backupViewSet"), parent)
{
    // viewMarginAndScaling, like funcSelector further down, is used but not created here, so the
    // frame's constructor must have set it up first.
    topPanel = new IVXTopPanel(viewMarginAndScaling);
    contentTitle = new QLabel(topPanel);
    contentTitle->setObjectName(QStringLiteral("contentTitle"));
    QFont titleFont = contentTitle->font();
    titleFont.setBold(true);
    // A size in pixels suits the panel's fixed pixel height below; a size in points would grow
    // with the screen's resolution setting and could be cut off.
    titleFont.setPixelSize(15);
    contentTitle->setFont(titleFont);
    contentTitle->setStyleSheet(QStringLiteral("color: #23272d;"));
    dragItemTitleView = new QLabel(topPanel);
    dragItemTitleView->setObjectName(QStringLiteral("_dragItemTitleView"));
    QFont hintFont = dragItemTitleView->font();
    hintFont.setPixelSize(11);
    dragItemTitleView->setFont(hintFont);
    dragItemTitleView->setStyleSheet(QStringLiteral("color: #e8ebef;"));
    templateBar = new QWidget(topPanel);
    templateBar->setObjectName(QStringLiteral("templateBar"));
    auto* templates = new QHBoxLayout(templateBar);
    templates->setContentsMargins(0, 0, 0, 0);
    templates->setSpacing(6);
    // The template icons: the user's usual folders in one click, or dragged onto the content list.
    const QStringList outlets {QStringLiteral("ivPhoto"),
                               QStringLiteral("ivMailBox"),
                               QStringLiteral("ivTunes"),
                               QStringLiteral("ivDocuments"),
                               QStringLiteral("ivAddressBook")};
    const QStringList tips {tr("Add your pictures"),
                            tr("Add your mail"),
                            tr("Add your music"),
                            tr("Add your documents"),
                            tr("Add your address book")};
    // outlets, tips and icons run parallel to templateNames(): position 0 gives ivPhoto, "Add your
    // pictures", VX_iPhoto_small and iPhoto. A new template needs an entry at the same place in
    // all four.
    const QStringList icons {QStringLiteral("VX_iPhoto_small"),
                             QStringLiteral("VX_Mail_box_small"),
                             QStringLiteral("VX_iTunes_small"),
                             QStringLiteral("VX_Documents_small"),
                             QStringLiteral("VX_Address_book_small")};
    for (int i = 0; i < templateNames().size(); ++i) {
        auto* icon = new IDDImageView(templateBar);
        icon->setObjectName(outlets.at(i));
        const QPixmap image = SkinImages::pixmap(icons.at(i), QSize(24, 24));
        icon->setImage(image);
        icon->setSmallImage(image);
        // The description carries the template name, and the click handler below reads it back
        // from the icon. Putting a display text here would send that text with templateChosen.
        icon->setDescription(templateNames().at(i));
        icon->setDropPossible(false);
        icon->setToolTip(tips.at(i));
        icon->setAccessibleName(tips.at(i));
        // Room for the focus frame around the icon.
        icon->setFixedSize(30, 30);
        connect(icon, &IDDImageView::clicked, this, [this, icon] { Q_EMIT templateChosen(icon->description()); });
        templates->addWidget(icon);
        templateViews.append(icon);
    }
    auto* panelLayout = new QVBoxLayout(topPanel);
    panelLayout->setContentsMargins(12, 0, 12, 4);
    panelLayout->setSpacing(0);
    panelLayout->addWidget(contentTitle);
    auto* band = new QHBoxLayout;
    band->setContentsMargins(0, 4, 0, 0);
    // The stretch gives the hint all spare width, which holds the icons at the far end of the
    // band.
    band->addWidget(dragItemTitleView, 1);
    band->addWidget(templateBar);
    panelLayout->addLayout(band);
    // The sum is 57 pixels: 4 below the band, 30 for the icons, and 23 that hold the 4 above the
    // band and leave 19 for the title. The icon size and these margins must change together with
    // it.
    topPanel->setFixedHeight(23 + 30 + 4);

    auto* outlines = new QSplitter(Qt::Horizontal, viewMarginAndScaling);
    outlines->setObjectName(QStringLiteral("contentSplitter"));
    mainContentView = new IDDOutlineView(outlines);
    mainContentView->setRootIsDecorated(false);
    // A view does not own a delegate set this way, so the parent is what gets it deleted.
    mainContentView->setItemDelegateForColumn(0, new IImageTextCell(mainContentView));
    mainContentView->header()->setStretchLastSection(true);
    mainContentView->setToolTip(tr("Drop files and folders here to add them to the project"));
    // The list reports removal through its own signal, so no event filter is installed on it here.
    connect(mainContentView, &IDDOutlineView::willRemoveSelectedItems, this, [this] {
        Q_EMIT deleteRequested(mainContentView);
    });
    detailedContentDrawer = new IDetailedContentDrawerController(outlines);
    QAbstractItemView* details = detailedContentDrawer->m_contentView;
    details->setAcceptDrops(true);
    details->viewport()->setAcceptDrops(true);
    // Drags and drops arrive at the viewport and keys at the view itself, so both are watched, and
    // eventFilter tells them apart by the watched object.
    details->viewport()->installEventFilter(this);
    details->installEventFilter(this);
    // Both children already have the splitter as parent. Adding them in this order fixes the
    // content list at index 0 and the details at 1, which the stretch factors rely on.
    outlines->addWidget(mainContentView);
    outlines->addWidget(detailedContentDrawer);
    outlines->setStretchFactor(0, 1);
    outlines->setStretchFactor(1, 2);
    outlines->setChildrenCollapsible(false);

    _manageContentSegmentedControl = new QWidget(viewMarginAndScaling);
    _manageContentSegmentedControl->setObjectName(QStringLiteral("_manageContentSegmentedControl"));
    auto* segments = new QHBoxLayout(_manageContentSegmentedControl);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    addContentSegment = makeSmallButton(
        _manageContentSegmentedControl, QStringLiteral("addContentSegment"), QStringLiteral("+"), tr("Add files or folders"));
    deleteContentSegment = makeSmallButton(_manageContentSegmentedControl,
                                           QStringLiteral("deleteContentSegment"),
                                           QStringLiteral("\u2212"),
                                           tr("Remove the selected items"));
    segments->addWidget(addContentSegment);
    segments->addWidget(deleteContentSegment);

    _viewContentButton = new QPushButton(tr("Details"), viewMarginAndScaling);
    _viewContentButton->setObjectName(QStringLiteral("_viewContentButton"));
    _propertiesButton = new QPushButton(tr("Settings"), viewMarginAndScaling);
    _propertiesButton->setObjectName(QStringLiteral("_propertiesButton"));
    btnRestoreBackup = new VXBlackButtonCell(tr("Restore"), viewMarginAndScaling);
    btnRestoreBackup->setObjectName(QStringLiteral("btnRestoreBackup"));

    processIndicator = new IVXProcessIndicatorView(viewMarginAndScaling);
    // Keeps the layout from squeezing the main button below its preferred height when the window
    // is low.
    processIndicator->setMinimumHeight(processIndicator->sizeHint().height());
    processIndicator->setToolTip(tr("Backup Now"));

    backupList = new IVXBookmarkListView(this);
    backupList->setObjectName(QStringLiteral("backupList"));

    // Both widgets must exist by now. The main button is also added to the page layout below; the
    // list is not.
    setListAndMainButton(backupList, processIndicator);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(_manageContentSegmentedControl);
    controls->addWidget(_viewContentButton);
    controls->addStretch(1);
    controls->addWidget(_propertiesButton);
    controls->addWidget(btnRestoreBackup);

    auto* layout = new QVBoxLayout(viewMarginAndScaling);
    // Under the title bar; above the status line that the window keeps over the list.
    layout->setContentsMargins(16, 30, 16, 26);
    layout->setSpacing(8);
    layout->addWidget(funcSelector, 0, Qt::AlignHCenter);
    layout->addWidget(topPanel);
    layout->addWidget(outlines, 1);
    layout->addLayout(controls);
    layout->addWidget(processIndicator);

    // Tab order: selector, template icons, content, controls, main button, list of projects.
    QWidget* previous = funcSelector;
    // Each call places the second widget right after the first, so the calls must follow the chain
    // from front to back. previous ends as the last icon, or stays funcSelector if there are no
    // icons, and the content list is joined to it.
    for (IDDImageView* icon : std::as_const(templateViews)) {
        setTabOrder(previous, icon);
        previous = icon;
    }
    setTabOrder(previous, mainContentView);
    setTabOrder(mainContentView, addContentSegment);
    setTabOrder(addContentSegment, deleteContentSegment);
    setTabOrder(deleteContentSegment, _viewContentButton);
    setTabOrder(_viewContentButton, _propertiesButton);
    setTabOrder(_propertiesButton, btnRestoreBackup);
    setTabOrder(btnRestoreBackup, processIndicator);
    setTabOrder(processIndicator, backupList);
}

const QStringList& BackupViewSet::templateNames()
{
    // These names go out with templateChosen as they are, so they are not passed through tr() like
    // the tooltips.
    static const QStringList names {QStringLiteral("iPhoto"),
                                    QStringLiteral("Mailbox"),
                                    QStringLiteral("iTunes"),
                                    QStringLiteral("Documents"),
                                    QStringLiteral("Address Book")};
    return names;
}

bool BackupViewSet::eventFilter(QObject* watched, QEvent* event)
{
    // Without a drawer nothing below matches and the event goes straight to the frame.
    QAbstractItemView* details = detailedContentDrawer ? detailedContentDrawer->m_contentView : nullptr;
    if (details && watched == details && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            Q_EMIT deleteRequested(details);
            return true;
        }
    }
    if (details && watched == details->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // A drag enter event is also a drag move event by inheritance, so one cast fits both.
            // A drag without local paths is left to the view.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!IDDOutlineView::localPaths(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = IDDOutlineView::localPaths(drop->mimeData());
            if (!paths.isEmpty()) {
                // A drop with paths is consumed here, so the outline does not hand it to its model
                // as well.
                drop->acceptProposedAction();
                Q_EMIT filesDropped(paths);
                return true;
            }
        }
    }
    // Goes to the frame and not straight to QWidget, so that whatever the frame filters for itself
    // keeps working.
    return MainViewSetFrame::eventFilter(watched, event);
}
