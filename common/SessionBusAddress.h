// SPDX-License-Identifier: MIT
#pragma once

#include "Failure.h"
#include "Messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velkrand {

// The words that open every failure to reach the session bus, for peer.
inline std::string noSessionBus(const std::string &peer)
{
    return "Cannot take a screenshot: no D-Bus session bus to reach " + peer;
}

// The session bus the program may use, for both bus libraries: DBUS_SESSION_BUS_ADDRESS, or
// where it is not set the user's bus of a systemd session, the socket of the user's own in the
// runtime folder that the bus library looks for before it autolaunches (which would start a
// bus of its own, and with it desktop services that outlive the program). Throws Failure,
// naming peer, when neither is there.
inline std::string sessionBusAddress(const std::string &peer)
{
    if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string socket = std::string(runtime ? runtime : "") + "/bus";
    struct stat status = {};
    if (!runtime || runtime[0] != '/' || ::stat(socket.c_str(), &status) != 0
        || !S_ISSOCK(status.st_mode) || status.st_uid != ::getuid())
        throw Failure(noSessionBus(peer) + " (DBUS_SESSION_BUS_ADDRESS is not set). "
                      + messages::outsideSessionHint);
    // A value in an address escapes every byte but these.
    static const char hex[] = "0123456789abcdef";
    std::string address = "unix:path=";
    for (const unsigned char byte : socket) {
        if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z')
            || (byte >= 'A' && byte <= 'Z') || byte == '-' || byte == '_' || byte == '/'
            || byte == '.' || byte == '*') {
            address += char(byte);
        } else {
            address += '%';
            address += hex[byte >> 4];
            address += hex[byte & 0xf];
        }
    }
    return address;
}

} // namespace velkrand
