// SPDX-License-Identifier: MIT
#include "ThreadPause.h"

#include <chrono>
#include <thread>

namespace velkrand {

void ThreadPause::sleep(int milliseconds)
{
    // sleep_until restarts after a signal, so the whole pause is kept.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::this_thread::sleep_until(end);
}

} // namespace velkrand
