// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <set>
#include <string>

#include <sys/types.h>
#include <time.h>

namespace velkrand {

// Some portals (KDE's, GNOME's) write their picture into the user's Pictures folder, one new
// file a grab. What that folder held just before the request was sent tells the file made for
// the request from every file of the user's own, which is never removed.
class PortalPictureFolder
{
public:
    // Lists folder and notes the time; made before the request is sent. A folder that cannot
    // be listed lets no file be removed.
    explicit PortalPictureFolder(const QString &folder);

    // Removes path when it is provably the file the portal made for this request: a regular
    // file of this user's with a single link, in the listed folder, not listed in it, and
    // created (or, where the file system keeps no birth time, changed) since the listing.
    // Returns whether it was removed.
    bool removeIfNew(const QString &path) const;

private:
    bool listed = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::set<std::string> names;
    timespec since {};
};

} // namespace velkrand
