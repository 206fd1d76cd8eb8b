// SPDX-License-Identifier: MIT
#include "QtSaveDialog.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

namespace velkrand {

namespace {

// Qt's file dialog reads its state (the folders visited, its view) from the user's
// QtProject.conf as it is made, and writes it back as it goes, with a blocking open: a fifo
// there would freeze the window. Qt reads the file named here; anything but a regular file
// there is left alone, and the dialog then keeps no state of Qt's own, in a folder that cannot
// be (a file's path).
void pointQtSettingsAtUsableFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QByteArray file = QFile::encodeName(folder + QStringLiteral("/QtProject.conf"));
    struct stat status = {};
    // A file that cannot be looked at, Qt cannot read either.
    const bool usable = ::stat(file.constData(), &status) != 0 || S_ISREG(status.st_mode);
    const QString path = usable ? folder : QStringLiteral("/dev/null");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

} // namespace

std::optional<QString> QtSaveDialog::run(QWidget *parent, const QString &fileName)
{
    pointQtSettingsAtUsableFile();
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
