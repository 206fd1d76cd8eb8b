// SPDX-License-Identifier: MIT
// The module the velkrand command loads for KWin's picture.
#include "KWinEntry.h"

#include "CaughtFailure.h"
#include "Failure.h"

namespace {

using velkrand::KWinPicture;

// Hands ownership of the picture to the command as a raw pointer, which comes back through
// close(); on any exception it returns null with failure set.
KWinPicture *capture(const std::string &output, std::chrono::milliseconds timeout,
                     std::string &failure, bool &refused)
{
    try {
        return velkrand::captureKWinScreen(output, timeout).release();
    } catch (const velkrand::GrabRefused &refusal) {
        failure = refusal.what();
        refused = true;
    } catch (...) {
        failure = velkrand::caughtFailure().message;
    }
    return nullptr;
}

// On success, row points into the picture's buffer; on failure, row is left unchanged.
bool row(KWinPicture &picture, int y, const unsigned char *&row, std::string &failure)
{
    try {
        row = picture.row(y);
        return true;
    } catch (...) {
        failure = velkrand::caughtFailure().message;
    }
    return false;
}

bool end(KWinPicture &picture, std::string &failure)
{
    try {
        picture.end();
        return true;
    } catch (...) {
        failure = velkrand::caughtFailure().message;
    }
    return false;
}

void close(KWinPicture *picture)
{
    delete picture;
}

const velkrand::KWinEntries entries {capture, row, end, close};

} // namespace

// C linkage and default visibility let the command find this entry by the name kwinEntriesName.
extern "C" __attribute__((visibility("default"))) velkrand::KWinEntriesOf velkrand_kwin_entries;

const velkrand::KWinEntries *velkrand_kwin_entries()
{
    return &entries;
}
