// SPDX-License-Identifier: MIT
#pragma once

#include "Platform.h"

namespace velkrand {

// A true blocking sleep of the event-loop thread: no event is handled meanwhile.
class ThreadPause final : public Pause
{
public:
    void sleep(int milliseconds) override;
};

} // namespace velkrand
