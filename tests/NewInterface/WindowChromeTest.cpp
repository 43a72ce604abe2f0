/*
 * Drives the main window's widgets without a real application behind them: the stacked project
 * list, the function selector, the round process button and the window that frames them. Small
 * fakes stand in for the data source, receiver and controllers; they record what the views ask and
 * answer as the test sets them. Changing a fake does not move a view by itself, so tests call
 * reloadData() when the window has to follow a new row count. The window tests share one fixture
 * in which three rows make the list 65 high, and many expected numbers follow from that. Sizes and
 * positions derive from the primary screen's usable area, so a screen must exist.
 */
#include "NewInterface/IVXBookmarkListDataSource.h"
#include "NewInterface/IVXBookmarkListReceiver.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXFuncSelectorController.h"
#include "NewInterface/IVXFuncSelectorView.h"
#include "NewInterface/IVXMainControlsView.h"
#include "NewInterface/IVXMainWindow.h"
#include "NewInterface/IVXMainWindowController.h"
#include "NewInterface/IVXProcessIndicatorReceiver.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "NewInterface/KZLightHeadButton.h"
#include "Platform/Widgets/SkinImages.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A list data source with a given number of rows (the special one included) and a selection.
struct Rows : IVXBookmarkListDataSource, IVXBookmarkListReceiver
{
    // Counts the special row too, which is the last index: with a count of 4 the ordinary rows are
    // 0 to 2 and the special row is 3.
    int count = 0;
    // Returned to the list unchecked, so a test can put an out of range value here to see how the
    // list treats it.
    int selected = 0;
    bool accept = true;
    // Holds each row the list asked about, refused ones included, so a test can tell a refused
    // click from one that never arrived.
    QList<int> asked;

    int numberOfItemsInBookmarkListView(QWidget*) override
    {
        return count;
    }
    int selectedRowIndexInBookmarkListView(QWidget*) override
    {
        return selected;
    }
    // The output pointers may be null, and the pixmap is left untouched. The hue steps by 40
    // degrees for each row and wraps after nine, so row 9 has the colour of row 0 while neighbours
    // always differ.
    void valuesForColumnIndex(QWidget*, int column, int row, QColor* color, QString* text, QPixmap*) override
    {
        if (color && column == 0) {
            *color = QColor::fromHsv((row * 40) % 360, 160, 230);
        }
        if (text) {
            *text = QStringLiteral("Row %1 col %2").arg(row).arg(column);
        }
    }
    // Stores the selection before it answers, so a list that reads the selected row after a yes
    // finds the new one. A negative row is recorded but never becomes the selection.
    bool wantSelectRow(QWidget*, int row) override
    {
        asked.append(row);
        if (accept && row >= 0) {
            selected = row;
        }
        return accept;
    }
};

// The rows of the stack from its top down.
QList<int> fromTheTop(const IVXBookmarkListView& list)
{
    QList<int> rows;
    for (const auto& place : list.rowPlaces()) {
        rows.prepend(place.row);
    }
    return rows;
}

} // namespace

TEST(BookmarkListTest, FullHeightFollowsTheRowsUpToTwenty)
{
    Rows rows;
    IVXBookmarkListView list;
    EXPECT_EQ(list.fullHeight(), SkinImages::size(QStringLiteral("lightLB")).height()); // no data source
    list.setDataSource(&rows);
    struct Case
    {
        int count;
        int height;
    };
    // The first row takes 25 and each further one 20, so 2 rows give 45. Growth stops at 21 rows,
    // the special one and twenty others: 25 + 20 * 20 = 425, and 26 or 100 rows give no more. With
    // no rows the height is that of the background image, as it is without a data source.
    for (const Case& c : {Case {0, SkinImages::size(QStringLiteral("lightLB")).height()},
                          Case {1, 25},
                          Case {2, 45},
                          Case {21, 425},
                          Case {26, 425},
                          Case {100, 425}}) {
        rows.count = c.count;
        EXPECT_EQ(list.fullHeight(), c.height) << c.count << " rows";
    }
}

