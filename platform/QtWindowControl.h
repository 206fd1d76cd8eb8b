// SPDX-License-Identifier: MIT
#pragma once

#include "Platform.h"

namespace velkrand {

// Hiding waits on the display server and repaints our other visible windows before returning.
class QtWindowControl final : public WindowControl
{
public:
    void hide(QWidget &window) override;
    void show(QWidget &window) override;
};

} // namespace velkrand
