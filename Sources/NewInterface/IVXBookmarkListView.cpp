/*
 * Paints the project rows as a stack of overlapping tabs with the selected one on top, and turns
 * clicks, keys and dropped files into requests to others. The selection is not stored here: it is
 * asked of the data source, and rowPlaces derives the layout from it for painting, hit testing and
 * the name editor alike. Layout coordinates grow upward from the lower edge and are flipped just
 * before use. A click takes a picture, asks the receiver, takes a second picture and slides the
 * first over it. Changes in the data reach the view through reloadData.
 */
#include "NewInterface/IVXBookmarkListView.h"

#include "NewInterface/ICoordinator.h"
#include "NewInterface/IDDOutlineView.h"
#include "NewInterface/IVXBookmarkListDataSource.h"
#include "NewInterface/IVXBookmarkListReceiver.h"
#include "NewInterface/IVXMainWindow.h"
#include "Platform/Widgets/SkinImages.h"
#include "Platform/Widgets/WindowGeometry.h"

#include <QEasingCurve>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <memory>

namespace {

// Also the colour of a tab whose data source gives none.
const QColor kBackground = QColor::fromRgbF(0.87f, 0.87f, 0.87f);
constexpr int kColumnCount = 3;
constexpr int kSpinnerSize = 14;

QSize imageSize(const char* name)
{
    return SkinImages::size(QLatin1String(name));
}

void drawImage(QPainter& painter, const char* name, const QRectF& target)
{
    // Widths are often what remains between two corner images, which is zero or negative in a very
    // narrow view; such a piece is left out.
    if (target.width() <= 0 || target.height() <= 0) {
        return;
    }
    painter.drawPixmap(target.topLeft(),
                       SkinImages::pixmap(QLatin1String(name), target.size().toSize(), painter.device()->devicePixelRatioF()));
}

// A small turning arc: the working project's mark.
class Spinner : public QWidget
{
public:
    explicit Spinner(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("circularIndicator"));
        // Clicks on the spinner go to the list beneath it, so the tab can be selected there too.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(kSpinnerSize, kSpinnerSize);
        // Twelve steps of 30 degrees at 80 ms each make one turn in 960 ms.
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }
    void start()
    {
        // drawRow calls this at each paint of a working row. Restarting a running timer would put
        // its next tick off again and again, and frequent repaints could hold the arc still.
        if (!m_timer.isActive()) {
            m_timer.start();
        }
    }
    void stop()
    {
        m_timer.stop();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(m_angle);
        for (int i = 0; i < 12; ++i) {
            QColor tick(40, 40, 40);
            // The ticks fade in along the circle, from an alpha of 0.15 for the first to 1.0 for
            // the twelfth, so the darkest one seems to lead the turn.
            tick.setAlphaF(0.15f + 0.85f * float(i) / 11.0f);
            painter.setPen(QPen(tick, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -3.2), QPointF(0, -6.2));
            painter.rotate(30);
        }
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// Return and Enter in the name editor end it with its text, Escape without; either key ends there. (A
// line edit passes Return on to its parent, where the list would start another rename.)
class EditorKeyFilter : public QObject
{
public:
    EditorKeyFilter(QObject* parent, std::function<void(bool commit)> end)
        : QObject(parent)
        , m_end(std::move(end))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                if (event->type() == QEvent::ShortcutOverride) {
                    // The key is the editor's: no shortcut of the window takes it.
                    event->accept();
                    return true;
                }
                // This runs inside the editor's own event delivery, which is why endEditing hides
                // the editor and leaves its deletion to the event loop.
                m_end(key != Qt::Key_Escape);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> m_end;
};

// The remainder in 0 to modulus - 1 even for a negative value, where % alone keeps the sign: -1
// with modulus 5 gives 4. A modulus of zero or less gives 0 instead of dividing by it.
int positiveModulo(int value, int modulus)
{
    if (modulus <= 0) {
        return 0;
    }
    const int rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

} // namespace

IVXBookmarkListView::IVXBookmarkListView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewBookmarkList"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Projects"));
    SkinImages::loadGraphics();
}

