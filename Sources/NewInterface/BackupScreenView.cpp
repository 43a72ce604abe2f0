/*
 * Builds the backup screen from stock Qt widgets: the project list above, the current project's
 * content and its details side by side below, and a row of controls under them. Template clicks,
 * local files dropped on either outline, and Delete or Backspace pressed in one of them leave the
 * screen as signals; the screen itself changes no project. Both outlines reach those signals
 * through one event filter, set up by watchOutline. The constructor connects no other button, so
 * their clicks have to be connected through the public members.
 */
#include "NewInterface/BackupScreenView.h"

#include "NewInterface/BackupListView.h"
#include "NewInterface/IDetailedContentDrawerController.h"
#include "Platform/Widgets/SkinImages.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QTreeView>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Gives the local paths among the dragged URLs in their order. Web links are left out, and null
// data or data without URLs gives an empty list, which the callers take as nothing to accept.
QStringList localPaths(const QMimeData* data)
{
    QStringList paths;
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                paths.append(url.toLocalFile());
            }
        }
    }
    return paths;
}

} // namespace

BackupScreenView::BackupScreenView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("backupScreen"));
    backupList = new BackupListView(this);
    backupList->setMinimumHeight(110);

    contentTitle = new QLabel(this);
    contentTitle->setObjectName(QStringLiteral("contentTitle"));
    QFont titleFont = contentTitle->font();
    titleFont.setBold(true);
    // Scaled from the widget's own font size, so 10 points become 12.5.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    contentTitle->setFont(titleFont);

    mainContentView = new QTreeView(this);
    mainContentView->setObjectName(QStringLiteral("mainContentView"));
    mainContentView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mainContentView->setRootIsDecorated(false);
    mainContentView->setToolTip(tr("Drop files and folders here to add them to the project"));
    watchOutline(mainContentView);

    detailedContentDrawer = new IDetailedContentDrawerController(this);
    // The drawer must have its content view as soon as it is constructed, since it is used right
    // away.
    watchOutline(detailedContentDrawer->m_contentView);

    // The template buttons: the user's usual folders in one click.
    const QStringList tips {tr("Add your pictures"),
                            tr("Add your mail"),
                            tr("Add your music"),
                            tr("Add your documents"),
                            tr("Add your address book")};
    // tips, icons and templateNames() are matched by position, and the loop runs to the length of
    // templateNames(). A template added there needs an entry at the same place in both lists, or
    // at(i) goes out of range.
    const QStringList icons {QStringLiteral("VX_iPhoto_small"),
                             QStringLiteral("VX_Mail_box_small"),
                             QStringLiteral("VX_iTunes_small"),
                             QStringLiteral("VX_Documents_small"),
                             QStringLiteral("VX_Address_book_small")};
    auto* templates = new QWidget(this);
    templates->setObjectName(QStringLiteral("templateButtons"));
    auto* templatesLayout = new QHBoxLayout(templates);
    templatesLayout->setContentsMargins(0, 0, 0, 0);
    templatesLayout->setSpacing(2);
    for (int i = 0; i < templateNames().size(); ++i) {
        auto* button = new QToolButton(templates);
        button->setObjectName(QStringLiteral("templateButton%1").arg(i));
        button->setAutoRaise(true);
        button->setIconSize(QSize(24, 24));
        button->setIcon(QIcon(SkinImages::pixmap(icons.at(i), QSize(24, 24))));
        button->setToolTip(tips.at(i));
        button->setAccessibleName(tips.at(i));
        const QString name = templateNames().at(i);
        // The name is captured by value because it is a local of the loop and the click comes
        // later. The signal carries the untranslated template name, not the tooltip.
        connect(button, &QToolButton::clicked, this, [this, name] { Q_EMIT templateChosen(name); });
        templatesLayout->addWidget(button);
        templateButtons.append(button);
    }

    processIndicator = new QPushButton(tr("Backup Now"), this);
    processIndicator->setObjectName(QStringLiteral("processIndicator"));
    processIndicator->setToolTip(tr("Backup Now"));
    processIndicator->setMinimumWidth(120);

    _manageContentSegmentedControl = new QWidget(this);
    _manageContentSegmentedControl->setObjectName(QStringLiteral("_manageContentSegmentedControl"));
    auto* segments = new QHBoxLayout(_manageContentSegmentedControl);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    addContentSegment = new QToolButton(_manageContentSegmentedControl);
    addContentSegment->setObjectName(QStringLiteral("addContentSegment"));
    addContentSegment->setText(QStringLiteral("+"));
    addContentSegment->setToolTip(tr("Add files or folders"));
    deleteContentSegment = new QToolButton(_manageContentSegmentedControl);
    deleteContentSegment->setObjectName(QStringLiteral("deleteContentSegment"));
    deleteContentSegment->setText(QStringLiteral("\u2212"));
    deleteContentSegment->setToolTip(tr("Remove the selected items"));
    segments->addWidget(addContentSegment);
    segments->addWidget(deleteContentSegment);

    _viewContentButton = new QPushButton(tr("Details"), this);
    _viewContentButton->setObjectName(QStringLiteral("_viewContentButton"));
    _propertiesButton = new QPushButton(tr("Settings"), this);
    _propertiesButton->setObjectName(QStringLiteral("_propertiesButton"));
    btnRestoreBackup = new QPushButton(tr("Restore"), this);
    btnRestoreBackup->setObjectName(QStringLiteral("btnRestoreBackup"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(_manageContentSegmentedControl);
    controls->addWidget(_viewContentButton);
    controls->addSpacing(12);
    controls->addWidget(templates);
    controls->addStretch(1);
    controls->addWidget(_propertiesButton);
    controls->addWidget(btnRestoreBackup);
    controls->addWidget(processIndicator);

    auto* content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(contentTitle);
    auto* outlines = new QSplitter(Qt::Horizontal, content);
    outlines->addWidget(mainContentView);
    outlines->addWidget(detailedContentDrawer);
    // Extra width is shared about one to two: of 300 spare pixels the details get some 200.
    outlines->setStretchFactor(0, 1);
    outlines->setStretchFactor(1, 2);
    outlines->setChildrenCollapsible(false);
    contentLayout->addWidget(outlines, 1);
    contentLayout->addLayout(controls);

    // A splitter becomes the parent of what is added to it, so the parents given to the list, the
    // outlines and content at construction are only temporary.
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(backupList);
    splitter->addWidget(content);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    splitter->setChildrenCollapsible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(splitter);
}

const QStringList& BackupScreenView::templateNames()
{
    // Built once at the first call; the reference stays valid afterwards, so callers may keep it.
    static const QStringList names {QStringLiteral("iPhoto"),
                                    QStringLiteral("Mailbox"),
                                    QStringLiteral("iTunes"),
                                    QStringLiteral("Documents"),
                                    QStringLiteral("Address Book")};
    return names;
}

void BackupScreenView::watchOutline(QAbstractItemView* outline)
{
    outline->setAcceptDrops(true);
    outline->viewport()->setAcceptDrops(true);
    // Both objects are watched because drags and drops arrive at the viewport, while key presses
    // go to the view that has the focus.
    outline->viewport()->installEventFilter(this);
    outline->installEventFilter(this);
}

bool BackupScreenView::eventFilter(QObject* watched, QEvent* event)
{
    if (auto* outline = qobject_cast<QAbstractItemView*>(watched); outline && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            // The key is taken whatever is selected, and the signal names the outline so that a
            // receiver can tell the two apart.
            Q_EMIT deleteRequested(outline);
            return true;
        }
    }
    // A viewport's parent is its view, which is how a drag is traced back to an outline. The
    // second test keeps out other children of a view, such as its header.
    auto* owner = watched->parent() ? qobject_cast<QAbstractItemView*>(watched->parent()) : nullptr;
    if (owner && watched == owner->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types.
            // Returning true keeps the view from judging the drag by the types its model accepts.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!localPaths(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = localPaths(drop->mimeData());
            if (!paths.isEmpty()) {
                // A drop counts as taken once it has a local path; filesDropped brings back no
                // answer, unlike the drop handler of BackupListView.
                drop->acceptProposedAction();
                Q_EMIT filesDropped(paths);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
