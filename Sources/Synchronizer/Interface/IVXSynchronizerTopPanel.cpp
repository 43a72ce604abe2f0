/*
 * Shows the two folders of a pair side by side with a direction button between them, and lets the
 * user change both by dropping folders and the direction through a menu. Choices made by the user
 * are stored and drawn first and then reported through m_dropHandler or m_idReceiver; the plain
 * setters report nothing. Painting works from stored paths and activity flags, and verifyFolders
 * brings the flags up to date. Sides are numbered 1 and 2 for hit tests and drops, but 0 and 1 for
 * the highlight, where -1 means none.
 */
#include "Synchronizer/Interface/IVXSynchronizerTopPanel.h"

#include "Platform/Widgets/SkinImages.h"
#include "Platform/Widgets/WindowGeometry.h"
#include "Synchronizer/Interface/KZBigButton.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QToolTip>
#include <QUrl>

#include <cmath>

namespace {

// The panel row sits this far below the top edge.
constexpr int kTopGap = 23;

QSize sizeOf(const char* name)
{
    return SkinImages::size(QString::fromLatin1(name));
}

// Direction 0 and values outside the known range share the arrow to the right, so there is an
// image name for whatever direction is set.
QString arrowName(int direction)
{
    switch (direction) {
    case 1:
        return QStringLiteral("VX_dir_2L");
    case 2:
        return QStringLiteral("VX_dir_Bi");
    default:
        return QStringLiteral("VX_dir_2R");
    }
}

} // namespace

IVXSynchronizerTopPanel::IVXSynchronizerTopPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewTopPanel"));
    setAcceptDrops(true);
    // Without tracking, Qt sends move events only while a button is held, and m_mousePos would not
    // follow the pointer.
    setMouseTracking(true);
    btnDirArrow = new KZBigButton(this);
    btnDirArrow->setObjectName(QStringLiteral("btnDirArrow"));
    btnDirArrow->setToolTip(tr("Direction"));
    m_directionMenu = new QMenu(btnDirArrow);
    m_directionMenu->setObjectName(QStringLiteral("directionMenu"));
    const QStringList titles = {tr("Left to right"), tr("Right to left"), tr("Bidirectional")};
    for (int i = 0; i < titles.size(); ++i) {
        QAction* item = m_directionMenu->addAction(titles.at(i));
        item->setCheckable(true);
        // Menu items report numbers from 1, while directions count from 0; selectMenuItem takes
        // the one off again. The lambda captures its own copy of the number.
        const int index = i + 1;
        connect(item, &QAction::triggered, this, [this, index] {
            selectMenuItem(index);
        });
    }
    btnDirArrow->setMenu(m_directionMenu);
    btnDirArrow->setGeometry(getDirArrowRect());
}

IVXSynchronizerTopPanel::~IVXSynchronizerTopPanel() = default;

QSize IVXSynchronizerTopPanel::sizeHint() const
{
    // The height is the gap above the row, the row itself and 8 pixels below it.
    return QSize(640, kTopGap + sizeOf("VX_SNPanel_L").height() + 8);
}

QSize IVXSynchronizerTopPanel::minimumSizeHint() const
{
    return QSize(360, kTopGap + sizeOf("VX_SNPanel_L").height() + 8);
}

void IVXSynchronizerTopPanel::setContextMenu(QMenu* menu)
{
    m_contextMenu = menu;
}

// Stores the path, with null and empty kept apart, and clears the highlight a drag may have left.
// The activity flag is not touched: call verifyFolders afterwards to have the text colour follow
// the new path.
void IVXSynchronizerTopPanel::setFirstFolder(const QString& path)
{
    if (path != m_firstFolder || path.isNull() != m_firstFolder.isNull()) {
        m_firstFolder = path;
    }
    setHighlight(-1);
    update();
}

void IVXSynchronizerTopPanel::setSecondFolder(const QString& path)
{
    if (path != m_secondFolder || path.isNull() != m_secondFolder.isNull()) {
        m_secondFolder = path;
    }
    setHighlight(-1);
    update();
}

