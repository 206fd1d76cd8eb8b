// SPDX-License-Identifier: MIT
#include "SharedSegment.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdlib>

namespace velkrand {

SharedSegment::SharedSegment(xcb_connection_t *connection, std::size_t size)
    : connection(connection)
    , bytes(size)
{
    id = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0)
        return;
    void *mapped = shmat(id, nullptr, 0);
    if (reinterpret_cast<std::intptr_t>(mapped) == -1) // shmat's (void *) -1
        return;
    address = static_cast<unsigned char *>(mapped);
    // The server writes every page and we read it: made present here in one call, rather than
    // one fault at a time, which costs more than the copy itself. A kernel without it (before
    // Linux 5.14) makes them as they are first touched.
#ifdef MADV_POPULATE_WRITE
    madvise(mapped, size, MADV_POPULATE_WRITE);
#endif
    // Marked at once, so that not even a killed process leaves it: the kernel frees it when the
    // last attachment goes, and the server may still attach a segment marked so.
    const int marked = id;
    removeId();
    const xcb_shm_seg_t candidate = xcb_generate_id(connection);
    xcb_generic_error_t *error = xcb_request_check(
        connection,
        xcb_shm_attach_checked(connection, candidate, static_cast<std::uint32_t>(marked), 0));
    if (error) {
        std::free(error);
        refused = true;
        return;
    }
    segment = candidate;
}

SharedSegment::~SharedSegment()
{
    detachServer();
    unmap();
    removeId();
}

void SharedSegment::detachServer()
{
    if (segment && connection) // checked, so that the server has let go on return
        std::free(xcb_request_check(connection, xcb_shm_detach_checked(connection, segment)));
    segment = 0;
    connection = nullptr;
}

void SharedSegment::detachServerLater()
{
    if (segment && connection) {
        xcb_shm_detach(connection, segment);
        xcb_flush(connection);
    }
    segment = 0;
    connection = nullptr;
}

void SharedSegment::unmap()
{
    if (address)
        shmdt(address);
    address = nullptr;
}

void SharedSegment::removeId()
{
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    id = -1;
}

} // namespace velkrand