IVXBookmarkListView::~IVXBookmarkListView()
{
    if (m_animation) {
        // Stops the slide while the members that its callbacks write to still exist; the animation
        // is a child and would otherwise outlive them until the base class destructor.
        m_animation->stop();
    }
}

void IVXBookmarkListView::setDataSource(IVXBookmarkListDataSource* dataSource)
{
    m_dataSource = dataSource;
    update();
}

void IVXBookmarkListView::setReceiver(IVXBookmarkListReceiver* receiver)
{
    m_receiver = receiver;
}

int IVXBookmarkListView::rowsCount() const
{
    // The cast is needed because the data source takes a non-const widget. A negative answer
    // counts as no rows.
    return m_dataSource ? std::max(0, m_dataSource->numberOfItemsInBookmarkListView(const_cast<IVXBookmarkListView*>(this)))
                        : 0;
}

int IVXBookmarkListView::selectedRowIndex() const
{
    return m_dataSource ? m_dataSource->selectedRowIndexInBookmarkListView(const_cast<IVXBookmarkListView*>(this)) : -1;
}

// How many tabs are shown besides the special one, which is the last row and has a height of its
// own. -1 means there is nothing to lay out (closing, no data source or no rows), while 0 means
// the special row stands alone. Callers rely on that difference.
int IVXBookmarkListView::visibleNormalRowsCount() const
{
    if (g_appClosing || !m_dataSource) {
        return -1;
    }
    const int count = rowsCount();
    if (count == 0) {
        return -1;
    }
    return std::min(count - 1, kMaxVisibleRows);
}

int IVXBookmarkListView::fullHeight() const
{
    const int visible = visibleNormalRowsCount();
    if (visible < 0) {
        return imageSize("lightLB").height();
    }
    return visible * ROW_HEIGHT + SPECIAL_ROW_HEIGHT;
}

// Steps back through the normal rows 0 to count - 2 in a circle, leaving out the special row. With
// 5 rows, 2 leads to 1, and 0 leads to (0 + 3) % 4 = 3.
int IVXBookmarkListView::prevRowIndex(int i) const
{
    const int count = rowsCount();
    return positiveModulo(i + count - 2, count - 1);
}

// Lists the shown rows from the bottom of the stack to the top, which is also the painting order,
// so that each tab overlaps the one below it. The selected row comes last. The special row comes
// first unless it is selected itself. Each place holds the row, its rectangle measured from the
// lower edge, whether another tab lies above it, and whether it is the lowest.
QVector<IVXBookmarkListView::RowPlace> IVXBookmarkListView::rowPlaces() const
{
    QVector<RowPlace> places;
    const int visible = visibleNormalRowsCount();
    if (visible < 0) {
        return places;
    }
    const int count = rowsCount();
    const int last = count - 1;
    int selected = selectedRowIndex();
    // A selection outside the rows (none, or a stale index) counts as the special row.
    if (selected < 0 || selected > last) {
        selected = last;
    }
    const int W = width();
    int y = 0;
    const bool specialAtBottom = selected != last || visible == 0;
    if (specialAtBottom) {
        places.append({last, QRect(0, 0, W, SPECIAL_ROW_HEIGHT), last != selected, true});
        y = SPECIAL_ROW_HEIGHT;
    }
    if (visible > 0) {
        // Starts so that stepping back visible - 1 times ends at the selected row. With 5 rows,
        // row 1 selected and all 4 normal rows shown, the start is (1 + 3) % 4 = 0 and the order
        // 0, 3, 2, 1. With the special row selected it is 3, 2, 1, 0, and the special row goes on
        // top.
        int row = positiveModulo((selected != last ? selected : 0) + visible - 1, last);
        for (int k = 0; k < visible; ++k) {
            places.append({row, QRect(0, y, W, ROW_HEIGHT), row != selected, k == 0 && !specialAtBottom});
            y += ROW_HEIGHT;
            row = prevRowIndex(row);
        }
        if (selected == last) {
            places.append({last, QRect(0, y, W, SPECIAL_ROW_HEIGHT), false, false});
        }
    }
    return places;
}

