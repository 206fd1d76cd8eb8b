// SPDX-License-Identifier: MIT
// Saves a picture as the user running it: save_picture PICTURE QUALITY PATH [--thread | TIMES].
// Prints the failure message and exits with 1 when the save fails. The permission tests run it as
// another user, the locale tests under another locale, and the interruption tests kill it midway.
// With --thread a second thread waits beside the save, as the window's threads do; with a number,
// it saves that many times over, for writers racing on one file.
#include "JpegFile.h"

#include <QCoreApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // Sets the locale from the environment as the program does, before the path is read.
    const QCoreApplication application(argc, argv);
    int times = 1;
    if (argc == 5 && std::strcmp(argv[4], "--thread") == 0)
        std::thread([] {
            for (;;)
                ::pause();
        }).detach();
    else if (argc == 5)
        times = std::atoi(argv[4]);
    else if (argc != 4)
        return 2;
    const QImage picture(QString::fromLocal8Bit(argv[1]));
    try {
        for (int i = 0; i < times; ++i)
            velkrand::saveJpeg(picture, QByteArray(argv[2]).toInt(),
                               QString::fromLocal8Bit(argv[3]));
    } catch (const std::exception &failure) {
        std::fputs(failure.what(), stdout);
        return 1;
    }
    return 0;
}
