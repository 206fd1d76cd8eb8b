// SPDX-License-Identifier: MIT
#pragma once

#include "ScreenGrabber.h"

#include <QString>

namespace velkrand {

// Qt's own screen grab: portable, but on X11 it reads the frame over the X socket.
class QtScreenGrabber final : public ScreenGrabber
{
public:
    // screen: the name of Qt's screen to take; empty for the primary one.
    explicit QtScreenGrabber(QString screen = {});
    QImage grabPrimaryScreen() override;

private:
    QString screen;
};

} // namespace velkrand