// 1 asks for white text on this colour, 0 for black. Dark colours get white and pale ones black; a
// bright, strong colour is decided by its hue. Pure red (hue 0) and blue (about 0.67) get white,
// yellow (about 0.17) and green (about 0.33) black.
int IVXBookmarkListView::getContrastWhite(const QColor& color)
{
    if (!color.isValid()) {
        return 0; // its components cannot be read
    }
    const QColor hsv = color.toHsv();
    const float brightness = hsv.valueF();
    const float saturation = hsv.hsvSaturationF();
    // Qt reports a hue of -1 for greys.
    const float hue = std::max(0.0f, hsv.hsvHueF());
    if (brightness < 0.6f) {
        return 1;
    }
    if (saturation <= 0.5f) {
        return 0;
    }
    if (hue <= 0.1f || hue >= 0.55f) {
        return 1;
    }
    return 0;
}

int IVXBookmarkListView::rowIndexFromPoint(const QPoint& point) const
{
    if (visibleNormalRowsCount() <= 0) {
        return -1;
    }
    // The pixel's centre is tested, not its corner. QRectF counts its edges as inside, so a corner
    // on the border of two tabs would belong to both; a centre lies within one.
    const QPointF at = WindowGeometry::flipped(QPointF(point) + QPointF(0.5, 0.5), height());
    for (const RowPlace& place : rowPlaces()) {
        if (QRectF(place.rect).contains(at)) {
            return place.row;
        }
    }
    return -1;
}

// The position in the stack counted from the bottom, not a row number: 0 is the lowest tab, 1 the
// one above it, and -1 is outside the view. The slide needs it to know how far the clicked tab has
// to travel.
int IVXBookmarkListView::tableRowIndexAtPoint(const QPoint& point) const
{
    const qreal y = WindowGeometry::flipped(QPointF(point) + QPointF(0.5, 0.5), height()).y();
    if (y < 0 || y >= height()) {
        return -1;
    }
    const int count = rowsCount();
    const bool specialSelected = count > 0 && (selectedRowIndex() == count - 1 || selectedRowIndex() < 0
                                               || selectedRowIndex() >= count);
    // With the special row selected, and so on top, the lowest tab is a normal one; otherwise it
    // is the special one. The height of the first step follows from that.
    const int first = specialSelected ? ROW_HEIGHT : SPECIAL_ROW_HEIGHT;
    if (y < first) {
        return 0;
    }
    return 1 + int((y - first) / ROW_HEIGHT);
}

QWidget* IVXBookmarkListView::spinnerForRow(int row)
{
    // A reference into the map, so the assignment below stores the new spinner for later calls.
    // The view owns it as its parent. indicatorOfRow looks in the same map without creating one.
    QWidget*& spinner = m_spinners[row];
    if (!spinner) {
        spinner = new Spinner(this);
        spinner->setGeometry(0, 0, kSpinnerSize, kSpinnerSize);
        spinner->hide();
    }
    return spinner;
}

QWidget* IVXBookmarkListView::getCircIndicator()
{
    return spinnerForRow(std::max(m_indocatorRowIndex, 0));
}

QWidget* IVXBookmarkListView::indicatorOfRow(int row) const
{
    const auto found = m_spinners.find(row);
    return found == m_spinners.end() ? nullptr : found->second;
}

// Any value but -1 switches drawStack to the picture of a single tab that is used for the slide,
// so it has to go back to -1 for the whole stack to be painted.
void IVXBookmarkListView::setAnimationSelectedRowIndex(int row)
{
    m_animSelectedRowIndex = row;
    update();
}

