// SPDX-License-Identifier: MIT
// Runs a command and prints its wall time in milliseconds, its peak resident memory in
// kilobytes, its processor time (user and system) in milliseconds and when it ended by the
// monotonic and by the real-time clock, in microseconds (to set beside the stamps of
// WAYLAND_DEBUG, whose clock changed between versions): "MS KB CPU-MS END-MONO END-REAL". A
// process of its own, small and without Qt, because the kernel takes a child's peak as at least
// the memory of whoever forked it.
//   spawn_peak COMMAND [ARGUMENT...]
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child)
        return 1;
    const double ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
    const auto microseconds = [](clockid_t clock) {
        timespec now {};
        clock_gettime(clock, &now);
        return (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000;
    };
    const long long endedMonotonic = microseconds(CLOCK_MONOTONIC);
    const long long endedReal = microseconds(CLOCK_REALTIME);
    const auto milliseconds = [](const timeval &time) {
        return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3;
    };
    std::printf("%.3f %ld %.3f %lld %lld\n", ms, usage.ru_maxrss,
                milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime), endedMonotonic,
                endedReal);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
