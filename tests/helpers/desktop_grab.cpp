// SPDX-License-Identifier: MIT
// Presses "Grab Screen" with the program's own platform on whatever desktop it runs on:
// desktop_grab GRAB_COPY. When the pause starts, "pausing" is printed and one line read from the
// input (the test takes the desktop's own screenshot then); the pause then lasts its usual time
// in all. The grab is written to GRAB_COPY and "grabbed WIDTHxHEIGHT MS" printed, MS the time
// from the press until the window is back on the screen. An error box is printed as
// "failed: TEXT" instead.
#include "FakePlatform.h"
#include "Windows.h"

#include "ThreadPause.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

using namespace velkrand::test;

namespace {

class AnnouncedPause final : public velkrand::Pause
{
public:
    void sleep(int milliseconds) override
    {
        QElapsedTimer waited;
        waited.start();
        std::puts("pausing");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        velkrand::ThreadPause().sleep(int(qMax<qint64>(0, milliseconds - waited.elapsed())));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc != 2)
        return 2;
    FakePlatform fake = makeRealGrabPlatform();
    fake.platform->pause = std::make_unique<AnnouncedPause>();
    Windows windows(std::move(fake.platform));
    windows.form1->show();
    if (!QTest::qWaitForWindowExposed(windows.form1.get()))
        return 3;
    // Let the compositor place and draw the window before the press.
    QTest::qWait(500);

    QElapsedTimer pressed;
    const std::vector<ShownBox> boxes = collectErrorBoxes([&] {
        pressed.start();
        windows.form1->Button1->click();
    });
    if (!boxes.empty()) {
        std::printf("failed: %s\n", qPrintable(boxes.front().text));
        return 5;
    }
    if (!QTest::qWaitForWindowExposed(windows.form1.get()))
        return 3;
    const qint64 took = pressed.elapsed();
    if (!ScreenBitmap || !ScreenBitmap->save(QString::fromLocal8Bit(argv[1]), "PNG"))
        return 4;
    std::printf("grabbed %dx%d %lld\n", ScreenBitmap->width(), ScreenBitmap->height(),
                static_cast<long long>(took));
    return 0;
}
