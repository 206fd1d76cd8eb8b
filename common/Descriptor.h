// SPDX-License-Identifier: MIT
#pragma once

#include <unistd.h>

#include <utility>

namespace velkrand {

// Owns one open file descriptor, closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : fd(fd)
    {
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    // The moved-from object is left holding -1, so its destructor closes nothing.
    Descriptor(Descriptor &&other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    // This swaps instead of closing: the descriptor held here passes to other and is closed when
    // other goes.
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return fd; }
    void reset()
    {
        // Only a non-negative descriptor is closed. With fd set to -1 afterwards, a second reset
        // or the destructor closes nothing.
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd;
};

} // namespace velkrand
