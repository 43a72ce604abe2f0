#pragma once

#include <QApplication>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDialog>
#include <QPushButton>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>

#include <gtest/gtest.h>

// A file panel lists its folder on a thread of its own, and applies its first selection when the
// listing lands; landing after a name was typed, it would replace the typed name. A test types only
// once the folder has been listed for a moment.
inline bool filePanelsLoaded(QWidget* dialog)
{
    for (QFileSystemModel* model : dialog->findChildren<QFileSystemModel*>()) {
        const QString root = model->rootPath();
        // A folder whose entries are all hidden (a fresh home) lists nothing the panel shows.
        const QDir::Filters shown = QDir::AllEntries | QDir::NoDotAndDotDot | (model->filter() & QDir::Hidden);
        const bool listed
            = !root.isEmpty() && (model->rowCount(model->index(root)) > 0 || QDir(root).isEmpty(shown));
        if (!listed) {
            model->setProperty("vxListedAt", QVariant());
            return false;
        }
        const QVariant since = model->property("vxListedAt");
        if (!since.isValid()) {
            model->setProperty("vxListedAt", QDateTime::currentMSecsSinceEpoch());
            return false;
        }
        if (QDateTime::currentMSecsSinceEpoch() - since.toLongLong() < 100) {
            return false;
        }
    }
    return true;
}

// Modal dialogs block the test until they end: the test hands over what to do once the dialog shows.
// The step is retried until the wanted top-level widget is visible (or a few seconds passed).
// wanted picks the dialog among the visible ones of its type.
template <class T> void whenShown(std::function<void(T*)> step, std::function<bool(const T*)> wanted)
{
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, step, wanted]() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            T* found = qobject_cast<T*>(widget);
            if (found && found->isVisible() && wanted(found) && filePanelsLoaded(found)) {
                timer->stop();
                timer->deleteLater();
                delete clock;
                step(found);
                return;
            }
        }
        if (clock->elapsed() > 15000) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            // Never leave the test hanging in a dialog nobody will answer: close it, so the test fails.
            ADD_FAILURE() << "the awaited dialog did not show";
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        }
    });
    timer->start();
}

template <class T> void whenShown(std::function<void(T*)> step, const QString& objectName = QString())
{
    whenShown<T>(std::move(step), [objectName](const T* found) {
        return objectName.isEmpty() || found->objectName() == objectName;
    });
}

// Types the path into the panel's name field, as a user does, once the panel has read its folder
// (reading it later would select the preselected file over the typed name).
inline void typeName(QFileDialog* panel, const QString& path)
{
    if (auto* model = panel->findChild<QFileSystemModel*>()) {
        const QString folder = panel->directory().absolutePath();
        QTest::qWaitFor(
            [&] {
                return model->rowCount(model->index(folder)) > 0;
            },
            10000);
        QCoreApplication::processEvents();
    }
    auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(path);
}

// Answers the next file panel of type T with path (typed and confirmed), or cancels it for an empty
// path. A panel that does not take the answer is cancelled, so that the test fails instead of hanging.
template <class T> void answerPanel(const QString& path, std::function<void(T*)> before = {})
{
    whenShown<T>([path, before](T* panel) {
        if (before) {
            before(panel);
        }
        if (path.isEmpty()) {
            panel->reject();
            return;
        }
        // whenShown waited until the panel had listed its folder: the typed name stays.
        auto* edit = panel->template findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (edit) {
            edit->setText(path);
        }
        panel->accept();
        if (panel->isVisible()) {
            ADD_FAILURE() << "the panel did not take " << path.toStdString();
            panel->reject();
        }
    });
}

// Types into the password dialog that shows (full or small) and presses OK.
inline void answerPassword(const QString& password, bool remember = false)
{
    const auto isPasswordDialog = [](const QDialog* window) {
        return window->objectName() == QLatin1String("wFullDlg") || window->objectName() == QLatin1String("wSmallDlg");
    };
    whenShown<QDialog>([password, remember](QDialog* window) {
        const bool full = window->objectName() == QLatin1String("wFullDlg");
        auto* box = window->findChild<QCheckBox*>(full ? "chkPasswordInKeychainFull" : "chkPasswordInKeychainSmall");
        if (box->isChecked() != remember) {
            box->click();
        }
        QTest::keyClicks(window->findChild<QLineEdit*>(full ? "tfFullPassword" : "tfSmallPassword"), password);
        if (full) {
            QTest::keyClicks(window->findChild<QLineEdit*>("tfFullVerifyPassword"), password);
        }
        window->findChild<QPushButton*>(full ? "btnFullOk" : "btnSmallOk")->click();
    }, isPasswordDialog);
}

