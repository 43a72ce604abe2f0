#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QTest>
#include <QWidget>

#include "NewInterface/IVXProcessIndicatorView.h"

#include <memory>

// Drags mime data over a widget and drops it at point, as the window system would deliver it.
// Answers whether the widget accepted the drag when it entered.
inline bool dropOn(QWidget* widget, const QPoint& point, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
    QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    return true;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Picks the pop-up item of the volume mounted at mountPoint, as the user does.
inline bool chooseVolume(QComboBox* popup, const QString& mountPoint)
{
    const int index = popup->findData(mountPoint, Qt::ToolTipRole);
    if (index < 0) {
        return false;
    }
    popup->setCurrentIndex(index);
    Q_EMIT popup->activated(index);
    return true;
}

// Whether the round main button takes clicks (ready or stop).
inline bool isMainButtonLive(const IVXProcessIndicatorView* button)
{
    return button->buttonState() != IVXProcessIndicatorView::StateNone;
}

// Clicks the middle of the round main button with the mouse, as the user does.
inline void clickMainButton(IVXProcessIndicatorView* button)
{
    button->repaint();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->buttonFrame().center().toPoint());
}
