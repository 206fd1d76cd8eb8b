// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QString>

namespace velkrand {

// A session bus connection of our own, called name, to reach peer (named in the message when
// there is none): Qt's shared one, made on the main thread, holds incoming messages back until
// the event loop has run once, and a grab's wait never runs it. Only where a bus runs: without
// an address the bus library would start a bus of its own (autolaunch), and with it desktop
// services that outlive the program; the user's bus of a systemd session is taken then. Throws
// Failure when there is no bus or it cannot be reached; the next call tries again.
QDBusConnection connectSessionBus(const QString &name, const QString &peer);

} // namespace velkrand
