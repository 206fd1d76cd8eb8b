// SPDX-License-Identifier: MIT
#pragma once
// The command takes KWin's picture through the bus library in a module of its own, which it
// loads only on KWin's route: linked into the command, the library and the ones it needs would
// be loaded on every route, and the X11 grab needs none of them. Nothing is thrown across: each
// entry hands back the message of what failed.

#include "KWinScreenshot.h"

#include <chrono>
#include <string>

namespace velkrand {

struct KWinEntries
{
    // captureKWinScreen(); null on failure, with refused set where the portal may still take
    // the picture.
    KWinPicture *(*capture)(const std::string &output, std::chrono::milliseconds timeout,
                            std::string &failure, bool &refused);
    // KWinPicture::row() and end(); false on failure.
    bool (*row)(KWinPicture &picture, int y, const unsigned char *&row, std::string &failure);
    bool (*end)(KWinPicture &picture, std::string &failure);
    void (*close)(KWinPicture *picture);
};

using KWinEntriesOf = const KWinEntries *();

inline constexpr const char *kwinEntriesName = "velkrand_kwin_entries";

} // namespace velkrand
