// SPDX-License-Identifier: MIT
#include "WindowLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace velkrand {

namespace {

// The entry point name of the private library at relative, which what says in a failure.
void *libraryEntry(const char *relative, const char *what, const char *name)
{
    // Beside the command, as installed: the same relative place in the build folder.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = length > 0 ? std::string(self, std::size_t(length)) : std::string();
    path.erase(path.rfind('/') + 1);
    path += relative;
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void *entry = library ? dlsym(library, name) : nullptr;
    if (!entry) {
        const char *reason = dlerror();
        std::fprintf(stderr, "velkrand: cannot load the %s library: %s\n", what,
                     reason ? reason : path.c_str());
    }
    return entry;
}

} // namespace

void *windowLibraryEntry(const char *name)
{
    return libraryEntry(VELKRAND_WINDOW_LIBRARY, "window", name);
}

void *kwinLibraryEntry(const char *name)
{
    return libraryEntry(VELKRAND_KWIN_LIBRARY, "KWin", name);
}

} // namespace velkrand
