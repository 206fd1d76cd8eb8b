// SPDX-License-Identifier: MIT
#pragma once

#include "Failure.h"
#include "Messages.h"

#include <exception>
#include <new>

namespace velkrand {

// What the user is told of a failure: its message, or that it was an Abort (said already, or
// cancelled on purpose).
struct CaughtFailure
{
    const char *message = nullptr; // lives as long as the catch block that asked
    bool aborted = false;
};

// The failure being handled; call it only inside a catch block. Allocates nothing, so it also
// reports running out of memory.
inline CaughtFailure caughtFailure() noexcept
{
    try {
        throw;
    } catch (const Abort &) {
        return {messages::screenshotCancelled, true};
    } catch (const std::bad_alloc &) {
        return {messages::outOfMemory, false};
    } catch (const std::exception &failure) {
        return {failure.what(), false};
    } catch (...) {
        return {messages::unknownFailure, false};
    }
}

} // namespace velkrand
