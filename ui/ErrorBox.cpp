// SPDX-License-Identifier: MIT
#include "ErrorBox.h"

#include "Failure.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace velkrand {

QString errorBoxText(const QString &message)
{
    // Round-trips through UTF-8 std::string because asSentence works on std::string.
    return QString::fromStdString(asSentence(message.toStdString()));
}

void showErrorBox(QWidget *parent, const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    errorBoxText(message), QMessageBox::Ok, parent);
    // The object name lets the box be found by objectName.
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setWindowModality(Qt::ApplicationModal);
    // exec() runs a nested event loop and returns only once the box is dismissed.
    box.exec();
}

} // namespace velkrand
