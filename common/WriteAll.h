// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace velkrand {

// Writes all size bytes to fd, on past a signal and a short write. False on a failure, errno
// saying why: ENOSPC where the file took nothing more.
inline bool writeAll(int fd, const void *bytes, std::size_t size)
{
    const auto *next = static_cast<const unsigned char *>(bytes);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        next += written;
        size -= std::size_t(written);
    }
    return true;
}

} // namespace velkrand
