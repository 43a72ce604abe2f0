#pragma once

#include <QApplication>
#include <QCheckBox>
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
