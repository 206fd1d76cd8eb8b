// SPDX-License-Identifier: MIT
// Covers every screen with a window of one colour, so that a picture of a screen tells which
// one it is: screen_colours. Prints "NAME #rrggbb" for each screen once all are on show, then
// waits to be ended.
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    static const QColor colours[] = {QColor(200, 40, 40), QColor(40, 60, 200), QColor(40, 160, 60)};
    std::vector<std::unique_ptr<QWidget>> windows;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        auto window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, colours[i % 3]);
        window->setPalette(palette);
        window->setScreen(screens.at(i));
        window->setGeometry(screens.at(i)->geometry());
        window->showFullScreen();
        windows.push_back(std::move(window));
    }
    for (const auto &window : windows) {
        if (!QTest::qWaitForWindowExposed(window.get()))
            return 3;
    }
    QTest::qWait(500); // the compositor draws them
    for (qsizetype i = 0; i < screens.size(); ++i)
        std::printf("%s %s\n", qPrintable(screens.at(i)->name()),
                    qPrintable(colours[i % 3].name()));
    std::fflush(stdout);
    return application.exec();
}
