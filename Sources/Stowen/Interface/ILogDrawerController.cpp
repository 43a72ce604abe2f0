/*
 * Shows log text in a read-only window and passes incoming lines to the view in batches. appendLog
 * collects lines in m_pending and posts a single zero-delay timer; flushPending moves them into
 * the view when the timer fires, when kMaxLines have gathered, or when text or scrollToVisible
 * needs them. There is one shared window, made on first use and kept until releaseShared. Showing,
 * toggling and closing are reported to CLogWindowPrefs. As a widget without locks it belongs to
 * the GUI thread.
 */
#include "Stowen/Interface/ILogDrawerController.h"

#include "Platform/Widgets/Workspace.h"
#include "Stowen/Interface/MainWndController.h"
#include "Stowen/Log/CLogWindowPrefs.h"
#include "Stowen/Registry/CBackupContainer.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace {
ILogDrawerController* s_shared = nullptr;
}

ILogDrawerController* ILogDrawerController::sharedLogWindowController()
{
    if (!s_shared) {
        s_shared = new ILogDrawerController();
    }
    return s_shared;
}

// The pointer is cleared so that the next request makes a new window instead of using the deleted
// one. Lines still waiting in m_pending are lost with the window, and its posted timer does not
// fire, since the window is the timer's context object.
void ILogDrawerController::releaseShared()
{
    delete s_shared;
    s_shared = nullptr;
}

ILogDrawerController::ILogDrawerController()
    : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("LogWindow"));
    setWindowTitle(tr("Log"));
    // Keeps this window out of Qt's count for quitting when the last window closes.
    setAttribute(Qt::WA_QuitOnClose, false);

    m_logView = new QPlainTextEdit(this);
    m_logView->setObjectName(QStringLiteral("logView"));
    m_logView->setReadOnly(true);
    m_logView->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Beyond this number of blocks the view drops the oldest ones by itself.
    m_logView->setMaximumBlockCount(kMaxLines);
    m_logView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    m_clearLogViewButton = new QPushButton(tr("Clear"), this);
    m_clearLogViewButton->setObjectName(QStringLiteral("clearLogViewButton"));
    m_showHistoryButton = new QPushButton(tr("Show History"), this);
    m_showHistoryButton->setObjectName(QStringLiteral("showHistoryButton"));
    connect(m_clearLogViewButton, &QPushButton::clicked, this, [this] {
        clearView();
    });
    connect(m_showHistoryButton, &QPushButton::clicked, this, [this] {
        showHistory();
    });

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(m_showHistoryButton);
    buttons->addStretch(1);
    buttons->addWidget(m_clearLogViewButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_logView, 1);
    layout->addLayout(buttons);

    resize(560, 420);
}

QWidget* ILogDrawerController::showWindow()
{
    Workspace::activate(this);
    CLogWindowPrefs::windowShown();
    return this;
}

void ILogDrawerController::toggleLogWindow()
{
    if (isVisible()) {
        hide();
    } else {
        Workspace::activate(this);
    }
    // hide() sends no close event, so the change is reported here. The state is read after the
    // switch: true means the window has just been shown.
    CLogWindowPrefs::windowToggled(isVisible());
}

bool ILogDrawerController::isWindowVisible() const
{
    return isVisible();
}

void ILogDrawerController::appendLog(const QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    // The router's lines carry their own line end; the view adds one per appended block. A run logs a
    // line per file: the lines of one turn of the event loop go into the view together, which lays
    // the text out once instead of once a line.
    QStringView block(text);
    // Exactly one line end goes: "Done\n" becomes one line, while "Done\n\n" keeps its blank line.
    if (block.endsWith(QLatin1Char('\n'))) {
        block.chop(1);
    }
    // The count decides, not m_pending.isEmpty(): a first line of "\n" leaves the text empty but
    // counts as 1, and without the separator that blank line would vanish.
    if (m_pendingLines > 0) {
        m_pending += QLatin1Char('\n');
    }
    m_pending += block;
    // The count is of calls, not of line ends within a text. The limit keeps m_pending from
    // growing without end while the event loop is blocked; older lines would be dropped by the
    // view anyway.
    if (++m_pendingLines >= kMaxLines) {
        flushPending();
        return;
    }
    if (!m_flushPosted) {
        // One posted timer serves the lines that arrive before it fires. If the limit or text has
        // flushed them already, it finds a count of 0 and does nothing.
        m_flushPosted = true;
        QTimer::singleShot(0, this, [this] {
            m_flushPosted = false;
            flushPending();
        });
    }
}

// Const, with mutable members behind it, because text is const and must still include the waiting
// lines.
void ILogDrawerController::flushPending() const
{
    if (m_pendingLines == 0) {
        return;
    }
    m_logView->appendPlainText(m_pending);
    m_pending.clear();
    m_pendingLines = 0;
    QScrollBar* bar = m_logView->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ILogDrawerController::clearView()
{
    // The waiting lines go as well; otherwise they would turn up in the cleared view on the next
    // turn of the event loop.
    m_pending.clear();
    m_pendingLines = 0;
    m_logView->clear();
}

void ILogDrawerController::showHistory()
{
    Workspace::openFolder(CBackupContainer::getLogsPath());
}

void ILogDrawerController::scrollToVisible()
{
    flushPending();
    QScrollBar* bar = m_logView->verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString ILogDrawerController::text() const
{
    flushPending();
    return m_logView->toPlainText();
}

void ILogDrawerController::closeEvent(QCloseEvent* event)
{
    // The flag lets the preferences tell a close by the user from the close that is part of
    // quitting.
    CLogWindowPrefs::windowWillClose(MainWndController::isAppClosing());
    QWidget::closeEvent(event);
}
