// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QWidget;

namespace velkrand {

// The message as the error box shows it: a "." is appended unless the message is empty or ends
// in a character that sorts at or before "." (so "!", "," and "-" get none, "?" and letters do).
QString errorBoxText(const QString &message);

// The modal error box: stop icon, captioned with the application's name; every window of the
// program is disabled until it is dismissed.
void showErrorBox(QWidget *parent, const QString &message);

} // namespace velkrand