// While this is not -1, mouse presses take the focus but select nothing.
void IVXBookmarkListView::setClickedTableRowIndex(int position)
{
    m_clickedTableRowIndex = position;
    update();
}

QSize IVXBookmarkListView::sizeHint() const
{
    return QSize(400, fullHeight());
}

void IVXBookmarkListView::reloadData()
{
    // An editor belongs to its row and what it was opened for: once either changed, it ends.
    if (m_editor && (selectedRowIndex() != m_editorRow || (m_editorStillFor && !m_editorStillFor()))) {
        endEditing(true);
    }
    // The arrangement follows the row count through fullHeight, so the window is asked to fit it
    // again, but only if this is the list it holds.
    if (auto* window = qobject_cast<IVXMainWindow*>(this->window())) {
        if (window->bookmarkListView() == this) {
            window->needRearrange(this);
        }
    }
    // A spinner stays shown only while its row's project is at work. The list may be out of sight (the
    // window shows another function): a spinner is then not visible, yet still shown.
    for (const auto& [row, spinner] : m_spinners) {
        if (!spinner->isHidden()
            && (!m_dataSource || row >= rowsCount() || !m_dataSource->indicatorForRowIndex(this, row))) {
            static_cast<Spinner*>(spinner)->stop();
            spinner->hide();
        }
    }
    update();
}

void IVXBookmarkListView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (m_animation && !m_snapshotting) {
        // The new stack under the clicked tab sliding to its top.
        painter.drawImage(QPoint(0, 0), m_backgroundImageRep);
        painter.drawImage(QPointF(0, -m_animationOffset), m_animImageRep);
        return;
    }
    drawStack(painter, event->rect());
}

void IVXBookmarkListView::drawStack(QPainter& painter, const QRect& dirty)
{
    if (g_appClosing) {
        return;
    }
    const int W = width();
    const int H = height();
    const auto at = [H](qreal x, qreal y, qreal w, qreal h) {
        return WindowGeometry::flipped(QRectF(x, y, w, h), H);
    };
    const int count = rowsCount();
    if (!m_dataSource || count == 0) {
        drawBottom(painter);
        return;
    }
    const bool animating = m_animSelectedRowIndex != -1;
    const int mbHeight = imageSize("lightMB").height();
    // For the slide's first picture the background stays transparent, so the new stack can show
    // through wherever that picture has no tab or patch.
    if (!animating) {
        const QRectF back = at(0, mbHeight, W, H - mbHeight);
        if (back.intersects(dirty)) {
            painter.fillRect(back, kBackground);
        }
    }
    const QVector<RowPlace> places = rowPlaces();
    const int last = count - 1;
    int ordinal = 0;
    for (const RowPlace& place : places) {
        const bool special = place.row == last && place.rect.height() == SPECIAL_ROW_HEIGHT;
        if (!special) {
            ++ordinal;
        }
        if (!animating) {
            drawRow(painter, place.row, place.rect, place.covering, place.bottom);
            continue;
        }
        if (place.row == m_animSelectedRowIndex) {
            drawRow(painter, place.row, place.rect, false, place.bottom);
            const QSize groove = imageSize("KZHorizontalGroove");
            drawImage(painter,
                      "KZHorizontalGroove",
                      at(0, place.rect.y() + ROW_HEIGHT - groove.height(), W, groove.height()));
            continue;
        }
        const bool onTop = special && !place.bottom;
        // Everything above the clicked tab becomes a plain patch with side borders, which hides
        // the new stack until the picture has moved up. With 5 rows, the special one at the bottom
        // and position 2 clicked, ordinals 3 and 4 are patched and ordinal 1 stays transparent.
        if ((!special && (ordinal > m_clickedTableRowIndex || ordinal == last)) || onTop) {
            const QRectF plain = at(0, place.rect.y(), W, place.rect.height());
            painter.fillRect(plain, kBackground);
            // plain is already flipped, so its y is used directly, without another call of at.
            drawImage(painter, "lightLM", QRectF(0, plain.y(), imageSize("lightLM").width(), plain.height()));
            const int rm = imageSize("lightRM").width();
            drawImage(painter, "lightRM", QRectF(W - rm, plain.y(), rm, plain.height()));
        }
    }
    if (!animating) {
        const QSize groove = imageSize("KZHorizontalGroove");
        drawImage(painter, "KZHorizontalGroove", at(0, H - groove.height(), W, groove.height()));
    }
}