// Moves the check mark, the arrow and the tooltip to the new direction without calling
// m_idReceiver, so code can set a direction without it looking like a choice by the user. Setting
// the current direction again does nothing.
void IVXSynchronizerTopPanel::setDirection(int d)
{
    if (d == m_direction) {
        return;
    }
    if (m_checkedItem) {
        m_checkedItem->setChecked(false);
    }
    const QList<QAction*> items = m_directionMenu->actions();
    // A direction without a menu item leaves none checked, and the tooltip falls back to the
    // general "Direction".
    m_checkedItem = d >= 0 && d < items.size() ? items.at(d) : nullptr;
    if (m_checkedItem) {
        m_checkedItem->setChecked(true);
    }
    m_direction = d;
    const QPixmap arrow = SkinImages::pixmap(arrowName(d), QSize(), devicePixelRatioF());
    // These setters are static and know nothing of btnDirArrow, hence its explicit update below.
    KZBigButton::setNormalImage(arrow);
    KZBigButton::setPressedImage(arrow);
    const QStringList tips = {tr("Left to right"), tr("Right to left"), tr("Bidirectional")};
    btnDirArrow->setToolTip(d >= 0 && d < tips.size() ? tips.at(d) : tr("Direction"));
    btnDirArrow->setAccessibleName(btnDirArrow->toolTip());
    btnDirArrow->update();
    update();
}

// The path for a choice made in the menu. The receiver is called after the new direction is in
// place, so it can read it from the panel, and is not called when the direction stays the same.
void IVXSynchronizerTopPanel::selectMenuItem(int index)
{
    const int d = index - 1;
    if (d == m_direction) {
        // The item keeps its check mark: picking it again changes nothing.
        if (m_checkedItem) {
            // Qt has already toggled the checkable action off by the time triggered arrives, so
            // the mark has to be put back.
            m_checkedItem->setChecked(true);
        }
        return;
    }
    setDirection(d);
    if (m_idReceiver) {
        m_idReceiver(this);
    }
}

bool IVXSynchronizerTopPanel::isFolderActive(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The file system is asked here and the answers are kept, so that painting does not touch the
// disk. Call it again when a folder may have appeared or gone.
void IVXSynchronizerTopPanel::verifyFolders()
{
    m_firstFolderActivity = isFolderActive(m_firstFolder);
    m_secondFolderActivity = isFolderActive(m_secondFolder);
    update();
}

void IVXSynchronizerTopPanel::dirMenuReset()
{
    const QList<QAction*> items = m_directionMenu->actions();
    if (items.size() >= 3) {
        items.at(2)->setText(tr("Bidirectional"));
        items.at(2)->setEnabled(true);
    }
}

void IVXSynchronizerTopPanel::hideContextMenu()
{
    if (m_contextMenu && m_contextMenu->isVisible()) {
        m_contextMenu->hide();
    }
}

// The width follows the arrow of the current direction, so the panels and the tracking areas
// beside it may shift when the direction changes.
int IVXSynchronizerTopPanel::arrowWidth() const
{
    const QSize size = sizeOf(arrowName(m_direction).toLatin1().constData());
    return size.width();
}

// Measures with the two-way arrow whatever the direction, so the button keeps its size and place
// when the direction changes. In a view 640 wide, an arrow 60 wide starts at 290 + 1 = 291. The
// result is also kept in m_buttonArrowFrame.
QRect IVXSynchronizerTopPanel::getDirArrowRect()
{
    const QSize b = sizeOf("VX_dir_Bi");
    const QSize r = sizeOf("VX_SNPanel_R");
    const QSize l = sizeOf("VX_SNPanel_L");
    const int w = width();
    const int h = height();
    const int left = int(std::floor((w - b.width()) / 2.0)) + 1;
    const int bottom = (r.height() - b.height()) / 2 + int(h - kTopGap - l.height());
    m_buttonArrowFrame = WindowGeometry::flipped(QRect(left, bottom, b.width(), b.height()), rect());
    return m_buttonArrowFrame;
}

// Covers the left side up to 5 pixels before the arrow and leaves out the gap at the top. With a
// width of 640 and an arrow of 60 it is 320 - 30 - 5 = 285 wide.
QRect IVXSynchronizerTopPanel::leftTrackingRect() const
{
    const int aw = arrowWidth();
    const QRect fromBottom(0, 0, width() / 2 - aw / 2 - 5, height() - kTopGap);
    return WindowGeometry::flipped(fromBottom, rect());
}

QRect IVXSynchronizerTopPanel::rightTrackingRect() const
{
    const int aw = arrowWidth();
    const int areaWidth = width() / 2 - aw / 2 - 5;
    // Starts 5 pixels after the arrow and is as wide as the left area: with the same numbers, from
    // 285 + 60 + 10 = 355 up to 640.
    const QRect fromBottom(areaWidth + aw + 10, 0, areaWidth, height() - kTopGap);
    return WindowGeometry::flipped(fromBottom, rect());
}

// Gives 1 for the left side, 2 for the right and 0 for the arrow's strip and the top gap. These
// are not the highlight's numbers.
int IVXSynchronizerTopPanel::placeAt(const QPoint& point) const
{
    if (leftTrackingRect().contains(point)) {
        return 1;
    }
    if (rightTrackingRect().contains(point)) {
        return 2;
    }
    return 0;
}

void IVXSynchronizerTopPanel::setHighlight(int index)
{
    if (m_highlightPanelIndex != index) {
        m_highlightPanelIndex = index;
        update();
    }
}

void IVXSynchronizerTopPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    btnDirArrow->setGeometry(getDirArrowRect());
}

