#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The summary of one build run: what was archived, how long it took and how big the archive is.
struct CBAnalitics
{
    quint64 warningCount = 0;
    QDateTime beginingDate;
    QDateTime endingDate;
    quint64 totalFileCount = 0;
    quint64 procFolderCount = 0;
    quint64 procFileCount = 0;
    quint64 procSize = 0;
    quint64 resultSize = 0;

    void clear()
    {
        *this = CBAnalitics();
    }

    // The summary lines of a finished build, in the order they are logged.
    QStringList summaryLines(const QString& projectName, bool compressed, bool incremental) const;

    // Bytes as the build's status text shows them ("%.0lf B", "%.2lf KB", "%.2lf MB", "%.2lf GB").
    static QString progressSizeText(double bytes);
    // Bytes as the summary shows them ("%qu B", "%.2f KB", "%.2f MB").
    static QString summarySizeText(quint64 bytes);
    // Whole seconds between two dates: 0 for a negative span, the largest 32-bit value at most.
    static quint32 durationSeconds(const QDateTime& begin, const QDateTime& end);
    // "Duration: ..." with hours only from one hour on.
    static QString durationText(quint32 seconds);
};
