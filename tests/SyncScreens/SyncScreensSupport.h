#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include "Interface/DragAndDrop.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "Stowen/Model/PathNames.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <utime.h>

// Drags these addresses over a widget and drops them at point, as the window system would deliver it.
// Answers whether the drop was accepted.
inline bool dropOn(QWidget* widget, const QPoint& point, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    return dropOn(widget, point, &data);
}

// Files are written and read by the bytes their paths stand for (the lossless form of PathNames): a
// test's folders may hold names that are not UTF-8.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    std::ofstream file(PathNames::encodeFileName(path).toStdString(), std::ios::binary | std::ios::trunc);
    file.write(bytes.constData(), bytes.size());
    file.close();
    return !file.fail();
}

inline QByteArray readFile(const QString& path)
{
    std::ifstream file(PathNames::encodeFileName(path).toStdString(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// The files below a folder, hidden ones too, by their names below it, with their contents. Links to
// folders are not followed.
inline std::map<QString, QByteArray> filesOf(const QString& folder)
{
    namespace fs = std::filesystem;
    std::map<QString, QByteArray> files;
    const fs::path top = PathNames::encodeFileName(folder).toStdString();
    std::error_code error;
    for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end;
         it.increment(error)) {
        std::error_code kindError; // a link that leads nowhere is no file, and ends nothing
        if (it->is_regular_file(kindError)) {
            const QString name =
                PathNames::decodeFileName(QByteArray::fromStdString(it->path().lexically_relative(top).native()));
            files[name] = readFile(folder + QLatin1Char('/') + name);
        }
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
