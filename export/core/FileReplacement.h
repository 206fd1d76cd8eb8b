// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

namespace velkrand {

// Makes the file at path (in the file system's encoding) hold exactly the size bytes at
// contents. The bytes go into a temporary file in the target's folder, which replaces the target
// by rename only once every byte is written and synced, so a failure leaves an existing file as it
// was. Where the file system allows, the temporary file has no name until it is complete, so even
// a process killed midway leaves nothing behind; its name, when it needs one, is short, so it fits
// beside a target of the longest name allowed. The one exception: a writable file in a folder
// where no file can be made is written in place, as no other way exists. An existing file keeps
// its permission bits; a new one gets the umask's. A symbolic link is followed to the file it
// names (created if missing) and stays a link. Throws Failure: "Cannot create file <path>" (no
// folder, no permission, a name too long, a link loop), "Cannot write file <path>: <reason>", or
// a refusal of a target that is not a regular file (a device, a fifo, a folder).
void replaceFile(const std::string &path, const unsigned char *contents, std::size_t size);

} // namespace velkrand
