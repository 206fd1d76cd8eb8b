// SPDX-License-Identifier: MIT
#include "Platform.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    if (const auto problem = velkrand::displayProblem()) {
        std::fprintf(stderr, "velkrand: %s\n", qPrintable(*problem));
        return 1;
    }

    QApplication app(argc, argv);
    // The application's own name, not a display name: Qt would append that to every caption.
    QApplication::setApplicationName(QStringLiteral("Velkrand"));
    // Names the installed desktop entry, whose icon and name the desktop shows for our windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velkrand.Velkrand"));

    const auto platform = velkrand::makeDefaultPlatform();
    const auto mainWindow = std::make_unique<TForm1>(*platform);
    Form1 = mainWindow.get();
    const auto aboutWindow = std::make_unique<TForm2>();
    Form2 = aboutWindow.get();

    Form1->show();
    QApplication::exec();
    return 0;
}
