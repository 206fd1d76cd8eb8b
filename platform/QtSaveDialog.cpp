// SPDX-License-Identifier: MIT
#include "QtSaveDialog.h"

#include <QFileDialog>

namespace velkrand {

std::optional<QString> QtSaveDialog::run(QWidget *parent, const QString &fileName)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // One filter whose display text is "Jpeg (*.jpg) ", trailing blank kept; Qt takes the last
    // parenthesised group as the pattern and hides it from the list.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(QStringLiteral("Jpeg (*.jpg) (*.jpg)"));
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    dialog.selectFile(fileName);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

} // namespace velkrand
