/*
 * Lets a test compare a folder with what a disc image holds: readBackImage extracts the image into
 * a folder, and filesBelow turns a folder into a map that can be compared with another.
 */
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>

// Every file below root: relative path -> contents.
inline QMap<QString, QByteArray> filesBelow(const QString& root)
{
    QMap<QString, QByteArray> tree;
    // Hidden files are included; folders are not, so an empty folder leaves no entry.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that can't be opened is left out of the map, so it shows up as a difference in a
        // comparison.
        if (file.open(QIODevice::ReadOnly)) {
            tree.insert(QDir(root).relativeFilePath(path), file.readAll());
        }
    }
    return tree;
}

// Reads a disc image back with xorriso, every file extracted below into.
inline bool readBackImage(const QString& image, const QString& into)
{
    QProcess xorriso;
    xorriso.setProcessChannelMode(QProcess::MergedChannels);
    xorriso.start(QStringLiteral("xorriso"),
                  {QStringLiteral("-no_rc"),
                   QStringLiteral("-osirrox"),
                   QStringLiteral("on"),
                   QStringLiteral("-indev"),
                   QStringLiteral("stdio:") + image,
                   QStringLiteral("-extract"),
                   QStringLiteral("/"),
                   into});
    return xorriso.waitForFinished(60000) && xorriso.exitCode() == 0;
}

