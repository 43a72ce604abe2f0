/*
 * Closes the descriptor held before taking a different one, and fills a pipe's ends only once
 * pipe2 has succeeded.
 */
#include "Platform/Process/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0 && m_fd != fd) {
        ::close(m_fd);
    }
    m_fd = fd;
}

bool Pipe::create(Pipe& pipe)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    pipe.readEnd.reset(fds[0]);
    pipe.writeEnd.reset(fds[1]);
    return true;
}