// Paints one tab into an image of its own and then places it in the view, because the shadow is
// made from the finished tab's outline. It also shows, moves or hides the row's spinner, so
// painting is what keeps the spinners in their places.
void IVXBookmarkListView::drawRow(QPainter& target, int row, const QRect& rect, bool covering, bool bottom)
{
    const int w = rect.width();
    const int h = rect.height();
    // A tab with another above it reaches 8 points up beneath that one, so its colour fills the
    // notches of the upper tab's stepped corners.
    const int imageHeight = h + (covering ? 8 : 1);
    const qreal dpr = devicePixelRatioF();
    QImage image(QSize(w, imageHeight) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        const auto at = [imageHeight](qreal x, qreal y, qreal rw, qreal rh) {
            return WindowGeometry::flipped(QRectF(x, y, rw, rh), imageHeight);
        };
        // 1.
        QColor color;
        QString text;
        QPixmap picture;
        m_dataSource->valuesForColumnIndex(this, 0, row, &color, &text, &picture);
        if (!color.isValid()) {
            color = kBackground;
        }
        // 2. The tab's shape, its bottom corners stepped.
        for (const QRectF& part : {at(0, 4, w, imageHeight),
                                   at(4, -1, w - 8, imageHeight),
                                   at(1, 2, 3, 2),
                                   at(2, 1, 2, 3),
                                   at(w - 4, 2, 3, 2),
                                   at(w - 4, 1, 2, 3)}) {
            painter.fillRect(part, color);
        }
        // 3. Rows other than the selected one lie in the shade.
        if (row != selectedRowIndex() && row != m_animSelectedRowIndex) {
            const QColor shade = QColor::fromRgbF(0, 0, 0, 0.1f);
            for (const QRectF& part : {at(0, 4, w, imageHeight), at(4, 0, w - 8, 4), at(2, 2, 2, 2), at(w - 4, 2, 2, 2)}) {
                painter.fillRect(part, shade);
            }
        }
        // 4. The bottom edge.
        const QSize lb = imageSize("lightLB");
        const QSize rb = imageSize("lightRB");
        const QSize mb = imageSize("lightMB");
        const QSize lm = imageSize("lightLM");
        const QSize rm = imageSize("lightRM");
        drawImage(painter, "lightMB", at(lb.width(), 0, w - lb.width() - rb.width(), mb.height()));
        drawImage(painter, "lightLM", at(0, lb.height(), lm.width(), imageHeight - lb.height()));
        drawImage(painter, "lightRM", at(w - rm.width(), rb.height(), rm.width(), imageHeight - rb.height()));
        drawImage(painter, "lightRB", at(w - rb.width(), 0, rb.width(), rb.height()));
        drawImage(painter, "lightLB", at(0, 0, lb.width(), lb.height()));
        // 5. The columns: the rest of the width, 140 and 70 points.
        const bool special = row == rowsCount() - 1;
        const int textY = special ? 0 : 2;
        // In a view 400 wide the columns take 190, 140 and 70 and start at 0, 190 and 330.
        const int widths[kColumnCount] = {w - 210, 140, 70};
        const QSize separator = imageSize("VX_proc_black_S");
        int start = 0;
        for (int column = 0; column < kColumnCount; ++column) {
            // The data source may leave its out-parameters untouched, so without clearing them a
            // column with nothing to say would repeat the text or picture of the one before. The
            // colour is kept on purpose of the same rule: it stays the tab's colour for choosing
            // the text colour.
            text.clear();
            picture = QPixmap();
            m_dataSource->valuesForColumnIndex(this, column, row, &color, &text, &picture);
            const QColor textColor = getContrastWhite(color) == 1 ? QColor(Qt::white) : QColor(Qt::black);
            if (!picture.isNull()) {
                const QSizeF size = picture.deviceIndependentSize();
                painter.drawPixmap(at(start + 5, textY, size.width(), size.height()).topLeft(), picture);
            } else {
                // At a width of 400 the name gets 178 points from x = 5, short of the separator
                // that ends at 190, and the last column 62 points from 335.
                const int textWidth = column < 2 ? widths[column] - 2 : widths[column] + 2;
                drawText(painter, text, at(start + 5, textY, textWidth - 10, h - 5), 11, textColor);
            }
            const int end = start + widths[column];
            if (column < 2) {
                drawImage(painter, "VX_proc_black_S", at(end - separator.width(), textY, separator.width(), separator.height()));
            }
            start = end;
        }
    }
    const QRectF placed = WindowGeometry::flipped(QRectF(rect.x(), rect.y(), w, imageHeight), height());
    // 7. A soft shadow under every tab but the lowest.
    if (!bottom && m_animSelectedRowIndex == -1) {
        QImage shadow = image;
        {
            QPainter tint(&shadow);
            // SourceIn keeps the tab's alpha and replaces its colour, which leaves a grey
            // silhouette.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(shadow.rect(), QColor::fromRgbF(0.37f, 0.37f, 0.37f, 0.5f));
        }
        target.save();
        target.setOpacity(0.35);
        // Five faint copies shifted 2 to 4 points down blur into a soft edge. They fall on the tab
        // below, which is already painted, and the tab itself is drawn over them afterwards.
        for (const QPointF& offset : {QPointF(0, 3), QPointF(-1, 2), QPointF(1, 2), QPointF(0, 4), QPointF(0, 2)}) {
            target.drawImage(placed.topLeft() + offset, shadow);
        }
        target.restore();
    }
    target.drawImage(placed.topLeft(), image);
    // 6. The working project's spinner.
    if (m_dataSource->indicatorForRowIndex(this, row)) {
        auto* spinner = static_cast<Spinner*>(spinnerForRow(row));
        const QRectF place = WindowGeometry::flipped(
            QRectF(rect.x() + w - spinner->width() - 4, rect.y() + 2, spinner->width(), spinner->height()), height());
        spinner->move(place.topLeft().toPoint());
        spinner->show();
        spinner->start();
        // Remembers the working row painted last, whose spinner getCircIndicator returns.
        m_indocatorRowIndex = row;
    } else if (QWidget* spinner = indicatorOfRow(row); spinner && !spinner->isHidden()) {
        static_cast<Spinner*>(spinner)->stop();
        spinner->hide();
    }
}

