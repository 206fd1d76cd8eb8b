// SPDX-License-Identifier: MIT
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

namespace velkrand {

// A System V segment the X server writes the screen into. Created readable by its owner only,
// so no other user of the machine can read the screen through it, and marked for removal as
// soon as this process has attached it: from then on the kernel frees it when the last
// attachment goes, even if this process dies. Every other path is undone by the destructor.
class SharedSegment
{
public:
    SharedSegment(xcb_connection_t *connection, std::size_t size);
    ~SharedSegment();
    SharedSegment(const SharedSegment &) = delete;
    SharedSegment &operator=(const SharedSegment &) = delete;

    // Detach the server's side while the connection still exists; the mapping stays for the
    // pictures that may still use it. detachServer() returns once the server has let go;
    // detachServerLater() lets it go in its own time, and free the memory then if we have
    // unmapped it already.
    void detachServer();
    void detachServerLater();
    // Unmaps our side. Done before the server's goes, the memory is freed by the server.
    void unmap();

    bool attached() const { return segment != 0; }
    // The server could not attach our segment: it cannot see this machine's memory.
    bool serverRefused() const { return refused; }
    std::uint32_t serverSegment() const { return segment; }

    unsigned char *pixels() const { return address; }
    std::size_t size() const { return bytes; }

private:
    void removeId();

    xcb_connection_t *connection;
    std::size_t bytes;
    int id = -1;
    unsigned char *address = nullptr;
    std::uint32_t segment = 0;
    bool refused = false;
};

} // namespace velkrand
