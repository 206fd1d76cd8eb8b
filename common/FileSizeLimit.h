// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>

#include <sys/resource.h>
#include <sys/types.h>

namespace velkrand {

// While it lives, a write past the limit on a file's size (RLIMIT_FSIZE) fails with EFBIG, which
// is told and undone, instead of ending the process by SIGXFSZ with a cut file left behind.
class FileSizeSignalIgnored
{
public:
    FileSizeSignalIgnored()
    {
        struct sigaction ignoring = {};
        ignoring.sa_handler = SIG_IGN;
        sigemptyset(&ignoring.sa_mask);
        ::sigaction(SIGXFSZ, &ignoring, &previous);
    }
    ~FileSizeSignalIgnored() { ::sigaction(SIGXFSZ, &previous, nullptr); }
    FileSizeSignalIgnored(const FileSizeSignalIgnored &) = delete;
    FileSizeSignalIgnored &operator=(const FileSizeSignalIgnored &) = delete;

private:
    struct sigaction previous = {};
};

// Whether a file may grow to end bytes under the limit on a file's size, so that a write which
// cannot be undone (in place, or to standard output) is refused before a byte is written.
inline bool withinFileSizeLimit(off_t end)
{
    rlimit limit {};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || (end >= 0 && rlim_t(end) <= limit.rlim_cur);
}

} // namespace velkrand