void IVXSynchronizerTopPanel::paintEvent(QPaintEvent*)
{
    btnDirArrow->setGeometry(getDirArrowRect());
    const QSize l = sizeOf("VX_SNPanel_L");
    const QSize m = sizeOf("VX_SNPanel_M");
    const QSize r = sizeOf("VX_SNPanel_R");
    const QSize f = sizeOf("VX_NSPanel_folder");
    const int aw = arrowWidth();
    const int w = width();
    const int h = height();
    // The bottom of the panel row, measured upwards from the bottom edge. At the hinted height it
    // is 8.
    const int y0 = h - kTopGap - l.height();
    const int half = (w - aw) / 2 - 5;
    const qreal dpr = devicePixelRatioF();
    const QRect area = rect();
    auto place = [&](const QRect& fromBottom) {
        return WindowGeometry::flipped(fromBottom, area);
    };

    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect middle(l.width(), y0, half - l.width() - r.width(), m.height());
    // The end piece overlaps the middle by one pixel, so no seam shows between them.
    const QRect right(half - r.width() - 1, y0, r.width(), r.height());
    auto drawPanel = [&](bool highlighted) {
        const QString prefix = highlighted ? QStringLiteral("VX_SNPanel_Highlight_") : QStringLiteral("VX_SNPanel_");
        // In a narrow view nothing may be left for the middle piece, and an empty or negative size
        // must not reach the skin.
        if (middle.width() > 0) {
            painter.drawPixmap(place(middle), SkinImages::pixmap(prefix + QLatin1Char('M'), middle.size(), dpr));
        }
        painter.drawPixmap(place(right), SkinImages::pixmap(prefix + QLatin1Char('R'), r, dpr));
    };
    drawPanel(m_highlightPanelIndex == 0);
    painter.save();
    // The right panel is the left one mirrored about the view's width.
    painter.translate(w, 0);
    painter.scale(-1, 1);
    drawPanel(m_highlightPanelIndex == 1);
    // The icons and texts that follow must be drawn unmirrored, so the transform is undone first.
    painter.restore();

    const QPixmap folder = SkinImages::pixmap(QStringLiteral("VX_NSPanel_folder"), f, dpr);
    const int iconY = y0 + l.height() - 13 - f.height();
    if (!m_firstFolder.isEmpty()) {
        painter.drawPixmap(place(QRect(l.width() + 7, iconY, f.width(), f.height())), folder);
    }
    if (!m_secondFolder.isEmpty()) {
        painter.drawPixmap(place(QRect(half + aw + r.width() + 15, iconY, f.width(), f.height())), folder);
    }

    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const int textWidth = half - l.width() - r.width() - f.width() - 20;
    auto drawPath = [&](const QString& path, bool active, int x) {
        QRect box(x, y0 + 5, textWidth, l.height() - 21);
        QString text = path;
        QColor colour = active ? QColor(Qt::black) : QColor(Qt::gray);
        // Without a path no icon is drawn, so the box grows to the left over the icon's place to
        // give the hint more room. The hint is black whatever the activity flag says.
        if (path.isEmpty()) {
            text = tr("Drag a folder here to synchronize");
            colour = Qt::black;
            box.adjust(-(f.width() + 5), 0, 0, 0);
        }
        const QRect target = place(box);
        painter.setPen(colour);
        // Shortening in the middle keeps both the start of the path and the folder's name
        // readable.
        painter.drawText(target,
                         Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(text, Qt::ElideMiddle, target.width()));
    };
    drawPath(m_firstFolder, m_firstFolderActivity, l.width() + f.width() + 15);
    drawPath(m_secondFolder, m_secondFolderActivity, half + aw + r.width() + f.width() + 25);
}

