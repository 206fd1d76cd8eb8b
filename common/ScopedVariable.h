// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velkrand {

// Sets an environment variable for as long as it lives, or unsets it (a null value), and puts
// back what was there before.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const char *value)
        : name(name)
    {
        if (const char *old = std::getenv(name))
            previous = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *name;
    std::optional<std::string> previous;
};

} // namespace velkrand
