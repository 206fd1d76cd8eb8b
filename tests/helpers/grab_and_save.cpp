// SPDX-License-Identifier: MIT
// Grabs the screen and saves the grab, with a pause the test fills in between:
// grab_and_save GRAB_COPY PATH. "Grab Screen" runs with the program's own grabber and window
// control; the grab is also written to GRAB_COPY, "grabbed" printed, and one line read from the
// input, with no event handled meanwhile (the test kills the X server then). "Save As.." then
// saves to PATH, and "saved" is printed.
#include "FakePlatform.h"
#include "Windows.h"

#include "Unit1.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <string>

using namespace velkrand::test;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc != 3)
        return 2;
    FakePlatform fake = makeRealGrabPlatform();
    FakeSaveDialog &dialog = *fake.saveDialog;
    Windows windows(std::move(fake.platform));
    windows.form1->show();
    if (!QTest::qWaitForWindowExposed(windows.form1.get()))
        return 3;

    windows.form1->Button1->click();
    if (!ScreenBitmap || !ScreenBitmap->save(QString::fromLocal8Bit(argv[1])))
        return 4;
    std::puts("grabbed");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);

    dialog.answers = {QString::fromLocal8Bit(argv[2])};
    windows.form1->Button3->click();
    std::puts("saved");
    std::fflush(stdout);
    return 0;
}
