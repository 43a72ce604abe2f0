/*
 * Creates a unique folder under /tmp, points the process's home variables at it and deletes the
 * tree on normal exit.
 */
#include "testsupport/TempHome.h"

#include <QDir>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {
std::string g_home;

void removeTree()
{
    if (!g_home.empty()) {
        QDir(QString::fromStdString(g_home)).removeRecursively();
    }
}
} // namespace

void TempHome::installProcessHome()
{
    // mkdtemp fills in the six X characters in place, so this must be a writable buffer.
    std::string pattern = "/tmp/vx-test-home-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::abort();
    }
    g_home = pattern;
    const std::string data = g_home + "/.local/share";
    const std::string config = g_home + "/.config";
    QDir().mkpath(QString::fromStdString(data));
    QDir().mkpath(QString::fromStdString(config));
    setenv("HOME", g_home.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Registered after g_home was constructed, so removeTree runs before that string is destroyed.
    std::atexit(removeTree);
}

QString TempHome::path()
{
    return QString::fromStdString(g_home);
}
