// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QString>

namespace velkrand {

// Makes the file at path hold exactly contents. The bytes go into a temporary file beside the
// target, which replaces it only once every byte is written and synced, so a failure leaves an
// existing file as it was and no temporary file behind. The one exception: a writable file in
// a folder where no temporary file can be made is written in place, as no other way exists.
// An existing file keeps its permission bits; a symbolic link is followed to the file it names
// and stays a link. Throws Failure: "Cannot create file <path>", "Cannot write file <path>:
// <reason>", or a refusal of a target that is not a regular file (a device, a fifo, a folder).
void replaceFile(const QString &path, QByteArrayView contents);

} // namespace velkrand