// The empty list: a single blank tab with the groove along its top edge and the border images
// along its bottom.
void IVXBookmarkListView::drawBottom(QPainter& painter)
{
    const int W = width();
    const int H = height();
    const auto at = [H](qreal x, qreal y, qreal w, qreal h) {
        return WindowGeometry::flipped(QRectF(x, y, w, h), H);
    };
    for (const QRectF& part :
         {at(0, 4, W, H), at(4, -1, W - 8, H), at(1, 2, 3, 2), at(2, 1, 2, 3), at(W - 4, 2, 3, 2), at(W - 4, 1, 2, 3)}) {
        painter.fillRect(part, kBackground);
    }
    const QSize groove = imageSize("KZHorizontalGroove");
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    drawImage(painter, "KZHorizontalGroove", at(0, H - groove.height(), W, groove.height()));
    painter.restore();
    const QSize lb = imageSize("lightLB");
    const QSize rb = imageSize("lightRB");
    const QSize mb = imageSize("lightMB");
    drawImage(painter, "lightMB", at(lb.width(), 0, W - lb.width() - rb.width(), mb.height()));
    drawImage(painter, "lightRB", at(W - rb.width(), 0, rb.width(), rb.height()));
    drawImage(painter, "lightLB", at(0, 0, lb.width(), lb.height()));
}

