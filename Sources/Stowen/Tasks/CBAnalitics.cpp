/*
 * Turns the counters and dates of a build run into the text lines of its summary. The summary
 * function works from the struct's fields, so counts, sizes and both dates have to be filled in
 * before it is called. It relies on the static helpers for sizes and durations, which keep no
 * state and can be used alone. Division by a zero count or size is avoided in each share that is
 * worked out.
 */
#include "Stowen/Tasks/CBAnalitics.h"

#include <QCoreApplication>

#include <limits>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("IBackup", text);
}

} // namespace

QString CBAnalitics::progressSizeText(double bytes)
{
    // The unit is chosen before rounding, so 1048575 bytes still count as KB and show as "1024.00
    // KB".
    if (bytes < 1024.0) {
        return QString::asprintf("%.0lf B", bytes);
    }
    if (bytes < 1048576.0) {
        return QString::asprintf("%.2lf KB", bytes / 1024.0);
    }
    if (bytes < 1073741824.0) {
        return QString::asprintf("%.2lf MB", bytes / 1048576.0);
    }
    return QString::asprintf("%.2lf GB", bytes / 1073741824.0);
}

QString CBAnalitics::summarySizeText(quint64 bytes)
{
    if (bytes <= 1023) {
        return QString::asprintf("%llu B", static_cast<unsigned long long>(bytes));
    }
    const float value = static_cast<float>(bytes);
    if (bytes <= 1048575) {
        return QString::asprintf("%.2f KB", static_cast<double>(value / 1024.0f));
    }
    // MB is the largest unit here, unlike in the progress text: 1073741824 bytes give "1024.00
    // MB".
    return QString::asprintf("%.2f MB", static_cast<double>(value / 1048576.0f));
}

quint32 CBAnalitics::durationSeconds(const QDateTime& begin, const QDateTime& end)
{
    if (!begin.isValid() || !end.isValid()) {
        return 0;
    }
    const qint64 seconds = begin.secsTo(end);
    if (seconds <= 0) {
        return 0;
    }
    // Clamped before the cast, which would otherwise wrap a very long span to a small number.
    if (seconds > std::numeric_limits<quint32>::max()) {
        return std::numeric_limits<quint32>::max();
    }
    return static_cast<quint32>(seconds);
}

QString CBAnalitics::durationText(quint32 seconds)
{
    const quint32 hours = seconds / 3600;
    // Evaluated from left to right: 3725 seconds leave 125 after the whole hour, which makes 2
    // minutes, with 5 seconds as the rest.
    const quint32 minutes = seconds % 3600 / 60;
    const quint32 rest = seconds % 60;
    if (hours >= 1) {
        return QStringLiteral("%1: %2").arg(tr("Duration"),
                                            tr("%1 hour %2 min %3 sec").arg(hours).arg(minutes).arg(rest));
    }
    return QStringLiteral("%1: %2").arg(tr("Duration"), tr("%1 min %2 sec").arg(minutes).arg(rest));
}

QStringList CBAnalitics::summaryLines(const QString& projectName, bool compressed, bool incremental) const
{
    QStringList lines;
    // Both texts are filled in by one call, so a project name that contains "%2" is kept as it is.
    lines << QStringLiteral("%1 %2:").arg(projectName, tr("backup summary"));
    if (warningCount != 0) {
        lines << QStringLiteral("%1: %2").arg(tr("Warnings")).arg(warningCount);
    }
    lines << durationText(durationSeconds(beginingDate, endingDate));
    lines << QStringLiteral("%1: %2 (%3) - %4 %5, %6 %7")
                 .arg(tr("Archived items"))
                 .arg(procFolderCount + procFileCount)
                 .arg(summarySizeText(procSize))
                 .arg(procFolderCount)
                 .arg(tr("folders"))
                 .arg(procFileCount)
                 .arg(tr("files"));
    // Nothing archived gives no share of the original size: the division would have no meaning.
    if (compressed && procSize != 0) {
        // Worked out in floating point, as integer division would lose the fraction: 500 bytes
        // from 2000 give 25.00. The share can exceed 100 when the archive is larger than its
        // input.
        const double share = 100.0 / static_cast<double>(procSize) * static_cast<double>(resultSize);
        lines << QStringLiteral("%1: %2 (%3% %4)")
                     .arg(tr("Resulting size"), summarySizeText(resultSize), QString::asprintf("%.2f", share),
                          tr("of original size"));
    } else {
        lines << QStringLiteral("%1: %2").arg(tr("Resulting size"), summarySizeText(resultSize));
    }
    if (incremental) {
        // Compares files only, without folders: 5 archived out of 200 give 2.50%.
        const double share = totalFileCount == 0
            ? 0.0
            : 100.0 / static_cast<double>(totalFileCount) * static_cast<double>(procFileCount);
        lines << QStringLiteral("%1: %2% (%3 %4 %5)")
                     .arg(tr("Modified or added files"), QString::asprintf("%.2f", share))
                     .arg(procFileCount)
                     .arg(tr("out of"))
                     .arg(totalFileCount);
    }
    return lines;
}
