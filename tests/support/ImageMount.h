// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace velkrand::test {

// A file system mounted on folder for a test (as root), and taken away after it: "ext4", "xfs"
// or "btrfs" on a loop device made from image, "exfat" through FUSE, or "tmpfs".
class ImageMount
{
public:
    ImageMount(const QString &type, const QString &folder, const QString &image);
    ~ImageMount();
    ImageMount(const ImageMount &) = delete;
    ImageMount &operator=(const ImageMount &) = delete;

    bool mounted = false;
    QString problem = QStringLiteral("mounting a file system needs root"); // why not mounted

private:
    QString folder;
    QString loop;
};

} // namespace velkrand::test
