#pragma once

#include <utility>

// Owns one file descriptor and closes it when it goes.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.m_fd, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd()
    {
        reset();
    }

    int get() const
    {
        return m_fd;
    }
    bool isValid() const
    {
        return m_fd >= 0;
    }
    int release()
    {
        return std::exchange(m_fd, -1);
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// A pipe whose two ends are close-on-exec: a child gets an end only by an explicit mapping.
struct Pipe
{
    UniqueFd readEnd;
    UniqueFd writeEnd;

    // errno is left set when it fails.
    [[nodiscard]] static bool create(Pipe& pipe);
};