void IVXBookmarkListView::drawText(QPainter& painter,
                                   const QString& text,
                                   const QRectF& rect,
                                   int fontSize,
                                   const QColor& color) const
{
    if (text.isEmpty() || rect.width() <= 0) {
        return;
    }
    QFont font = this->font();
    font.setPixelSize(fontSize);
    painter.setFont(font);
    painter.setPen(color);
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, int(rect.width()));
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// Paints the stack as the current state has it into an image of the view's size, scaled for the
// screen but addressed in points. What it shows depends on m_animSelectedRowIndex and
// m_clickedTableRowIndex, so both must be set before the call.
QImage IVXBookmarkListView::snapshot()
{
    const qreal dpr = devicePixelRatioF();
    QImage image(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    m_snapshotting = true;
    {
        QPainter painter(&image);
        drawStack(painter, rect());
    }
    m_snapshotting = false;
    return image;
}

void IVXBookmarkListView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    // 1.
    if (m_clickedTableRowIndex != -1 || event->button() != Qt::LeftButton) {
        return;
    }
    // 2.
    const QPoint point = event->position().toPoint();
    const int row = rowIndexFromPoint(point);
    const int position = tableRowIndexAtPoint(point);
    // 3. The special row (and a click beside the rows) is selected without a slide.
    if (row < 0 || row == rowsCount() - 1) {
        if (m_receiver) {
            m_receiver->wantSelectRow(this, row);
        }
        return;
    }
    // 4.
    m_animSelectedRowIndex = row;
    m_clickedTableRowIndex = position;
    // Taken before the receiver is asked: once the selection changes, rowPlaces puts the tab
    // elsewhere and its old place is lost.
    m_animImageRep = snapshot();
    // A refusal, or no receiver, puts back the state from before the click, which also lets
    // further clicks through.
    if (!m_receiver || !m_receiver->wantSelectRow(this, row)) {
        m_animSelectedRowIndex = -1;
        m_clickedTableRowIndex = -1;
        m_animImageRep = QImage();
        update();
        return;
    }
    // 5-6. The new stack under the clicked tab, which slides up to its top.
    m_animSelectedRowIndex = -1;
    m_backgroundImageRep = snapshot();
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(kAnimationMsecs);
    animation->setStartValue(0.0);
    // The distance from the clicked tab's top to the view's top. With 4 normal rows shown above
    // the special one, the full height is 4 rows plus the special row, so position 2 travels two
    // row heights and position 4 none.
    animation->setEndValue(qreal(height() - (position * ROW_HEIGHT + SPECIAL_ROW_HEIGHT)));
    animation->setEasingCurve(QEasingCurve::InQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_animationOffset = value.toReal();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, &IVXBookmarkListView::animationEnded);
    m_animation = animation;
    m_animationOffset = 0;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    update();
}

void IVXBookmarkListView::animationEnded()
{
    // 7.
    m_animation = nullptr;
    m_animationOffset = 0;
    // From here on clicks are taken again.
    m_clickedTableRowIndex = -1;
    m_animImageRep = QImage();
    m_backgroundImageRep = QImage();
    update();
}