TEST(BookmarkListTest, StackingWrapsAroundAndStraySelectionsCountAsTheSpecialRow)
{
    Rows rows;
    rows.count = 26; // 25 ordinary rows and the special one
    IVXBookmarkListView list;
    list.setDataSource(&rows);
    list.resize(500, 425);

    // The stack starts at the selected row and counts up past the last ordinary row back to 0.
    // From 23 that gives 23, 24, then 0 to 17, which makes twenty ordinary rows; rows 18 to 22
    // find no place.
    rows.selected = 23;
    QList<int> top = fromTheTop(list);
    ASSERT_EQ(top.size(), 21);
    EXPECT_EQ(top.mid(0, 4), (QList<int> {23, 24, 0, 1}));
    EXPECT_EQ(top.at(19), 17);
    EXPECT_EQ(top.last(), 25); // the special row at the bottom
    EXPECT_TRUE(list.rowPlaces().first().bottom);
    EXPECT_FALSE(list.rowPlaces().last().covering); // the selected tab reaches under nothing

    // The special row selected: it sits on top, rows 0 to 19 below it.
    for (const int selected : {25, -1, -7, 26, 400}) {
        // Only 25 is the special row's real index. The others lie below zero or past the end, and
        // must give the same stack without any of them turning up as a row number.
        rows.selected = selected;
        top = fromTheTop(list);
        ASSERT_EQ(top.size(), 21) << selected;
        EXPECT_EQ(top.first(), 25) << selected;
        EXPECT_EQ(top.at(1), 0) << selected;
        EXPECT_EQ(top.last(), 19) << selected;
        for (const int row : top) {
            EXPECT_GE(row, 0) << selected;
        }
    }

    // One row only: the special row at the bottom, 25 high.
    rows.count = 1;
    // With a count of 1 the last index is 0, so row 0 is the special row itself and not an
    // ordinary project.
    rows.selected = 0;
    ASSERT_EQ(list.rowPlaces().size(), 1);
    EXPECT_EQ(list.rowPlaces().first().rect, QRect(0, 0, 500, 25));
}

TEST(BookmarkListTest, HitTestsByRowAndByPosition)
{
    Rows rows;
    rows.count = 4; // rows 0-2 and the special row 3
    rows.selected = 1;
    IVXBookmarkListView list;
    list.setDataSource(&rows);
    list.resize(400, list.fullHeight()); // 85
    // From the top: 1 (selected), 2, 0, then the special row 25 high at the bottom.
    struct Case
    {
        int y;
        int row;
        int position;
    };
    // Each case holds a y, the data source's row number there and the place in the stack counted
    // from 0 at the bottom. The cases sit on both sides of the edges: y 19 is the last pixel of
    // the top tab, y 20 the first of the next. The list is 85 high, so y 84 still hits the special
    // row and y 85 gives -1 for both numbers.
    for (const Case& c : {Case {0, 1, 3},
                          Case {19, 1, 3},
                          Case {20, 2, 2},
                          Case {40, 0, 1},
                          Case {59, 0, 1},
                          Case {60, 3, 0},
                          Case {84, 3, 0},
                          Case {85, -1, -1}}) {
        EXPECT_EQ(list.rowIndexFromPoint(QPoint(10, c.y)), c.row) << "y " << c.y;
        EXPECT_EQ(list.tableRowIndexAtPoint(QPoint(10, c.y)), c.position) << "y " << c.y;
    }
    // With the special row selected the lowest position is 20 high.
    rows.selected = 3;
    // The lowest strip now covers y 65 to 84, so 65 is its first pixel and 64 belongs to the
    // position above. The 25 high strip of the cases above would have begun at y 60.
    EXPECT_EQ(list.tableRowIndexAtPoint(QPoint(10, 84 - 19)), 0);
    EXPECT_EQ(list.tableRowIndexAtPoint(QPoint(10, 84 - 20)), 1);
    EXPECT_EQ(list.rowIndexFromPoint(QPoint(10, 0)), 3);
    // Only the special row: no hit.
    rows.count = 1;
    EXPECT_EQ(list.rowIndexFromPoint(QPoint(10, 5)), -1);
}

