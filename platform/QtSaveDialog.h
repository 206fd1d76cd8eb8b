// SPDX-License-Identifier: MIT
#pragma once

#include "Platform.h"

namespace velkrand {

// Qt's own save dialog: a Jpeg filter, a jpg suffix, centred on the owner's screen.
class QtSaveDialog final : public SaveDialog
{
public:
    std::optional<QString> run(QWidget *parent, const QString &fileName) override;
};

} // namespace velkrand