void IVXBookmarkListView::keyPressEvent(QKeyEvent* event)
{
    const int count = rowsCount();
    int selected = selectedRowIndex();
    if (selected < 0 || selected >= count) {
        selected = count - 1;
    }
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (count > 1 && m_receiver && !isAnimating()) {
            const int step = event->key() == Qt::Key_Down ? 1 : -1;
            // Arrow keys select without a slide and wrap around: with 5 rows, Down from 4 gives 0
            // and Up from 0 gives 4.
            m_receiver->wantSelectRow(this, positiveModulo(selected + step, count));
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (count > 0) {
            Q_EMIT renameRequested(selected);
        }
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (count > 0) {
            Q_EMIT removeRequested(selected);
        }
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void IVXBookmarkListView::dragEnterEvent(QDragEnterEvent* event)
{
    // Entering is answered like moving, because Qt sends no moves or drop to a widget that refused
    // the entry.
    dragMoveEvent(event);
}

void IVXBookmarkListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_dropHandler && !IDDOutlineView::localPaths(event->mimeData()).isEmpty()) {
        // The action is forced to copy, so the source is never told that its files were moved.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void IVXBookmarkListView::dropEvent(QDropEvent* event)
{
    const QStringList paths = IDDOutlineView::localPaths(event->mimeData());
    if (!m_dropHandler || paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    // The handler's answer decides whether the source sees the drop as taken.
    event->setAccepted(m_dropHandler(paths));
}

QWidget* IVXBookmarkListView::editor() const
{
    return m_editor;
}

// Opens a line edit over the row's name, dropping any editor still open without its text. done
// gets the text when the editing is committed. stillFor, if given, is asked at each reload, and
// false ends the editing with its text. For a row that is not shown nothing opens and done is not
// called.
void IVXBookmarkListView::beginEditing(int row,
                                       const QString& text,
                                       std::function<void(const QString&)> done,
                                       std::function<bool()> stillFor)
{
    endEditing(false);
    QRect place;
    for (const RowPlace& candidate : rowPlaces()) {
        if (candidate.row == row) {
            place = WindowGeometry::flipped(QRectF(candidate.rect), height()).toRect();
        }
    }
    if (place.isEmpty()) {
        return;
    }
    auto* editor = new QLineEdit(text, this);
    editor->setObjectName(QStringLiteral("bookmarkNameEditor"));
    // Sized like the name column, which is the width less the 210 of the other two: 190 in a view
    // 400 wide. Below 270 the editor stays at 60.
    editor->setGeometry(place.x() + 3, place.y() + 1, std::max(60, place.width() - 210), place.height() - 2);
    editor->selectAll();
    m_editor = editor;
    m_editorRow = row;
    m_editorDone = std::move(done);
    m_editorStillFor = std::move(stillFor);
    // Leaving the editor (a click elsewhere) takes its text as Return does.
    connect(editor, &QLineEdit::editingFinished, this, [this, editor] {
        // Hiding the editor can take its focus and emit this signal again. endEditing has cleared
        // m_editor by then, so the comparison stops a second run.
        if (m_editor == editor) {
            endEditing(true);
        }
    });
    editor->installEventFilter(new EditorKeyFilter(editor, [this, editor](bool commit) {
        if (m_editor == editor) {
            endEditing(commit);
        }
    }));
    editor->show();
    editor->setFocus();
}

void IVXBookmarkListView::endEditing(bool commit)
{
    if (!m_editor) {
        return;
    }
    // Taken apart before done runs: done may reload the list, which must find no editor.
    QLineEdit* editor = m_editor;
    const QString text = editor->text();
    const std::function<void(const QString&)> done = std::move(m_editorDone);
    m_editor = nullptr;
    m_editorRow = -1;
    m_editorDone = nullptr;
    m_editorStillFor = nullptr;
    // Read before hide, which takes the focus away. The list takes it back so that the keys keep
    // working after a rename.
    const bool hadFocus = editor->hasFocus();
    editor->hide();
    editor->deleteLater();
    if (hadFocus && isVisible()) {
        setFocus();
    }
    if (commit && done) {
        done(text);
    }
}

void IVXBookmarkListView::hideEvent(QHideEvent* event)
{
    // The list leaves the window (another function, or the window goes): an open editor is dropped. A
    // minimised window keeps it.
    if (!event->spontaneous()) {
        endEditing(false);
    }
    QWidget::hideEvent(event);
}