TEST(BookmarkListTest, TextContrast)
{
    struct Case
    {
        const char* name;
        QColor color;
        int white;
    };
    for (const Case& c : {Case {"red", QColor(255, 0, 0), 1},
                          Case {"yellow", QColor(255, 255, 0), 0},
                          Case {"dark grey", QColor::fromRgbF(0.3f, 0.3f, 0.3f), 1},
                          Case {"light grey", QColor::fromRgbF(0.87f, 0.87f, 0.87f), 0},
                          Case {"blue", QColor(20, 60, 230), 1},
                          Case {"green", QColor(40, 230, 40), 0},
                          Case {"unreadable", QColor(), 0}}) {
        // The answer follows how bright the colour looks and not whether it is saturated: pure red
        // and blue want white text, yellow and green do not. An invalid colour, which is what
        // QColor() makes, counts as not wanting white.
        EXPECT_EQ(IVXBookmarkListView::getContrastWhite(c.color), c.white) << c.name;
    }
}

TEST(BookmarkListTest, ARefusedClickChangesNothingAndTheSpecialRowDoesNotSlide)
{
    Rows rows;
    rows.count = 3;
    rows.selected = 0;
    rows.accept = false;
    IVXBookmarkListView list;
    // One object is both data source and receiver, so a click the receiver accepts changes the
    // very selection the list reads back.
    list.setDataSource(&rows);
    list.setReceiver(&rows);
    list.resize(400, list.fullHeight());
    list.show();
    // Three rows make the list 65 high with row 0 on top at y 0 to 19, row 1 at 20 to 39 and the
    // special row from 40 down.
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(50, 25)); // row 1
    EXPECT_EQ(rows.asked, QList<int> {1});
    EXPECT_EQ(rows.selected, 0);
    EXPECT_FALSE(list.isAnimating());
    rows.accept = true;
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(50, 50)); // the special row
    EXPECT_EQ(rows.selected, 2);
    EXPECT_FALSE(list.isAnimating());
}

TEST(FuncSelectorTest, SpansAndClicksOnBoundaries)
{
    struct Controller : IVXFuncSelectorController
    {
        // The answer to the next request; false must leave the selector on its old button.
        bool answer = true;
        QList<QPair<int, int>> asked;
        bool funcSelectorNeedChangeFromIndex(int from, int to) override
        {
            asked.append({from, to});
            return answer;
        }
    } controller;
    IVXFuncSelectorView selector;
    selector.resize(300, 26);
    // Spans are indexed from 0 but segments and buttons are numbered from 1, so spans[0] belongs
    // to segment 1. At a width of 300 the last span runs to the full width and takes the pixels
    // left over.
    const auto spans = selector.spans();
    EXPECT_EQ(spans[0].start, 0);
    EXPECT_EQ(spans[0].end, 99);
    EXPECT_EQ(spans[1].end, 198);
    EXPECT_EQ(spans[2].end, 300);
    struct Case
    {
        qreal x;
        int segment;
    };
    // A span's end belongs to it and its start does not: 99 is still segment 1 and 99.5 is already
    // segment 2. By the same rule x 0 lies in no segment and gives 0.
    for (const Case& c : {Case {0, 0}, Case {0.5, 1}, Case {99, 1}, Case {99.5, 2}, Case {198, 2}, Case {199, 3}, Case {300, 3}}) {
        EXPECT_EQ(selector.segmentAt(c.x), c.segment) << c.x;
    }

    selector.setController(&controller);
    selector.setCurrentButton(1);
    selector.show();
    QTest::mouseClick(&selector, Qt::LeftButton, {}, QPoint(50, 10)); // the selected one
    // Clicking the button that is already current must not reach the controller, so the count of 1
    // below comes from the refused click alone.
    EXPECT_TRUE(controller.asked.isEmpty());
    controller.answer = false;
    QTest::mouseClick(&selector, Qt::LeftButton, {}, QPoint(150, 10));
    EXPECT_EQ(controller.asked.size(), 1);
    EXPECT_EQ(selector.currentButton(), 1);
    controller.answer = true;
    QTest::mouseClick(&selector, Qt::LeftButton, {}, QPoint(250, 10));
    EXPECT_EQ(controller.asked.last(), qMakePair(1, 3));
    EXPECT_EQ(selector.currentButton(), 3);
    // The arrow key moves one button to the left, from 3 to 2, while the controller still answers
    // yes.
    QTest::keyClick(&selector, Qt::Key_Left);
    EXPECT_EQ(selector.currentButton(), 2);
}

