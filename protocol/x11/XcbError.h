// SPDX-License-Identifier: MIT
#pragma once
// xcb's replies and errors, and the failures they become.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace velkrand {

// A reply or error from xcb, which the caller frees with free().
struct XcbFree
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// Throws the Failure that tells the user why a request failed: the connection lost, a reply too
// big for our memory ("Out of memory"), the server out of resources or refusing to let the
// screen be read. Takes ownership of error.
[[noreturn]] void throwXError(xcb_connection_t *connection, xcb_generic_error_t *error);

// Throws the Failure for a connection that broke: "Out of memory" when libxcb closed it because
// a reply did not fit in memory (no lost server), else the connection lost.
[[noreturn]] void throwConnectionFailure(xcb_connection_t *connection);

} // namespace velkrand
