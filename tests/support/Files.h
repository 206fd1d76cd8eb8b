// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velkrand::test {

// Files on the real file system, for the save tests.
QByteArray contents(const QString &path); // empty when it cannot be read
bool writeContents(const QString &path, const QByteArray &bytes);
QStringList entries(const QString &folder); // every entry, hidden ones too
// A file the user already had, which a failed save must leave as it was.
QByteArray oldJpegFile();

} // namespace velkrand::test