TEST(ProcessIndicatorTest, ProgressFillsEachHalfWithoutOvershoot)
{
    IVXProcessIndicatorView button;
    button.resize(400, 72);
    const auto track = button.trackGeometry();
    // The two halves are measured differently: the left one includes its end pixel and the right
    // one does not. The shares below are multiplied by these widths, so the test holds for any
    // track geometry with two halves wider than zero.
    const qreal left = track.b - track.a + 1;
    const qreal right = track.e - track.d;
    ASSERT_GT(left, 0);
    ASSERT_GT(right, 0);
    struct Case
    {
        qreal percent;
        qreal leftShare;
        qreal rightShare;
    };
    // The left half fills over 0 to 50 percent and the right half over 50 to 100. At 49.5 the left
    // share is 49.5 / 50 = 0.99, and at 50.5 the right share is 0.5 / 50 = 0.01. Values outside 0
    // to 100 are held at the ends.
    for (const Case& c : {Case {0, 0, 0},
                          Case {25, 24.0 / 48, 0},
                          Case {49.5, 0.99, 0},
                          Case {50, 1, 0},
                          Case {50.5, 1, 0.01},
                          Case {75, 1, 24.0 / 48},
                          Case {100, 1, 1},
                          Case {140, 1, 1},
                          Case {-5, 0, 0}}) {
        const auto [l, r] = IVXProcessIndicatorView::progressWidths(track, c.percent);
        EXPECT_NEAR(l, c.leftShare * left, 1e-6) << c.percent;
        EXPECT_NEAR(r, c.rightShare * right, 1e-6) << c.percent;
    }
}

TEST(ProcessIndicatorTest, OnlyTheCircleClicksAndTheRestReachesTheFrame)
{
    struct Receiver : IVXProcessIndicatorReceiver
    {
        int clicks = 0;
        void mainButtonClickedOn(QWidget*) override
        {
            ++clicks;
        }
    } receiver;
    // The button needs this parent: a press it does not take travels up to the frame, and the last
    // part of the test depends on that.
    IVXMainControlsView frame;
    frame.resize(500, 200);
    auto* button = new IVXProcessIndicatorView(&frame);
    button->setGeometry(50, 100, 400, 72);
    button->setReceiver(&receiver);
    frame.show();
    const QRectF circle = button->buttonFrame();
    ASSERT_FALSE(circle.isEmpty());

    // State 0 takes no clicks.
    QTest::mouseClick(button, Qt::LeftButton, {}, circle.center().toPoint());
    EXPECT_EQ(receiver.clicks, 0);

    button->setStateButton(IVXProcessIndicatorView::StateReady, 0);
    QTest::mousePress(button, Qt::LeftButton, {}, circle.center().toPoint());
    EXPECT_TRUE(button->isHilited());
    QTest::mouseRelease(button, Qt::LeftButton, {}, circle.center().toPoint());
    EXPECT_EQ(receiver.clicks, 1);
    // A release outside the circle cancels.
    QTest::mousePress(button, Qt::LeftButton, {}, circle.center().toPoint());
    // Two pixels in from the corner is still inside the square around the circle, so this tells a
    // test of the circle from a test of its rectangle.
    QTest::mouseRelease(button, Qt::LeftButton, {}, circle.topLeft().toPoint() + QPoint(2, 2));
    EXPECT_EQ(receiver.clicks, 1);
    // The corner of the square image is outside the circle: the press reaches the frame, which starts
    // moving the window.
    QTest::mousePress(button, Qt::LeftButton, {}, circle.topLeft().toPoint() + QPoint(2, 2));
    EXPECT_FALSE(button->isHilited());
    EXPECT_TRUE(frame.isDragging());
    // Sent to the frame directly, since the frame is the one that began the drag and has to end
    // it.
    QTest::mouseRelease(&frame, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(frame.isDragging());
}

namespace {

// Is a QObject as well as a controller because the window is handed its controller as a QObject; a
// plain QObject is refused in a test below. By default it forbids closing and counts how often it
// was asked.
struct Closer : QObject, IVXMainWindowController
{
    bool answer = false;
    int asked = 0;
    bool mayMainWindowClose() override
    {
        ++asked;
        return answer;
    }
};

// A view set as a function's screen makes it: frame view, margin view, list and sizer box.
struct TestSet
{
    // The members are made in this order, and the later ones use the earlier ones as parents, so
    // the order must stay. Deleting the frame deletes the other three views with it.
    IVXMainControlsView* frame = new IVXMainControlsView;
    QWidget* margin = new QWidget(frame);
    IVXBookmarkListView* list = new IVXBookmarkListView(frame);
    QWidget* sizer = new QWidget(margin);

    TestSet()
    {
        frame->awakeFromNib();
        frame->resize(600, 450);
        margin->setGeometry(0, 0, 600, 450);
        sizer->setGeometry(570, 420, 16, 16);
    }
};

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rows.count = 3;
        rows.selected = 0;
        // The list needs its rows before the set is installed, because the window takes the list's
        // height from them: 25 + 2 * 20 = 65.
        set.list->setDataSource(&rows);
        set.list->setReceiver(&rows);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        window.setGeometry(area.x() + 100, area.y() + 80, 600, 500);
        window.show();
        window.setContentView(set.frame, set.margin, set.list, set.sizer, &closer, true);
    }

    // The rows and the closer are declared before the window and so are destroyed after it. The
    // list and the window keep using them, so they must live that long.
    Rows rows;
    Closer closer;
    IVXMainWindow window;
    TestSet set;
};

} // namespace

