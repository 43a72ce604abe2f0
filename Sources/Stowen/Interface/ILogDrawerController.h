#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// The log window: every line the log router sends to it, kept for the whole launch until cleared.
// A hidden application can run for weeks, so the window keeps the newest kMaxLines lines only.
class ILogDrawerController : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxLines = 20000;

    static ILogDrawerController* sharedLogWindowController();
    // Goes with the application (tests make a new one after it).
    static void releaseShared();

    // Brings the window to the front and remembers that it shows; answers the window.
    QWidget* showWindow();
    void toggleLogWindow();
    bool isWindowVisible() const;
    void appendLog(const QString& text);
    void clearView();
    // Opens the logs folder in the file browser.
    void showHistory();
    void scrollToVisible();
    QString text() const;

    QPlainTextEdit* logView() const
    {
        return m_logView;
    }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ILogDrawerController();

    QPlainTextEdit* m_logView;
    QPushButton* m_clearLogViewButton;
    QPushButton* m_showHistoryButton;
    void flushPending() const;

    // Lines waiting to go into the view on the next turn of the event loop.
    mutable QString m_pending;
    mutable int m_pendingLines = 0;
    bool m_flushPosted = false;
};
