#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class ISynchron;

// The rsync argument list of a clone, and what is settled before every clone starts.
class CloneCommandLine
{
public:
    // The options in the order rsync is given them: the clone's own, then what a faithful Linux clone
    // needs besides (ACLs, devices and special files, numeric owners). Deleting on the destination
    // follows the project's delete option.
    static QStringList options(bool deleteOn);
    // "--from0" and "--exclude-from=<file>", or nothing without a file.
    static QStringList exclusions(const QString& excludeFile);
    // A deleting clone deletes nothing in the file systems mounted below its destination that are not its
    // own: "--filter=P /<name>/***" for each, names below the top of the transfer. Nothing when the clone
    // does not delete: the exclusion file keeps those places out of the copy either way.
    static QStringList protections(bool deleteOn, const QList<QByteArray>& names);
    // "--", the source with one "/" at its end, the destination as it is.
    static QStringList folders(const QString& source, const QString& destination);
    static QStringList arguments(const QString& toolPath,
                                 bool deleteOn,
                                 const QString& excludeFile,
                                 const QString& source,
                                 const QString& destination,
                                 const QList<QByteArray>& protectedNames = QList<QByteArray>());

    // Before every clone, started by hand or by the schedule: an end stays at the mount point it was
    // chosen at while its volume (by its recorded UUID) is mounted there; an end whose volume is now
    // mounted only elsewhere follows it. Then the pair is checked again. A
    // different volume at the remembered place, a destination that holds the system, our own folders or
    // the source, or ends that are not both mounted are refused with *reason.
    static bool resolveAndCheckEnds(ISynchron* project, QString* reason);
};