TEST_F(MainWindowTest, TheHeightFollowsTheListWithTheTopEdgeFixed)
{
    EXPECT_EQ(window.contentView(), set.frame);
    // The strip left free under the frame's content is exactly as high as the list, which fills it
    // across the window's full width.
    EXPECT_EQ(set.frame->transparentBottomMargin(), 65);
    const QRect before = window.geometry();
    const int marginHeight = set.margin->height();
    EXPECT_EQ(marginHeight + 65, before.height());
    EXPECT_EQ(set.list->geometry(), QRect(0, before.height() - 65, before.width(), 65));

    rows.count = 5; // two projects added
    set.list->reloadData();
    EXPECT_EQ(window.geometry().top(), before.top());
    // Two more rows add 2 * 20 = 40, all of it at the bottom: the list goes from 65 to 105 while
    // the top edge and the margin view stay as they were.
    EXPECT_EQ(window.height(), before.height() + 40);
    EXPECT_EQ(set.margin->height(), marginHeight);
    EXPECT_EQ(set.frame->transparentBottomMargin(), 105);

    rows.count = 2; // three removed
    set.list->reloadData();
    EXPECT_EQ(window.geometry().top(), before.top());
    // Measured against the first height and not the last one: two rows need 45, which is 20 less
    // than the 65 at the start.
    EXPECT_EQ(window.height(), before.height() - 20);
    EXPECT_EQ(set.list->height(), 45);
}

TEST_F(MainWindowTest, InstallingTheSameSetAgainDoesNothingAndAStrangerIsRefused)
{
    const QRect saved = window.originalFrame();
    // Widening the window first makes the check count: a second full installation could record
    // this new frame as the original one.
    window.setGeometry(window.geometry().adjusted(0, 0, 20, 0));
    window.setContentView(set.frame, set.margin, set.list, set.sizer, &closer, true);
    EXPECT_EQ(window.originalFrame(), saved); // no reset

    TestSet other;
    QObject stranger;
    window.setContentView(other.frame, other.margin, other.list, other.sizer, &stranger, true);
    // A refused set hides the window but leaves the earlier content installed.
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.contentView(), set.frame);
    // The window did not take the refused set, so the test frees it.
    delete other.frame;
}

