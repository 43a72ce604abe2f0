#pragma once

#include <QString>

// Who sent a log line, as far as the log router cares: a backup project's name (quoted in the lines) and
// whether that project is the selected one (only then may it change the status line).
class ILogSender
{
public:
    virtual ~ILogSender() = default;
    virtual QString logSenderName() const = 0;
    virtual bool isLogSenderSelected() const = 0;
};
