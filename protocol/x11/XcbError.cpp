// SPDX-License-Identifier: MIT
#include "XcbError.h"

#include "Failure.h"
#include "Messages.h"

#include <string>

namespace velkrand {

namespace {

// Turns a broken xcb connection or an X error reply into a thrown Failure carrying a message for
// the user. The connection is checked before the error code, so a broken one is reported as such
// whatever error came with it. Access becomes GrabRefused; Alloc and every other code become plain
// Failures, the last naming the code.
std::string xErrorText(const xcb_generic_error_t &error)
{
    switch (error.error_code) {
    case XCB_ALLOC:
        return messages::outOfSystemResources;
    case XCB_ACCESS:
        return "The X server refused to let the screen be read";
    default:
        return "The X server could not read the screen (X error " + std::to_string(error.error_code)
            + ")";
    }
}

} // namespace

void throwConnectionFailure(xcb_connection_t *connection)
{
    if (xcb_connection_has_error(connection) == XCB_CONN_CLOSED_MEM_INSUFFICIENT)
        throw Failure(messages::outOfMemory);
    throw Failure(messages::connectionLost);
}

void throwXError(xcb_connection_t *connection, xcb_generic_error_t *error)
{
    // Owned at once, so every throw frees it; a null error on a live connection counts as the
    // server being out of resources.
    const XcbReply<xcb_generic_error_t> owned(error);
    if (xcb_connection_has_error(connection))
        throwConnectionFailure(connection);
    if (!owned)
        throw Failure(messages::outOfSystemResources);
    if (owned->error_code == XCB_ACCESS)
        throw GrabRefused(xErrorText(*owned));
    throw Failure(xErrorText(*owned));
}

} // namespace velkrand
