#pragma once

#include "Platform/Process/UniqueFd.h"

#include <QByteArray>
#include <QString>

// Our end of a child's standard input (or of another descriptor meant for it). Writes are whole;
// a reader that has gone makes write() answer false instead of raising SIGPIPE in our process.
class WritePipe
{
public:
    explicit WritePipe(UniqueFd fd);
    WritePipe(const WritePipe&) = delete;
    WritePipe& operator=(const WritePipe&) = delete;

    [[nodiscard]] bool write(const QByteArray& data);
    // The text in UTF-8 followed by a line feed.
    [[nodiscard]] bool writeLine(const QString& line);
    void close();
    bool isOpen() const
    {
        return m_fd.isValid();
    }
    int fd() const
    {
        return m_fd.get();
    }

private:
    UniqueFd m_fd;
};
