/*
 * Builds process records by parsing text files under /proc anew on each call; nothing is cached.
 * readRecord() is the one parser: all() runs it over the numeric folder names, find() over a
 * single id, and findChild() and children() filter what all() returns. A process may end between
 * two reads, so a result is a snapshot and a failed read is an ordinary outcome.
 */
#include "Platform/Process/ProcessTable.h"

#include <QDir>
#include <QFile>

namespace {

QByteArray readProcFile(uint32_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    // A file that cannot be opened and one that is empty give the same empty array.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return {};
    }
    return file.readAll();
}

bool readRecord(uint32_t pid, ProcessTable::Record& record)
{
    // "pid (comm) state ppid ..."; the command name may itself hold blanks and parentheses.
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype open = stat.indexOf('(');
    // Searching for the last parenthesis keeps a name such as "a) b" whole: in "7 (a) b) S 1" open
    // is 2 and close is 7, so the fields start at 9 with the state and the parent's id.
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open) {
        return false;
    }
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields.at(0).isEmpty()) {
        return false;
    }
    record.pid = pid;
    record.command = stat.mid(open + 1, close - open - 1);
    const char state = fields.at(0).at(0);
    record.running = state != 'T' && state != 't' && state != 'Z' && state != 'X';
    record.ppid = fields.at(1).toUInt();

    const QByteArray status = readProcFile(pid, "status");
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith("Uid:")) {
            // The line lists the real, effective, saved and file-system ids, so index 2 is the
            // saved one.
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            if (ids.size() >= 3) {
                record.ruid = ids.at(0).toUInt();
                record.suid = ids.at(2).toUInt();
            }
            break;
        }
    }
    return true;
}

} // namespace

QList<ProcessTable::Record> ProcessTable::all()
{
    QList<Record> records;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const uint32_t pid = entry.toUInt(&isNumber);
        Record record;
        if (isNumber && readRecord(pid, record)) {
            records.append(record);
        }
    }
    return records;
}

ProcessTable::Record ProcessTable::find(uint32_t pid)
{
    Record record;
    if (!readRecord(pid, record)) {
        return {};
    }
    return record;
}

bool ProcessTable::nameMatches(const QByteArray& pattern, const QByteArray& command)
{
    // "*sh" matches "bash", and "*" alone matches every name because the rest is empty.
    if (pattern.startsWith('*')) {
        return command.endsWith(pattern.mid(1));
    }
    return command == pattern;
}

ProcessTable::Record ProcessTable::findChild(const QByteArray& name, uint32_t parentPid)
{
    for (const Record& record : all()) {
        if (record.ppid == parentPid && nameMatches(name, record.command)) {
            return record;
        }
    }
    return {};
}

QList<ProcessTable::Record> ProcessTable::children(uint32_t parentPid)
{
    QList<Record> result;
    for (const Record& record : all()) {
        if (record.ppid == parentPid) {
            result.append(record);
        }
    }
    return result;
}

QByteArray ProcessTable::commandLine(uint32_t pid)
{
    return readProcFile(pid, "cmdline");
}

QByteArray ProcessTable::environment(uint32_t pid)
{
    return readProcFile(pid, "environ");
}
