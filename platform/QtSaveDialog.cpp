// SPDX-License-Identifier: MIT
#include "QtSaveDialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QScreen>

namespace velkrand {

std::optional<QString> QtSaveDialog::run(QWidget *parent, const QString &fileName)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Jpeg (*.jpg)"));
    // The filter's text is "Jpeg (*.jpg) " with its trailing blank. Qt trims name filters, so
    // the blank is put back in the list Qt's own dialog shows; the filter itself stays "*.jpg".
    if (auto *types = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
        types->setItemText(0, QStringLiteral("Jpeg (*.jpg) "));
    // Applied to a name typed without an extension.
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    // An absolute path also opens its folder.
    dialog.selectFile(fileName);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setSizeGripEnabled(true);

    // Centred across the owner's monitor, its top at a third of the height the dialog leaves.
    dialog.adjustSize();
    if (QScreen *screen = parent ? parent->screen() : dialog.screen()) {
        const QRect area = screen->availableGeometry();
        dialog.move(area.x() + (area.width() - dialog.width()) / 2,
            area.y() + (area.height() - dialog.height()) / 3);
    }

    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

} // namespace velkrand
