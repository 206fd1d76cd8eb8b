// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QWidget;

namespace velkrand {

// The message as the error box shows it (asSentence()).
QString errorBoxText(const QString &message);

// The modal error box: stop icon, captioned with the application's name; every window of the
// program is disabled until it is dismissed.
void showErrorBox(QWidget *parent, const QString &message);

} // namespace velkrand
