// SPDX-License-Identifier: MIT
// The module the velkrand command loads for KWin's picture.
#include "KWinEntry.h"

#include "CaughtFailure.h"
#include "Failure.h"

extern "C" __attribute__((visibility("default"))) velkrand::GrabKWin velkrand_grab_kwin;

bool velkrand_grab_kwin(const std::string &output, std::chrono::milliseconds timeout,
                        velkrand::KWinFrame &frame, std::string &failure, bool &refused)
{
    try {
        frame = velkrand::captureKWinScreen(output, timeout);
        return true;
    } catch (const velkrand::GrabRefused &refusal) {
        failure = refusal.what();
        refused = true;
    } catch (...) {
        failure = velkrand::caughtFailure().message;
    }
    return false;
}
