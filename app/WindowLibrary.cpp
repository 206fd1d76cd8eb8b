// SPDX-License-Identifier: MIT
#include "WindowLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace velkrand {

void *windowLibraryEntry(const char *name)
{
    // Beside the command, as installed: the same relative place in the build folder.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = length > 0 ? std::string(self, std::size_t(length)) : std::string();
    path.erase(path.rfind('/') + 1);
    path += VELKRAND_WINDOW_LIBRARY;
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void *entry = library ? dlsym(library, name) : nullptr;
    if (!entry) {
        const char *reason = dlerror();
        std::fprintf(stderr, "velkrand: cannot load the window library: %s\n",
                     reason ? reason : path.c_str());
    }
    return entry;
}

} // namespace velkrand
