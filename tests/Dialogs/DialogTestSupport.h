#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

// Modal dialogs block the test until they end: the test hands over what to do once the dialog shows.
// The step is retried until the wanted top-level widget is visible; after a minute without it, every
// visible dialog is cancelled and the test fails.
template <class T> void whenShown(std::function<void(T*)> step, const QString& objectName = QString())
{
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, step, objectName]() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            T* found = qobject_cast<T*>(widget);
            if (found && found->isVisible() && (objectName.isEmpty() || found->objectName() == objectName)) {
                timer->stop();
                timer->deleteLater();
                delete clock;
                QPointer<T> shown(found);
                step(found);
                // A step that left its dialog open would block the test for good.
                QTimer::singleShot(30000, [shown]() {
                    if (shown && shown->isVisible()) {
                        ADD_FAILURE() << "the dialog stayed open after the test's step";
                        if (auto* dialog = qobject_cast<QDialog*>(shown.data())) {
                            dialog->reject();
                        }
                    }
                });
                return;
            }
        }
        if (clock->elapsed() > 60000) {
            // The dialog never showed as expected: end whatever modal dialog blocks the test, so that
            // the test fails instead of hanging.
            timer->stop();
            timer->deleteLater();
            delete clock;
            ADD_FAILURE() << "the expected dialog did not show";
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                    dialog->reject();
                }
            }
        }
    });
    timer->start();
}
