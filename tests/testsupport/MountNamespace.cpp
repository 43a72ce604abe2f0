/*
 * Gives the process its own copy of the mount tree, then stops changes from spreading between that
 * copy and the original.
 */
#include "testsupport/MountNamespace.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

bool MountNamespace::enter(QString* why)
{
    static bool entered = false;
    if (entered) {
        return true;
    }
    if (::geteuid() != 0) {
        *why = QStringLiteral("a mount namespace of its own needs root");
        return false;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        *why = QStringLiteral("unshare(CLONE_NEWNS): %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Nothing mounted or unmounted here travels back to the system's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = QStringLiteral("making the mounts private: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Set only when both steps worked; later calls then return at once instead of unsharing again.
    entered = true;
    return true;
}
