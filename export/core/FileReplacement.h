// SPDX-License-Identifier: MIT
#pragma once

#include "Failure.h"

#include <cstddef>
#include <string>

namespace velkrand {

// The file cannot be created: "Cannot create file <path>: <reason>", with the system's reason.
class CannotCreateFile : public Failure
{
public:
    CannotCreateFile(const std::string &path, const std::string &reason)
        : Failure("Cannot create file " + path + ": " + reason)
        , path(path)
    {
    }
    const std::string path;
};

// Makes the file at path (in the file system's encoding) hold exactly the size bytes at
// contents. The bytes go into a temporary file in the target's folder, which replaces the target
// by rename only once every byte is written and synced, so a failure leaves an existing file as it
// was. Where the file system allows, the temporary file has no name until it is complete, so even
// a process killed midway leaves nothing behind; where it needs a name, the signals that end a
// program (hang-up, interrupt, terminate) wait until the name is gone, and its name is short, so
// it fits beside a target of the longest name allowed. Everything after the path is resolved
// works from the target's folder, so any path that can be opened can be replaced. An existing
// file is replaced only by a file with all it had: its owner and group, its permission bits, its
// access ACL and its user.* attributes. Where the new file cannot be given them (another user's
// file, a group the process is not in), or the folder refuses the new file or the rename (a
// read-only, append-only or immutable folder, another user's file in a sticky folder), a writable
// file is written in place, and only once the space for the new contents is reserved. A new file
// gets the umask's permission bits. Another name of the old file (a hard link) keeps the old
// contents when it is replaced. A symbolic link is followed exactly where the system follows it,
// to the file it names (created if missing), and stays a link. A write past the limit on a
// file's size fails (EFBIG) rather than ending the process. Throws CannotCreateFile (no folder,
// no permission, a read-only file system, a name too long, a link loop or one the system
// refuses to follow, no descriptor left...), or Failure: "Cannot write file <path>: <reason>"
// (with "Its old contents may be lost" when writing in place failed midway), or a refusal of a
// target that is not a regular file (a device, a fifo, a folder).
void replaceFile(const std::string &path, const unsigned char *contents, std::size_t size);

// Makes a new file in folder (empty: the current one) holding the size bytes at contents, under
// the first free name of stem + extension, stem + "-2" + extension, stem + "-3"...: an existing
// file (or link) is never replaced, and two programs saving at once each get a name of their
// own. The file is complete before it has its name where the file system allows, and removed
// again on a failure otherwise. It gets the umask's permission bits. Returns the path made
// (folder, a slash, the name). A write past the limit on a file's size fails (EFBIG). Throws
// CannotCreateFile, or Failure: "Cannot write file <path>: <reason>".
std::string createNewFile(const std::string &folder, const std::string &stem,
                          const std::string &extension, const unsigned char *contents,
                          std::size_t size);

} // namespace velkrand