// Tooltips are answered here because their text depends on the side under the pointer. Away from
// both sides a tooltip still showing is hidden and the event ignored; true is returned so that
// QWidget does not handle it again.
bool IVXSynchronizerTopPanel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int place = placeAt(help->pos());
        if (place == 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        const QString path = place == 1 ? m_firstFolder : m_secondFolder;
        QToolTip::showText(help->globalPos(), path.isEmpty() ? tr("Drag a folder here to synchronize") : path, this);
        return true;
    }
    return QWidget::event(event);
}

void IVXSynchronizerTopPanel::mouseMoveEvent(QMouseEvent* event)
{
    m_mousePos = placeAt(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void IVXSynchronizerTopPanel::leaveEvent(QEvent* event)
{
    m_mousePos = 0;
    QWidget::leaveEvent(event);
}

void IVXSynchronizerTopPanel::contextMenuEvent(QContextMenuEvent* event)
{
    // The side is worked out from the event itself, not from the last mouse move. An ignored event
    // goes on to the parent widget, which may offer its own menu.
    m_mousePos = placeAt(event->pos());
    if (m_mousePos == 0 || !m_contextMenu) {
        event->ignore();
        return;
    }
    m_contextMenu->exec(event->globalPos());
}

// Looks at the first URL alone, which must be a local folder that exists; a file or a remote
// address is refused. The path is written only on success, and a caller that wants just the answer
// can leave the pointer out.
bool IVXSynchronizerTopPanel::acceptsDrag(const QMimeData* data, QString* path)
{
    if (!data || !data->hasUrls() || data->urls().isEmpty()) {
        return false;
    }
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile()) {
        return false;
    }
    const QString local = url.toLocalFile();
    if (!QFileInfo(local).isDir()) {
        return false;
    }
    if (path) {
        *path = local;
    }
    return true;
}

void IVXSynchronizerTopPanel::dragEnterEvent(QDragEnterEvent* event)
{
    // What a drag carries stays the same until it leaves or drops: it is looked at once here.
    m_dragAccepted = acceptsDrag(event->mimeData());
    // A drag enter event is also a drag move event in Qt, so the first position is accepted and
    // highlighted by the same code as later ones.
    dragMoveEvent(event);
}

void IVXSynchronizerTopPanel::dragMoveEvent(QDragMoveEvent* event)
{
    // A refused drag is turned down at each move and never lights up a side.
    if (!m_dragAccepted) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The middle counts as right.
    setHighlight(event->position().x() >= width() / 2.0 ? 1 : 0);
}

void IVXSynchronizerTopPanel::dragLeaveEvent(QDragLeaveEvent* event)
{
    setHighlight(-1);
    QWidget::dragLeaveEvent(event);
}

void IVXSynchronizerTopPanel::dropEvent(QDropEvent* event)
{
    QString path;
    // The data is examined again because the path is needed now, and the folder may have gone
    // since the drag entered. A refused drop changes neither folder but still clears the
    // highlight.
    if (!acceptsDrag(event->mimeData(), &path)) {
        setHighlight(-1);
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Splits at the same point as the highlight, so the folder lands on the side that was lit:
    // with a width of 640, x = 319 is left and x = 320 right.
    const int side = event->position().x() < width() / 2.0 ? 1 : 2;
    if (side == 1) {
        setFirstFolder(path);
    } else {
        setSecondFolder(path);
    }
    // Called last, when the panel already holds the new path and the highlight is off.
    if (m_dropHandler) {
        m_dropHandler(side, path);
    }
}
