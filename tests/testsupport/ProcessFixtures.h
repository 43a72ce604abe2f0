#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

// Helpers for tests that run real child processes.
namespace ProcessFixtures {

// Writes an executable shell script.
void writeScript(const QString& path, const QByteArray& body);
// Runs the event loop until done() holds; false when it does not hold within a generous limit
// (a safety net against a hanging test, not a timing assertion).
bool runEventLoopUntil(const std::function<bool()>& done, int limitMsecs = 60000);
// Runs body in a forked copy of this test program, with at most extraMemoryBytes more address space
// than the program has now and at most seconds of time, and gives its result: body's return value,
// or -1 when the child was ended (killed by the time limit, or failed for lack of memory). For code
// that, when faulty, would wait or read for ever: the test fails instead of hanging.
int resultInChild(const std::function<int()>& body, unsigned seconds, size_t extraMemoryBytes);
// Processes (also zombies) whose parent is this test program.
QList<uint32_t> childrenOfTest();
// The path of one file in the bundle's resources folder.
QString bundleResource(const QString& name);
// Places a folder in front of PATH while it lives.
class PathPrefix
{
public:
    explicit PathPrefix(const QString& folder);
    ~PathPrefix();

private:
    QByteArray m_old;
};

// Sets this process's file creation mask while it lives (a desktop session's 022, say), and puts the
// one it found back.
class FileCreationMask
{
public:
    explicit FileCreationMask(mode_t mask);
    ~FileCreationMask();
    FileCreationMask(const FileCreationMask&) = delete;
    FileCreationMask& operator=(const FileCreationMask&) = delete;

private:
    mode_t m_old;
};
// This process's file creation mask, left as it is.
mode_t currentFileCreationMask();

} // namespace ProcessFixtures