TEST_F(MainWindowTest, ZoomTwiceReturnsTheFrameAndTheTopIsClamped)
{
    const QRect before = window.geometry();
    window.performZoom();
    EXPECT_TRUE(window.isZoomed());
    EXPECT_EQ(window.geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    window.performZoom();
    EXPECT_FALSE(window.isZoomed());
    EXPECT_EQ(window.geometry(), before);

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Asks for a top edge 300 above the usable area; the window must land with its title bar at
    // the area's top and within reach.
    window.setFrameDisplay(QRect(area.x() + 10, area.y() - 300, 600, 500));
    EXPECT_EQ(window.geometry().top(), area.top());
}

TEST_F(MainWindowTest, TheSizerStopsAtTheMinimumWithTheTopEdgeFixed)
{
    const QRect grip = set.frame->sizerFrame();
    ASSERT_FALSE(grip.isEmpty());
    const QRect before = window.geometry();
    // The press must fall inside the grip, since that is what puts the frame into resizing instead
    // of moving.
    QTest::mousePress(set.frame, Qt::LeftButton, {}, grip.center());
    EXPECT_TRUE(set.frame->isResizing());
    // Dragged far up and left: 392 wide, 387 plus the list's 65 high.
    QMouseEvent drag(QEvent::MouseMove,
                     QPointF(grip.center() - QPoint(900, 900)),
                     QPointF(set.frame->mapToGlobal(grip.center() - QPoint(900, 900))),
                     Qt::NoButton,
                     Qt::LeftButton,
                     Qt::NoModifier);
    // Delivered straight to the frame and handled before the call returns, although the point lies
    // far outside the window.
    QApplication::sendEvent(set.frame, &drag);
    EXPECT_EQ(window.width(), 392);
    // The minimum of 387 applies to the part above the list, so the list's 65 comes on top and the
    // window stops at 452.
    EXPECT_EQ(window.height(), 387 + 65);
    EXPECT_EQ(window.geometry().topLeft(), before.topLeft());
    EXPECT_EQ(set.list->geometry().bottom(), window.height() - 1);
    QTest::mouseRelease(set.frame, Qt::LeftButton, {}, grip.center());
    EXPECT_FALSE(set.frame->isResizing());
}

TEST_F(MainWindowTest, CloseAsksTheControllerAndTitleBarChrome)
{
    window.performClose();
    // The closer answers no, so it is asked once and the window stays open.
    EXPECT_EQ(closer.asked, 1);
    EXPECT_TRUE(window.isVisible());

    // Head buttons: the inactive image on all three while the window is not active, hover on all three.
    auto* close = set.frame->headButton(0);
    ASSERT_NE(close, nullptr);
    set.frame->enableHeadButtons(false);
    // The hover is set while the buttons are disabled. It must not show yet, but it is kept: the
    // hover image below appears on enabling, with no second call.
    set.frame->mouseOnHeadButtons(true);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(set.frame->headButton(i)->currentStateImage(false), QStringLiteral("hbClose_Inactive"));
    }
    set.frame->enableHeadButtons(true);
    EXPECT_EQ(set.frame->headButton(1)->currentStateImage(false), QStringLiteral("hbMinimize_MOver"));
    // Pressed wins over hover, which is still set here.
    EXPECT_EQ(set.frame->headButton(2)->currentStateImage(true), QStringLiteral("hbResize_Pressed"));
    set.frame->mouseOnHeadButtons(false);
    EXPECT_EQ(close->currentStateImage(false), QStringLiteral("hbClose_Active"));
    // The button is centred on (15, 12), which puts its top left corner at (8, 5).
    EXPECT_EQ(close->geometry(), QRect(QPoint(15, 12) - QPoint(7, 7), KZLightHeadButton::buttonSize()));

    // The title area starts right of the zoom button; a bottom margin below zero is none.
    const QRect title = set.frame->titleRect();
    // QRect::right() is the last pixel inside the button, so the title area begins one further on
    // and the two never overlap.
    EXPECT_EQ(title.left(), set.frame->headButton(2)->geometry().right() + 1);
    EXPECT_EQ(title.top(), -2);
    EXPECT_EQ(title.height(), 23);
    set.frame->setTransparentBottomMargin(-5);
    EXPECT_EQ(set.frame->transparentBottomMargin(), 0);
}
