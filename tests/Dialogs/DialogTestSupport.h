#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Modal dialogs block the test until they end: the test hands over what to do once the dialog shows.
// The step is retried until the wanted top-level widget is visible (or a few seconds passed).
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
                step(found);
                return;
            }
        }
        if (clock->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
            delete clock;
        }
    });
    timer->start();
}
