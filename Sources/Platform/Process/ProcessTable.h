#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

// The kernel's table of processes, read from /proc.
class ProcessTable
{
public:
    struct Record
    {
        uint32_t pid = 0; // 0: not found
        uint32_t ppid = 0;
        uint32_t ruid = 0;
        uint32_t suid = 0;
        bool running = false; // not stopped and not a zombie
        QByteArray command; // the kernel's short command name (at most 15 bytes)
    };

    // Every process that can be read, in the order of /proc.
    static QList<Record> all();
    static Record find(uint32_t pid);
    // The first child of parentPid whose command name matches name: a name that begins with "*"
    // matches every command name that ends with the rest; any other name must be equal.
    static Record findChild(const QByteArray& name, uint32_t parentPid);
    static QList<Record> children(uint32_t parentPid);
    static bool nameMatches(const QByteArray& pattern, const QByteArray& command);

    // The argument vector and the environment of a process as the kernel shows them (NUL-separated).
    static QByteArray commandLine(uint32_t pid);
    static QByteArray environment(uint32_t pid);
};