// Fails the test, and closes the dialog, should a password dialog show while it lives.
class NoPasswordDialog
{
public:
    NoPasswordDialog()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                const bool password = widget->objectName() == QLatin1String("wFullDlg")
                    || widget->objectName() == QLatin1String("wSmallDlg");
                if (password && widget->isVisible()) {
                    ADD_FAILURE() << "the password dialog showed";
                    widget->close();
                }
            }
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

// What a person's typing into a file panel showed on the way.
struct PanelTyping
{
    bool typedIntoNameField = false; // the keys reached the panel's name field
    bool completionShown = false; // the completion list was up while the keys came
};

// Types text into the file panel as a person does: key by key at a person's pace, each key sent to the
// panel's own window, where it reaches the focused widget (the name field) or the completion list when
// that is up. Text already in the field is selected first, so the typing replaces it. The confirming
// key (Return) is left to the caller.
inline PanelTyping typeIntoPanel(QFileDialog* panel, const QString& text, int msecsPerKey = 100)
{
    PanelTyping seen;
    panel->activateWindow();
    QApplication::setActiveWindow(panel);
    const bool focused = QTest::qWaitFor(
        [panel] {
            return QApplication::focusWidget() && panel->isAncestorOf(QApplication::focusWidget());
        },
        3000);
    auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    seen.typedIntoNameField = focused && edit && QApplication::focusWidget() == edit;
    QWindow* window = panel->windowHandle();
    if (!seen.typedIntoNameField || !window) {
        return seen;
    }
    if (!edit->text().isEmpty()) {
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    }
    QAbstractItemView* list = edit->completer() ? edit->completer()->popup() : nullptr;
    for (const QChar c : text) {
        // A window's key click takes no delay of its own: the pause between keys is waited here.
        QTest::qWait(msecsPerKey);
        QTest::keyClick(window, c.toLatin1());
        seen.typedIntoNameField = seen.typedIntoNameField && edit->hasFocus();
        seen.completionShown = seen.completionShown || (list && list->isVisible());
    }
    QTest::qWait(msecsPerKey);
    seen.completionShown = seen.completionShown || (list && list->isVisible());
    return seen;
}

// Presses Return in the panel's window, as a person confirms what was typed.
inline void pressReturn(QFileDialog* panel)
{
    if (QWindow* window = panel->windowHandle()) {
        QTest::keyClick(window, Qt::Key_Return);
    }
}

// Clicks the row of path in the panel's visible file view, at the place the view draws it.
inline bool clickRow(QFileDialog* panel, const QString& path)
{
    auto* model = panel->findChild<QFileSystemModel*>();
    QAbstractItemView* view = nullptr;
    for (auto* candidate : panel->findChildren<QAbstractItemView*>()) {
        const QString name = candidate->objectName();
        if ((name == QLatin1String("listView") || name == QLatin1String("treeView")) && candidate->isVisible()) {
            view = candidate;
        }
    }
    if (!model || !view) {
        return false;
    }
    const QModelIndex index = model->index(path);
    const QRect place = view->visualRect(index);
    if (!index.isValid() || place.isEmpty() || !view->viewport()->rect().contains(place.center())) {
        return false;
    }
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, place.center());
    return true;
}

// Clicks the panel's confirming button (Choose, Open, Save) at its drawn place.
inline bool clickConfirmButton(QFileDialog* panel)
{
    auto* box = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!box) {
        return false;
    }
    for (QAbstractButton* button : box->buttons()) {
        const QDialogButtonBox::ButtonRole role = box->buttonRole(button);
        if (role == QDialogButtonBox::AcceptRole && button->isVisible() && button->isEnabled()) {
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            return true;
        }
    }
    return false;
}
