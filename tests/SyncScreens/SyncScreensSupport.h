#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QTest>
#include <QWidget>

#include "Interface/DragAndDrop.h"
#include "NewInterface/IVXProcessIndicatorView.h"

#include <map>
#include <memory>

#include <utime.h>

// Drags these addresses over a widget and drops them at point, as the window system would deliver it.
// Answers whether the drop was accepted.
inline bool dropOn(QWidget* widget, const QPoint& point, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    return dropOn(widget, point, &data);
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

// The files below a folder, hidden ones too, by their names below it, with their contents.
inline std::map<QString, QByteArray> filesOf(const QString& folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path.mid(folder.size() + 1)] = readFile(path);
    }
    return files;
}

// Sets a file's access and modification times to seconds since 1970.
inline void setFileTime(const QString& path, time_t seconds)
{
    utimbuf times = {seconds, seconds};
    ::utime(QFile::encodeName(path).constData(), &times);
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
